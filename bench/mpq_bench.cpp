// MPQ archives through the plug-in: listing an archive of many members,
// extracting them all, extracting one large packed member (storage method 5,
// read in blocks), and writing new archives of many members or one large
// member (through the host, and through StormLib in this process),
// with the library in its host process (as the program runs it) and inside
// this process (as the fuzz target does), to show what the host costs.
//
//   cmake --build build --target mpq_bench && build/bench/mpq_bench

#include <benchmark/benchmark.h>

#include "bench/storm_writer.hpp"
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalogue/dispatch.hpp"
#include "catalogue/extract.hpp"
#include "plugins/mpq_bridge.hpp"
#include "plugins/mpq_write.hpp"
#include "plugins/plugins.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kManyMembers = 4000;
constexpr std::uint32_t kLargeMember = 32u << 20;

// Writes MPQ archives through StormLib, loaded privately as the plug-in does.

struct Archives {
  fs::path folder;
  // Many tiny members show the cost per member; one 32 MiB member shows the cost per byte.
  fs::path many, large;

  // Builds both archives in a fresh folder. A failure throws, so no benchmark runs on a missing
  // archive folder.
  Archives() {
    // mkdtemp overwrites the X's in place, so it needs a writable string, which afterwards holds
    // the real folder name.
    std::string pattern = (fs::temp_directory_path() / "vexor-mpq-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder = pattern;
    many = folder / "many.mpq";
    large = folder / "large.mpq";
    vx::bench::StormWriter storm;
    void* mpq = storm.create(many, kManyMembers + 16);
    for (int i = 0; i < kManyMembers; ++i)
      storm.add(mpq, "data\\folder" + std::to_string(i % 40) + "\\file" + std::to_string(i) + ".txt",
                "member " + std::to_string(i));
    storm.close(mpq);
    // The fixed seed gives the same bytes in every run, so timings of different runs can be
    // compared.
    std::mt19937 random(7);
    std::string content(kLargeMember, '\0');
    // About one byte in five is drawn from all values and the rest from the letters a to h, so the
    // content packs, but not down to almost nothing.
    for (char& c : content) c = static_cast<char>(random() % 5 == 0 ? random() : 'a' + random() % 8);
    mpq = storm.create(large, 16);
    storm.add(mpq, "music\\theme.wav", content);
    storm.close(mpq);
  }
  ~Archives() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

// Built on the first call and removed at exit. The Sources constructor calls this, so Archives is
// complete before Sources and destroyed after it, and the source files can live in its folder.
Archives& archives() {
  static Archives made;
  return made;
}

namespace MPQ = vx::plugins::MPQ;

void BM_ListManyMembers(benchmark::State& s, MPQ::Transport transport) {
  // The choice outlives the benchmark, so each one that takes a transport sets it first and does
  // not depend on which ran before or on the filter.
  MPQ::UseTransport(transport);
  vx::ArchiveState state;
  for (auto _ : s) {
    if (vx::OpenArchive(state, archives().many.string()).outcome != vx::OpenOutcome::Shown) {
      s.SkipWithError("the MPQ plug-in did not list the archive");
      return;
    }
    benchmark::DoNotOptimize(state.entries.data());
  }
  s.SetItemsProcessed(s.iterations() * state.count());
}
// Real time matters for the host variant: work done in the child process does not appear in this
// process's CPU time.
BENCHMARK_CAPTURE(BM_ListManyMembers, host_process, MPQ::Transport::ChildProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ListManyMembers, in_process, MPQ::Transport::InProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// Extract-all of the many small members: what each member's requests to the
// host cost.
void BM_ExtractManyMembers(benchmark::State& s, MPQ::Transport transport) {
  MPQ::UseTransport(transport);
  vx::ArchiveState state;
  if (vx::OpenArchive(state, archives().many.string()).outcome != vx::OpenOutcome::Shown) {
    s.SkipWithError("the MPQ plug-in did not list the archive");
    return;
  }
  // Inside the scratch folder, so even a run that stops early at an error leaves nothing behind
  // after exit.
  const fs::path out = archives().folder / "many-out";
  for (auto _ : s) {
    // Each round extracts into a missing folder, and deleting the 4,000 files of the round before
    // is not timed.
    s.PauseTiming();
    fs::remove_all(out);
    s.ResumeTiming();
    if (!vx::ExtractAll(state, out).succeeded()) {
      s.SkipWithError("extraction failed");
      return;
    }
  }
  fs::remove_all(out);
  s.SetItemsProcessed(s.iterations() * state.count());
}
BENCHMARK_CAPTURE(BM_ExtractManyMembers, host_process, MPQ::Transport::ChildProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ExtractManyMembers, in_process, MPQ::Transport::InProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// Measures throughput on one member. The destination stays between rounds, so every round after
// the first finds the file already there.
void BM_ExtractLargeMember(benchmark::State& s, MPQ::Transport transport) {
  MPQ::UseTransport(transport);
  vx::ArchiveState state;
  if (vx::OpenArchive(state, archives().large.string()).outcome != vx::OpenOutcome::Shown) {
    s.SkipWithError("the MPQ plug-in did not list the archive");
    return;
  }
  // The member is looked up by name, since the listing may hold other entries. It was added as
  // music\theme.wav, but the listing gives the name in upper case.
  int index = 0;
  while (index < state.count() && state.entries[static_cast<std::size_t>(index)].Name != "MUSIC\\THEME.WAV") ++index;
  fs::path destination = archives().folder / "theme.wav";
  for (auto _ : s) {
    if (!vx::Extract(state, destination, index).ok) {
      s.SkipWithError("extraction failed");
      return;
    }
  }
  s.SetBytesProcessed(s.iterations() * static_cast<std::int64_t>(kLargeMember));
}
BENCHMARK_CAPTURE(BM_ExtractLargeMember, host_process, MPQ::Transport::ChildProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ExtractLargeMember, in_process, MPQ::Transport::InProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// Files to write archives of: 2,000 small members in 40 folders, and one
// large member.
constexpr int kWrittenMembers = 2000;

// The input for the writing benchmarks. `many` and `large` name files on disk for WriteArchive;
// `manyContents` holds the bytes of `many` under the same indexes, for writing from memory.
struct Sources {
  std::vector<MPQ::PackSource> many, large;
  std::vector<std::string> manyContents;

  Sources() {
    const fs::path folder = archives().folder / "sources";
    fs::create_directories(folder);
    for (int i = 0; i < kWrittenMembers; ++i) {
      const fs::path file = folder / ("file" + std::to_string(i) + ".txt");
      // Lengths vary from member to member: number 299 gets 299 'x' after its text, 309 bytes in
      // all, while number 300 starts again with none.
      manyContents.push_back("member " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 300), 'x'));
      std::FILE* f = std::fopen(file.c_str(), "wb");
      std::fwrite(manyContents.back().data(), 1, manyContents.back().size(), f);
      std::fclose(f);
      many.push_back({"data\\folder" + std::to_string(i % 40) + "\\file" + std::to_string(i) + ".txt", file});
    }
    // The large member's bytes come out of the large archive.
    vx::ArchiveState state;
    // This goes through the plug-in, so the plug-ins must be installed before the first call of
    // sources().
    vx::OpenArchive(state, archives().large.string());
    for (int i = 0; i < state.count(); ++i)
      if (state.entries[static_cast<std::size_t>(i)].Name == "MUSIC\\THEME.WAV")
        vx::Extract(state, folder / "theme.wav", i);
    large.push_back({"music\\theme.wav", folder / "theme.wav"});
  }
};

Sources& sources() {
  static Sources made;
  return made;
}

// `many` picks the 2,000 small files or the single large one. Reading the source files is part of
// the timed work.
void BM_WriteThroughHost(benchmark::State& s, bool many) {
  const auto& members = many ? sources().many : sources().large;
  const fs::path destination = archives().folder / "written.mpq";
  std::int64_t bytes = 0;
  // Unpacked sizes, so the reported rate is input consumed, not archive bytes written.
  for (const auto& m : members) bytes += static_cast<std::int64_t>(fs::file_size(m.file));
  for (auto _ : s) {
    s.PauseTiming();
    // Each round writes a new archive. On the first round there is nothing to remove, which is not
    // an error.
    fs::remove(destination);
    s.ResumeTiming();
    // An empty string means success; any other text is the reason and becomes the benchmark's
    // error.
    const std::string failure = MPQ::WriteArchive(destination, members);
    if (!failure.empty()) {
      s.SkipWithError(failure.c_str());
      return;
    }
  }
  fs::remove(destination);
  s.SetItemsProcessed(s.iterations() * static_cast<std::int64_t>(members.size()));
  s.SetBytesProcessed(s.iterations() * bytes);
}
BENCHMARK_CAPTURE(BM_WriteThroughHost, many_members, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteThroughHost, large_member, false)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 2,000 members written by StormLib in this process, from memory:
// what the host and reading the files cost on top.
void BM_WriteManyInProcess(benchmark::State& s) {
  const fs::path destination = archives().folder / "written-here.mpq";
  vx::bench::StormWriter storm;
  for (auto _ : s) {
    s.PauseTiming();
    fs::remove(destination);
    s.ResumeTiming();
    // Creating and closing the archive are timed with the adding, as WriteArchive covers the whole
    // job too.
    void* mpq = storm.create(destination, kWrittenMembers + 1);
    for (int i = 0; i < kWrittenMembers; ++i)
      storm.add(mpq, sources().many[static_cast<std::size_t>(i)].name,
                sources().manyContents[static_cast<std::size_t>(i)]);
    storm.close(mpq);
  }
  fs::remove(destination);
  s.SetItemsProcessed(s.iterations() * kWrittenMembers);
}
BENCHMARK(BM_WriteManyInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

// The in-process counterpart of the large_member case. The content is read into memory before the
// loop, so no file reading is timed.
void BM_WriteLargeInProcess(benchmark::State& s) {
  const fs::path destination = archives().folder / "written-here.mpq";
  vx::bench::StormWriter storm;
  std::string block(1 << 20, '\0');
  std::FILE* f = std::fopen(sources().large[0].file.c_str(), "rb");
  std::string content;
  // Only the `got` bytes just read are appended, so a short last block adds nothing stale; a read
  // of 0 ends the loop.
  for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), f)) > 0;) content.append(block.data(), got);
  std::fclose(f);
  for (auto _ : s) {
    s.PauseTiming();
    fs::remove(destination);
    s.ResumeTiming();
    void* mpq = storm.create(destination, 2);
    storm.add(mpq, "music\\theme.wav", content);
    storm.close(mpq);
  }
  fs::remove(destination);
  s.SetBytesProcessed(s.iterations() * static_cast<std::int64_t>(content.size()));
}
BENCHMARK(BM_WriteLargeInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The plug-in is built into Plugins/ one level above the benchmark.
  if (!std::getenv("VEXOR_PLUGIN_DIR")) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) ::setenv("VEXOR_PLUGIN_DIR", (exe.parent_path().parent_path() / "Plugins").c_str(), 1);
  }
  vx::plugins::InstallPlugins();
  archives();  // made before any timing starts
  // Must follow InstallPlugins and archives(): the large source file is extracted from the large
  // archive.
  sources();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Comes after the last benchmark; what is destroyed later only deletes files and frees memory.
  vx::plugins::MPQ::Unload();
  return 0;
}
