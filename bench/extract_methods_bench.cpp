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
//
// Before every timed round the output is removed and `sync` runs, so one
// round's writeback does not land in the next. The counters:
// ref_ms (the reference), x_ref (extract-all time / reference time),
// floor_ms and x_floor for plain, peak_MiB (rise of peak memory of one
// extract-all in a child process).
//
//   build/bench/extract_methods_bench [--benchmark_filter=...]
// Scratch files go to $VEXOR_BENCH_DIR or the temporary folder; all of them
// are removed at the end (about 4 GiB of disk while it runs).

#include <benchmark/benchmark.h>

#include "bench/bench_files.hpp"
#include "bench/storm_writer.hpp"
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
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
    fs::remove_all(dir, ec);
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

// A ZIP of deflated members, written plainly: local heads, data, central
// directory, end record (fewer than 65,535 members, no ZIP64 needed).
struct ZipMember {
  std::string name;
  std::string deflatedData;
  std::uint32_t crc;
  std::uint32_t size;
};

Packed zipFile(const fs::path& path, const std::vector<const ZipMember*>& members) {
  Packed p;
  p.path = path;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::string central;
  std::int64_t at = 0;
  for (const ZipMember* m : members) {
    std::string head;
    le32(head, 0x04034b50);
    le16(head, 20);
    le16(head, 0);
    le16(head, 8);
    le16(head, 0);
    le16(head, 0x21);
    le32(head, m->crc);
    le32(head, static_cast<std::uint32_t>(m->deflatedData.size()));
    le32(head, m->size);
    le16(head, static_cast<std::uint32_t>(m->name.size()));
    le16(head, 0);
    head += m->name;
    std::fwrite(head.data(), 1, head.size(), f);
    std::fwrite(m->deflatedData.data(), 1, m->deflatedData.size(), f);
    p.streams.push_back({at + static_cast<std::int64_t>(head.size()), static_cast<std::int64_t>(m->deflatedData.size()),
                         m->size, -MAX_WBITS});
    le32(central, 0x02014b50);
    le16(central, 20);
    le16(central, 20);
    le16(central, 0);
    le16(central, 8);
    le16(central, 0);
    le16(central, 0x21);
    le32(central, m->crc);
    le32(central, static_cast<std::uint32_t>(m->deflatedData.size()));
    le32(central, m->size);
    le16(central, static_cast<std::uint32_t>(m->name.size()));
    le16(central, 0);
    le16(central, 0);
    le16(central, 0);
    le16(central, 0);
    le32(central, 0);
    le32(central, static_cast<std::uint32_t>(at));
    central += m->name;
    at += static_cast<std::int64_t>(head.size() + m->deflatedData.size());
  }
  std::string end;
  le32(end, 0x06054b50);
  le16(end, 0);
  le16(end, 0);
  le16(end, static_cast<std::uint32_t>(members.size()));
  le16(end, static_cast<std::uint32_t>(members.size()));
  le32(end, static_cast<std::uint32_t>(central.size()));
  le32(end, static_cast<std::uint32_t>(at));
  le16(end, 0);
  std::fwrite(central.data(), 1, central.size(), f);
  std::fwrite(end.data(), 1, end.size(), f);
  std::fclose(f);
  return p;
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

struct Case {
  std::string name;
  std::function<void(vx::ArchiveState&)> open;  // fills the state
  std::function<void(const fs::path&)> reference;
  std::int64_t bytes;
  std::function<void(const fs::path&)> floor;
};

void BM_ExtractAll(benchmark::State& run, const Case* c) {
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

  // The archives, made before any timing.
  std::vector<Stream> plainRanges;
  const fs::path grp = plainGrp(plainRanges);
  const Packed zlibStreams = packedFile(false);
  const Packed gzipStreams = packedFile(true);
  std::vector<ZipMember> distinct;
  for (int k = 0; k < kDistinct; ++k) {
    std::string plain = content(kPackedMember, 100 + k);
    distinct.push_back({"", deflated(plain, 1, -MAX_WBITS), crcOf(plain, 1), kPackedMember});
  }
  std::vector<ZipMember> zipMembers;
  for (std::uint32_t i = 0; i < kPackedMembers; ++i) {
    ZipMember m = distinct[i % kDistinct];
    m.name = "maps/part" + std::to_string(i) + ".bsp";
    zipMembers.push_back(std::move(m));
  }
  std::vector<const ZipMember*> zipList;
  for (const ZipMember& m : zipMembers) zipList.push_back(&m);
  const Packed zip = zipFile(scratch().dir / "deflated.zip", zipList);
  zipMembers.clear();
  const fs::path mpq = scratch().dir / "packed.mpq";
  const std::string mpqPlain = content(kPackedMember, 7);
  makeMpq(mpq, kMpqMembers, mpqPlain, 1);

  // Single members for the memory figures.
  const std::string unit = content(kSmallMember, 3);
  const int largeRepeat = static_cast<int>(kLargeMember / kSmallMember);
  std::vector<Packed> single;  // zlib small/large, gzip small/large
  for (int gzip = 0; gzip < 2; ++gzip)
    for (int repeat : {1, largeRepeat}) {
      Packed p;
      p.path = scratch().dir / ("single" + std::to_string(gzip) + "-" + std::to_string(repeat) + ".bin");
      std::string bytes = gzip ? std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10) : std::string();
      std::string data = deflated(unit, repeat, gzip ? -MAX_WBITS : MAX_WBITS);
      bytes += data;
      if (gzip) le32(bytes, crcOf(unit, repeat)), le32(bytes, kSmallMember * repeat);
      p.streams.push_back({gzip ? 10 : 0, static_cast<std::int64_t>(data.size()), std::int64_t{kSmallMember} * repeat,
                           gzip ? -MAX_WBITS : MAX_WBITS});
      writeFile(p.path, bytes);
      single.push_back(p);
    }
  std::vector<Packed> singleZip;
  for (int repeat : {1, largeRepeat}) {
    ZipMember m{"maps/one.bsp", deflated(unit, repeat, -MAX_WBITS), crcOf(unit, repeat), kSmallMember * repeat};
    singleZip.push_back(zipFile(scratch().dir / ("single" + std::to_string(repeat) + ".zip"), {&m}));
  }
  const fs::path mpqSmall = scratch().dir / "small.mpq", mpqLarge = scratch().dir / "large.mpq";
  makeMpq(mpqSmall, 1, unit, 1);
  makeMpq(mpqLarge, 1, unit, static_cast<int>(kLargeMpqMember / kSmallMember));

  const auto cp = [grp](const fs::path& to) {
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

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vx::plugins::MPQ::Unload();
  return 0;
}
