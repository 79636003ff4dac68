// Packing 200,000 members from a packer project file into a PACK and a GRP
// archive, beside `cat` of the same files into one file (measured in the
// same run), and the peak memory of packing: 200,000 small members, and
// four members of 256 MiB (a writer that held a member whole would show
// it).
//
// The members are 200,000 files of 0 to 2 KiB (about 200 MiB) in one
// folder, named as GRP names may be (M0.DAT to M199999.DAT), written once.
// Before every timed round the output is removed and `sync` runs; one
// untimed round of each goes first. Counters: ref_ms (cat), x_ref (packing
// time / cat time), peak_MiB.
//
//   build/bench/pack_bench [--benchmark_filter=...]
// Scratch files go to $VEXOR_BENCH_DIR or the temporary folder and are
// removed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "bench/bench_files.hpp"
#include "bench/peak_memory.hpp"
#include "packer/packer.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMembers = 200000;
constexpr int kLargeMembers = 4;
constexpr std::int64_t kLargeMember = 256LL << 20;

struct Scratch {
  fs::path dir;
  Scratch() {
    const char* given = std::getenv("VEXOR_BENCH_DIR");
    fs::path root = (given && *given) ? fs::path(given) : fs::temp_directory_path();
    dir = root / ("vexor-pack-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

void putLength(std::string& out, std::size_t n) {
  out += static_cast<char>(n & 0xFF);
  out += static_cast<char>((n >> 8) & 0xFF);
}

// A project file over `names` (below `folder`, "\" between parts).
void writeProject(const fs::path& project, const fs::path& folder, const std::vector<std::string>& names) {
  std::string out = "VPP\x01";
  const std::string archive = "BENCH.PAK";
  out += static_cast<char>(archive.size());
  out += archive;
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((names.size() >> shift) & 0xFF);
  for (const std::string& name : names) {
    const std::string disk = folder.string() + "\\" + name;
    putLength(out, disk.size());
    out += disk;
    putLength(out, name.size());
    out += name;
  }
  std::ofstream(project, std::ios::binary) << out;
}

struct Members {
  fs::path project;
  fs::path list;  // the files, zero-separated, for cat
  Members() {
    const fs::path folder = scratch().dir / "small";
    std::vector<std::string> names;
    std::string list;
    const std::string text = vx::bench::content(4096, 7);
    fs::create_directories(folder);
    for (int i = 0; i < kMembers; ++i) {
      const std::string name = "M" + std::to_string(i) + ".DAT";
      const fs::path file = folder / name;
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const std::size_t size = (static_cast<std::size_t>(i) * 2654435761u >> 7) % 2048;
      if (fd < 0 || ::write(fd, text.data(), size) != static_cast<ssize_t>(size)) throw std::runtime_error("scratch");
      ::close(fd);
      names.push_back(name);
      list += file.string();
      list += '\0';
    }
    project = scratch().dir / "SMALL.VPP";
    writeProject(project, folder, names);
    this->list = scratch().dir / "small.list";
    std::ofstream(this->list, std::ios::binary) << list;
  }
};

const Members& members() {
  static Members m;
  return m;
}

struct LargeMembers {
  fs::path project;
  LargeMembers() {
    const fs::path folder = scratch().dir / "large";
    fs::create_directories(folder);
    std::vector<std::string> names;
    for (int i = 0; i < kLargeMembers; ++i) {
      names.push_back("L" + std::to_string(i) + ".DAT");
      const int fd = ::open((folder / names.back()).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || ::ftruncate(fd, kLargeMember) != 0) throw std::runtime_error("scratch");
      ::close(fd);
    }
    project = scratch().dir / "LARGE.VPP";
    writeProject(project, folder, names);
  }
};

void freshRound(const fs::path& out) {
  std::error_code ec;
  fs::remove(out, ec);
  ::sync();
}

double catMs(const fs::path& out) {
  freshRound(out);
  const std::string command = "xargs -0 cat < '" + members().list.string() + "' > '" + out.string() + "'";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cat failed");
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

vx::packer::PackReport packInto(const fs::path& project, const fs::path& out, const char* layout) {
  vx::packer::PackRequest request;
  request.projectFile = project;
  request.output = out;
  request.layout = layout;
  request.force = true;
  return vx::packer::Pack(request);
}

void BM_Pack200k(benchmark::State& state, const char* layout) {
  const fs::path out = scratch().dir / "out.bin";
  double packed = 0, reference = 0;
  // One untimed round of each first: the files were just written, and the
  // first reading of 200,000 of them costs more than any later one.
  packInto(members().project, out, layout);
  catMs(out);
  for (auto _ : state) {
    freshRound(out);
    const auto start = Clock::now();
    const auto report = packInto(members().project, out, layout);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!report.ok()) {
      state.SkipWithError(report.error.c_str());
      return;
    }
    state.SetIterationTime(ms / 1000.0);
    packed += ms;
    reference += catMs(out);
  }
  state.counters["ref_ms"] = reference / static_cast<double>(state.iterations());
  state.counters["x_ref"] = packed / reference;
}

void BM_PeakMemory(benchmark::State& state, bool large) {
  const fs::path project = large ? LargeMembers().project : members().project;
  const fs::path out = scratch().dir / "peak.bin";
  double peak = 0;
  for (auto _ : state) {
    freshRound(out);
    peak = vx::bench::ChildPeakMiB([&] { packInto(project, out, "PAK"); });
  }
  state.counters["peak_MiB"] = peak;
}

}  // namespace

BENCHMARK_CAPTURE(BM_Pack200k, PAK, "PAK")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Pack200k, GRP, "GRP")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_PeakMemory, small_200k, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_PeakMemory, large_4x256MiB, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
