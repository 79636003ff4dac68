// ZIP-based archives: listing a directory of 100,000 members, and extracting
// 1 GiB of deflated members, beside Info-ZIP's unzip on the same archives.
//
// The archives are written once into $VEXOR_BENCH_DIR (kept, so that other
// tools can be timed on them too) or into a temporary folder (removed).

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_files.hpp"
#include "catalogue/dispatch.hpp"
#include "catalogue/extract.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kManyMembers = 100000;
constexpr std::size_t kBigMember = 4u << 20;
constexpr int kBigMembers = 256;  // 256 x 4 MiB = 1 GiB
// Each content serves 256 / 8 = 32 members, so 32 MiB in memory is enough for the 1 GiB archive.
constexpr int kDistinctContents = 8;

using vx::bench::content;

// Pass a null archive when opening itself failed; the message then ends in "libzip" instead of the
// archive's own error text.
void check(bool ok, zip_t* za, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + (za ? zip_strerror(za) : "libzip"));
}

void writeMany(const fs::path& path) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  check(za != nullptr, nullptr, "create");
  // libzip keeps only a pointer to these bytes and reads them in zip_close, so they must outlive
  // the loop.
  static const std::string kSmall = content(200, 7);
  for (int i = 0; i < kManyMembers; ++i) {
    char name[64];
    // A thousand members to a folder: number 12345 becomes textures/set012/tex012345.tga.
    std::snprintf(name, sizeof name, "textures/set%03d/tex%06d.tga", i / 1000, i);
    zip_source_t* src = zip_source_buffer(za, kSmall.data(), kSmall.size(), 0);
    check(zip_file_add(za, name, src, ZIP_FL_ENC_GUESS) >= 0, za, "add");
  }
  check(zip_close(za) == 0, za, "close");
}

void writeBig(const fs::path& path) {
  static std::vector<std::string> contents;
  // All contents are built before the first source points into them; growing the vector later
  // could leave those pointers dangling.
  for (int k = 0; k < kDistinctContents; ++k) contents.push_back(content(kBigMember, 100 + k));
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  check(za != nullptr, nullptr, "create");
  for (int i = 0; i < kBigMembers; ++i) {
    const std::string& data = contents[i % kDistinctContents];
    zip_source_t* src = zip_source_buffer(za, data.data(), data.size(), 0);
    std::string name = "maps/part" + std::to_string(i) + ".bsp";
    zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_GUESS);
    check(index >= 0, za, "add");
    // Deflate at level 1, the fastest. It is set by the index that zip_file_add returned, and the
    // packing itself happens in zip_close.
    zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
  }
  check(zip_close(za) == 0, za, "close");
}

struct Archives {
  fs::path dir;
  bool keep = false;
  fs::path many, big;
  Archives() {
    const char* given = std::getenv("VEXOR_BENCH_DIR");
    // An empty variable counts as unset, so the temporary folder is used.
    keep = given && *given;
    dir = keep ? fs::path(given) : fs::temp_directory_path() / ("vexor-zip-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    many = dir / "many.pk3";
    big = dir / "big.pk3";
    // Only the file's existence is checked. After a change to the member counts or contents,
    // delete the archives in a kept folder, or the old ones are measured.
    if (!fs::exists(many)) writeMany(many);
    if (!fs::exists(big)) writeBig(big);
  }
  ~Archives() {
    std::error_code ec;
    if (keep) {
      // In a kept folder only the extracted files go; the archives stay for the next run.
      fs::remove_all(dir / "out", ec);
    } else {
      fs::remove_all(dir, ec);
    }
  }
};

Archives& archives() {
  // Built on the first call, which writes both archives if they are absent, and destroyed at
  // program exit. The benchmarks call it ahead of their timing loops, so the writing is not timed.
  static Archives a;
  return a;
}

void BM_ListZip100k(benchmark::State& state) {
  const fs::path& path = archives().many;
  for (auto _ : state) {
    vx::ArchiveState archive;
    vx::OpenResult result = vx::OpenArchive(archive, path.string());
    if (result.outcome != vx::OpenOutcome::Shown || archive.count() != kManyMembers) {
      state.SkipWithError("listing failed");
      return;
    }
    benchmark::DoNotOptimize(archive.entries.data());
  }
  state.SetItemsProcessed(state.iterations() * kManyMembers);
}
BENCHMARK(BM_ListZip100k)->Unit(benchmark::kMillisecond);

void BM_ExtractAllZip1GiB(benchmark::State& state) {
  const fs::path& path = archives().big;
  fs::path out = archives().dir / "out";
  vx::ArchiveState archive;
  // Opened once outside the loop: the rounds time extraction without the listing.
  vx::OpenArchive(archive, path.string());
  for (auto _ : state) {
    state.PauseTiming();
    // Each round starts without the files of the one before, and removing them is not timed.
    fs::remove_all(out);
    state.ResumeTiming();
    vx::ExtractReport report = vx::ExtractAll(archive, out);
    if (report.failed != 0 || report.total != kBigMembers) {
      state.SkipWithError("extraction failed");
      return;
    }
  }
  // Counts unpacked bytes, 256 x 4 MiB a round, as the unzip benchmark does, so the two rates
  // compare directly.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBigMember) * kBigMembers);
}
BENCHMARK(BM_ExtractAllZip1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Info-ZIP's unzip on the same archives, when it is installed.
void runTool(benchmark::State& state, const std::string& command, const fs::path& clean = {}) {
  if (std::system("command -v unzip >/dev/null 2>&1") != 0) {
    state.SkipWithError("unzip is not installed");
    return;
  }
  for (auto _ : state) {
    // Listing passes no folder and so never pauses the clock; extraction has its output removed
    // before each round.
    if (!clean.empty()) {
      state.PauseTiming();
      fs::remove_all(clean);
      state.ResumeTiming();
    }
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
  }
}

void BM_UnzipList100k(benchmark::State& state) {
  runTool(state, "unzip -l '" + archives().many.string() + "' >/dev/null");
}
// The work is done in a child process, whose processor time is not counted as this one's, so
// elapsed time is used.
BENCHMARK(BM_UnzipList100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnzipExtract1GiB(benchmark::State& state) {
  fs::path out = archives().dir / "out";
  // -o overwrites without asking, as a question would stall the run.
  runTool(state, "unzip -o -q '" + archives().big.string() + "' -d '" + out.string() + "'", out);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kBigMember) * kBigMembers);
}
BENCHMARK(BM_UnzipExtract1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
