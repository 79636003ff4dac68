// Opening archives of 200,000 members (detection plus the directory, as a
// file click runs it) in the layouts of the main reader families, ZIP and
// MPQ, with the peak memory of one opening. Where Debian's `unmass` reads the
// layout (Quake PAK, WAD2, GRP, PBO, BIF), `unmass -list` runs on the same
// file in the same run and the ratio is reported; the `vexor list` command
// as a whole process is timed beside it, the fair match for a process.
// unmass runs once per layout with a 30-second limit (see below).
//
//   build/bench/open_200k_bench [--benchmark_filter=...]
// Archives go to $VEXOR_BENCH_DIR (kept) or a temporary folder (removed).

#include <benchmark/benchmark.h>

#include "bench/storm_writer.hpp"
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/peak_memory.hpp"
#include "catalogue/dispatch.hpp"
#include "plugins/mpq_bridge.hpp"
#include "plugins/plugins.hpp"
#include "catalogue/large_table.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kMembers = 200000;
constexpr std::uint32_t kMemberSize = 16;

void le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void padded(std::string& out, const std::string& name, std::size_t width) {
  std::string field = name.substr(0, width);
  field.resize(width, '\0');
  out += field;
}

std::string shortName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "M%06d.DAT", i);
  return name;
}

std::string pathName(int i, char separator) {
  char name[48];
  std::snprintf(name, sizeof name, "maps%c set%03d%c m%06d.dat", separator, i / 1000, separator, i);
  std::string s = name;
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

std::string memberBytes(int i) {
  std::string bytes(kMemberSize, 'x');
  std::snprintf(bytes.data(), bytes.size(), "%08d", i);
  return bytes;
}

std::string grp() {
  std::string out = "KenSilverman";
  le32(out, kMembers);
  for (int i = 0; i < kMembers; ++i) {
    padded(out, shortName(i), 12);
    le32(out, kMemberSize);
  }
  for (int i = 0; i < kMembers; ++i) out += memberBytes(i);
  return out;
}

// Quake PAK: the data first, the 64-byte records behind it.
std::string quakePak() {
  std::string out = "PACK";
  const std::uint32_t directory = 12 + kMembers * kMemberSize;
  le32(out, directory);
  le32(out, 64u * kMembers);
  for (int i = 0; i < kMembers; ++i) out += memberBytes(i);
  for (int i = 0; i < kMembers; ++i) {
    padded(out, pathName(i, '/'), 56);
    le32(out, 12 + i * kMemberSize);
    le32(out, kMemberSize);
  }
  return out;
}

std::string wad2() {
  std::string out = "WAD2";
  le32(out, kMembers);
  le32(out, 12 + kMembers * kMemberSize);
  for (int i = 0; i < kMembers; ++i) out += memberBytes(i);
  for (int i = 0; i < kMembers; ++i) {
    le32(out, 12 + i * kMemberSize);
    le32(out, kMemberSize);
    le32(out, kMemberSize);
    out += '@';  // lump type
    out += '\0';
    out.append(2, '\0');
    char name[16];
    std::snprintf(name, sizeof name, "L%06d", i);
    padded(out, name, 16);
  }
  return out;
}

// PBO: name, packing, original size, reserved, time, data size; an empty
// record ends the directory.
std::string pbo() {
  std::string out;
  for (int i = 0; i < kMembers; ++i) {
    out += pathName(i, '\\');
    out += '\0';
    for (std::uint32_t v : {0u, kMemberSize, 0u, 0u, kMemberSize}) le32(out, v);
  }
  out += '\0';
  out.append(20, '\0');
  for (int i = 0; i < kMembers; ++i) out += memberBytes(i);
  return out;
}

std::string bif() {
  std::string out = "BIFFV1  ";
  le32(out, kMembers);
  le32(out, 0);
  le32(out, 20);
  const std::uint32_t data = 20 + 16u * kMembers;
  for (int i = 0; i < kMembers; ++i) {
    le32(out, static_cast<std::uint32_t>(i));
    le32(out, data + i * kMemberSize);
    le32(out, kMemberSize);
    le32(out, 0x3F2);  // kind code
  }
  for (int i = 0; i < kMembers; ++i) out += memberBytes(i);
  return out;
}

// LOD: 32-byte records with 16-byte padded names.
std::string lod() {
  std::string out = std::string("LOD\0", 4);
  le32(out, 200);
  le32(out, kMembers);
  out.resize(92, '\0');
  const std::uint32_t data = 92 + 32u * kMembers;
  for (int i = 0; i < kMembers; ++i) {
    padded(out, shortName(i), 16);
    le32(out, data + i * kMemberSize);
    le32(out, kMemberSize);
    le32(out, 0);
    le32(out, 0);
  }
  for (int i = 0; i < kMembers; ++i) out += memberBytes(i);
  return out;
}

void writeZip(const fs::path& path) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) throw std::runtime_error("libzip cannot create " + path.string());
  static const std::string kBytes(kMemberSize, 'z');
  for (int i = 0; i < kMembers; ++i) {
    zip_source_t* source = zip_source_buffer(za, kBytes.data(), kBytes.size(), 0);
    zip_int64_t index = zip_file_add(za, pathName(i, '/').c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) throw std::runtime_error(zip_strerror(za));
    zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(za) != 0) throw std::runtime_error(zip_strerror(za));
}

// MPQ written through StormLib, loaded privately as the plug-in does.
void writeMpq(const fs::path& path) {
  vx::bench::StormWriter storm;
  void* mpq = storm.create(path, kMembers + 16);
  for (int i = 0; i < kMembers; ++i) storm.add(mpq, pathName(i, '\\'), memberBytes(i));
  storm.close(mpq);
}

struct Layout {
  const char* name;
  const char* file;
  std::function<std::string()> bytes;  // empty: written by `write`
  std::function<void(const fs::path&)> write;
  bool unmassReads;
  // Where the MPQ library runs (MPQ only).
  vx::plugins::MPQ::Transport mpq = vx::plugins::MPQ::Transport::ChildProcess;
};

const std::vector<Layout>& layouts() {
  static const std::vector<Layout> all = {
      {"GRP", "many.grp", grp, {}, true},      {"QuakePAK", "many.pak", quakePak, {}, true},
      {"WAD2", "many.wad", wad2, {}, true},    {"PBO", "many.pbo", pbo, {}, true},
      {"BIF", "many.bif", bif, {}, true},      {"LOD", "many.lod", lod, {}, false},
      {"ZIP", "many.zip", {}, writeZip, false}, {"MPQ", "many.mpq", {}, writeMpq, false},
      {"MPQ_in_process", "many.mpq", {}, writeMpq, false, vx::plugins::MPQ::Transport::InProcess},
  };
  return all;
}

struct Scratch {
  fs::path dir;
  bool keep = false;
  Scratch() {
    const char* given = std::getenv("VEXOR_BENCH_DIR");
    keep = given && *given;
    dir = keep ? fs::path(given) : fs::temp_directory_path() / ("vexor-open-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ec;
    if (!keep) fs::remove_all(dir, ec);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

fs::path archiveOf(const Layout& layout) {
  fs::path path = scratch().dir / layout.file;
  if (fs::exists(path)) return path;
  fs::path part = path;
  part += ".part";
  if (layout.bytes) {
    std::string bytes = layout.bytes();
    std::ofstream(part, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  } else {
    layout.write(part);
  }
  fs::rename(part, path);
  return path;
}

bool haveCommand(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Mean wall time of `rounds` runs of a shell command, in milliseconds; < 0
// when it fails.
double commandMs(const std::string& command, int rounds) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i)
    if (std::system(command.c_str()) != 0) return -1;
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  return took.count() / rounds;
}

fs::path vexorCommand() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path().parent_path() / "vexor";
}

// The MPQ host's own figures: how long starting it takes (the process and
// loading the library), and its peak memory over the timed openings.
void hostCounters(benchmark::State& state, const fs::path& path) {
  namespace MPQ = vx::plugins::MPQ;
  state.counters["host_peak_MiB"] = vx::bench::ProcessPeakMiB(MPQ::HostProcessId());
  std::chrono::duration<double, std::milli> starting{};
  constexpr int kStarts = 5;
  for (int i = 0; i < kStarts; ++i) {
    MPQ::Unload();
    auto start = std::chrono::steady_clock::now();
    MPQ::Load();
    starting += std::chrono::steady_clock::now() - start;
  }
  state.counters["host_start_ms"] = starting.count() / kStarts;
  // The peak of one opening on this side alone: a forked copy starts (and
  // ends) a host of its own.
  MPQ::Unload();
  state.counters["peak_MiB"] = vx::bench::ChildPeakMiB([&] {
    vx::ArchiveState archive;
    vx::OpenArchive(archive, path.string());
    MPQ::Unload();
  });
}

void BM_Open200k(benchmark::State& state, const Layout* layout) {
  fs::path path = archiveOf(*layout);
  const bool mpqHost = std::string(layout->file) == "many.mpq" && layout->mpq == vx::plugins::MPQ::Transport::ChildProcess;
  vx::plugins::MPQ::UseTransport(layout->mpq);
  std::chrono::duration<double, std::milli> spent{};
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    vx::ArchiveState archive;
    vx::OpenResult result = vx::OpenArchive(archive, path.string());
    if (result.outcome != vx::OpenOutcome::Shown || archive.count() < kMembers) {
      state.SkipWithError("the archive did not open with all its members");
      return;
    }
    benchmark::DoNotOptimize(archive.entries.data());
    spent += std::chrono::steady_clock::now() - start;
  }
  const double oursMs = spent.count() / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kMembers);
  if (mpqHost) {
    hostCounters(state, path);
  } else {
    state.counters["peak_MiB"] = vx::bench::ChildPeakMiB([&] {
      vx::ArchiveState archive;
      vx::OpenArchive(archive, path.string());
    });
  }
  fs::path vexor = vexorCommand();
  // The command always runs the MPQ library in its host: timed once, with the host.
  if (fs::exists(vexor) && layout->mpq == vx::plugins::MPQ::Transport::ChildProcess) {
    double cli = commandMs("'" + vexor.string() + "' list --tsv '" + path.string() + "' >/dev/null 2>&1", 3);
    if (cli > 0) state.counters["vexor_list_ms"] = cli;
  }
  if (layout->unmassReads && haveCommand("unmass")) {
    // unmass takes time growing with the square of the member count (20,000
    // members: 6 s; 200,000: minutes), so it runs once with a time limit;
    // when the limit ends it, the limit is a lower bound of its time.
    const int limitSeconds = 30;
    auto start = std::chrono::steady_clock::now();
    const fs::path listing = scratch().dir / "unmass-list.txt";
    int status = std::system(("timeout " + std::to_string(limitSeconds) + " unmass -list '" + path.string() +
                              "' >'" + listing.string() + "' 2>&1").c_str());
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    const bool cut = WIFEXITED(status) && WEXITSTATUS(status) == 124;
    // unmass's exit status says nothing (0 also when it cannot read the
    // file): it counts as having read the archive when it listed most of it.
    std::ifstream lines(listing);
    const auto listed = std::count(std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>(), '\n');
    fs::remove(listing);
    if (cut || listed >= kMembers * 9 / 10) {
      state.counters["unmass_ms"] = took.count();
      state.counters["unmass_cut_at_limit"] = cut ? 1 : 0;
      state.counters["x_faster_than_unmass"] = took.count() / oursMs;
      if (state.counters.count("vexor_list_ms"))
        state.counters["x_faster_than_unmass_cli"] = took.count() / state.counters["vexor_list_ms"];
    } else {
      state.counters["unmass_did_not_read"] = 1;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  vx::KeepFreedMemory();  // as the program does at its start
  if (!std::getenv("VEXOR_PLUGIN_DIR")) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) ::setenv("VEXOR_PLUGIN_DIR", (exe.parent_path().parent_path() / "Plugins").c_str(), 1);
  }
  vx::plugins::InstallPlugins();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const Layout& layout : layouts()) {
    auto* run =
        benchmark::RegisterBenchmark(("BM_Open200k/" + std::string(layout.name)).c_str(), BM_Open200k, &layout)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    // A few rounds each way, so that the host and the library inside compare alike.
    if (std::string(layout.file) == "many.mpq") run->MinTime(2.0);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vx::plugins::MPQ::Unload();
  return 0;
}
