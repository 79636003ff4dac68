// Listing a GRP of 200,000 members, and extract-all of 1 GiB in 2,000
// members beside a plain copy of the same bytes into one file.
//
//   build/bench/grp_bench [--benchmark_filter=...]
// Scratch files go to $VEXOR_BENCH_DIR (default: the temporary folder).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_files.hpp"
#include "catalogue/dispatch.hpp"
#include "catalogue/extract.hpp"

namespace fs = std::filesystem;

namespace {

fs::path scratch() {
  const char* dir = std::getenv("VEXOR_BENCH_DIR");
  fs::path root = (dir && *dir) ? fs::path(dir) : fs::temp_directory_path() / "vexor-bench";
  fs::create_directories(root);
  return root;
}

void putLe32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A GRP whose directory lists `count` members of `memberSize` bytes each.
fs::path makeGrp(const std::string& name, int count, std::uint32_t memberSize) {
  fs::path path = scratch() / name;
  std::uintmax_t expected = 16ull * (count + 1) + static_cast<std::uintmax_t>(count) * memberSize;
  if (fs::exists(path) && fs::file_size(path) == expected) return path;
  std::string head = "KenSilverman";
  putLe32(head, static_cast<std::uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    char field[13];
    std::snprintf(field, sizeof field, "M%07d.DAT", i);
    head.append(field, 12);
    putLe32(head, memberSize);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(head.data(), static_cast<std::streamsize>(head.size()));
  std::vector<char> block(memberSize);
  for (int i = 0; i < count; ++i) {
    for (std::size_t k = 0; k < block.size(); k += 4096) block[k] = static_cast<char>(i + k);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return path;
}

void BM_ListGrp200k(benchmark::State& state) {
  fs::path path = makeGrp("list200k.grp", 200000, 0);
  vx::ArchiveState archive;
  for (auto _ : state) {
    vx::OpenArchive(archive, path.string());
    benchmark::DoNotOptimize(archive.entries.data());
  }
  state.SetItemsProcessed(state.iterations() * 200000);
}
BENCHMARK(BM_ListGrp200k)->Unit(benchmark::kMillisecond);

constexpr int kMembers = 2000;
constexpr std::uint32_t kMemberSize = 512 * 1024;  // 2,000 x 512 KiB = 1 GiB

void BM_ExtractAll1GiB(benchmark::State& state) {
  fs::path path = makeGrp("extract1g.grp", kMembers, kMemberSize);
  fs::path out = scratch() / "extract-out";
  vx::ArchiveState archive;
  vx::OpenArchive(archive, path.string());
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    ::sync();  // the previous round's writeback stays out of this one
    state.ResumeTiming();
    vx::ExtractReport report = vx::ExtractAll(archive, out);
    if (!report.succeeded()) state.SkipWithError("extraction failed");
  }
  fs::remove_all(out);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMembers) * kMemberSize);
}
BENCHMARK(BM_ExtractAll1GiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// What `cp` does with the same bytes: one file, copied whole.
void BM_PlainCopy1GiB(benchmark::State& state) {
  fs::path path = makeGrp("extract1g.grp", kMembers, kMemberSize);
  fs::path copy = scratch() / "copy.bin";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(copy);
    ::sync();
    state.ResumeTiming();
    fs::copy_file(path, copy);
  }
  fs::remove(copy);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMembers) * kMemberSize);
}
BENCHMARK(BM_PlainCopy1GiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The floor for extract-all: the same 2,000 ranges copied into 2,000 new
// files by the plainest loop, without any of the program's bookkeeping. The
// gap between this and the one-file copy is the file system's cost per file.
void BM_PlainCopy2000Files(benchmark::State& state) {
  fs::path path = makeGrp("extract1g.grp", kMembers, kMemberSize);
  fs::path out = scratch() / "floor-out";
  int in = ::open(path.c_str(), O_RDONLY);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    fs::create_directories(out);
    ::sync();
    state.ResumeTiming();
    for (int i = 0; i < kMembers; ++i)
      vx::bench::copyRangeToNewFile(in, 16 * (kMembers + 1) + static_cast<off_t>(i) * kMemberSize, kMemberSize,
                                    out / std::to_string(i));
  }
  ::close(in);
  fs::remove_all(out);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMembers) * kMemberSize);
}
BENCHMARK(BM_PlainCopy2000Files)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// Extract-all of 200,000 members of 16 bytes (one folder of 200 subfolders
// of 1,000): the cost per file, where giving each member its name only once
// it is whole (an unnamed file linked in place, or a hidden name renamed)
// shows most. Arg 1: unnamed files (O_TMPFILE) where the file system has
// them; 0: hidden names throughout.
void BM_ExtractAll200kSmall(benchmark::State& state) {
  constexpr int kSmall = 200000;
  fs::path path = makeGrp("extract200k.grp", kSmall, 16);
  fs::path out = scratch() / "extract200k-out";
  vx::ArchiveState archive;
  vx::OpenArchive(archive, path.string());
  // Folders of 1,000 members, as games lay them out.
  for (int i = 0; i < kSmall; ++i) archive.entries[static_cast<std::size_t>(i)].Name.insert(0, "D" + std::to_string(i / 1000) + "\\");
  vx::DestinationFile::useUnnamed(state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    ::sync();
    state.ResumeTiming();
    vx::ExtractReport report = vx::ExtractAll(archive, out);
    if (!report.succeeded()) state.SkipWithError("extraction failed");
  }
  vx::DestinationFile::useUnnamed(true);
  fs::remove_all(out);
  state.SetItemsProcessed(state.iterations() * kSmall);
}
BENCHMARK(BM_ExtractAll200kSmall)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
