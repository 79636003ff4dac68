/*
 * Streams member files into a new archive and finds the writer for a given layout. For layouts
 * with members back to back, a frame built from names and sizes gives the head and tail, and the
 * members are copied between them through one shared buffer. Each member file is opened below the
 * member folder and held to the size recorded earlier, since the frame was built from that size.
 * Failures travel as text: an empty string means success, and the first non-empty one ends the
 * write. Bytes go out at the descriptor's current offset, so the order of writes is the order in
 * the archive.
 */
#include "packer/writers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace vx::packer {
namespace {

std::string systemError() { return std::strerror(errno); }

}  // namespace

std::string writeAll(int out, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(out, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    // A result of 0 counts as a failure too, because retrying without progress could loop forever.
    if (put <= 0) return "cannot write the archive: " + systemError();
    // A write may take fewer bytes than asked: if 4 of 10 go out, the loop goes on with the other
    // 6.
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

// ---- member files -------------------------------------------------------------

MemberFolder::MemberFolder(const std::filesystem::path& base) : base_(base.string()) {
  const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error_ = "cannot open the folder " + base_ + ": " + systemError();
    return;
  }
  // The walker exists only if the folder opened; while it is null, open() answers with the stored
  // error.
  walker_ = std::make_unique<FolderWalker>(std::make_shared<const FolderHandle>(fd, base_));
}

std::string MemberFolder::shown(std::string_view relative) const {
  if (base_.empty() || base_.back() == '/') return base_ + std::string(relative);
  return base_ + "/" + std::string(relative);
}

int MemberFolder::open(std::string_view relative, struct stat& st, std::string& why) {
  const std::string file = shown(relative);
  if (!walker_) {
    why = error_;
    return -1;
  }
  bool missing = false;
  std::string folderWhy;
  const auto folder = walker_->open(folderOfRelative(relative), false, folderWhy, &missing);
  if (!folder) {
    why = missing ? "its file " + file + " is missing" : "its file " + file + " cannot be reached: " + folderWhy;
    return -1;
  }
  const std::string name(fileOfRelative(relative));
  // Without O_NONBLOCK, opening a FIFO would wait for a writer; with it the open returns, and the
  // file type check below rejects the FIFO.
  const int fd = openBeneath(folder->fd(), name.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    // Saved at once, because the fstatat below can overwrite errno before the last message uses
    // it.
    const int err = errno;
    struct stat link {};
    if (err == ENOENT || err == ENOTDIR) {
      why = "its file " + file + " is missing";
    } else if (err == ELOOP || (::fstatat(folder->fd(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))) {
      why = "its file " + file + " is a symbolic link, which is not followed";
    } else {
      why = "its file " + file + " cannot be read: " + std::strerror(err);
    }
    return -1;
  }
  // The type is taken from the open descriptor rather than the path, so it describes the very file
  // that will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "its file " + file + " is " + kindOfFile(st.st_mode) + ", not a regular file";
    ::close(fd);
    return -1;
  }
  return fd;
}

MemberInput::MemberInput(MemberFolder& folder, const PackMember& member, const CodePage& page)
    : described_("\"" + page.toUtf8(member.name) + "\" (" + folder.shown(member.file) + ")"),
      size_(member.size),
      left_(member.size) {
  struct stat st {};
  std::string why;
  fd_ = folder.open(member.file, st, why);
  if (fd_ < 0) {
    fail(why);
  } else if (st.st_size != size_) {
    // The descriptor stays open after this failure; the destructor closes it.
    fail("its file changed while it was packed: it had " + std::to_string(size_) + " bytes, now " +
         std::to_string(st.st_size));
  }
}

MemberInput::~MemberInput() {
  if (fd_ >= 0) ::close(fd_);
}

// Keeps the first reason, so a later consequence cannot hide the cause. Setting left_ to 0 also
// ends the loops in MemberCopier::append, which run while left() is positive.
bool MemberInput::fail(const std::string& why) {
  if (error_.empty()) error_ = "the member " + described_ + " cannot be packed: " + why;
  left_ = 0;
  return false;
}

std::size_t MemberInput::read(void* buffer, std::size_t capacity) {
  if (!ok() || left_ <= 0) return 0;
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left_, static_cast<std::int64_t>(capacity)));
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      fail("its file cannot be read: " + systemError());
      return 0;
    }
    // End of file while bytes are still owed means the file was cut: with 100 bytes expected and
    // 40 left, the message says 60 of 100 were read.
    if (got == 0) {
      fail("its file became shorter while it was packed (" + std::to_string(size_ - left_) + " of " +
           std::to_string(size_) + " bytes read)");
      return 0;
    }
    left_ -= got;
    return static_cast<std::size_t>(got);
  }
}

bool MemberInput::checkEnd() {
  if (!ok()) return false;
  if (left_ != 0) return fail("its file became shorter while it was packed");
  char more = 0;
  ssize_t got = 0;
  // Probes for one byte just past the expected end; pread leaves the file offset alone. An empty
  // member is tested the same way, at offset 0.
  do got = ::pread(fd_, &more, 1, static_cast<off_t>(size_));
  while (got < 0 && errno == EINTR);
  if (got > 0)
    return fail("its file grew while it was packed: it had " + std::to_string(size_) + " bytes, now more");
  // The probe cannot notice a file cut after its bytes were read, so the size is compared once
  // more.
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || st.st_size != size_)
    return fail("its file changed while it was packed: it had " + std::to_string(size_) + " bytes, now " +
                std::to_string(st.st_size));
  return true;
}

namespace {
constexpr std::size_t kGathered = 1 << 20;
}

std::string MemberCopier::flush() {
  std::string why = writeAll(out_, buffer_);
  buffer_.clear();
  return why;
}

// Small members are read into the buffer. One that does not fit in the remaining room makes the
// buffer go out first and is then copied straight to the archive, which keeps the order. After a
// failure the buffer may hold a partly filled member, so the archive must be given up.
std::string MemberCopier::append(const PackMember& member) {
  MemberInput in(folder_, member, page_);
  if (!in.ok()) return in.error();
  if (buffer_.capacity() < kGathered) buffer_.reserve(kGathered);
  // The buffer never exceeds kGathered, so the subtraction cannot wrap. With 1,000,000 bytes
  // gathered, a member of 48,576 still fits and one of 48,577 does not.
  if (static_cast<std::uint64_t>(member.size) <= kGathered - buffer_.size()) {
    const std::size_t at = buffer_.size();
    buffer_.resize(at + static_cast<std::size_t>(member.size));
    std::size_t got = 0;
    while (in.left() > 0) {
      const std::size_t n = in.read(buffer_.data() + at + got, static_cast<std::size_t>(member.size) - got);
      if (n == 0) break;
      got += n;
    }
    return in.checkEnd() ? std::string() : in.error();
  }
  if (std::string why = flush(); !why.empty()) return why;
  std::unique_ptr<char[]> block;
  while (in.left() > 0) {
    if (!block) {
      // Null offsets make the kernel use and advance both descriptors' own offsets, so a later
      // switch to read and write resumes exactly where the copying stopped.
      const ssize_t copied =
          ::copy_file_range(in.fd(), nullptr, out_, nullptr, static_cast<std::size_t>(in.left()), 0);
      if (copied > 0) {
        in.consumed(copied);
        continue;
      }
      if (copied < 0 && errno == EINTR) continue;
      // Bytes are still owed here, so checkEnd() is bound to fail; it is called first so that
      // error() has its reason.
      if (copied == 0) return (in.checkEnd(), in.error());
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
        return "cannot copy " + folder_.shown(member.file) + " into the archive: " + systemError();
      // Once allocated, the block keeps the loop on this path, and copy_file_range is not tried
      // again for this member.
      block.reset(new char[1 << 16]);  // not between these files: through a buffer
    }
    const std::size_t n = in.read(block.get(), 1 << 16);
    if (n == 0) break;
    if (std::string why = writeAll(out_, std::string_view(block.get(), n)); !why.empty()) return why;
  }
  return in.checkEnd() ? std::string() : in.error();
}

std::string BackToBackWriter::wholeProblem(std::span<const PackMember> members, const CodePage& page) const {
  const Frame f = frame(members, page);
  std::int64_t total = static_cast<std::int64_t>(f.head.size() + f.tail.size());
  for (const PackMember& m : members) total += m.size;
  // An archive of exactly the largest size passes; one byte more is refused.
  if (total > largestArchive())
    return "the archive would take " + std::to_string(total) + " bytes; a " + std::string(layout()) +
           " archive holds at most " + std::to_string(largestArchive());
  return {};
}

namespace {
constexpr std::int64_t kProgressStep = 1 << 20;  // progress is told once per MiB of members
}

std::string BackToBackWriter::write(const PackOutput& out, std::span<const PackMember> members) const {
  const Frame f = frame(members, out.page);
  std::int64_t total = 0;
  for (const PackMember& m : members) total += m.size;
  if (std::string why = writeAll(out.fd, f.head); !why.empty()) return why;
  MemberCopier copier(out.fd, out.folder, out.page);
  std::int64_t done = 0, shown = 0;
  for (const PackMember& m : members) {
    if (isCancelled(out.cancel)) return std::string(kCancelled);
    if (std::string why = copier.append(m); !why.empty()) return why;
    done += m.size;
    // Three members of 600 KiB give two calls: none at 600, one at 1200, and one at 1800 because
    // that is the total. The count includes bytes still waiting in the copier's buffer.
    if (out.progress && (done - shown >= kProgressStep || done == total)) {
      out.progress(done, total);
      shown = done;
    }
  }
  // Must come before the tail, or the members still gathered would land after it.
  if (std::string why = copier.flush(); !why.empty()) return why;
  if (std::string why = writeAll(out.fd, f.tail); !why.empty()) return why;
  // What was written is what the frame promised: the head, every member
  // whole, the tail.
  const auto expected = static_cast<std::int64_t>(f.head.size() + f.tail.size()) + total;
  struct stat st {};
  if (::fstat(out.fd, &st) != 0 || st.st_size != expected)
    return "the archive came out at " + std::to_string(st.st_size) + " bytes instead of " + std::to_string(expected);
  return {};
}

std::string unsafeNameProblem(std::string_view name) {
  if (!name.empty() && (name.front() == '\\' || name.front() == '/'))
    return "its name begins with a folder separator: an absolute path, which an archive must not hold";
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return "its name begins with a drive (" + std::string(name.substr(0, 2)) + "), which an archive must not hold";
  // Splits at either separator and compares whole parts, so "a/../b" is refused while "a..b"
  // passes. Stepping past the end of the name ends the loop.
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..")
      return "its name has a \"..\" part, which leads out of the folder it is extracted into";
    start = end + 1;
  }
  return {};
}

std::string fieldProblem(std::string_view name, std::size_t width, bool terminated, bool flat) {
  // A 16-byte field holds 15 bytes of name when terminated, or 16 with no zero after them.
  const std::size_t longest = terminated ? width - 1 : width;
  if (flat && name.find('\\') != std::string_view::npos) return "its name has folders, which the layout cannot hold";
  if (name.find('\0') != std::string_view::npos) return "its name holds a zero byte";
  if (name.size() > longest)
    return "its name is " + std::to_string(name.size()) + " bytes long; the layout holds " + std::to_string(longest);
  return {};
}

// Lowest byte first: 0x01020304 is appended as 04 03 02 01.
void putLe32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void putBe32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// "abc" in a width of 8 gets five zeros. Longer text is cut to the width without notice, so
// callers check the length beforehand if that matters; the min keeps the padding count from
// wrapping.
void putPadded(std::string& out, std::string_view text, std::size_t width) {
  out.append(text.substr(0, width));
  out.append(width - std::min(width, text.size()), '\0');
}

std::span<const ArchiveWriter* const> allWriters() {
  // Filled on the first call through the accessor functions, so it does not depend on the order in
  // which other source files initialise their statics.
  static const ArchiveWriter* const kWriters[] = {&grpWriter(),  &packWriter(), &wad2Writer(), &wad3Writer(),
                                                  &iwadWriter(), &pwadWriter(), &bigfWriter(), &zipWriter(),
                                                  &mpqWriter()};
  return kWriters;
}

const ArchiveWriter* writerNamed(std::string_view layout) {
  for (const ArchiveWriter* w : allWriters())
    if (asciiUpper(layout) == w->layout()) return w;
  return nullptr;
}

const ArchiveWriter* writerForArchive(TypeCode code, std::string_view signature) {
  // A signature shorter than four bytes is taken as it is; it then matches no magic and gets the
  // fallback of its type.
  const std::string_view magic = signature.substr(0, 4);
  switch (code) {
    case TypeCode::Grp: return &grpWriter();
    case TypeCode::Pack: return &packWriter();
    case TypeCode::Wad: return magic == "WAD3" ? &wad3Writer() : &wad2Writer();
    case TypeCode::DoomWad: return magic == "IWAD" ? &iwadWriter() : &pwadWriter();
    // Unlike the WAD types, another signature here has no fallback writer and yields null.
    case TypeCode::Bigf: return magic == "BIGF" ? &bigfWriter() : nullptr;
    case TypeCode::Zip: return &zipWriter();
    case TypeCode::Mpq: return &mpqWriter();
    default: return nullptr;
  }
}

std::string writableLayouts(TypeCode code) {
  std::string names;
  for (const ArchiveWriter* w : allWriters()) {
    if (w->code() != code) continue;
    if (!names.empty()) names += ", ";
    names += w->layout();
  }
  return names;
}

}  // namespace vx::packer
