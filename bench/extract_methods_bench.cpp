// Extract-all by storage method, each beside its reference measured in the
// same run, and the peak memory of extracting one small and one large member
// by each method (a writer that holds a member whole shows the large size).
//
//   plain   2 GiB - 1 in 4,096 GRP members; reference: `cp` of the archive
//           into one file, and the plainest loop that copies the same ranges
//           into 4,096 new files (the file system's floor per file)
//   XOR     the same members read as method 1; reference: `cp`
//   zlib    1 GiB in 1,024 zlib streams; reference: a zlib-flate-style loop
//           (64 KiB blocks in, inflate, write) over the same streams into
//           one file
//   gzip    the same content as gzip members; the same reference
//   ZIP     the same content deflated in a ZIP; the same reference
//   MPQ     256 MiB in 256 zlib-packed members, through the MPQ plug-in,
//           with the library in its host process (as the program runs it)
//           and inside this process (mpq_in_process), to show what the
//           host costs; host_peak_MiB is the host's own peak
//   pk3     a ZIP of the shape of a large game's pk3 (3,654 deflated
//           members, 8 bytes to 32 MiB, 940 MB unpacked), opened and
//           extracted with the default number of copy threads and with 2;
//           references: `bsdtar -xf`, `7z x` and `unzip -o -q` on the same
//           file (those not installed are left out with a message;
//           scripts/install-bench-deps.sh installs them), each best of 3;
//           the same for every pk3 or wz archive of 50 MiB or more below
//           /usr/share/games and any named in $VEXOR_BENCH_ZIPS
//
// Before every timed round the output is removed and `sync` runs, so one
// round's writeback does not land in the next. The counters:
// ref_ms (the reference), x_ref (extract-all time / reference time),
// floor_ms and x_floor for plain, peak_MiB (rise of peak memory of one
// extract-all in a child process); for the pk3 cases ms (best of 3),
// bsdtar_ms / 7z_ms / unzip_ms and x_bsdtar / x_7z / x_unzip (ours / theirs).
//
//   build/bench/extract_methods_bench [--benchmark_filter=...]
// Scratch files go to $VEXOR_BENCH_DIR or the temporary folder; all of them
// are removed at the end unless $VEXOR_BENCH_KEEP is set (about 4 GiB of
// disk while it runs; the pk3 cases alone, --benchmark_filter=Zip, 1.5 GiB).

#include <benchmark/benchmark.h>

#include "bench/bench_files.hpp"
#include "bench/storm_writer.hpp"
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/peak_memory.hpp"
#include "catalogue/dispatch.hpp"
#include "catalogue/extract.hpp"
#include "plugins/mpq_bridge.hpp"
#include "plugins/plugins.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kPlainMembers = 4096;
constexpr std::uint32_t kPlainMember = 512 * 1024;
constexpr std::int64_t kPlainTotal = 0x7FFFFFFF;  // the whole archive: 2 GiB - 1
constexpr std::uint32_t kPackedMembers = 1024;
constexpr std::uint32_t kPackedMember = 1 << 20;
constexpr int kDistinct = 8;
constexpr int kMpqMembers = 256;
constexpr std::uint32_t kSmallMember = 4u << 20;
constexpr std::uint32_t kLargeMember = 256u << 20;
constexpr std::uint32_t kLargeMpqMember = 64u << 20;

void le16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

using vx::bench::content;

// Deflates `repeat` copies of `plain`; windowBits as for deflateInit2.
std::string deflated(const std::string& plain, int repeat, int windowBits) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
  std::string out;
  std::vector<unsigned char> block(1 << 20);
  for (int k = 0; k < repeat; ++k) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    int flush = k + 1 == repeat ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      z.next_out = block.data();
      z.avail_out = static_cast<uInt>(block.size());
      rc = deflate(&z, flush);
      out.append(reinterpret_cast<char*>(block.data()), block.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  return out;
}

std::uint32_t crcOf(const std::string& plain, int repeat) {
  uLong crc = crc32(0, nullptr, 0);
  for (int k = 0; k < repeat; ++k)
    crc = crc32(crc, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size()));
  return static_cast<std::uint32_t>(crc);
}

struct Scratch {
  fs::path dir;
  Scratch() {
    const char* given = std::getenv("VEXOR_BENCH_DIR");
    fs::path root = (given && *given) ? fs::path(given) : fs::temp_directory_path();
    dir = root / ("vexor-extract-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ec;
    if (!std::getenv("VEXOR_BENCH_KEEP")) fs::remove_all(dir, ec);
  }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    throw std::runtime_error("cannot write " + path.string());
}

// One stream of the packed archives: where it lies and what it unpacks to.
struct Stream {
  std::int64_t offset;
  std::int64_t packed;
  std::int64_t size;
  int windowBits;
};

struct Packed {
  fs::path path;
  std::vector<Stream> streams;
};

// The GRP of 2 GiB - 1: 4,095 members of 512 KiB and a shorter last one.
fs::path plainGrp(std::vector<Stream>& ranges) {
  static fs::path path;
  static std::vector<Stream> kept;
  if (path.empty()) {
    path = scratch().dir / "plain.grp";
    const std::int64_t head = 16 * (kPlainMembers + 1);
    std::string directory = "KenSilverman";
    le32(directory, kPlainMembers);
    std::int64_t at = head;
    for (std::uint32_t i = 0; i < kPlainMembers; ++i) {
      char name[13];
      std::snprintf(name, sizeof name, "M%07u.DAT", i);
      directory.append(name, 12);
      std::uint32_t size = i + 1 < kPlainMembers ? kPlainMember : static_cast<std::uint32_t>(kPlainTotal - at);
      le32(directory, size);
      kept.push_back({at, size, size, 0});
      at += size;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(directory.data(), 1, directory.size(), f);
    std::string block(kPlainMember, '\0');
    for (const Stream& s : kept) {
      for (std::size_t k = 0; k < block.size(); k += 512) block[k] = static_cast<char>(s.offset / 4096 + k);
      std::fwrite(block.data(), 1, static_cast<std::size_t>(s.size), f);
    }
    std::fclose(f);
  }
  ranges = kept;
  return path;
}

// Streams of 1 MiB each (8 distinct contents) back to back in one file;
// gzip members get their 10-byte head and 8-byte trailer.
Packed packedFile(bool gzip) {
  Packed p;
  p.path = scratch().dir / (gzip ? "streams.gz.bin" : "streams.z.bin");
  std::vector<std::string> encoded;
  for (int k = 0; k < kDistinct; ++k) {
    std::string plain = content(kPackedMember, 100 + k);
    if (!gzip) {
      encoded.push_back(deflated(plain, 1, MAX_WBITS));
    } else {
      std::string member("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
      member += deflated(plain, 1, -MAX_WBITS);
      le32(member, crcOf(plain, 1));
      le32(member, kPackedMember);
      encoded.push_back(member);
    }
  }
  std::string all;
  for (std::uint32_t i = 0; i < kPackedMembers; ++i) {
    const std::string& e = encoded[i % kDistinct];
    std::int64_t skip = gzip ? 10 : 0;
    p.streams.push_back({static_cast<std::int64_t>(all.size()) + skip, static_cast<std::int64_t>(e.size()) - (gzip ? 18 : 0),
                         kPackedMember, gzip ? -MAX_WBITS : MAX_WBITS});
    all += e;
  }
  writeFile(p.path, all);
  return p;
}

// A ZIP of deflated members, written plainly as they come: local heads,
// data, central directory, end record (fewer than 65,535 members and 4 GiB,
// no ZIP64 needed).
struct ZipMember {
  std::string name;
  std::string deflatedData;
  std::uint32_t crc;
  std::uint32_t size;
};

class ZipWriter {
 public:
  explicit ZipWriter(const fs::path& path) : file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) throw std::runtime_error("cannot write " + path.string());
    packed_.path = path;
  }
  ~ZipWriter() {
    if (file_) std::fclose(file_);
  }

  void add(const ZipMember& m) {
    std::string head;
    le32(head, 0x04034b50);
    le16(head, 20);
    fixedFields(head, m);
    le16(head, static_cast<std::uint32_t>(m.name.size()));
    le16(head, 0);
    head += m.name;
    std::fwrite(head.data(), 1, head.size(), file_);
    std::fwrite(m.deflatedData.data(), 1, m.deflatedData.size(), file_);
    packed_.streams.push_back({at_ + static_cast<std::int64_t>(head.size()),
                               static_cast<std::int64_t>(m.deflatedData.size()), m.size, -MAX_WBITS});
    le32(central_, 0x02014b50);
    le16(central_, 20);
    le16(central_, 20);
    fixedFields(central_, m);
    le16(central_, static_cast<std::uint32_t>(m.name.size()));
    for (int k = 0; k < 4; ++k) le16(central_, 0);
    le32(central_, 0);
    le32(central_, static_cast<std::uint32_t>(at_));
    central_ += m.name;
    at_ += static_cast<std::int64_t>(head.size() + m.deflatedData.size());
    ++count_;
  }

  Packed finish() {
    std::string end;
    le32(end, 0x06054b50);
    le16(end, 0);
    le16(end, 0);
    le16(end, count_);
    le16(end, count_);
    le32(end, static_cast<std::uint32_t>(central_.size()));
    le32(end, static_cast<std::uint32_t>(at_));
    le16(end, 0);
    std::fwrite(central_.data(), 1, central_.size(), file_);
    std::fwrite(end.data(), 1, end.size(), file_);
    if (std::fclose(std::exchange(file_, nullptr)) != 0) throw std::runtime_error("cannot write " + packed_.path.string());
    return std::move(packed_);
  }

 private:
  // Version needed onwards: flags, method 8, time, date, CRC, sizes.
  static void fixedFields(std::string& out, const ZipMember& m) {
    le16(out, 0);
    le16(out, 8);
    le16(out, 0);
    le16(out, 0x21);
    le32(out, m.crc);
    le32(out, static_cast<std::uint32_t>(m.deflatedData.size()));
    le32(out, m.size);
  }

  std::FILE* file_;
  Packed packed_;
  std::string central_;
  std::int64_t at_ = 0;
  std::uint32_t count_ = 0;
};

Packed zipFile(const fs::path& path, const std::vector<const ZipMember*>& members) {
  ZipWriter zip(path);
  for (const ZipMember* m : members) zip.add(*m);
  return zip.finish();
}

// StormLib, loaded privately as the plug-in does, to write MPQ archives.
// `count` members, each `repeat` copies of `plain`, zlib-packed.
void makeMpq(const fs::path& path, int count, const std::string& plain, int repeat) {
  vx::bench::StormWriter storm;
  void* mpq = storm.create(path, static_cast<std::uint32_t>(count + 16));
  for (int i = 0; i < count; ++i) storm.add(mpq, "music\\track" + std::to_string(i) + ".wav", plain, repeat);
  storm.close(mpq);
}

void dropOutput(const fs::path& out) {
  std::error_code ec;
  fs::remove_all(out, ec);
  ::sync();
}

// The zlib-flate-style reference: every stream read in 64 KiB blocks,
// inflated in 64 KiB blocks, all written into one file.
void inflateAll(const fs::path& archive, const std::vector<Stream>& streams, const fs::path& output) {
  int in = ::open(archive.c_str(), O_RDONLY);
  int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<unsigned char> packed(1 << 16), plain(1 << 16);
  for (const Stream& s : streams) {
    z_stream z{};
    inflateInit2(&z, s.windowBits);
    std::int64_t read = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      if (z.avail_in == 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(packed.size(), s.packed + 8 - read));
        ssize_t n = ::pread(in, packed.data(), want, s.offset + read);
        if (n <= 0) break;
        read += n;
        z.next_in = packed.data();
        z.avail_in = static_cast<uInt>(n);
      }
      z.next_out = plain.data();
      z.avail_out = static_cast<uInt>(plain.size());
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) break;
      (void)!::write(out, plain.data(), plain.size() - z.avail_out);
    }
    inflateEnd(&z);
  }
  ::close(out);
  ::close(in);
}

// The floor for extract-all: the same ranges copied into new files by the
// plainest loop.
void copyRanges(const fs::path& archive, const std::vector<Stream>& ranges, const fs::path& folder) {
  fs::create_directories(folder);
  int in = ::open(archive.c_str(), O_RDONLY);
  for (std::size_t i = 0; i < ranges.size(); ++i)
    vx::bench::copyRangeToNewFile(in, ranges[i].offset, static_cast<std::size_t>(ranges[i].size),
                                  folder / std::to_string(i));
  ::close(in);
}

// Mean wall time of `rounds` runs of `work`, each after `prepare`.
double meanMs(int rounds, const std::function<void()>& prepare, const std::function<void()>& work) {
  std::chrono::duration<double, std::milli> total{};
  for (int i = 0; i < rounds; ++i) {
    prepare();
    auto start = Clock::now();
    work();
    total += Clock::now() - start;
  }
  return total.count() / rounds;
}

// Measures the peak memory of `work` on this side in a forked copy. The
// copy must not talk to this process's MPQ host: it is ended first, and the
// copy ends the one it starts.
template <typename Work>
double peakHere(Work work) {
  vx::plugins::MPQ::Unload();
  return vx::bench::ChildPeakMiB([&] {
    work();
    vx::plugins::MPQ::Unload();
  });
}

// The MPQ host's peak memory so far, when one runs.
void hostPeak(benchmark::State& run, const char* counter) {
  if (pid_t host = vx::plugins::MPQ::HostProcessId()) run.counters[counter] = vx::bench::ProcessPeakMiB(host);
}

// Makes the archives of the method cases; run once, by the first of them.
std::function<void()> makeMethodArchives;

void methodArchives() {
  static std::once_flag made;
  std::call_once(made, [] { makeMethodArchives(); });
}

struct Case {
  std::string name;
  std::function<void(vx::ArchiveState&)> open;  // fills the state
  std::function<void(const fs::path&)> reference;
  std::int64_t bytes;
  std::function<void(const fs::path&)> floor;
};

void BM_ExtractAll(benchmark::State& run, const Case* c) {
  methodArchives();
  vx::ArchiveState archive;
  c->open(archive);
  const fs::path out = scratch().dir / "out";
  std::chrono::duration<double, std::milli> spent{};
  for (auto _ : run) {
    dropOutput(out);
    auto start = Clock::now();
    vx::ExtractReport report = vx::ExtractAll(archive, out);
    spent += Clock::now() - start;
    if (!report.succeeded() || report.total != archive.count()) {
      run.SkipWithError("extraction failed");
      return;
    }
    run.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const double oursMs = spent.count() / static_cast<double>(run.iterations());
  run.SetBytesProcessed(run.iterations() * c->bytes);
  hostPeak(run, "host_peak_MiB");
  const double reference = meanMs(
      3, [&] { dropOutput(out), fs::create_directories(out); }, [&] { c->reference(out / "one.bin"); });
  run.counters["ref_ms"] = reference;
  run.counters["x_ref"] = oursMs / reference;
  if (c->floor) {
    const double floor = meanMs(3, [&] { dropOutput(out); }, [&] { c->floor(out); });
    run.counters["floor_ms"] = floor;
    run.counters["x_floor"] = oursMs / floor;
  }
  dropOutput(out);
  run.counters["peak_MiB"] = peakHere([&] { vx::ExtractAll(archive, out); });
  dropOutput(out);
}

// Peak memory of extracting one member of each size, by method.
struct MemoryCase {
  std::string name;
  std::function<void(vx::ArchiveState&, bool large)> open;
  std::uint32_t largeSize;
};

void BM_PeakMemory(benchmark::State& run, const MemoryCase* c) {
  methodArchives();
  vx::ArchiveState small, large;
  c->open(small, false);
  c->open(large, true);
  const fs::path out = scratch().dir / "memory-out";
  double smallMiB = 0, largeMiB = 0;
  for (auto _ : run) {
    dropOutput(out);
    smallMiB = peakHere([&] { vx::ExtractAll(small, out); });
    dropOutput(out);
    largeMiB = peakHere([&] {
      if (!vx::ExtractAll(large, out).succeeded()) std::fprintf(stderr, "%s: extraction failed\n", c->name.c_str());
    });
  }
  dropOutput(out);
  run.counters["member_small_MiB"] = kSmallMember >> 20;
  run.counters["member_large_MiB"] = c->largeSize >> 20;
  run.counters["peak_small_MiB"] = smallMiB;
  run.counters["peak_large_MiB"] = largeMiB;
  if (vx::plugins::MPQ::CurrentTransport() == vx::plugins::MPQ::Transport::ChildProcess && c->name == "mpq") {
    vx::plugins::MPQ::Unload();
    vx::ExtractAll(large, out);
    hostPeak(run, "host_peak_large_MiB");
    dropOutput(out);
  }
}

// A state of the given members over a data file, not read from any layout.
void streamsState(vx::ArchiveState& state, const fs::path& path, const std::vector<Stream>& streams,
                  std::uint8_t method, std::int64_t headAndTrailer) {
  state.archivePath = path.string();
  state.label = "bench";
  state.entries.clear();
  for (std::size_t i = 0; i < streams.size(); ++i) {
    vx::TUps e;
    e.Name = "PART" + std::to_string(i) + ".BIN";
    e.Offset = static_cast<std::int32_t>(streams[i].offset - (headAndTrailer ? 10 : 0));
    e.PackedSize = static_cast<std::int32_t>(streams[i].packed + headAndTrailer);
    e.Size = static_cast<std::int32_t>(streams[i].size);
    e.Method = method;
    state.entries.push_back(std::move(e));
  }
}

void openOrFail(vx::ArchiveState& state, const fs::path& path) {
  if (vx::OpenArchive(state, path.string()).outcome != vx::OpenOutcome::Shown)
    throw std::runtime_error("cannot open " + path.string());
}

// --- extract-all of a ZIP of the shape of a large game's pk3 ----------------
//
// About 3,650 deflated members like those of a big Quake-engine pk3: many
// scripts and shaders of a few bytes to 4 KiB, thousands of textures of
// 4 KiB to 256 KiB, a few hundred models and sounds up to 4 MiB and a few
// dozen maps and tracks of 4 to 32 MiB; one member in four of 4 KiB and more
// is incompressible (pictures and sounds already packed), the rest text-like.
// About 890 MB unpacked. Beside it, in the same run, `bsdtar -xf`, `7z x`
// and `unzip -o -q` on the same file, each best of three, output removed and
// `sync` before every round.

struct Pk3Class {
  int count;
  std::uint32_t smallest, largest;
  const char* folder;
  const char* extension;
};
constexpr Pk3Class kPk3Classes[] = {
    {1300, 8, 4 << 10, "scripts", "shader"},
    {2000, 4 << 10, 256 << 10, "textures", "tga"},
    {330, 256 << 10, 4 << 20, "models", "md3"},
    {24, 4 << 20, 32 << 20, "maps", "bsp"},
};

struct Pk3Plan {
  std::string name;
  std::uint32_t size;
  bool incompressible;
  unsigned seed;
};

std::vector<Pk3Plan> pk3Plan() {
  std::vector<Pk3Plan> plan;
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&x] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  };
  for (const Pk3Class& c : kPk3Classes)
    for (int i = 0; i < c.count; ++i) {
      const double u = static_cast<double>(next() % 1000000) / 1000000.0;
      const auto size = static_cast<std::uint32_t>(c.smallest * std::pow(double(c.largest) / c.smallest, u));
      const bool incompressible = c.smallest >= (4 << 10) && next() % 4 == 0;
      char name[96];
      std::snprintf(name, sizeof name, "%s/group%02d/%s%04d.%s", c.folder, i % 40, incompressible ? "packed" : "plain",
                    i, incompressible ? "jpg" : c.extension);
      plan.push_back({name, size, incompressible, static_cast<unsigned>(plan.size())});
    }
  return plan;
}

std::string incompressibleBytes(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint64_t x = seed * 0x2545F4914F6CDD1Dull + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    s[i] = static_cast<char>(x >> 32);
  }
  return s;
}

// Writes the pk3-shaped ZIP; members are made and deflated on every core,
// a batch at a time, and written in table order.
Packed pk3ShapedZip(const fs::path& path) {
  const std::vector<Pk3Plan> plan = pk3Plan();
  ZipWriter zip(path);
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  constexpr std::size_t kBatch = 64;
  for (std::size_t first = 0; first < plan.size(); first += kBatch) {
    const std::size_t last = std::min(plan.size(), first + kBatch);
    std::vector<ZipMember> made(last - first);
    std::atomic<std::size_t> taken{first};
    std::vector<std::thread> makers;
    for (unsigned t = 0; t < threads; ++t)
      makers.emplace_back([&] {
        for (std::size_t i; (i = taken.fetch_add(1)) < last;) {
          const Pk3Plan& m = plan[i];
          std::string plain = m.incompressible ? incompressibleBytes(m.size, m.seed) : content(m.size, m.seed);
          made[i - first] = {m.name, deflated(plain, 1, -MAX_WBITS), crcOf(plain, 1), m.size};
        }
      });
    for (std::thread& t : makers) t.join();
    for (const ZipMember& m : made) zip.add(m);
  }
  return zip.finish();
}

bool haveCommand(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Files and bytes below `folder`: what an extraction wrote.
std::pair<std::int64_t, std::int64_t> filesAndBytes(const fs::path& folder) {
  std::int64_t files = 0, bytes = 0;
  for (const auto& item : fs::recursive_directory_iterator(folder))
    if (item.is_regular_file()) ++files, bytes += static_cast<std::int64_t>(item.file_size());
  return {files, bytes};
}

// Best of `rounds` wall times of `work`, the output removed and `sync` before each.
double bestMs(int rounds, const fs::path& out, const std::function<bool()>& work) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    dropOutput(out);
    fs::create_directories(out);
    ::sync();
    auto start = Clock::now();
    if (!work()) return -1;
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

struct Peer {
  const char* counter;  // "bsdtar", "7z", "unzip"
  const char* command;  // the program to look for
  std::string (*line)(const fs::path& archive, const fs::path& out);
};

const Peer kPeers[] = {
    {"bsdtar", "bsdtar",
     [](const fs::path& a, const fs::path& o) { return "bsdtar -xf '" + a.string() + "' -C '" + o.string() + "'"; }},
    {"7z", "7z",
     [](const fs::path& a, const fs::path& o) {
       return "7z x -y -bd '-o" + o.string() + "' '" + a.string() + "' >/dev/null";
     }},
    {"unzip", "unzip",
     [](const fs::path& a, const fs::path& o) {
       return "unzip -o -q '" + a.string() + "' -d '" + o.string() + "'";
     }},
};

struct ZipCase {
  std::string name;
  std::function<fs::path()> archive;  // made (or found) on first use
};

// Extract-all of the case's archive with `workers` threads (0: the
// default for this machine), then the peers on the same file.
void BM_ExtractAllZip(benchmark::State& run, const ZipCase* c, int workers) {
  const fs::path archivePath = c->archive();
  const fs::path out = scratch().dir / "zip-out";
  const int rounds = 3;
  vx::RunOptions options;
  options.workers = workers;
  auto ours = [&] {
    vx::ArchiveState state;
    if (vx::OpenArchive(state, archivePath.string()).outcome != vx::OpenOutcome::Shown) return false;
    vx::ExtractionPlan plan = vx::PlanExtraction(state, out, vx::ExtractMode::Tree);
    return vx::RunExtraction(state, plan, options).succeeded();
  };
  double best = 0;
  for (auto _ : run) {
    best = bestMs(rounds, out, ours);
    if (best < 0) {
      run.SkipWithError("extraction failed");
      return;
    }
    run.SetIterationTime(best / 1000);
  }
  const auto written = filesAndBytes(out);
  run.counters["workers"] = workers > 0 ? workers : vx::DefaultExtractionWorkers();
  run.counters["files"] = static_cast<double>(written.first);
  run.counters["MB"] = static_cast<double>(written.second) / 1e6;
  run.counters["ms"] = best;
  for (const Peer& peer : kPeers) {
    if (!haveCommand(peer.command)) {
      std::fprintf(stderr, "%s is not installed: not compared (scripts/install-bench-deps.sh installs it)\n",
                   peer.command);
      continue;
    }
    const std::string line = peer.line(archivePath, out);
    const double theirs = bestMs(rounds, out, [&] { return std::system(line.c_str()) == 0; });
    if (theirs < 0) {
      std::fprintf(stderr, "%s failed on %s\n", peer.command, archivePath.c_str());
      continue;
    }
    if (filesAndBytes(out) != written)
      std::fprintf(stderr, "%s wrote other files or bytes than extract-all\n", peer.command);
    run.counters[std::string(peer.counter) + "_ms"] = theirs;
    run.counters[std::string("x_") + peer.counter] = best / theirs;
  }
  dropOutput(out);
  run.counters["peak_MiB"] = peakHere([&] { ours(); });
  dropOutput(out);
}

// Large ZIP-based archives installed on this machine (Debian's game data
// packages put them below /usr/share/games), and any named in
// $VEXOR_BENCH_ZIPS (paths separated by ":").
std::vector<fs::path> installedZips() {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator("/usr/share/games", fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if ((ext == ".pk3" || ext == ".wz") && it->is_regular_file(ec) && it->file_size(ec) >= (50u << 20))
      found.push_back(it->path());
  }
  if (const char* named = std::getenv("VEXOR_BENCH_ZIPS")) {
    std::string list = named;
    for (std::size_t start = 0; start <= list.size();) {
      std::size_t colon = std::min(list.find(':', start), list.size());
      if (colon > start) found.emplace_back(list.substr(start, colon - start));
      start = colon + 1;
    }
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("VEXOR_PLUGIN_DIR")) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) ::setenv("VEXOR_PLUGIN_DIR", (exe.parent_path().parent_path() / "Plugins").c_str(), 1);
  }
  vx::plugins::InstallPlugins();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // The archives of the method cases, made before the first of them is
  // timed (not at all when the filter leaves them out).
  std::vector<Stream> plainRanges;
  fs::path grp, mpq, mpqSmall, mpqLarge;
  Packed zlibStreams, gzipStreams, zip;
  std::vector<Packed> single;  // zlib small/large, gzip small/large
  std::vector<Packed> singleZip;
  makeMethodArchives = [&] {
    grp = plainGrp(plainRanges);
    zlibStreams = packedFile(false);
    gzipStreams = packedFile(true);
    std::vector<ZipMember> distinct;
    for (int k = 0; k < kDistinct; ++k) {
      std::string plain = content(kPackedMember, 100 + k);
      distinct.push_back({"", deflated(plain, 1, -MAX_WBITS), crcOf(plain, 1), kPackedMember});
    }
    ZipWriter deflatedZip(scratch().dir / "deflated.zip");
    for (std::uint32_t i = 0; i < kPackedMembers; ++i) {
      ZipMember m = distinct[i % kDistinct];
      m.name = "maps/part" + std::to_string(i) + ".bsp";
      deflatedZip.add(m);
    }
    zip = deflatedZip.finish();
    mpq = scratch().dir / "packed.mpq";
    makeMpq(mpq, kMpqMembers, content(kPackedMember, 7), 1);

    // Single members for the memory figures.
    const std::string unit = content(kSmallMember, 3);
    const int largeRepeat = static_cast<int>(kLargeMember / kSmallMember);
    for (int gzip = 0; gzip < 2; ++gzip)
      for (int repeat : {1, largeRepeat}) {
        Packed p;
        p.path = scratch().dir / ("single" + std::to_string(gzip) + "-" + std::to_string(repeat) + ".bin");
        std::string bytes = gzip ? std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) : std::string();
        std::string data = deflated(unit, repeat, gzip ? -MAX_WBITS : MAX_WBITS);
        bytes += data;
        if (gzip) le32(bytes, crcOf(unit, repeat)), le32(bytes, kSmallMember * repeat);
        p.streams.push_back({gzip ? 10 : 0, static_cast<std::int64_t>(data.size()),
                             std::int64_t{kSmallMember} * repeat, gzip ? -MAX_WBITS : MAX_WBITS});
        writeFile(p.path, bytes);
        single.push_back(p);
      }
    for (int repeat : {1, largeRepeat}) {
      ZipMember m{"maps/one.bsp", deflated(unit, repeat, -MAX_WBITS), crcOf(unit, repeat), kSmallMember * repeat};
      singleZip.push_back(zipFile(scratch().dir / ("single" + std::to_string(repeat) + ".zip"), {&m}));
    }
    mpqSmall = scratch().dir / "small.mpq";
    mpqLarge = scratch().dir / "large.mpq";
    makeMpq(mpqSmall, 1, unit, 1);
    makeMpq(mpqLarge, 1, unit, static_cast<int>(kLargeMpqMember / kSmallMember));
  };

  const auto cp = [&grp](const fs::path& to) {
    if (std::system(("cp '" + grp.string() + "' '" + to.string() + "'").c_str()) != 0) std::abort();
  };
  const std::int64_t packedBytes = std::int64_t{kPackedMembers} * kPackedMember;
  // The same content inflated as often from a zlib stream of it.
  const auto mpqReference = [&](const fs::path& to) {
    std::vector<Stream> again(kMpqMembers, zlibStreams.streams[7]);
    inflateAll(zlibStreams.path, again, to);
  };
  std::vector<Case> cases = {
      {"plain", [&](vx::ArchiveState& s) { openOrFail(s, grp); }, cp, kPlainTotal - 16 * (kPlainMembers + 1),
       [&](const fs::path& folder) { copyRanges(grp, plainRanges, folder); }},
      {"xor",
       [&](vx::ArchiveState& s) {
         openOrFail(s, grp);
         for (vx::TUps& e : s.entries) e.Method = vx::method::kXor78;
       },
       cp, kPlainTotal - 16 * (kPlainMembers + 1), {}},
      {"zlib", [&](vx::ArchiveState& s) { streamsState(s, zlibStreams.path, zlibStreams.streams, vx::method::kZlib, 0); },
       [&](const fs::path& to) { inflateAll(zlibStreams.path, zlibStreams.streams, to); }, packedBytes, {}},
      {"gzip", [&](vx::ArchiveState& s) { streamsState(s, gzipStreams.path, gzipStreams.streams, vx::method::kGzip, 18); },
       [&](const fs::path& to) { inflateAll(gzipStreams.path, gzipStreams.streams, to); }, packedBytes, {}},
      {"zip", [&](vx::ArchiveState& s) { openOrFail(s, zip.path); },
       [&](const fs::path& to) { inflateAll(zip.path, zip.streams, to); }, packedBytes, {}},
      {"mpq",
       [&](vx::ArchiveState& s) {
         vx::plugins::MPQ::UseTransport(vx::plugins::MPQ::Transport::ChildProcess);
         openOrFail(s, mpq);
       },
       mpqReference, std::int64_t{kMpqMembers} * kPackedMember, {}},
      {"mpq_in_process",
       [&](vx::ArchiveState& s) {
         vx::plugins::MPQ::UseTransport(vx::plugins::MPQ::Transport::InProcess);
         openOrFail(s, mpq);
       },
       mpqReference, std::int64_t{kMpqMembers} * kPackedMember, {}},
  };
  for (const Case& c : cases)
    benchmark::RegisterBenchmark(("BM_ExtractAll/" + c.name).c_str(), BM_ExtractAll, &c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseManualTime();

  std::vector<MemoryCase> memory = {
      {"plain",
       [&](vx::ArchiveState& s, bool large) {
         openOrFail(s, grp);
         s.entries.resize(1);
         s.entries[0].Size = static_cast<std::int32_t>(large ? kLargeMember : kSmallMember);
       },
       kLargeMember},
      {"xor",
       [&](vx::ArchiveState& s, bool large) {
         openOrFail(s, grp);
         s.entries.resize(1);
         s.entries[0].Size = static_cast<std::int32_t>(large ? kLargeMember : kSmallMember);
         s.entries[0].Method = vx::method::kXor78;
       },
       kLargeMember},
      {"zlib", [&](vx::ArchiveState& s, bool large) { streamsState(s, single[large].path, single[large].streams, vx::method::kZlib, 0); },
       kLargeMember},
      {"gzip",
       [&](vx::ArchiveState& s, bool large) {
         streamsState(s, single[2 + large].path, single[2 + large].streams, vx::method::kGzip, 18);
       },
       kLargeMember},
      {"zip", [&](vx::ArchiveState& s, bool large) { openOrFail(s, singleZip[large].path); }, kLargeMember},
      {"mpq",
       [&](vx::ArchiveState& s, bool large) {
         vx::plugins::MPQ::UseTransport(vx::plugins::MPQ::Transport::ChildProcess);
         openOrFail(s, large ? mpqLarge : mpqSmall);
       },
       kLargeMpqMember},
      {"mpq_in_process",
       [&](vx::ArchiveState& s, bool large) {
         vx::plugins::MPQ::UseTransport(vx::plugins::MPQ::Transport::InProcess);
         openOrFail(s, large ? mpqLarge : mpqSmall);
       },
       kLargeMpqMember},
  };
  for (const MemoryCase& c : memory)
    benchmark::RegisterBenchmark(("BM_PeakMemory/" + c.name).c_str(), BM_PeakMemory, &c)->Iterations(1);

  std::vector<ZipCase> zipCases = {{"pk3_shape", [] {
                                      static const fs::path made = pk3ShapedZip(scratch().dir / "shape.pk3").path;
                                      return made;
                                    }}};
  const std::vector<fs::path> installed = installedZips();
  if (installed.empty())
    std::fprintf(stderr, "No large pk3 or wz archive below /usr/share/games, none in $VEXOR_BENCH_ZIPS: "
                         "only the made one is measured\n");
  for (const fs::path& path : installed)
    zipCases.push_back({path.filename().string(), [path] { return path; }});
  for (const ZipCase& c : zipCases)
    for (int workers : {0, 2})
      benchmark::RegisterBenchmark(("BM_ExtractAllZip/" + c.name + "/workers:" + (workers ? "2" : "default")).c_str(),
                                   BM_ExtractAllZip, &c, workers)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->UseManualTime();

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vx::plugins::MPQ::Unload();
  return 0;
}
