// Reading large counted record tables: a PACK directory of 64-byte records
// and an XCR table of 532-byte records, through the whole file click.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalogue/dispatch.hpp"

namespace {

namespace fs = std::filesystem;

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

// Longer names are cut and shorter ones filled with zeros, so records keep their fixed size; a
// name of exactly `width` bytes has no closing zero.
void putName(std::string& out, const std::string& name, std::size_t width) {
  std::string field = name.substr(0, width);
  field.resize(width, '\0');
  out += field;
}

fs::path writeArchive(const std::string& name, const std::string& bytes) {
  fs::path path = fs::temp_directory_path() / ("vexor-bench-" + std::to_string(::getpid()) + "-" + name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// n members of one byte each, the directory after the data.
fs::path packArchive(std::int64_t n) {
  std::string out = "PACK";
  // The directory follows the 12-byte header and n data bytes: for n = 1000 it starts at 1012 and
  // takes 64,000 bytes.
  put32(out, static_cast<std::uint32_t>(12 + n));
  put32(out, static_cast<std::uint32_t>(64 * n));
  out.append(static_cast<std::size_t>(n), 'x');
  for (std::int64_t i = 0; i < n; ++i) {
    putName(out, "maps/level" + std::to_string(i) + ".bsp", 56);
    put32(out, static_cast<std::uint32_t>(12 + i));
    put32(out, 1);
  }
  return writeArchive("pack.pak", out);
}

fs::path xcrArchive(std::int64_t n) {
  std::string out = "xcr File";
  out.append(12, '\0');
  put32(out, static_cast<std::uint32_t>(n));
  out.append(4, '\0');
  // Member data starts behind the 28-byte header and the n records of 256 + 256 + 4 + 4 + 12 = 532
  // bytes; n = 1000 gives 532,028.
  std::uint32_t data = static_cast<std::uint32_t>(28 + 532 * n);
  for (std::int64_t i = 0; i < n; ++i) {
    out.append(256, '\0');
    putName(out, "c:\\wbc\\data\\unit" + std::to_string(i) + ".tga", 256);
    put32(out, data + static_cast<std::uint32_t>(i));
    put32(out, 1);
    out.append(12, '\0');
  }
  out.append(static_cast<std::size_t>(n), 'x');
  return writeArchive("table.xcr", out);
}

void openRepeatedly(benchmark::State& bench, const fs::path& path) {
  // The state outlives the loop because the item count below is taken from the entries the last
  // opening left in it.
  vx::ArchiveState state;
  for (auto _ : bench) {
    vx::OpenArchive(state, path.string());
    benchmark::DoNotOptimize(state.entries.data());
  }
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(state.entries.size()));
  // The size has to be read before the file is removed.
  bench.SetBytesProcessed(bench.iterations() * static_cast<std::int64_t>(fs::file_size(path)));
  fs::remove(path);
}

// The archive is built and written while the arguments are evaluated, so that work stays outside
// the timed loop.
void BM_PackDirectory(benchmark::State& bench) { openRepeatedly(bench, packArchive(bench.range(0))); }
void BM_XcrTable(benchmark::State& bench) { openRepeatedly(bench, xcrArchive(bench.range(0))); }

BENCHMARK(BM_PackDirectory)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
// With its wide records, 20,000 of them already make a file of about 10.7 MB, against 6.5 MB for
// 100,000 PACK members.
BENCHMARK(BM_XcrTable)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
