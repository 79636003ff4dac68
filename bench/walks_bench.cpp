// How fast the walked directories read: a GTA directory file of 100000
// records, a REZ tree of 20000 members in 200 folders, and an ILFF file of
// 20000 chunks whose NAME tags are found by a byte search.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalogue/dispatch.hpp"

namespace {

namespace fs = std::filesystem;

// Appends the value low byte first whatever the host's byte order: 139 becomes 8B 00 00 00. The
// shift binds tighter than the mask, so each step takes one byte.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
}

// The folder is made on the first call and shared by every later one; the process id in its name
// keeps parallel runs apart.
fs::path scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("vexor-bench-walks-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

fs::path write(const std::string& name, const std::string& bytes) {
  fs::path path = scratch() / name;
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // the path is returned.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Each round opens into a fresh state. The result of OpenArchive is not looked at; the member
// count is what tells a good opening from a bad one.
void open(benchmark::State& state, const fs::path& path, std::int64_t members) {
  for (auto _ : state) {
    vx::ArchiveState archive;
    vx::OpenArchive(archive, path.string());
    if (archive.count() != members) state.SkipWithError("wrong member count");
    benchmark::DoNotOptimize(archive.entries.data());
  }
  state.SetItemsProcessed(state.iterations() * members);
}

void BM_GtaDirectory(benchmark::State& state) {
  constexpr int kRecords = 100000;
  std::string dir;
  for (int i = 0; i < kRecords; ++i) {
    put32(dir, static_cast<std::uint32_t>(i));
    put32(dir, 1);
    std::string name = "model" + std::to_string(i) + ".dff";
    // Pads the name with zeros so that each record is 4 + 4 + 24 = 32 bytes. The longest name,
    // model99999.dff, has 14 characters, so nothing is cut.
    name.resize(24, '\0');
    dir += name;
  }
  write("gta3.img", "x");
  open(state, write("gta3.dir", dir), kRecords);
}
BENCHMARK(BM_GtaDirectory)->Unit(benchmark::kMillisecond);

void BM_RezTree(benchmark::State& state) {
  constexpr int kFolders = 200, kFilesEach = 100;
  std::string body = "DATA";  // member bytes, folder blocks, then the root block
  std::string root;
  for (int f = 0; f < kFolders; ++f) {
    std::string block;
    for (int i = 0; i < kFilesEach; ++i) {
      put32(block, 0);
      put32(block, 0);
      put32(block, 10);
      block.append(8, '\0');
      block += std::string("XTD").append(5, '\0');
      block += "texture" + std::to_string(i);
      block.append(2, '\0');
    }
    // Taken before the block is appended, so it is where the block will start in the file, past
    // the 139 header bytes. The first folder gets 139 + 4 = 143; its block is 3890 bytes long, so
    // the second gets 4033.
    const std::uint32_t position = static_cast<std::uint32_t>(139 + body.size());
    body += block;
    put32(root, 1);
    put32(root, position);
    put32(root, static_cast<std::uint32_t>(block.size()));
    put32(root, 0);
    root += "folder" + std::to_string(f);
    root += '\0';
  }
  const std::uint32_t rootPosition = static_cast<std::uint32_t>(139 + body.size());
  std::string header = "\r\nRezMgr";
  // 131 bytes and the two numbers below make the 139 that every position above counts on. The file
  // must also be joined as header, body, root.
  header.resize(131, '\0');
  put32(header, rootPosition);
  put32(header, static_cast<std::uint32_t>(root.size()));
  open(state, write("tree.rez", header + body + root), kFolders * kFilesEach);
}
BENCHMARK(BM_RezTree)->Unit(benchmark::kMillisecond);

void BM_IlffChunks(benchmark::State& state) {
  constexpr int kMembers = 20000;
  std::string file = "ILFF";
  file.append(16, '\0');
  for (int i = 0; i < kMembers; ++i) {
    const std::string name = "textures/t" + std::to_string(i) + ".tex";
    file += "NAME";
    put32(file, static_cast<std::uint32_t>(name.size()));
    put32(file, 0);
    // The distance from the NAME tag to the BODY tag: 16 header bytes and the unpadded name, 31
    // for textures/t0.tex.
    put32(file, static_cast<std::uint32_t>(16 + name.size()));
    file += name;
    file += "BODY";
    put32(file, 64);
    file.append(8, '\0');
    file.append(64, '\x11');
    file.append(13, '\x01');  // bytes between chunks, passed over by the search
  }
  open(state, write("igi.res", file), kMembers);
}
BENCHMARK(BM_IlffChunks)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // Runs after the last benchmark, as they all share the folder. With the error code, a failed
  // removal does not throw.
  fs::remove_all(scratch(), ec);
  return 0;
}
