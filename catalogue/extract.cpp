#include "catalogue/extract.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>

#include "catalogue/copy_pool.hpp"
#include "catalogue/folders.hpp"
#include "catalogue/language_texts.hpp"
#include "catalogue/project_file.hpp"
#include "catalogue/zip_member.hpp"

namespace vx {
namespace {

constexpr std::size_t kCopyBlock = 1 << 20;       // plain copies
constexpr std::size_t kInflateBlock = 50000;      // decoded output per write
constexpr std::size_t kPackedBlock = 64 * 1024;   // packed input per read
constexpr std::uint8_t kXorKey = 0x78;
constexpr std::int64_t kGzipHeader = 10;
constexpr std::int64_t kGzipTrailer = 4;
// Copies queued per copy thread and not yet begun (each holds its folder
// open), and results that may wait to be reported behind a large member.
constexpr std::size_t kWaitingPerThread = 4;
constexpr std::size_t kUnreported = 4096;
constexpr std::int64_t kWorthAThread = 64 * 1024;  // bytes a member's copy moves

std::array<MethodWriter, 256>& methodWriters() {
  static std::array<MethodWriter, 256> writers{};
  return writers;
}

ExtractResult copyPlain(InputRange& in, OutputFile& out, std::int64_t size) {
  out.reserve(size);
  if (!in.copyAllTo(out)) return ExtractResult::failure(in.error().empty() ? out.error() : in.error());
  return {};
}

ExtractResult copyXored(InputRange& in, OutputFile& out) {
  // A member with bytes but no position (a negative offset) has nothing to copy.
  if (in.left() == 0 && !in.error().empty()) return ExtractResult::failure(in.error());
  // Small members get a small buffer: archives of thousands of tiny members
  // would otherwise allocate and clear a whole block for each.
  const auto blockSize = static_cast<std::size_t>(std::clamp<std::int64_t>(in.left(), 1, kCopyBlock));
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[blockSize]);
  while (in.left() > 0) {
    std::size_t n = in.read(block.get(), blockSize);
    if (n == 0) return ExtractResult::failure(in.error());
    for (std::size_t i = 0; i < n; ++i) block[i] ^= kXorKey;
    if (!out.write(block.get(), n)) return ExtractResult::failure(out.error());
  }
  return {};
}

// --- one member's writer ---------------------------------------------------------

using Writer = std::function<ExtractResult(OutputFile&)>;

// How one member is written: by whom, and how far its file may grow.
struct MemberWriter {
  Writer write;         // null: the member fails with `failure` and gets no file
  std::string failure;
  std::uint64_t limit = UINT64_MAX;  // UINT64_MAX: the writer limits the file itself
  bool anyThread = false;            // may run on a copy thread
  std::int64_t cost = 0;             // bytes the copy moves
};

MemberWriter failing(std::string why) {
  MemberWriter w;
  w.failure = std::move(why);
  return w;
}

}  // namespace

// What a member is read from: the archive file (opened once and shared by
// every copy) and, for ZIP members, the central directory.
class MemberSources {
 public:
  explicit MemberSources(const ArchiveState& state) : state_(state) {}
  const std::shared_ptr<const ArchiveFile>& archive() {
    if (!archive_) archive_ = std::make_shared<const ArchiveFile>(state_.archivePath);
    return archive_;
  }
  std::shared_ptr<const ZipIndex> zip(std::string& why) {
    if (!zipTried_) {
      zipTried_ = true;
      zip_ = ZipIndexOf(state_, zipTrouble_);
    }
    why = zipTrouble_;
    return zip_;
  }

 private:
  const ArchiveState& state_;
  std::shared_ptr<const ArchiveFile> archive_;
  std::shared_ptr<const ZipIndex> zip_;
  std::string zipTrouble_;
  bool zipTried_ = false;
};

namespace {

MemberWriter rangeWriter(MemberSources& sources, const TUps& e, std::int64_t skip, std::int64_t length,
                         std::function<ExtractResult(InputRange&, OutputFile&)> write) {
  MemberWriter w;
  w.limit = static_cast<std::uint64_t>(e.Size);
  w.anyThread = true;
  w.cost = std::max<std::int64_t>(e.Size, length);
  w.write = [archive = sources.archive(), offset = static_cast<std::int64_t>(e.Offset) + skip, length,
             write = std::move(write)](OutputFile& out) {
    InputRange in(archive, offset, length);
    if (!in.error().empty()) return ExtractResult::failure(in.error());
    return write(in, out);
  };
  return w;
}

MemberWriter inflatingWriter(MemberSources& sources, const TUps& e, std::int64_t skip, std::int64_t packedLength,
                             int windowBits) {
  if (e.Offset < 0 || packedLength < 0) return failing("the archive gives an impossible packed size");
  return rangeWriter(sources, e, skip, packedLength, [size = e.Size, windowBits](InputRange& in, OutputFile& out) {
    return InflateCopy(in, windowBits, size, out);
  });
}

MemberWriter zipWriter(MemberSources& sources, const ArchiveState& state, const TUps& e) {
  std::string why;
  std::shared_ptr<const ZipIndex> zip = sources.zip(why);
  if (!zip) return failing(why);
  const ZipCentralRecord* record = zip->find(e, state.nameCase(UpperCase::Ascii));
  if (!record) return failing("the archive no longer holds this member");
  MemberWriter w;
  if (needsLibzip(*record)) {
    w.write = [&state, &e](OutputFile& out) { return ExtractZipMember(state, e, out); };
    return w;
  }
  w.anyThread = true;
  w.cost = static_cast<std::int64_t>(std::min<std::uint64_t>(std::max(record->size, record->packedSize), INT64_MAX));
  w.write = [archive = sources.archive(), zip, record](OutputFile& out) {
    return WriteZipRecord(archive, *zip, *record, out);
  };
  return w;
}

// How entry `e` is written. Methods the program decodes itself need
// nothing but the archive file and may run on any thread; the plug-ins'
// methods and libzip run on the caller's.
MemberWriter memberWriter(MemberSources& sources, const ArchiveState& state, const TUps& e) {
  if (std::string none = NothingWrites(e); !none.empty()) return failing(std::move(none));
  if (e.Method == method::kZip) return zipWriter(sources, state, e);
  if (e.Size < 0) return failing("the archive gives a negative size");
  switch (e.Method) {
    case method::kPlain:
      return rangeWriter(sources, e, 0, e.Size,
                         [size = e.Size](InputRange& in, OutputFile& out) { return copyPlain(in, out, size); });
    case method::kXor78:
      return rangeWriter(sources, e, 0, e.Size, [](InputRange& in, OutputFile& out) { return copyXored(in, out); });
    case method::kGzip:
      // The gzip header is taken to be the plain 10 bytes; the 4 bytes after
      // the deflate data are its CRC, then its size, which are not read.
      return inflatingWriter(sources, e, kGzipHeader,
                             static_cast<std::int64_t>(e.PackedSize) - kGzipHeader - kGzipTrailer, -MAX_WBITS);
    case method::kZlib:
      return inflatingWriter(sources, e, 0, e.PackedSize, MAX_WBITS);
    default:
      break;
  }
  MethodWriter writer = methodWriters()[e.Method];
  MemberWriter w;
  w.limit = static_cast<std::uint64_t>(e.Size);
  w.write = [writer, &state, &e](OutputFile& out) { return writer(state, e, out); };
  return w;
}

// Runs a member's writer into memory (an anonymous memory file), keeping at
// most `most` bytes; `whole` tells whether the member ended within them.
ExtractResult writeToMemory(const MemberWriter& writer, std::vector<std::uint8_t>& bytes, std::uint64_t most,
                            bool* whole = nullptr) {
  bytes.clear();
  if (!writer.write) return ExtractResult::failure(writer.failure);
  const int fd = ::memfd_create("vexor-member", MFD_CLOEXEC);
  if (fd < 0) return ExtractResult::failure(std::string("cannot hold the member in memory: ") + std::strerror(errno));
  const int keep = ::dup(fd);
  OutputFile out(fd);
  out.limitTo(std::min(writer.limit, most));
  ExtractResult result = writer.write(out);
  const bool cut = out.overflowed() && most < writer.limit;
  const std::int64_t length = out.written();
  out.close();
  if (whole) *whole = !cut;
  if (cut) result = {};
  if (result.ok && keep >= 0) {
    bytes.resize(static_cast<std::size_t>(length));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t got = ::pread(keep, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (got <= 0) {
        result = ExtractResult::failure("cannot read the member back from memory");
        break;
      }
      done += static_cast<std::size_t>(got);
    }
  }
  if (keep >= 0) ::close(keep);
  return result;
}

// Converted members are read whole into memory, so no larger ones.
constexpr std::uint64_t kLargestConverted = std::uint64_t(256) << 20;

// Writes the converted form of a member: its bytes in memory, converted,
// then written out.
MemberWriter convertingWriter(MemberWriter base, const MemberConverter& converter, int index) {
  MemberWriter w;
  w.anyThread = base.anyThread;
  // Decoding and packing cost far more than copying: always worth a thread.
  w.cost = std::max<std::int64_t>(base.cost * 64, kWorthAThread);
  w.write = [base = std::move(base), &converter, index](OutputFile& out) {
    std::vector<std::uint8_t> member, converted;
    ExtractResult read = writeToMemory(base, member, kLargestConverted);
    if (!read.ok) return read;
    std::string why;
    if (!converter.convert(index, member, converted, why)) return ExtractResult::failure("cannot convert: " + why);
    if (!out.write(converted.data(), converted.size())) return ExtractResult::failure(out.error());
    return ExtractResult{};
  };
  return w;
}

// Creates the member's file, writes it and gives it its name; a member that
// fails or is stopped (`stop` set while it is written) leaves no file.
ExtractResult writeInto(std::shared_ptr<const FolderHandle> folder, std::string name, DestinationFile::Mode mode,
                        const MemberWriter& writer, const std::atomic<bool>* stop = nullptr) {
  DestinationFile destination(std::move(folder), std::move(name), mode);
  if (!destination.isOpen()) return ExtractResult::failure(destination.error());
  destination.out().limitTo(writer.limit);
  destination.out().stopWhen(stop);
  ExtractResult result = writer.write(destination.out());
  if (result.ok && destination.out().stopped()) result = ExtractResult::failure(destination.out().error());
  result.cancelled = destination.out().stopped();
  if (!destination.finish(result.ok) && result.ok) return ExtractResult::failure(destination.error());
  return result;
}

}  // namespace

void SetMethodWriter(std::uint8_t method, MethodWriter writer) { methodWriters()[method] = writer; }

std::string NothingWrites(const TUps& e) {
  switch (e.Method) {
    case method::kPlain:
    case method::kXor78:
    case method::kZip:
    case method::kGzip:
    case method::kZlib:
      return {};
    case method::kForeign:
      // The layout gives no way to unpack it.
      return "stored packed (" + std::to_string(e.PackedSize) + " bytes for " + std::to_string(e.Size) +
             "), in a packing this program does not unpack";
    default:
      if (methodWriters()[e.Method]) return {};
      return "storage method " + std::to_string(static_cast<int>(e.Method)) + " is not supported";
  }
}

MemberReader::MemberReader(const ArchiveState& state) : state_(state), sources_(std::make_unique<MemberSources>(state)) {}
MemberReader::~MemberReader() = default;

ExtractResult MemberReader::read(int index, std::vector<std::uint8_t>& bytes, std::uint64_t most, bool* whole) {
  bytes.clear();
  if (index < 0 || index >= state_.count()) return ExtractResult::failure("no such member");
  const TUps& e = state_.entries[static_cast<std::size_t>(index)];
  if (e.Method == method::kPlain && e.Size >= 0 && e.Offset >= 0) {
    // Plain members straight from the archive, without a memory file.
    const std::uint64_t length = std::min<std::uint64_t>(static_cast<std::uint64_t>(e.Size), most);
    InputRange in(sources_->archive(), e.Offset, static_cast<std::int64_t>(length));
    if (!in.error().empty()) return ExtractResult::failure(in.error());
    bytes.resize(static_cast<std::size_t>(length));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const std::size_t got = in.read(bytes.data() + done, bytes.size() - done);
      if (got == 0) break;
      done += got;
    }
    if (done < bytes.size()) {
      bytes.resize(done);
      return ExtractResult::failure(in.error().empty() ? "the archive ends before the member does" : in.error());
    }
    if (whole) *whole = length == static_cast<std::uint64_t>(e.Size);
    return {};
  }
  return writeToMemory(memberWriter(*sources_, state_, e), bytes, most, whole);
}

namespace {
std::atomic<int> chosenWorkers{0};
}  // namespace

int DefaultExtractionWorkers() {
  int cores = 0;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) cores = CPU_COUNT(&allowed);
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores, 1, kDefaultWorkersCap);
}

int ExtractionWorkers() {
  const int chosen = chosenWorkers.load(std::memory_order_relaxed);
  return chosen > 0 ? std::min(chosen, kMostExtractionWorkers) : DefaultExtractionWorkers();
}

void SetExtractionWorkers(int workers) { chosenWorkers.store(std::max(workers, 0), std::memory_order_relaxed); }

ExtractResult InflateCopy(InputRange& source, int windowBits, std::int64_t size, OutputFile& out) {
  z_stream z{};
  if (inflateInit2(&z, windowBits) != Z_OK) return ExtractResult::failure("cannot start the zlib decoder");
  std::unique_ptr<std::uint8_t[]> packed(new std::uint8_t[kPackedBlock]);
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kInflateBlock]);
  std::int64_t produced = 0;
  ExtractResult result;
  bool inputDone = false;
  int rc = Z_OK;
  while (produced < size && result.ok) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - produced, kInflateBlock));
    z.next_out = block.get();
    z.avail_out = static_cast<uInt>(want);
    while (z.avail_out > 0) {
      if (z.avail_in == 0 && !inputDone) {
        z.next_in = packed.get();
        z.avail_in = static_cast<uInt>(source.read(packed.get(), kPackedBlock));
        inputDone = z.avail_in == 0;
      }
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END || rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR) break;
      if (rc == Z_BUF_ERROR && inputDone) break;
    }
    std::size_t got = want - z.avail_out;
    if (got > 0 && !out.write(block.get(), got)) result = ExtractResult::failure(out.error());
    produced += static_cast<std::int64_t>(got);
    if (produced >= size || !result.ok) break;
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) {
      result = ExtractResult::failure("damaged packed data" + std::string(z.msg ? std::string(": ") + z.msg : ""));
    } else if (rc == Z_MEM_ERROR) {
      result = ExtractResult::failure("out of memory while decoding");
    } else if (rc == Z_STREAM_END || inputDone) {
      std::string why = !source.error().empty() ? source.error() : "the packed data ends early";
      result = ExtractResult::failure(why + " (" + std::to_string(produced) + " of " + std::to_string(size) +
                                      " bytes decoded)");
    }
  }
  // Data that goes on past `size` is not decoded further: the member is its
  // first `size` bytes.
  inflateEnd(&z);
  return result;
}

ExtractResult Extract(const ArchiveState& state, const std::filesystem::path& destination, int index) {
  if (index < 0 || index >= state.count()) return ExtractResult::failure("no such member");
  const TUps& e = state.entries[static_cast<std::size_t>(index)];
  MemberSources sources(state);
  MemberWriter writer = memberWriter(sources, state, e);
  if (!writer.write) return ExtractResult::failure(writer.failure);
  // The folder is the caller's (the chosen one, the preview folder): it is
  // opened as it is named, links and all.
  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ExtractResult::failure("cannot create " + destination.string() + ": " + std::strerror(errno));
  return writeInto(std::make_shared<const FolderHandle>(fd, folder.string()), destination.filename().string(),
                   DestinationFile::Mode::Replace, writer);
}

ExtractResult ExtractInto(const ArchiveState& state, int index, OutputFile& out) {
  if (index < 0 || index >= state.count()) return ExtractResult::failure("no such member");
  const TUps& e = state.entries[static_cast<std::size_t>(index)];
  MemberSources sources(state);
  MemberWriter writer = memberWriter(sources, state, e);
  if (!writer.write) return ExtractResult::failure(writer.failure);
  out.limitTo(writer.limit);
  return writer.write(out);
}

int RoundedPercent(std::int64_t done, std::int64_t total) {
  if (total <= 0) return 100;
  std::int64_t scaled = done * 100;
  std::int64_t whole = scaled / total;
  std::int64_t twiceRest = 2 * (scaled % total);
  if (twiceRest > total || (twiceRest == total && whole % 2 == 1)) ++whole;
  return static_cast<int>(whole);
}

std::string ShownBytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return text;
}

std::string NotEnoughSpaceText(const ArchiveState& state, const std::filesystem::path& folder, std::uint64_t needed,
                               std::uint64_t free) {
  std::string words = state.host().text(text::kNotEnoughSpace);
  auto put = [&words](const char* mark, const std::string& value) {
    if (auto at = words.find(mark); at != std::string::npos) words.replace(at, 2, value);
  };
  put("%1", folder.string());
  put("%2", ShownBytes(needed));
  put("%3", ShownBytes(free));
  return words;
}

namespace {

// The WrittenPath of a member written under another name than its own: the
// chosen folder and the member's path as written, "\" between them, in the
// archive's code page (the form the packer project file records).
std::string recordedPath(const ArchiveState& state, const std::filesystem::path& folder, std::string_view relative) {
  std::string path = state.codePage().fromUtf8(folder.string());
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    path += '\\';  // appended apart: GCC 12 at -O3 warns falsely about "\\" + string
    path += state.codePage().fromUtf8(relative.substr(start, slash - start));
    start = slash + 1;
  }
  return path;
}

// One run of a plan, from the caller's thread.
class Run {
 public:
  Run(const ArchiveState& state, ExtractionPlan& plan, const RunOptions& options, EntryTable* record)
      : state_(state), host_(options.host ? *options.host : state.host()), plan_(plan), options_(options), record_(record), sources_(state),
        workers_(options.workers > 0 ? std::min(options.workers, kMostExtractionWorkers) : ExtractionWorkers()),
        copies_(static_cast<std::size_t>(workers_), kWaitingPerThread * static_cast<std::size_t>(workers_),
                kUnreported) {}

  ExtractReport go() {
    report_.total = static_cast<int>(plan_.members.size());
    report_.notConverted = plan_.notConverted;
    report_.bytesNeeded = bytesTotal_ = plan_.bytesToWrite();
    report_.bytesFree = plan_.bytesFree;
    if (!options_.ignoreSpace && !plan_.fitsOnDisk()) {
      report_.notEnoughSpace = true;
      return std::move(report_);
    }
    if (record_)
      for (TUps& e : *record_) e.WrittenPath.clear();  // names chosen by an earlier run are no longer true
    openRoot();
    makeFolders();
    host_.progressBegin(host_.text(text::kExtracting));
    ZipArchiveSession zipKeptOpen;
    for (std::size_t k = 0; k < plan_.members.size(); ++k) {
      if (options_.cancel && options_.cancel->load(std::memory_order_relaxed)) {
        report_.cancelled += static_cast<int>(plan_.members.size() - k);
        break;
      }
      handOut(k);
      reportFinished(false);
    }
    reportFinished(true);
    // A cancelled run wrote only part of what the project file would list.
    if (options_.projectFile && plan_.mode == ExtractMode::Tree && report_.cancelled == 0) writeProjectFile();
    host_.progressEnd();
    return std::move(report_);
  }

 private:
  void openRoot() {
    if (!ForceDirectories(plan_.folder)) {
      rootTrouble_ = "cannot create the folder " + plan_.folder.string();
      return;
    }
    // The chosen folder may be reached through links: the user chose it.
    int fd = ::open(plan_.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      rootTrouble_ = "cannot open the folder " + plan_.folder.string() + ": " + std::strerror(errno);
      return;
    }
    root_ = std::make_shared<const FolderHandle>(fd, plan_.folder.string());
    walker_.emplace(root_);
  }

  // The folders the archive names by entries of their own, empty ones too.
  void makeFolders() {
    for (const std::string& folder : plan_.folders) {
      std::string why = rootTrouble_;
      if (!root_ || !walker_->open(folder, true, why)) report_.folderFailures.push_back({folder, why});
    }
  }

  // Reports what has finished until the pool takes another member.
  void makeRoom() {
    while (copies_.full()) {
      if (auto finished = copies_.takeFinished(false))
        reportOne(*finished);
      else
        copies_.waitForRoom();
    }
  }

  void finishedNow(std::size_t k, ExtractResult result) {
    makeRoom();
    copies_.submitFinished(static_cast<int>(k), std::move(result));
  }

  void handOut(std::size_t k) {
    const PlannedMember& m = plan_.members[k];
    if (m.skipped()) return finishedNow(k, {});
    if (!m.failure.empty()) return finishedNow(k, ExtractResult::failure(m.failure));
    if (!root_) return finishedNow(k, ExtractResult::failure(rootTrouble_));
    host_.progressItem((plan_.folder / m.path).string());
    const TUps& e = state_.entries[static_cast<std::size_t>(m.index)];
    MemberWriter writer = memberWriter(sources_, state_, e);
    if (!writer.write) return finishedNow(k, ExtractResult::failure(writer.failure));
    if (!m.convertTo.empty()) {
      if (!plan_.converter) return finishedNow(k, ExtractResult::failure("no converter for this member"));
      writer = convertingWriter(std::move(writer), *plan_.converter, m.index);
    }
    std::string why;
    std::shared_ptr<const FolderHandle> folder = walker_->open(folderOfRelative(m.path), true, why);
    if (!folder) return finishedNow(k, ExtractResult::failure(why));
    const auto mode = m.replaces ? DestinationFile::Mode::Replace : DestinationFile::Mode::New;
    std::string name(fileOfRelative(m.path));
    // Creating a file costs more than writing a few bytes into it: small
    // members are written here, without handing them to another thread.
    const std::atomic<bool>* stop = options_.cancel;
    if (workers_ < 2 || !writer.anyThread || writer.cost < kWorthAThread)
      return finishedNow(k, writeInto(std::move(folder), std::move(name), mode, writer, stop));
    makeRoom();
    copies_.submit(static_cast<int>(k), [folder = std::move(folder), name = std::move(name), mode,
                                         writer = std::move(writer), stop] {
      return writeInto(folder, name, mode, writer, stop);
    });
  }

  void reportFinished(bool wait) {
    while (auto finished = copies_.takeFinished(wait)) reportOne(*finished);
  }

  void reportOne(const std::pair<int, ExtractResult>& finished) {
    const PlannedMember& m = plan_.members[static_cast<std::size_t>(finished.first)];
    const ExtractResult& result = finished.second;
    const bool known = m.index >= 0 && m.index < state_.count();
    if (m.skipped()) {
      ++report_.skipped;
    } else if (!result.ok && (result.cancelled || (m.failure.empty() && cancelRequested()))) {
      // Stopped while it was written (or its source went with the signal
      // that stopped the run, as the MPQ host does on Ctrl+C): nothing of
      // it is left, and it counts with the members not begun.
      ++report_.cancelled;
    } else if (!result.ok) {
      ++report_.failed;
      std::string name = known ? state_.nameUtf8(state_.entries[static_cast<std::size_t>(m.index)]) : std::string();
      host_.memberFailed(m.index, name, result.reason);
      report_.failures.push_back({m.index, std::move(name), result.reason});
    } else {
      ++report_.written;
      if (m.changes.any()) {
        report_.renamed.push_back({m.index, state_.nameUtf8(state_.entries[static_cast<std::size_t>(m.index)]),
                                   m.path, m.changes});
        // The packer project file lists members as the archive holds them:
        // converted files are not among them.
        if (record_ && m.convertTo.empty())
          (*record_)[static_cast<std::size_t>(m.index)].WrittenPath = recordedPath(state_, plan_.folder, m.path);
      }
    }
    if (!m.skipped() && m.failure.empty()) bytesDone_ += m.bytes;
    ++reported_;
    host_.progressPosition(RoundedPercent(reported_, report_.total));
    host_.progressBytes(bytesDone_, bytesTotal_);
    host_.progressMembers(reported_, report_.total);
    if (plan_.mode == ExtractMode::Flat) host_.processEvents();
  }

  bool cancelRequested() const { return options_.cancel && options_.cancel->load(std::memory_order_relaxed); }

  void writeProjectFile() {
    if (!root_) {
      report_.projectFileError = rootTrouble_;
      return;
    }
    // Names at the top of the folder that this run has written (or meant
    // to): the project file takes none of them.
    std::unordered_set<std::string> taken;
    for (const PlannedMember& m : plan_.members)
      if (!m.skipped()) taken.emplace(m.path.substr(0, m.path.find('/')));
    ProjectFileOutcome outcome = WriteProjectFileInto(state_, plan_.folder, root_, taken);
    report_.projectFileError = outcome.error;
    if (outcome.error.empty()) report_.projectFile = plan_.folder / outcome.name;
    report_.projectFileRenamed = outcome.renamed;
  }

  const ArchiveState& state_;
  Host& host_;
  ExtractionPlan& plan_;
  const RunOptions& options_;
  EntryTable* record_;
  MemberSources sources_;
  ExtractReport report_;
  std::shared_ptr<const FolderHandle> root_;
  std::string rootTrouble_;
  std::optional<FolderWalker> walker_;
  std::uint64_t bytesDone_ = 0;
  std::uint64_t bytesTotal_ = 0;
  int reported_ = 0;
  int workers_;
  // Declared last: destroyed first, so every copy has finished before what
  // it uses goes.
  CopyPool copies_;
};

ExtractReport runPlan(const ArchiveState& state, ExtractionPlan& plan, const RunOptions& options, EntryTable* record) {
  if (!plan.namesSettled) SettleNames(state, plan);
  return Run(state, plan, options, record).go();
}

}  // namespace

ExtractReport RunExtraction(ArchiveState& state, ExtractionPlan& plan, const RunOptions& options) {
  return runPlan(state, plan, options, plan.mode == ExtractMode::Tree ? &state.entries : nullptr);
}

ExtractReport RunExtractionReadOnly(const ArchiveState& state, ExtractionPlan& plan, const RunOptions& options) {
  return runPlan(state, plan, options, nullptr);
}

ExtractReport ExtractAll(ArchiveState& state, const std::filesystem::path& folder) {
  ExtractionPlan plan = PlanExtraction(state, folder, ExtractMode::Tree);
  ExtractReport report = RunExtraction(state, plan);
  if (report.notEnoughSpace)
    state.host().message(NotEnoughSpaceText(state, folder, report.bytesNeeded, report.bytesFree));
  return report;
}

ExtractReport ExtractSel(const ArchiveState& state, const std::filesystem::path& folder,
                         const std::vector<int>& indices) {
  ExtractionPlan plan = PlanExtraction(state, folder, ExtractMode::Flat, indices);
  ExtractReport report = runPlan(state, plan, {}, nullptr);
  if (report.notEnoughSpace)
    state.host().message(NotEnoughSpaceText(state, folder, report.bytesNeeded, report.bytesFree));
  return report;
}

ExtractReport ExtractWithFolders(const ArchiveState& state, const std::filesystem::path& folder,
                                 const std::vector<int>& indices) {
  ExtractionPlan plan = PlanExtraction(state, folder, ExtractMode::Tree, indices);
  ExtractReport report = runPlan(state, plan, {}, nullptr);
  if (report.notEnoughSpace)
    state.host().message(NotEnoughSpaceText(state, folder, report.bytesNeeded, report.bytesFree));
  return report;
}

}  // namespace vx
