// Opening, listing and extracting archives of 200,000 and 1,000,000 small
// members: the cost of the entry table itself (its memory per member, the
// time to fill it, to list it and to write every member out).
//
//   Open     OpenArchive (detection plus the directory); peak_MiB is the rise
//            of the peak resident size of one opening in a child process,
//            bytes_per_member that rise over the member count
//   List     the `vexor list --tsv` process, output thrown away (best of 3)
//   Extract  PlanExtraction + RunExtraction of every member with its folders
//            (the default number of copy threads); the folder is removed
//            (untimed) before each round
//
// Layouts: GRP (12-byte names, no folders), Quake PAK (56-byte paths in
// 200 folders) and ZIP (stored members, the same paths).
//
//   build/bench/million_members_bench [--benchmark_filter=...]
// Archives go to $VEXOR_BENCH_DIR (kept) or a temporary folder (removed);
// the 1M extraction needs about 4 GiB of inodes' worth of disk.

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "bench/peak_memory.hpp"
#include "catalogue/dispatch.hpp"
#include "catalogue/extract.hpp"
#include "catalogue/large_table.hpp"
#include "plugins/plugins.hpp"

namespace fs = std::filesystem;

namespace {

// Has to hold the 8 digits and terminating zero that memberBytes writes, so at least 9.
constexpr std::uint32_t kMemberSize = 16;

// Low byte first, whatever the byte order of the machine: 200,000 (0x00030D40) becomes 40 0D 03
// 00.
void le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Cuts a long name and fills a short one with zeros, so the field is exactly `width` bytes. A name
// of full width has no terminator.
void padded(std::string& out, const std::string& name, std::size_t width) {
  std::string field = name.substr(0, width);
  field.resize(width, '\0');
  out += field;
}

// Gives 12 characters for any i below 10,000,000, which fills the GRP name field exactly.
std::string shortName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "M%07d.DAT", i);
  return name;
}

// Spreads the members over 200 folders in runs of neighbours. With 1,000,000 members a folder
// holds 5,000, so member 12,345 becomes maps/set002/m0012345.dat. `members` must be at least 200,
// or the inner division gives zero and the outer one divides by it.
std::string pathName(int i, int members) {
  char name[48];
  std::snprintf(name, sizeof name, "maps/set%03d/m%07d.dat", i / (members / 200), i);
  return name;
}

// The member's number in 8 digits, the zero snprintf adds, then the 7 'x' left from the fill, so
// no two members have the same content.
std::string memberBytes(int i) {
  std::string bytes(kMemberSize, 'x');
  std::snprintf(bytes.data(), bytes.size(), "%08d", i);
  return bytes;
}

// The directory stores sizes but no offsets, so the data must follow in directory order. 200,000
// members make 16 + 3,200,000 + 3,200,000 bytes.
std::string grp(int members) {
  std::string out = "KenSilverman";
  le32(out, static_cast<std::uint32_t>(members));
  for (int i = 0; i < members; ++i) {
    padded(out, shortName(i), 12);
    le32(out, kMemberSize);
  }
  for (int i = 0; i < members; ++i) out += memberBytes(i);
  return out;
}

std::string quakePak(int members) {
  std::string out = "PACK";
  // The directory comes after the data, so its offset is the 12-byte header plus all member bytes:
  // 3,200,012 for 200,000 members.
  le32(out, 12 + static_cast<std::uint32_t>(members) * kMemberSize);
  // The directory's length in bytes: each record is a 56-byte path and two 32-bit numbers.
  le32(out, 64u * static_cast<std::uint32_t>(members));
  for (int i = 0; i < members; ++i) out += memberBytes(i);
  for (int i = 0; i < members; ++i) {
    padded(out, pathName(i, members), 56);
    le32(out, 12 + static_cast<std::uint32_t>(i) * kMemberSize);
    le32(out, kMemberSize);
  }
  return out;
}

void writeZip(const fs::path& path, int members) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) throw std::runtime_error("libzip cannot create " + path.string());
  // libzip does not copy this buffer and reads it only in zip_close, so it must outlive the loop.
  // All members share it, which keeps building the archive cheap.
  static const std::string kBytes(kMemberSize, 'z');
  for (int i = 0; i < members; ++i) {
    zip_source_t* source = zip_source_buffer(za, kBytes.data(), kBytes.size(), 0);
    zip_int64_t index = zip_file_add(za, pathName(i, members).c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) throw std::runtime_error(zip_strerror(za));
    zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  // The archive is written out here, so a full disk or an unreadable source shows up only now.
  if (zip_close(za) != 0) throw std::runtime_error(zip_strerror(za));
}

// One archive format to measure. Exactly one of `bytes` and `write` is set; archiveOf tests
// `bytes` and otherwise calls `write`.
struct Layout {
  const char* name;
  const char* extension;
  std::function<std::string(int)> bytes;  // empty: written by `write`
  std::function<void(const fs::path&, int)> write;
};

// The registered benchmarks keep pointers to these elements, so the table must stay in place until
// the last one has run.
const Layout kLayouts[] = {
    {"GRP", ".grp", grp, {}},
    {"QuakePAK", ".pak", quakePak, {}},
    {"ZIP", ".zip", {}, writeZip},
};

struct Scratch {
  fs::path dir;
  bool keep = false;
  Scratch() {
    const char* given = std::getenv("VEXOR_BENCH_DIR");
    // An empty variable counts as unset; otherwise the archives would land in the current folder
    // and stay there.
    keep = given && *given;
    dir = keep ? fs::path(given) : fs::temp_directory_path() / ("vexor-million-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    if (!keep) fs::remove_all(dir, ec);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

// Returns the archive for a layout and member count, such as m200000.grp, and builds it only if no
// file has that name. The content is not compared, so after a change to a layout a kept folder
// must be emptied by hand.
fs::path archiveOf(const Layout& layout, int members) {
  fs::path path = scratch().dir / ("m" + std::to_string(members) + layout.extension);
  if (fs::exists(path)) return path;
  // Written under another name and renamed when complete, so an interrupted run leaves no half
  // archive that the check above would accept next time.
  fs::path part = path;
  part += ".part";
  if (layout.bytes) {
    std::string bytes = layout.bytes(members);
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // rename.
    std::ofstream(part, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  } else {
    layout.write(part, members);
  }
  fs::rename(part, path);
  return path;
}

// Goes from build/bench/<benchmark> up to build/vexor. If the link cannot be read the path is
// empty, which BM_List treats as not built.
fs::path vexorCommand() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path().parent_path() / "vexor";
}

// The count is checked too, so that a directory read only in part does not pass as a fast opening.
bool opened(vx::ArchiveState& archive, const fs::path& path, int members) {
  vx::OpenResult result = vx::OpenArchive(archive, path.string());
  return result.outcome == vx::OpenOutcome::Shown && archive.count() == members;
}

void BM_Open(benchmark::State& state, const Layout* layout) {
  const int members = static_cast<int>(state.range(0));
  fs::path path = archiveOf(*layout, members);
  for (auto _ : state) {
    // A new state each round, so every opening pays for growing the entry table from nothing and
    // for freeing it.
    vx::ArchiveState archive;
    if (!opened(archive, path, members)) {
      state.SkipWithError("the archive did not open with all its members");
      return;
    }
    benchmark::DoNotOptimize(archive.entries.data());
  }
  state.SetItemsProcessed(state.iterations() * members);
  // Measured after the timed loop, so the child process does not count towards the opening time.
  const double peak = vx::bench::ChildPeakMiB([&] {
    vx::ArchiveState archive;
    vx::OpenArchive(archive, path.string());
  });
  state.counters["peak_MiB"] = peak;
  // For example, a rise of 100 MiB over 1,000,000 members is about 105 bytes for each.
  state.counters["bytes_per_member"] = peak * 1024 * 1024 / members;
}

void BM_List(benchmark::State& state, const Layout* layout) {
  const int members = static_cast<int>(state.range(0));
  fs::path path = archiveOf(*layout, members);
  const fs::path vexor = vexorCommand();
  if (!fs::exists(vexor)) {
    state.SkipWithError("vexor is not built beside the benchmarks");
    return;
  }
  // The quotes keep paths with spaces in one piece. The time includes starting the shell and the
  // process as well as opening the archive.
  const std::string command = "'" + vexor.string() + "' list --tsv '" + path.string() + "' >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("vexor list failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * members);
}

void BM_Extract(benchmark::State& state, const Layout* layout) {
  const int members = static_cast<int>(state.range(0));
  fs::path path = archiveOf(*layout, members);
  const fs::path out = scratch().dir / "out";
  vx::ArchiveState archive;
  if (!opened(archive, path, members)) {
    state.SkipWithError("the archive did not open with all its members");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(out, ec);
    state.ResumeTiming();
    // Planning is inside the timed part; opening the archive, done once above, is not.
    vx::ExtractionPlan plan = vx::PlanExtraction(archive, out, vx::ExtractMode::Tree);
    vx::RunOptions options;
    options.host = &vx::silentHost();
    vx::ExtractReport report = vx::RunExtraction(archive, plan, options);
    if (report.written != members) {
      state.SkipWithError("not every member was written");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * members);
  std::error_code ec;
  fs::remove_all(out, ec);
}

}  // namespace

int main(int argc, char** argv) {
  vx::KeepFreedMemory();  // as the program does at its start
  // A folder given by the caller wins; otherwise the one beside the bench folder is used.
  if (!std::getenv("VEXOR_PLUGIN_DIR")) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) ::setenv("VEXOR_PLUGIN_DIR", (exe.parent_path().parent_path() / "Plugins").c_str(), 1);
  }
  vx::plugins::InstallPlugins();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const Layout& layout : kLayouts) {
    for (auto [kind, run] : {std::pair<const char*, void (*)(benchmark::State&, const Layout*)>{"Open", BM_Open},
                             {"List", BM_List},
                             {"Extract", BM_Extract}}) {
      // Names begin like BM_Open/GRP/200000. Real time is used because listing runs in another
      // process, whose CPU time would not be counted here.
      auto* b = benchmark::RegisterBenchmark(("BM_" + std::string(kind) + "/" + layout.name).c_str(), run, &layout)
                    ->Arg(200000)
                    ->Arg(1000000)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
      // Fixed, small round counts keep the slow kinds from running long; for Open the library
      // picks the count.
      if (std::string(kind) == "List") b->Iterations(3);
      if (std::string(kind) == "Extract") b->Iterations(2);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
