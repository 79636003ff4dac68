#include "plugins/mpq_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>

#include "plugins/mpq_bridge.hpp"
#include "plugins/mpq_host.hpp"

namespace vx::plugins::MPQ {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// The largest hash table the library makes holds 0x80000 names; the
// listfile takes one, and one is kept free so that a lookup of a missing
// name always ends.
constexpr std::uint64_t kMostMembers = 0x80000 - 2;
// A member's size is a 32-bit field.
constexpr std::uint64_t kLargestMember = 0xFFFFFFFF;
// Format version 1 addresses 4 GiB; an archive that could reach this is
// written as version 2.
constexpr std::uint64_t kLargestVersion1 = 0xFFFFFFFF;
// Members sent before the host's answer to the first of them is taken.
constexpr std::size_t kUnanswered = 32;
// The most members named in one message.
constexpr std::size_t kNamedAtMost = 20;

const char* const kLibraryFiles[] = {"(listfile)", "(attributes)", "(signature)"};

std::string systemError(int error) { return std::strerror(error); }

// The name as the archive's hash compares it: ASCII upper case, '/' as '\'.
std::string hashKey(const std::string& name) {
  std::string key = name;
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c == '/') c = '\\';
  }
  return key;
}

bool isLibraryFile(const std::string& name) {
  return std::any_of(std::begin(kLibraryFiles), std::end(kLibraryFiles), [&](std::string_view own) {
    return name.size() == own.size() && hashKey(name) == hashKey(std::string(own));
  });
}

std::string described(const PackSource& member) { return "\"" + member.name + "\" (" + member.file.string() + ")"; }

// A member to write: its place in `members` and its size when checked.
struct Planned {
  const PackSource* source;
  std::uint64_t size;
};

// Opens the file by its path.
int openByPath(const PackSource& member, struct stat& st, std::string& why) {
  const int fd = ::open(member.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = "the file cannot be read: " + systemError(errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
    ::close(fd);
    return -1;
  }
  return fd;
}

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// What is wrong with the member, or "".
std::string problemOf(const PackSource& member, std::uint64_t& size, std::set<std::string>& names,
                      const MemberOpener& open) {
  if (member.name.empty()) return "an empty member name";
  if (member.name.size() > mpqhost::kLongestName)
    return "a member name of " + std::to_string(member.name.size()) + " bytes, longer than " +
           std::to_string(mpqhost::kLongestName);
  if (member.name.find('\0') != std::string::npos) return "a member name with a zero byte";
  if (!names.insert(hashKey(member.name)).second) return "another member has this name";
  struct stat st {};
  std::string why;
  const FdCloser file{open(member, st, why)};
  if (file.fd < 0) return why;
  size = static_cast<std::uint64_t>(st.st_size);
  if (size > kLargestMember)
    return std::to_string(size) + " bytes, more than an MPQ member holds (" + std::to_string(kLargestMember) + ")";
  return {};
}

// The members to write in order, or "" and the failure naming every member
// at fault.
std::string plan(const std::vector<PackSource>& members, std::vector<Planned>& planned, const MemberOpener& open) {
  const auto count = static_cast<std::uint64_t>(
      std::count_if(members.begin(), members.end(), [](const PackSource& m) { return !isLibraryFile(m.name); }));
  if (count > kMostMembers)
    return std::to_string(count) + " members, more than an MPQ archive holds (" + std::to_string(kMostMembers) + ")";
  std::set<std::string> names;
  std::vector<std::string> faults;
  for (const PackSource& member : members) {
    if (isLibraryFile(member.name)) continue;
    std::uint64_t size = 0;
    const std::string problem = problemOf(member, size, names, open);
    if (!problem.empty())
      faults.push_back(described(member) + ": " + problem);
    else
      planned.push_back({&member, size});
  }
  if (!faults.empty()) {
    std::string message = faults.size() == 1 ? "a member cannot be written: " : "members cannot be written: ";
    for (std::size_t i = 0; i < faults.size() && i < kNamedAtMost; ++i) message += (i ? "; " : "") + faults[i];
    if (faults.size() > kNamedAtMost) message += "; and " + std::to_string(faults.size() - kNamedAtMost) + " more";
    return message;
  }
  return {};
}

// Whether the members could make an archive larger than version 1 can
// address: stored whole (a sector that does not shrink is stored as it
// is), a sector table of 4-byte entries per 4 KiB, the tables and the
// listfile.
bool needsLargeFormat(const std::vector<Planned>& planned) {
  std::uint64_t bound = 1 << 20;
  for (const Planned& p : planned) bound += p.size + (p.size / 4096 + 2) * 4 + 2 * (p.source->name.size() + 2) + 32;
  return bound > kLargestVersion1;
}

// The archive's file until it gets its name: unnamed where the file system
// allows, else a hidden file of a fresh name, removed unless committed.
class PendingFile {
 public:
  ~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!tempName_.empty()) ::unlinkat(dir_, tempName_.c_str(), 0);
    if (dir_ >= 0) ::close(dir_);
  }

  std::string make(const fs::path& folder) {
    dir_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) return "the folder " + folder.string() + " cannot be opened: " + systemError(errno);
    fd_ = ::openat(dir_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) return {};
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      return "no file can be made in " + folder.string() + ": " + systemError(errno);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[64];
      std::snprintf(name, sizeof name, ".vexor-mpq-%08x%08x.tmp", random(), random());
      fd_ = ::openat(dir_, name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd_ >= 0) {
        tempName_ = name;
        return {};
      }
      if (errno != EEXIST) break;
    }
    return "no file can be made in " + folder.string() + ": " + systemError(errno);
  }

  int fd() const { return fd_; }

  // Gives the file `name` in its folder, never replacing a file there.
  std::string commit(const std::string& name) {
    if (::fsync(fd_) != 0) return "the archive cannot be saved: " + systemError(errno);
    int linked = 0;
    if (tempName_.empty()) {
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      linked = ::linkat(AT_FDCWD, self.c_str(), dir_, name.c_str(), AT_SYMLINK_FOLLOW);
    } else {
      linked = ::renameat2(dir_, tempName_.c_str(), dir_, name.c_str(), RENAME_NOREPLACE);
      if (linked != 0 && (errno == EINVAL || errno == ENOSYS)) {
        linked = ::linkat(dir_, tempName_.c_str(), dir_, name.c_str(), 0);
        if (linked == 0) ::unlinkat(dir_, tempName_.c_str(), 0);
      }
      if (linked == 0) tempName_.clear();
    }
    if (linked != 0)
      return errno == EEXIST ? std::string("the destination already exists")
                             : "the archive cannot be given its name: " + systemError(errno);
    ::fsync(dir_);
    return {};
  }

 private:
  int dir_ = -1;
  int fd_ = -1;
  std::string tempName_;
};

// Streams the members to the host and finishes the archive. Throws
// HostStopped when the conversation breaks; `doing` says what was under way.
class Conversation {
 public:
  Conversation(HostConnection& host, milliseconds wait, const MemberOpener& open)
      : host_(host), wait_(wait), open_(open) {}

  std::string write(int file, const std::vector<Planned>& planned, bool largeFormat, std::string& doing) {
    doing = "creating the archive";
    if (auto refused = host_.createArchive(file, static_cast<std::uint32_t>(planned.size()), largeFormat, soon()))
      return *refused;
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[mpqhost::kBlock]);
    // The host's answers are taken a few members behind, so that no member
    // waits for the one before it to cross back; they come in order.
    std::size_t answered = 0;
    for (std::size_t i = 0; i < planned.size(); ++i) {
      doing = "writing the member " + described(*planned[i].source);
      std::string problem = addMember(static_cast<std::uint32_t>(i), planned[i], block.get());
      while (problem.empty() && answered + kUnanswered <= i) problem = takeAnswer(planned, answered++, doing);
      if (!problem.empty()) return problem;
    }
    while (answered < planned.size())
      if (std::string problem = takeAnswer(planned, answered++, doing); !problem.empty()) return problem;
    doing = "writing the archive's tables";
    // The listfile and the tables grow with the members.
    const auto finishing = mpqhost::Clock::now() + wait_ + milliseconds(planned.size());
    if (auto refused = host_.finishArchive(static_cast<std::uint32_t>(planned.size()), finishing))
      return "the archive cannot be finished: " + *refused;
    return {};
  }

 private:
  mpqhost::Deadline soon() const { return mpqhost::Clock::now() + wait_; }

  // Sends the member's bytes: exactly the size it had when it was planned.
  std::string addMember(std::uint32_t index, const Planned& planned, std::uint8_t* block) {
    const PackSource& member = *planned.source;
    struct stat st {};
    std::string why;
    const FdCloser file{open_(member, st, why)};
    if (file.fd < 0) return described(member) + ": " + why;
    if (static_cast<std::uint64_t>(st.st_size) != planned.size)
      return described(member) + ": the file changed while it was being written (" + std::to_string(planned.size) +
             " bytes, now " + std::to_string(st.st_size) + ")";
    const auto size = static_cast<std::uint32_t>(planned.size);
    host_.beginMember(index, size, member.name, soon());
    for (std::uint32_t left = size; left > 0;) {
      const std::uint32_t want = std::min(left, mpqhost::kBlock);
      const ssize_t got = ::read(file.fd, block, want);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return described(member) + ": the file cannot be read: " + systemError(errno);
      if (got == 0) return described(member) + ": the file became shorter while it was being written";
      host_.sendMemberData(block, static_cast<std::uint32_t>(got), soon());
      left -= static_cast<std::uint32_t>(got);
    }
    char more = 0;
    if (::pread(file.fd, &more, 1, static_cast<off_t>(size)) > 0 || ::fstat(file.fd, &st) != 0 ||
        static_cast<std::uint64_t>(st.st_size) != planned.size)
      return described(member) + ": the file changed while it was being written";
    return {};
  }

  std::string takeAnswer(const std::vector<Planned>& planned, std::size_t index, std::string& doing) {
    const PackSource& member = *planned[index].source;
    doing = "writing the member " + described(member);
    if (auto refused = host_.memberAdded(static_cast<std::uint32_t>(index), soon()))
      return described(member) + ": " + *refused;
    return {};
  }

  HostConnection& host_;
  milliseconds wait_;
  const MemberOpener& open_;
};

// True when the file begins as an MPQ archive does.
bool looksWritten(int fd) {
  char signature[4] = {};
  return ::pread(fd, signature, sizeof signature, 0) == 4 && std::memcmp(signature, "MPQ\x1A", 4) == 0;
}

// Writes the planned members into `fd` through a new host.
std::string writeInto(int fd, const std::vector<Planned>& planned, const MemberOpener& open) {
  const milliseconds wait = AnswerWait();
  HostProcess host;
  std::string why;
  if (!host.start(HostPath(), LibraryPath(), wait, why)) return "the MPQ host cannot be started: " + why;
  std::string doing;
  try {
    Conversation conversation(host.connection(), wait, open);
    if (std::string problem = conversation.write(fd, planned, needsLargeFormat(planned), doing); !problem.empty())
      return problem;
  } catch (const HostStopped& stopped) {
    return "the MPQ library stopped while " + doing + ": " + host.stopAfter(stopped);
  }
  host.stop();
  if (!looksWritten(fd)) return "the MPQ host said it wrote the archive, but the file holds no MPQ archive";
  return {};
}

}  // namespace

std::string WriteArchive(const fs::path& destination, const std::vector<PackSource>& members) {
  const fs::path name = destination.filename();
  if (name.empty() || name == "." || name == "..")
    return "the destination " + destination.string() + " is not a file name";
  std::error_code ec;
  const fs::file_type present = fs::symlink_status(destination, ec).type();
  if (present != fs::file_type::not_found)
    return ec ? "the destination " + destination.string() + " cannot be checked: " + ec.message()
              : "the destination " + destination.string() + " already exists";
  std::vector<Planned> planned;
  if (std::string problem = plan(members, planned, openByPath); !problem.empty()) return problem;

  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  PendingFile file;
  if (std::string problem = file.make(folder); !problem.empty()) return problem;
  if (std::string problem = writeInto(file.fd(), planned, openByPath); !problem.empty()) return problem;
  if (std::string problem = file.commit(name.string()); !problem.empty())
    return problem == "the destination already exists" ? "the destination " + destination.string() + " already exists"
                                                       : problem;
  return {};
}

std::string WriteArchiveInto(int fd, const std::vector<PackSource>& members, const MemberOpener& open) {
  std::vector<Planned> planned;
  if (std::string problem = plan(members, planned, open); !problem.empty()) return problem;
  return writeInto(fd, planned, open);
}

}  // namespace vx::plugins::MPQ
