// How fast large directories with padded, length-prefixed and
// zero-terminated names are read into the entry table.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalogue/dispatch.hpp"

namespace {

namespace fs = std::filesystem;

// Low byte first; the cast to char keeps just the lowest 8 bits of each shift.
void le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

// Neighbours fall into different folders and lengths vary: member 100 is
// data/folder3/member100.bin.
std::string memberName(int i) { return "data/folder" + std::to_string(i % 97) + "/member" + std::to_string(i) + ".bin"; }

// Every member is 16 bytes; offsets point into the data behind the directory.
std::string lodArchive(int count) {
  // The length is given because the literal contains a zero, at which the plain constructor would
  // stop after 3 characters.
  std::string out = std::string("LOD\0", 4);
  le32(out, 200);
  le32(out, static_cast<std::uint32_t>(count));
  out.resize(92, '\0');
  // The data begins after the 92-byte header and 32 bytes per record (a 16-byte name and four
  // numbers): at 3,200,092 for 100,000 members.
  const std::uint32_t data = 92 + 32u * static_cast<std::uint32_t>(count);
  for (int i = 0; i < count; ++i) {
    std::string name = "m" + std::to_string(i) + ".def";
    name.resize(16, '\0');
    out += name;
    le32(out, data + 16u * static_cast<std::uint32_t>(i));
    le32(out, 16);
    le32(out, 0);
    le32(out, 0);
  }
  out.append(16 * static_cast<std::size_t>(count), 'x');
  return out;
}

// Each record starts with its name's length, so a reader finds the next record only by going
// through this one. No member data follows, as openLoop only opens the archive.
std::string packedArchive(int count) {
  std::string out = "BFPK";
  le32(out, 0);
  le32(out, static_cast<std::uint32_t>(count));
  for (int i = 0; i < count; ++i) {
    std::string name = memberName(i);
    le32(out, static_cast<std::uint32_t>(name.size()));
    out += name;
    le32(out, 16);
    le32(out, 12);
  }
  return out;
}

// Names end at a zero byte, so a reader must scan each one to find the 22 bytes that follow it.
std::string erbArchive(int count) {
  std::string out = "KCAP";
  le32(out, 0);
  le32(out, 12);
  le32(out, static_cast<std::uint32_t>(count));
  out += std::string(2, '\0');
  for (int i = 0; i < count; ++i) {
    out += memberName(i);
    out += '\0';
    le32(out, 16);
    le32(out, 12);
    out += std::string(14, '\0');
  }
  return out;
}

void openLoop(benchmark::State& bench, const std::string& name, const std::string& bytes, int count) {
  fs::path path = fs::temp_directory_path() / ("vexor-bench-" + std::to_string(::getpid()) + "-" + name);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // first opening.
  std::ofstream(path, std::ios::binary) << bytes;
  vx::ArchiveState state;
  for (auto _ : bench) {
    vx::OpenResult result = vx::OpenArchive(state, path.string());
    if (result.outcome != vx::OpenOutcome::Shown || state.count() != count) {
      bench.SkipWithError("the archive did not open");
      // Leaves the loop instead of returning, so the file is still removed below.
      break;
    }
    benchmark::DoNotOptimize(state.entries.data());
  }
  bench.SetItemsProcessed(bench.iterations() * count);
  fs::remove(path);
}

void BM_LodPaddedNames(benchmark::State& bench) {
  const int count = static_cast<int>(bench.range(0));
  openLoop(bench, "a.lod", lodArchive(count), count);
}
void BM_PackedLengthPrefixedNames(benchmark::State& bench) {
  const int count = static_cast<int>(bench.range(0));
  openLoop(bench, "a.packed", packedArchive(count), count);
}
void BM_ErbZeroTerminatedNames(benchmark::State& bench) {
  const int count = static_cast<int>(bench.range(0));
  openLoop(bench, "a.erb", erbArchive(count), count);
}

// The names of all three archives are built before the timed loop, so only opening counts.
BENCHMARK(BM_LodPaddedNames)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackedLengthPrefixedNames)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ErbZeroTerminatedNames)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
