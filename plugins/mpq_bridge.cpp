#include "plugins/mpq_bridge.hpp"

#include <algorithm>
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
// entry of the sector table and its packed bytes. bzip2 could beat the ratio
// only in a member packed whole from long runs of one byte, which no game
// stores. So a member claiming more than 1032 bytes per byte of the whole
// archive cannot be real, and the library, which allocates by the claimed
// size, is never asked for it.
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

std::int64_t fileBytes(const std::string& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::int64_t>(size);
}

std::string readShort(std::int64_t got, std::int64_t size) {
  return "the MPQ library could read only " + std::to_string(got) + " of " + std::to_string(size) +
         " bytes of the member";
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
  // The open archive's member `name` (lower case) into `out`.
  virtual ExtractResult writeMember(const std::string& name, std::int32_t locale, std::int32_t size,
                                    OutputFile& out) = 0;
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

  ExtractResult writeMember(const std::string& name, std::int32_t locale, std::int32_t size,
                            OutputFile& out) override {
    lib_.setLocale(locale);
    sfmpq::Handle member = nullptr;
    if (!lib_.openFileEx(archive_, name.c_str(), sfmpq::kFromArchive, &member) || !member)
      return ExtractResult::failure("the MPQ library cannot open this member");
    ExtractResult result = copyMember(member, size, out);
    lib_.closeFile(member);
    return result;
  }

 private:
  void closeArchive() {
    if (archive_) lib_.closeArchive(archive_);
    archive_ = nullptr;
  }

  // Reads the open member into `out` in blocks: exactly `size` bytes.
  ExtractResult copyMember(sfmpq::Handle member, std::int32_t size, OutputFile& out) {
    std::unique_ptr<std::uint8_t[]> block(
        new std::uint8_t[std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(size, 1)), kReadBlock)]);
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
    const milliseconds wait = archiveWait(fileBytes(path));
    archive_ = ask("opening the archive", [&](HostConnection& c) { return c.openArchive(path, deadline(wait)); });
    archiveWait_ = wait;
    return archive_.has_value();
  }
  bool hasArchive() const override { return archive_.has_value(); }

  std::int32_t listingSize() override {
    if (!archive_) return 0;
    return ask("listing the archive", [&](HostConnection& c) { return c.listingSize(*archive_, deadline(wait_)); });
  }

  bool listFiles(MpqListRecord* records, std::int32_t slots) override {
    if (!archive_) return false;
    return ask("listing the archive",
               [&](HostConnection& c) { return c.listFiles(*archive_, records, slots, deadline(archiveWait_)); });
  }

  ExtractResult writeMember(const std::string& name, std::int32_t locale, std::int32_t size,
                            OutputFile& out) override {
    try {
      return readInto(name, locale, size, out);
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
  // is ended, the archive is forgotten (the next use starts a new host and
  // opens it again), and LibraryStopped says what happened.
  template <typename Exchange>
  auto ask(const std::string& doing, Exchange exchange) -> decltype(exchange(std::declval<HostConnection&>())) {
    try {
      return exchange(host_.connection());
    } catch (const HostStopped& stopped) {
      archive_.reset();
      throw LibraryStopped("the MPQ library stopped while " + doing + ": " + host_.stopAfter(stopped));
    }
  }

  void closeArchive() {
    if (!archive_ || !host_.running()) return;
    const std::uint32_t archive = *archive_;
    archive_.reset();
    ask("closing the archive", [&](HostConnection& c) {
      c.closeArchive(archive, deadline(wait_));
      return true;
    });
  }

  ExtractResult readInto(const std::string& name, std::int32_t locale, std::int32_t size, OutputFile& out) {
    const std::string doing = "reading this member";
    auto member = ask(doing, [&](HostConnection& c) {
      return c.openMember(*archive_, locale, static_cast<std::uint32_t>(size), name, deadline(wait_));
    });
    if (!member) return ExtractResult::failure("the MPQ library cannot open this member");
    bool written = true;
    const std::uint64_t got = ask(doing, [&](HostConnection& c) {
      return c.readMember(
          *member, static_cast<std::uint64_t>(size),
          [&](const std::uint8_t* data, std::size_t n) { return written = out.write(data, n); }, wait_);
    });
    ask(doing, [&](HostConnection& c) {
      c.closeMember(*member, deadline(wait_));
      return true;
    });
    if (!written) return ExtractResult::failure(out.error());
    if (got < static_cast<std::uint64_t>(size))
      return ExtractResult::failure(readShort(static_cast<std::int64_t>(got), size));
    return {};
  }

  milliseconds wait_;
  milliseconds archiveWait_{0};
  HostProcess host_;
  std::optional<std::uint32_t> archive_;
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
  return b.backend->writeMember(asciiLower(entry.Name), entry.Locale, entry.Size, out);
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

}  // namespace vx::plugins::MPQ
