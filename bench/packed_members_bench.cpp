// Directory reading of the packed-member layouts with many records: the
// Painkiller PAK (scrambled length-prefixed names) and the Gooka RES
// (zero-terminated names), through the dispatcher as a file click runs it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalogue/dispatch.hpp"

namespace {

namespace fs = std::filesystem;

// The lowest byte goes first whatever the host's byte order, so 21 is stored as 15 00 00 00 in
// hex.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string memberName(std::int64_t i) {
  return "textures/level" + std::to_string(i % 97) + "/wall" + std::to_string(i) + ".tga";
}

// Every record points at the same 16 bytes at offset 5, so apart from a fixed 25 bytes the file is
// all directory.
std::string painArchive(std::int64_t records) {
  std::string out(1, '\1');
  // Offset of the record count, where the directory begins: 1 lead byte, 4 bytes for this field
  // and 16 member bytes make 21.
  put32(out, 5 + 16);
  out.append(16, 'x');  // member bytes are not read when listing
  put32(out, static_cast<std::uint32_t>(records));
  for (std::int64_t k = 1; k <= records; ++k) {
    std::string name = memberName(k);
    const auto length = static_cast<std::int64_t>(name.size());
    // Each name byte is XORed with a key built from the name's length, the byte's position and the
    // record number, cut to 8 bits. Record 1 has a 25-byte name, so its keys run 50, 52, 54 and so
    // on, and its first letter 't' (0x74) is stored as 0x46.
    for (std::int64_t j = 1; j <= length; ++j)
      name[static_cast<std::size_t>(j - 1)] ^= static_cast<char>((length % 5) + 2 * (length + j - 1) + (k - 1));
    put32(out, static_cast<std::uint32_t>(length));
    out += name;
    put32(out, 5);
    put32(out, 100);
    put32(out, 16);
  }
  return out;
}

std::string gresArchive(std::int64_t records) {
  // The explicit length keeps the closing zero byte, at which a plain C string would end. These 41
  // bytes and the two 4-byte fields after them put the first record at 49.
  std::string out("Centauri Production Resource File 3.00\n\n\0", 41);
  put32(out, static_cast<std::uint32_t>(records));
  put32(out, 49);
  for (std::int64_t i = 0; i < records; ++i) {
    out += memberName(i);
    out += '\0';
    out.append(12, '\0');
    put32(out, 0);
    put32(out, 100);
    // Odd records repeat the 100 of the field before, even ones hold 40, so the reader meets both
    // equal and differing pairs.
    put32(out, static_cast<std::uint32_t>(i % 2 ? 100 : 40));
    put32(out, 0);
  }
  return out;
}

fs::path writeTemp(const std::string& name, const std::string& bytes) {
  fs::path path = fs::temp_directory_path() / ("vexor-bench-" + std::to_string(::getpid()) + "-" + name);
  // The unnamed stream is closed at the end of this statement, so its buffer is flushed before the
  // path is handed out.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

template <std::string (*Build)(std::int64_t)>
void BM_ListDirectory(benchmark::State& state, const char* fileName) {
  const std::int64_t records = state.range(0);
  fs::path path = writeTemp(fileName, Build(records));
  for (auto _ : state) {
    // A new state each round puts its construction and destruction inside the measured time.
    vx::ArchiveState archive;
    auto result = vx::OpenArchive(archive, path.string());
    if (result.outcome != vx::OpenOutcome::Shown || archive.count() != records) state.SkipWithError("not read");
    benchmark::DoNotOptimize(archive.entries.data());
  }
  state.SetItemsProcessed(state.iterations() * records);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(path)));
  fs::remove(path);
}

void BM_PainkillerPak(benchmark::State& state) { BM_ListDirectory<painArchive>(state, "list.pak"); }
void BM_GookaRes(benchmark::State& state) { BM_ListDirectory<gresArchive>(state, "list.res"); }

BENCHMARK(BM_PainkillerPak)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GookaRes)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
