#include "plugins/mpq_bridge.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "catalogue/error.hpp"
#include "catalogue/file_io.hpp"
#include "plugins/mpq/library.hpp"
#include "plugins/mpq_host.hpp"
#include "plugins/plugins.hpp"

namespace vx::plugins::MPQ {
namespace {

using std::chrono::milliseconds;

// Members are read and written in blocks of this size, so a large member is
// never held in memory whole.
constexpr std::uint32_t kReadBlock = mpqhost::kBlock;

// The largest packing ratio an MPQ member can have. A member is stored whole
// or in sectors (4 KiB in the games' archives), each packed on its own with
// zlib, PKWARE implode, bzip2 or the sound codecs (Huffman, ADPCM). Deflate
// cannot unpack to more than 1032 times its packed size (a 258-byte match
// costs at least two bits), implode and the sound codecs stay far below
// that, and a sector unpacks to at most its own size while costing a 4-byte
// entry of the sector table and its packed bytes. bzip2 (and LZMA in later
// format versions) could beat the ratio only on data of extreme redundancy
// packed whole, as one unit, which no game stores. So a member claiming more
// than 1032 bytes per byte of the whole archive cannot be real, and the
// library, which allocates by the claimed size, is never asked for it.
constexpr std::int64_t kLargestPackingRatio = 1032;

const std::string kHostProgram = "vexor-mpq-host";

// The library stopped while the bridge waited for it: `what` says what it
// was doing and how it ended.
class LibraryStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The member names the library is asked for are in ASCII lower case.
std::string asciiLower(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  return name;
}

// The file's size; -1 when it cannot be had.
std::int64_t fileBytes(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

std::string readShort(std::int64_t got, std::int64_t size) {
  return "the MPQ library could read only " + std::to_string(got) + " of " + std::to_string(size) +
         " bytes of the member";
}

// The members that follow the one being written are asked for while it is
// written (read-ahead), so that the host unpacks them meanwhile and no
// member waits for a request to cross: at most this many members and bytes
// in all. Each request costs a wake-up of both processes, which costs more
// than extracting a small member; a member read ahead for nothing (another
// was chosen) costs what unpacking it costs.
constexpr std::size_t kAheadMembers = 16;
constexpr std::int64_t kAheadBytes = 4 << 20;

// One member as the library is asked for it.
struct MemberRequest {
  std::size_t index;  // in the archive state's table
  std::string name;   // ASCII lower case
  std::int32_t locale;
  std::int64_t size;
  bool operator==(const MemberRequest&) const = default;
};

// The entry's place in the state's table, where the members after it are;
// past the end for an entry that is not in the table.
std::size_t placeOf(const ArchiveState& state, const TUps& entry) {
  const auto at = reinterpret_cast<std::uintptr_t>(&entry);
  const auto first = reinterpret_cast<std::uintptr_t>(state.entries.data());
  if (at < first || at >= first + state.entries.size() * sizeof(TUps)) return static_cast<std::size_t>(-1);
  return (at - first) / sizeof(TUps);
}

MemberRequest requestFor(const TUps& entry, std::size_t index) {
  return {index, asciiLower(entry.Name), entry.Locale, entry.Size};
}

// Where the library's calls run: one open archive at a time.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool load(std::string& why) = 0;
  // Replaces the open archive; throws LibraryStopped.
  virtual bool openArchive(const std::string& path) = 0;
  virtual bool hasArchive() const = 0;
  virtual std::int32_t listingSize() = 0;
  virtual bool listFiles(MpqListRecord* records, std::int32_t slots) = 0;
  // The open archive's member into `out`. The members after it in the
  // state's table may be read ahead.
  virtual ExtractResult writeMember(const ArchiveState& state, const MemberRequest& member, OutputFile& out) = 0;
  virtual pid_t processId() const { return 0; }
};

// ---------------------------------------------------------------------------
// The library inside this process.

class InProcessBackend : public Backend {
 public:
  ~InProcessBackend() override { closeArchive(); }

  bool load(std::string& why) override { return lib_.load(LibraryPath(), why); }

  bool openArchive(const std::string& path) override {
    closeArchive();
    sfmpq::Handle archive = nullptr;
    if (!lib_.openArchive(path.c_str(), 0, 0, &archive) || !archive) return false;
    archive_ = archive;
    return true;
  }
  bool hasArchive() const override { return archive_ != nullptr; }

  std::int32_t listingSize() override { return archive_ ? lib_.getFileInfo(archive_, sfmpq::kInfoListingSlots) : 0; }

  bool listFiles(MpqListRecord* records, std::int32_t) override {
    return archive_ && lib_.listFiles(archive_, nullptr, records, 0) != 0;
  }

  ExtractResult writeMember(const ArchiveState&, const MemberRequest& request, OutputFile& out) override {
    lib_.setLocale(request.locale);
    sfmpq::Handle member = nullptr;
    if (!lib_.openFileEx(archive_, request.name.c_str(), sfmpq::kFromArchive, &member) || !member)
      return ExtractResult::failure("the MPQ library cannot open this member");
    ExtractResult result = copyMember(member, request.size, out);
    lib_.closeFile(member);
    return result;
  }

 private:
  void closeArchive() {
    if (archive_) lib_.closeArchive(archive_);
    archive_ = nullptr;
  }

  // Reads the open member into `out` in blocks: exactly `size` bytes.
  ExtractResult copyMember(sfmpq::Handle member, std::int64_t size, OutputFile& out) {
    std::unique_ptr<std::uint8_t[]> block(
        new std::uint8_t[static_cast<std::size_t>(std::clamp<std::int64_t>(size, 1, kReadBlock))]);
    std::int64_t left = size;
    while (left > 0) {
      auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(left, kReadBlock));
      std::uint32_t got = 0;
      bool ok = lib_.readFile(member, block.get(), want, &got, nullptr) != 0;
      got = std::min(got, want);
      if (got > 0 && !out.write(block.get(), got)) return ExtractResult::failure(out.error());
      left -= got;
      if (!ok || got < want) return ExtractResult::failure(readShort(size - left, size));
    }
    return {};
  }

  sfmpq::Library lib_;
  sfmpq::Handle archive_ = nullptr;
};

// ---------------------------------------------------------------------------
// The library in the MPQ host process.

class ChildBackend : public Backend {
 public:
  explicit ChildBackend(milliseconds wait) : wait_(wait) {}

  bool load(std::string& why) override {
    return host_.running() || host_.start(HostPath(), LibraryPath(), wait_, why);
  }

  bool openArchive(const std::string& path) override {
    closeArchive();
    const std::int64_t bytes = std::max<std::int64_t>(fileBytes(path), 0);
    const milliseconds wait = archiveWait(bytes);
    archive_ = ask("opening the archive", [&](HostConnection& c) { return c.openArchive(path, deadline(wait)); });
    archivePath_ = path;
    archiveWait_ = wait;
    archiveBytes_ = bytes;
    if (!archive_) retire();
    return archive_.has_value();
  }
  bool hasArchive() const override { return archive_.has_value(); }

  std::int32_t listingSize() override {
    if (!settle("listing the archive")) return 0;
    return ask("listing the archive", [&](HostConnection& c) { return c.listingSize(*archive_, deadline(wait_)); });
  }

  bool listFiles(MpqListRecord* records, std::int32_t slots) override {
    if (!settle("listing the archive")) return false;
    const bool listed = ask("listing the archive", [&](HostConnection& c) {
      return c.listFiles(*archive_, records, slots, deadline(archiveWait_));
    });
    if (!listed) retire();
    return listed;
  }

  ExtractResult writeMember(const ArchiveState& state, const MemberRequest& member, OutputFile& out) override {
    try {
      // Answers to members read ahead for nothing are dropped (a member
      // before this one failed before it was written, or another was chosen).
      const bool asked = std::find(asked_.begin(), asked_.end(), member) != asked_.end();
      if (!settle("reading this member", asked ? &member : nullptr))
        return ExtractResult::failure("the MPQ library cannot open the archive again");
      return ask("reading this member", [&](HostConnection& c) { return readInto(c, state, member, out); });
    } catch (const LibraryStopped& stopped) {
      return ExtractResult::failure(stopped.what());
    }
  }

  pid_t processId() const override { return host_.pid(); }

 private:
  static mpqhost::Deadline deadline(milliseconds wait) { return mpqhost::Clock::now() + wait; }

  // Opening and listing read the archive's tables and list file: a second
  // more per 16 MiB of archive.
  milliseconds archiveWait(std::int64_t archiveBytes) const {
    return wait_ + milliseconds(archiveBytes / (16 << 20) * 1000);
  }

  // Runs one exchange with the host. When the conversation breaks, the host
  // is ended, the archive and the read-ahead are forgotten (the next use
  // starts a new host and opens the archive again), and LibraryStopped says
  // what happened.
  template <typename Exchange>
  auto ask(const std::string& doing, Exchange exchange) -> decltype(exchange(std::declval<HostConnection&>())) {
    try {
      return exchange(host_.connection());
    } catch (const HostStopped& stopped) {
      archive_.reset();
      asked_.clear();
      throw LibraryStopped("the MPQ library stopped while " + doing + ": " + host_.stopAfter(stopped));
    }
  }

  // Ends the host after the library failed on the archive or a member (the
  // host ends itself then too): a process whose memory the library may have
  // damaged never serves another request. The next request starts a new
  // host, which opens the archive again.
  void retire() {
    archive_.reset();
    asked_.clear();
    host_.end();
  }

  void closeArchive() {
    if (!archive_ || !host_.running()) return;
    // A host ended over a member read ahead holds nothing to close.
    if (!ask("closing the archive", [&](HostConnection& c) { return dropUntil(c, nullptr); })) return;
    const std::uint32_t archive = *archive_;
    archive_.reset();
    ask("closing the archive", [&](HostConnection& c) {
      c.closeArchive(archive, deadline(wait_));
      return true;
    });
  }

  // Takes and drops the answers to the member requests before `keep` (all
  // of them when it is null). False when the library failed on one of those
  // members: the host has then been ended (retire()).
  bool dropUntil(HostConnection& c, const MemberRequest* keep) {
    while (!asked_.empty() && !(keep && asked_.front() == *keep)) {
      const auto size = static_cast<std::uint64_t>(asked_.front().size);
      const auto got = c.takeMember(size, [](const std::uint8_t*, std::size_t) { return false; }, wait_);
      asked_.pop_front();
      if (!got.opened || got.sent < size) {
        retire();
        return false;
      }
    }
    return true;
  }

  // Drops the read-ahead up to `keep`. When the library failed on one of
  // those members, its host was ended, and a new one opens the archive
  // again. False when no archive is open (or it cannot be opened again).
  bool settle(const std::string& doing, const MemberRequest* keep = nullptr) {
    if (!archive_) return false;
    if (ask(doing, [&](HostConnection& c) { return dropUntil(c, keep); })) return true;
    std::string why;
    if (!load(why)) throw LibraryStopped("the MPQ host cannot be started again: " + why);
    return openArchive(archivePath_);
  }

  void request(HostConnection& c, const MemberRequest& member) {
    c.requestMember(*archive_, member.locale, static_cast<std::uint32_t>(member.size), member.name);
    asked_.push_back(member);
  }

  // Asks for the small members after the last one asked for, while they
  // follow one another in the table.
  void readAhead(HostConnection& c, const ArchiveState& state) {
    std::int64_t bytes = 0;
    for (std::size_t i = 1; i < asked_.size(); ++i) bytes += asked_[i].size;
    for (std::size_t next = asked_.back().index + 1;
         asked_.size() <= kAheadMembers && next < static_cast<std::size_t>(state.count()); ++next) {
      const TUps& e = state.entries[next];
      if (e.Method != method::kMpq || e.Size < 0 || bytes + e.Size > kAheadBytes ||
          e.Size > LargestMemberIn(archiveBytes_))
        break;
      try {
        request(c, requestFor(e, next));
      } catch (const HostStopped&) {
        // The host is gone (it ends after a member the library failed on):
        // the answers it sent before are still read, and the next use
        // finds it gone.
        return;
      }
      bytes += e.Size;
    }
  }

  ExtractResult readInto(HostConnection& c, const ArchiveState& state, const MemberRequest& member,
                         OutputFile& out) {
    // settle() left this member's answer first, or none.
    if (asked_.empty()) request(c, member);
    if (member.index < static_cast<std::size_t>(state.count())) readAhead(c, state);
    bool written = true;
    const auto got = c.takeMember(
        static_cast<std::uint64_t>(member.size),
        [&](const std::uint8_t* data, std::size_t n) { return written = out.write(data, n); }, wait_);
    asked_.pop_front();
    if (!got.opened) {
      retire();
      return ExtractResult::failure("the MPQ library cannot open this member");
    }
    if (got.sent < static_cast<std::uint64_t>(member.size)) {
      retire();
      if (!written) return ExtractResult::failure(out.error());
      return ExtractResult::failure(readShort(static_cast<std::int64_t>(got.sent), member.size));
    }
    if (!written) return ExtractResult::failure(out.error());
    return {};
  }

  milliseconds wait_;
  std::string archivePath_;
  milliseconds archiveWait_{0};
  std::int64_t archiveBytes_ = 0;
  HostProcess host_;
  std::optional<std::uint32_t> archive_;
  // Member requests whose answers are still to be taken, oldest first.
  std::deque<MemberRequest> asked_;
};

// ---------------------------------------------------------------------------
// The bridge's state.

struct Bridge {
  std::mutex mutex;
  Transport transport = Transport::ChildProcess;
  std::unique_ptr<Backend> backend;
  std::string loadProblem;
  // The open archive's path and its listing's slot count.
  std::string archivePath;
  std::int32_t slots = 0;
  milliseconds wait{30000};
};

Bridge& bridge() {
  static Bridge b;
  return b;
}

void unloadLocked(Bridge& b) {
  b.backend.reset();
  b.archivePath.clear();
  b.slots = 0;
}

// Makes the backend of the chosen transport ready: loads the library, or
// starts the host (again, after one that stopped).
bool loadLocked(Bridge& b) {
  if (!b.backend) {
    if (b.transport == Transport::InProcess)
      b.backend = std::make_unique<InProcessBackend>();
    else
      b.backend = std::make_unique<ChildBackend>(b.wait);
  }
  std::string why;
  if (!b.backend->load(why)) {
    b.loadProblem = why;
    unloadLocked(b);
    return false;
  }
  b.loadProblem.clear();
  return true;
}

// Runs a step of listing an archive; the library's stopping is the
// archive's damage, which the dispatcher shows.
template <typename Step>
auto archiveStep(Step step) {
  try {
    return step();
  } catch (const LibraryStopped& stopped) {
    throw ArchiveError(stopped.what());
  }
}

bool openLocked(Bridge& b, const std::string& path) {
  if (!loadLocked(b)) return false;
  b.archivePath.clear();
  b.slots = 0;
  if (!archiveStep([&] { return b.backend->openArchive(path); })) return false;
  b.archivePath = path;
  return true;
}

bool loadLister() { return Load(); }
bool openLister(const std::string& path) { return OpenArchive(path); }

const MpqLister kLister{loadLister, openLister, ListingSize, ListFiles};

}  // namespace

std::filesystem::path LibraryPath() { return pluginFolder() / sfmpq::kLibraryName; }
std::filesystem::path HostPath() { return pluginFolder() / kHostProgram; }

std::int64_t LargestMemberIn(std::int64_t archiveBytes) { return std::max<std::int64_t>(archiveBytes, 0) * kLargestPackingRatio; }

void UseTransport(Transport transport) {
  Bridge& b = bridge();
  std::lock_guard lock(b.mutex);
  unloadLocked(b);
  b.transport = transport;
}

Transport CurrentTransport() {
  Bridge& b = bridge();
  std::lock_guard lock(b.mutex);
  return b.transport;
}

bool Load() {
  Bridge& b = bridge();
  std::lock_guard lock(b.mutex);
  return loadLocked(b);
}

std::string LoadProblem() {
  Bridge& b = bridge();
  std::lock_guard lock(b.mutex);
  return b.loadProblem;
}

bool OpenArchive(const std::string& path) {
  Bridge& b = bridge();
  std::lock_guard lock(b.mutex);
  return openLocked(b, path);
}

std::int32_t ListingSize() {
  Bridge& b = bridge();
  std::lock_guard lock(b.mutex);
  if (!b.backend || !b.backend->hasArchive()) return 0;
  b.slots = archiveStep([&] { return b.backend->listingSize(); });
  return b.slots;
}

bool ListFiles(MpqListRecord* records) {
  Bridge& b = bridge();
  std::lock_guard lock(b.mutex);
  if (!b.backend || !b.backend->hasArchive() || !records) return false;
  return archiveStep([&] { return b.backend->listFiles(records, b.slots); });
}

ExtractResult WriteMember(const ArchiveState& state, const TUps& entry, OutputFile& out) {
  if (entry.Size < 0) return ExtractResult::failure("the archive gives a negative size");
  const std::int64_t archiveBytes = fileBytes(state.archivePath);
  if (archiveBytes < 0) return ExtractResult::failure("the archive " + state.archivePath + " cannot be read");
  if (entry.Size > LargestMemberIn(archiveBytes))
    return ExtractResult::failure("the archive claims " + std::to_string(entry.Size) +
                                  " bytes for this member, more than an MPQ archive of " +
                                  std::to_string(archiveBytes) + " bytes can hold (at most " +
                                  std::to_string(LargestMemberIn(archiveBytes)) + ")");
  Bridge& b = bridge();
  std::lock_guard lock(b.mutex);
  if (!loadLocked(b))
    return ExtractResult::failure("the MPQ plug-in " + LibraryPath().string() + " cannot be used: " + b.loadProblem);
  if (!b.backend->hasArchive() || b.archivePath != state.archivePath) {
    try {
      if (!openLocked(b, state.archivePath))
        return ExtractResult::failure("the MPQ library cannot open " + state.archivePath);
    } catch (const ArchiveError& stopped) {
      return ExtractResult::failure(stopped.what());
    }
  }
  return b.backend->writeMember(state, requestFor(entry, placeOf(state, entry)), out);
}

void Unload() {
  Bridge& b = bridge();
  std::lock_guard lock(b.mutex);
  unloadLocked(b);
}

const MpqLister& Lister() { return kLister; }

pid_t HostProcessId() {
  Bridge& b = bridge();
  std::lock_guard lock(b.mutex);
  return b.backend ? b.backend->processId() : 0;
}

void SetAnswerWait(std::chrono::milliseconds wait) {
  Bridge& b = bridge();
  std::lock_guard lock(b.mutex);
  unloadLocked(b);
  b.wait = wait;
}

std::chrono::milliseconds AnswerWait() {
  Bridge& b = bridge();
  std::lock_guard lock(b.mutex);
  return b.wait;
}

}  // namespace vx::plugins::MPQ
