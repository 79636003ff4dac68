// vexor-mpq-host: runs the MPQ plug-in library for the program in a process
// of its own. The program starts it with the socket of the conversation on
// descriptor 3 (host_protocol.hpp) and the plug-in library's path as its one
// argument; it loads the library, confines itself (confine.hpp), says Ready,
// and answers requests until the program closes the socket. It opens no file
// by a name: the archives it reads and the one it writes come as descriptors
// with the requests, and the library opens them by their /proc/self/fd names
// (archive_writer.hpp). Its standard output is the program's standard error.
//
// Memory: before each request the host limits its own data (heap and private
// mappings, RLIMIT_DATA) to what it held at start plus kHeadroom plus what
// the request can justify (twice the archive's size for its tables and list
// file, the listing records, twice a member's size for a member the library
// unpacks whole). A library that allocates by sizes an archive only claims
// then fails to allocate, or crashes, instead of taking the machine's memory.
// The limit is relative to the start, so it holds in sanitizer builds too,
// whose shadow memory is already mapped by then.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "catalogue/large_table.hpp"
#include "catalogue/mpq_listing.hpp"
#include "plugins/mpq/archive_writer.hpp"
#include "plugins/mpq/confine.hpp"
#include "plugins/mpq/host_protocol.hpp"
#include "plugins/mpq/library.hpp"

namespace vx::mpqhost {
namespace {

constexpr std::uint64_t kHeadroom = std::uint64_t{1} << 30;

// The "VmData" line of /proc/self/status in bytes; 0 when unknown.
std::uint64_t dataBytes() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  std::uint64_t kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmData:", 7) == 0) kib = std::strtoull(line + 7, nullptr, 10);
  std::fclose(f);
  return kib * 1024;
}

class MemoryLimit {
 public:
  MemoryLimit() : start_(dataBytes()) {}
  // Lets the next request use kHeadroom + `justified` bytes beyond the start.
  void allow(std::uint64_t justified) const {
    if (start_ == 0) return;
    rlimit limit{};
    if (::getrlimit(RLIMIT_DATA, &limit) != 0) return;
    const std::uint64_t room = kHeadroom + std::min<std::uint64_t>(justified, std::uint64_t{1} << 46);
    limit.rlim_cur = static_cast<rlim_t>(std::min<std::uint64_t>(start_ + room, limit.rlim_max));
    ::setrlimit(RLIMIT_DATA, &limit);
  }

 private:
  std::uint64_t start_;
};

}  // namespace
}  // namespace vx::mpqhost

// Under AddressSanitizer an allocation beyond the limit is to fail as it does
// without it (a null pointer), not end the host with a report of its own.
// Leak checking at exit needs prctl, ptrace and /proc, which the confined
// host may not use.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:detect_leaks=0"; }

namespace vx::mpqhost {
namespace {

#ifdef VEXOR_MPQ_HOST_FAULTS
// For the tests of the bridge: VEXOR_MPQ_HOST_FAULT="ACTION KIND [NAME]"
// makes this host misbehave on requests of KIND (OpenArchive, ListFiles,
// ReadMember, CreateArchive, AddMember, FinishArchive) whose archive path or
// member name contains NAME: abort, exit (status 3), hang, allocate (8 GiB
// at once), overlong (one byte more than the member's size; for AddMember,
// the next member's index acknowledged), or what its confinement forbids:
// open (a file by its name) or execve (a program).
struct Fault {
  std::string action, kind, name;
};

Fault plannedFault() {
  Fault fault;
  if (const char* plan = std::getenv("VEXOR_MPQ_HOST_FAULT")) {
    std::string text = plan;
    std::size_t first = text.find(' ');
    fault.action = text.substr(0, first);
    if (first != std::string::npos) {
      std::size_t second = text.find(' ', first + 1);
      fault.kind = text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
      if (second != std::string::npos) fault.name = text.substr(second + 1);
    }
  }
  return fault;
}

// True when the answer is to carry one byte too many.
bool misbehave(Kind kind, const std::string& subject) {
  static const Fault fault = plannedFault();
  if (fault.kind != KindName(kind) || subject.find(fault.name) == std::string::npos) return false;
  if (fault.action == "abort") std::abort();
  if (fault.action == "exit") ::_exit(3);
  if (fault.action == "hang")
    for (;;) ::pause();
  if (fault.action == "allocate") {
    auto* runaway = static_cast<volatile char*>(std::malloc(std::size_t{8} << 30));
    if (!runaway) std::abort();  // as a library that does not check would end
    runaway[0] = 1;
    std::free(const_cast<char*>(runaway));
  }
  if (fault.action == "open") {
    const int fd = ::open("/etc/hostname", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  if (fault.action == "execve") ::execl("/bin/true", "true", static_cast<char*>(nullptr));
  return fault.action == "overlong";
}
#else
constexpr bool misbehave(Kind, const std::string&) { return false; }
#endif

struct OpenArchive {
  sfmpq::Handle handle;
  std::uint64_t fileBytes;
};

class Host {
 public:
  Host(Channel& channel, sfmpq::Library& library) : channel_(channel), lib_(library) {}
  ~Host() {
    for (auto& [id, archive] : archives_) lib_.closeArchive(archive.handle);
    dropWritten();
  }

  // Answers requests until the program closes the socket (0) or sends
  // something that is not a request (1).
  int serve() {
    Frame request;
    for (;;) {
      std::string why;
      Received got = channel_.receive(request, kNoDeadline, why);
      if (got == Received::Ended) return 0;
      if (got != Received::Frame) {
        std::fprintf(stderr, "vexor-mpq-host: %s\n", why.c_str());
        return 1;
      }
      if (!answer(request)) return 0;  // the program is gone
      // The library failed on the archive it was given: whatever it did to
      // this process's memory on the way, the process serves nothing more.
      if (retiring_) return 0;
    }
  }

 private:
  bool send(FrameWriter& frame) { return channel_.send(frame.finish()); }
  bool failed(const std::string& why) {
    FrameWriter frame(Kind::Failed);
    return send(frame.text(why.substr(0, kLongestReason)));
  }
  bool done() {
    FrameWriter frame(Kind::Done);
    return send(frame);
  }
  bool refused(const std::string& why) {
    FrameWriter frame(Kind::Refused);
    return send(frame.text(why.substr(0, kLongestReason)));
  }

  bool answer(const Frame& request) {
    PayloadReader in(request.payload());
    switch (request.kind) {
      case Kind::OpenArchive:
        return openArchive(in);
      case Kind::ListingSize:
        return listingSize(in);
      case Kind::ListFiles:
        return listFiles(in);
      case Kind::ReadMember:
        return readMember(in);
      case Kind::CloseArchive:
        return closeArchive(in);
      case Kind::CreateArchive:
        return createArchive(in);
      case Kind::AddMember:
        return addMember(in);
      case Kind::FinishArchive:
        return finishArchive(in);
      default:
        return failed(std::string("not a request: ") + KindName(request.kind));
    }
  }

  OpenArchive* archive(std::uint32_t id) {
    auto it = archives_.find(id);
    return it == archives_.end() ? nullptr : &it->second;
  }

  // The archive comes as a descriptor, which the library opens (a copy of)
  // by its name; its path only names it.
  bool openArchive(PayloadReader& in) {
    std::string path(in.text(kLongestPath));
    const int fd = channel_.takeDescriptor();
    struct stat st {};
    if (!in.finished() || fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) ::close(fd);
      return failed("an OpenArchive request without the archive's file");
    }
    misbehave(Kind::OpenArchive, path);
    const auto fileBytes = static_cast<std::uint64_t>(st.st_size);
    limit_.allow(2 * fileBytes);
    const std::string name = Admit(fd, false);
    sfmpq::Handle handle = nullptr;
    const bool opened = !name.empty() && lib_.openArchive(name.c_str(), 0, 0, &handle) && handle;
    Forget(fd);
    ::close(fd);
    if (!opened) {
      retiring_ = true;
      FrameWriter frame(Kind::Refused);
      return send(frame.text("the MPQ library cannot open the archive"));
    }
    const std::uint32_t id = nextId_++;
    archives_[id] = {handle, fileBytes};
    FrameWriter frame(Kind::Opened);
    return send(frame.u32(id));
  }

  bool listingSize(PayloadReader& in) {
    OpenArchive* a = archive(in.u32());
    if (!in.finished() || !a) return failed("no such archive");
    FrameWriter frame(Kind::Count);
    return send(frame.i32(lib_.getFileInfo(a->handle, sfmpq::kInfoListingSlots)));
  }

  bool listFiles(PayloadReader& in) {
    OpenArchive* a = archive(in.u32());
    const std::uint32_t slots = in.u32();
    if (!in.finished() || !a) return failed("no such archive");
    misbehave(Kind::ListFiles, "");
    const std::int32_t librarySlots = lib_.getFileInfo(a->handle, sfmpq::kInfoListingSlots);
    if (librarySlots < 0 || static_cast<std::uint32_t>(librarySlots) != slots)
      return failed("the listing has " + std::to_string(librarySlots) + " slots, not " + std::to_string(slots));
    const std::size_t bytes = std::max<std::size_t>(slots, 1) * sizeof(MpqListRecord);
    limit_.allow(2 * a->fileBytes + bytes);
    // Zero-filled as the library expects; the filled slots are sent.
    std::unique_ptr<MpqListRecord, TableRelease> records(static_cast<MpqListRecord*>(allocateTable(bytes)),
                                                         TableRelease{bytes});
    const bool listed = lib_.listFiles(a->handle, nullptr, records.get(), 0) != 0;
    std::uint32_t sent = 0;
    FrameWriter batch(Kind::Listed);
    for (std::uint32_t slot = 0; listed && slot < slots; ++slot) {
      const MpqListRecord& r = records.get()[slot];
      if (r.exists == 0) continue;
      const std::size_t length = strnlen(r.name, kLongestName);
      batch.u32(slot).i32(r.locale).u32(r.packedSize).u32(r.size).u32(r.flags).text({r.name, length});
      ++sent;
      if (batch.payloadSize() >= kListedBatch) {
        if (!send(batch)) return false;
        batch = FrameWriter(Kind::Listed);
      }
    }
    if (batch.payloadSize() > 0 && !send(batch)) return false;
    retiring_ = !listed;
    FrameWriter end(Kind::ListEnd);
    return send(end.u8(listed ? 1 : 0).u32(sent));
  }

  bool readMember(PayloadReader& in) {
    OpenArchive* a = archive(in.u32());
    const std::int32_t locale = in.i32();
    const std::uint32_t size = in.u32();
    const std::string name(in.text(kLongestName));
    if (!in.finished() || !a) return failed("no such archive");
    const bool overlong = misbehave(Kind::ReadMember, name);
    limit_.allow(2 * a->fileBytes + 2 * std::uint64_t{size});
    lib_.setLocale(locale);
    sfmpq::Handle member = nullptr;
    if (!lib_.openFileEx(a->handle, name.c_str(), sfmpq::kFromArchive, &member) || !member) {
      retiring_ = true;
      FrameWriter frame(Kind::Refused);
      return send(frame.text("the MPQ library cannot open this member"));
    }
    const bool sent = sendMember(member, size, overlong);
    lib_.closeFile(member);
    return sent && done();
  }

  // The member's bytes in Data frames, until `size` or until the library
  // reads short.
  bool sendMember(sfmpq::Handle member, std::uint32_t size, bool overlong) {
    if (!block_) block_.reset(new std::uint8_t[kBlock]);
    for (std::uint32_t left = size; left > 0;) {
      const std::uint32_t want = std::min(left, kBlock);
      std::uint32_t got = 0;
      lib_.readFile(member, block_.get(), want, &got, nullptr);
      got = std::min(got, want);
      FrameWriter frame(Kind::Data);
      if (got > 0 && !send(frame.bytes(block_.get(), got))) return false;
      if (got < want) {
        retiring_ = true;
        return true;
      }
      left -= got;
    }
    FrameWriter extra(Kind::Data);
    return !overlong || send(extra.u8(0));
  }

  bool closeArchive(PayloadReader& in) {
    auto it = archives_.find(in.u32());
    if (!in.finished() || it == archives_.end()) return failed("no such archive");
    lib_.closeArchive(it->second.handle);
    archives_.erase(it);
    return done();
  }

  // -------------------------------------------------------------------------
  // Writing.

  void dropWritten() {
    writer_.abandon();
    if (archiveFd_ >= 0) {
      Forget(archiveFd_);
      ::close(archiveFd_);
    }
    archiveFd_ = -1;
  }

  bool createArchive(PayloadReader& in) {
    const std::uint32_t members = in.u32();
    const std::uint8_t version = in.u8();
    const int fd = channel_.takeDescriptor();
    dropWritten();
    archiveFd_ = fd;
    if (!in.finished() || version > 1) return failed("a damaged CreateArchive request");
    if (fd < 0) return failed("no file came with the CreateArchive request");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0 ||
        (::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR)
      return failed("the file for the archive is not an empty file open for writing");
    misbehave(Kind::CreateArchive, "");
    limit_.allow(std::uint64_t{members} * 1024);
    // The library opens the file by a name: the descriptor's own.
    const std::string name = Admit(fd, true);
    const std::string why = name.empty() ? "too many files open" : writer_.create(name, members, version == 1);
    if (!why.empty()) {
      dropWritten();
      return refused(why);
    }
    members_ = members;
    added_ = 0;
    FrameWriter frame(Kind::Created);
    return send(frame);
  }

  bool addMember(PayloadReader& in) {
    const std::uint32_t index = in.u32();
    const std::uint32_t size = in.u32();
    const std::string name(in.text(kLongestName));
    if (!in.finished()) return failed("a damaged AddMember request");
    if (!writer_.open()) return failed("no archive is being written");
    if (index != added_)
      return failed("member " + std::to_string(index) + " where " + std::to_string(added_) + " was next");
    const bool lie = misbehave(Kind::AddMember, name);
    limit_.allow(std::uint64_t{members_} * 1024);
    std::string why = writer_.beginMember(name, size);
    // The member's bytes come whether or not the library took the member.
    for (std::uint32_t left = size; left > 0;) {
      std::string broken;
      if (channel_.receive(data_, kNoDeadline, broken) != Received::Frame) return false;
      if (data_.kind != Kind::MemberData || data_.size == 0 || data_.size > left)
        return failed(std::string("a ") + KindName(data_.kind) + " frame of " + std::to_string(data_.size) +
                      " bytes where " + std::to_string(left) + " bytes of the member were to come");
      left -= data_.size;
      if (why.empty()) why = writer_.write(data_.buffer.get(), data_.size);
    }
    if (writer_.inMember()) {
      const std::string finished = writer_.finishMember();
      if (why.empty()) why = finished;
    }
    if (!why.empty()) return refused(why);
    ++added_;
    FrameWriter frame(Kind::Added);
    return send(frame.u32(lie ? index + 1 : index));
  }

  bool finishArchive(PayloadReader& in) {
    const std::uint32_t members = in.u32();
    if (!in.finished()) return failed("a damaged FinishArchive request");
    if (!writer_.open()) return failed("no archive is being written");
    if (members != added_)
      return failed(std::to_string(members) + " members to finish, " + std::to_string(added_) + " added");
    misbehave(Kind::FinishArchive, "");
    limit_.allow(std::uint64_t{members_} * 1024);
    const std::string why = writer_.finish();
    dropWritten();
    if (!why.empty()) return refused(why);
    FrameWriter frame(Kind::Finished);
    return send(frame.u32(added_));
  }

  struct TableRelease {
    std::size_t bytes;
    void operator()(MpqListRecord* table) const noexcept { releaseTable(table, bytes); }
  };

  Channel& channel_;
  sfmpq::Library& lib_;
  MemoryLimit limit_;
  std::map<std::uint32_t, OpenArchive> archives_;
  std::uint32_t nextId_ = 1;
  std::unique_ptr<std::uint8_t[]> block_;
  // Set when the library refused an archive or a member or read one short:
  // the host exits once that answer is sent.
  bool retiring_ = false;
  // The archive being written: the file the program sent, the members it is
  // to hold and those added so far.
  ArchiveWriter writer_;
  int archiveFd_ = -1;
  std::uint32_t members_ = 0, added_ = 0;
  Frame data_;
};

bool isSocket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace
}  // namespace vx::mpqhost

int main(int argc, char** argv) {
  using namespace vx::mpqhost;
  if (argc != 2 || !isSocket(kChannelFd)) {
    std::fprintf(stderr, "vexor-mpq-host: started by the program only (socket on descriptor %d, library path)\n",
                 kChannelFd);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  vx::KeepFreedMemory();  // the window lists one archive after another
  Channel channel(kChannelFd);
  vx::sfmpq::Library library;
  std::string why;
  if (!library.load(argv[1], why)) {
    FrameWriter refused(Kind::Refused);
    channel.send(refused.text(why.substr(0, kLongestReason)).finish());
    return 1;
  }
  // Everything the libraries load is loaded before the process confines
  // itself: StormLib's writing functions here, and the plug-in's own use of
  // StormLib by a first call (the locale is set again with every member).
  vx::mpqhost::ArchiveWriter::load();
  library.setLocale(0);
  Host host(channel, library);
  if (std::string confined = Confine(); !confined.empty()) {
    FrameWriter refused(Kind::Refused);
    channel.send(refused.text(("the MPQ host cannot confine itself: " + confined).substr(0, kLongestReason)).finish());
    return 1;
  }
  FrameWriter ready(Kind::Ready);
  if (!channel.send(ready.u32(kProtocolVersion).finish())) return 0;
  return host.serve();
}
