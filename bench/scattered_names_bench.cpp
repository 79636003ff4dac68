// Readers that jump from their directory to names or member heads scattered
// over a large archive: the RES with a 16-bit count (reads the first bytes of
// every member) and SCW (names through name offsets). The archives are sparse
// files, so their size costs no disk. The directory order is forward,
// reversed or shuffled; the readers visit the far positions in file order, so
// the time should barely depend on it.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "catalogue/archive_state.hpp"
#include "readers/readers.hpp"

namespace {

namespace fs = std::filesystem;

enum Order { kForward, kReversed, kShuffled };

std::vector<std::uint32_t> ordered(std::uint32_t n, Order order) {
  std::vector<std::uint32_t> v(n);
  std::iota(v.begin(), v.end(), 0u);
  if (order == kReversed) std::reverse(v.begin(), v.end());
  if (order == kShuffled) std::shuffle(v.begin(), v.end(), std::mt19937(7));
  return v;
}

void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}

class SparseFile {
 public:
  explicit SparseFile(const std::string& name) : path_(fs::temp_directory_path() / name) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  ~SparseFile() {
    if (fd_ >= 0) ::close(fd_);
    fs::remove(path_);
  }
  void write(std::int64_t at, const std::string& bytes) {
    if (::pwrite(fd_, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) std::abort();
  }
  void finish(std::int64_t size) {
    if (::ftruncate(fd_, size) != 0) std::abort();
    ::close(fd_);
    fd_ = -1;
  }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
  int fd_ = -1;
};

void run(benchmark::State& st, const std::string& path, vx::Reader reader, std::size_t members) {
  for (auto _ : st) {
    vx::ArchiveState state;
    state.archivePath = path;
    if (!reader(state) || state.entries.size() != members) st.SkipWithError("the reader did not read the archive");
    benchmark::DoNotOptimize(state.entries.data());
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(members));
}

// 2000 members 512 KiB apart (1 GiB), 9-byte names; every member starts with
// "RIFF" so every head is looked at.
void BM_HResMemberHeads(benchmark::State& st) {
  const std::uint32_t n = 2000, spacing = 512 * 1024, first = 1 << 20;
  SparseFile file("vexor-bench-heads.res");
  std::string directory;
  directory += static_cast<char>(n & 0xFF);
  directory += static_cast<char>(n >> 8);
  for (std::uint32_t i : ordered(n, static_cast<Order>(st.range(0)))) {
    std::string name = "s" + std::to_string(i);
    name.resize(9, '\0');
    directory += name;
    put32(directory, first + i * spacing);
  }
  file.write(0, directory);
  for (std::uint32_t i = 0; i < n; ++i) file.write(first + static_cast<std::int64_t>(i) * spacing, "RIFF");
  file.finish(first + static_cast<std::int64_t>(n) * spacing);
  run(st, file.path(), vx::ProcessHRes, n);
}
BENCHMARK(BM_HResMemberHeads)->Arg(kForward)->Arg(kReversed)->Arg(kShuffled)->Unit(benchmark::kMillisecond);

// 100000 records whose names lie 4 KiB apart (400 MiB).
void BM_ScwScatteredNames(benchmark::State& st) {
  const std::uint32_t n = 100000, spacing = 4096, first = 1 << 22;
  SparseFile file("vexor-bench-names.scw");
  std::string head = "COTS";
  head.resize(24, '\0');
  put32(head, n);
  head.resize(44, '\0');
  for (std::uint32_t i : ordered(n, static_cast<Order>(st.range(0)))) {
    put32(head, first + i * spacing);
    put32(head, 0);
    put32(head, 0);
    put32(head, 0);
  }
  file.write(0, head);
  for (std::uint32_t i = 0; i < n; ++i)
    file.write(first + static_cast<std::int64_t>(i) * spacing, "name" + std::to_string(i) + '\0');
  file.finish(first + static_cast<std::int64_t>(n) * spacing);
  run(st, file.path(), vx::ProcessScw, n);
}
BENCHMARK(BM_ScwScatteredNames)->Arg(kForward)->Arg(kReversed)->Arg(kShuffled)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
