#include "packer/writers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "packer/template.hpp"

namespace vx::packer {
namespace {

std::string systemError() { return std::strerror(errno); }

}  // namespace

std::string writeAll(int out, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(out, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return "cannot write the archive: " + systemError();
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
  const int fd = openBeneath(folder->fd(), name.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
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
    fail("its file changed while it was packed: it had " + std::to_string(size_) + " bytes, now " +
         std::to_string(st.st_size));
  }
}

MemberInput::~MemberInput() {
  if (fd_ >= 0) ::close(fd_);
}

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
  do got = ::pread(fd_, &more, 1, static_cast<off_t>(size_));
  while (got < 0 && errno == EINTR);
  if (got > 0)
    return fail("its file grew while it was packed: it had " + std::to_string(size_) + " bytes, now more");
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

std::string MemberCopier::appendBytes(std::string_view bytes) {
  if (bytes.size() > kGathered - std::min(kGathered, buffer_.size()))
    if (std::string why = flush(); !why.empty()) return why;
  if (bytes.size() > kGathered) return writeAll(out_, bytes);
  buffer_.append(bytes);
  return {};
}

std::string MemberCopier::appendRange(int in, std::int64_t offset, std::int64_t size) {
  if (static_cast<std::uint64_t>(size) <= kGathered - std::min(kGathered, buffer_.size())) {
    const std::size_t at = buffer_.size();
    buffer_.resize(at + static_cast<std::size_t>(size));
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(size)) {
      const ssize_t n = ::pread(in, buffer_.data() + at + got, static_cast<std::size_t>(size) - got,
                                static_cast<off_t>(offset) + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        buffer_.resize(at);
        return n < 0 ? "cannot read the original archive: " + systemError() : "the original archive became shorter";
      }
      got += static_cast<std::size_t>(n);
    }
    return {};
  }
  if (std::string why = flush(); !why.empty()) return why;
  loff_t from = offset;
  std::int64_t left = size;
  std::unique_ptr<char[]> block;
  while (left > 0) {
    if (!block) {
      const ssize_t copied = ::copy_file_range(in, &from, out_, nullptr, static_cast<std::size_t>(left), 0);
      if (copied > 0) {
        left -= copied;
        continue;
      }
      if (copied < 0 && errno == EINTR) continue;
      if (copied == 0) return "the original archive became shorter";
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
        return "cannot copy from the original archive: " + systemError();
      block.reset(new char[1 << 16]);
    }
    const ssize_t n = ::pread(in, block.get(), static_cast<std::size_t>(std::min<std::int64_t>(left, 1 << 16)), from);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "cannot read the original archive: " + systemError();
    if (n == 0) return "the original archive became shorter";
    if (std::string why = writeAll(out_, std::string_view(block.get(), static_cast<std::size_t>(n))); !why.empty())
      return why;
    from += n;
    left -= n;
  }
  return {};
}

std::string MemberCopier::append(const PackMember& member) {
  MemberInput in(folder_, member, page_);
  if (!in.ok()) return in.error();
  if (buffer_.capacity() < kGathered) buffer_.reserve(kGathered);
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
      const ssize_t copied =
          ::copy_file_range(in.fd(), nullptr, out_, nullptr, static_cast<std::size_t>(in.left()), 0);
      if (copied > 0) {
        in.consumed(copied);
        continue;
      }
      if (copied < 0 && errno == EINTR) continue;
      if (copied == 0) return (in.checkEnd(), in.error());
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
        return "cannot copy " + folder_.shown(member.file) + " into the archive: " + systemError();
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
    if (out.progress && (done - shown >= kProgressStep || done == total)) {
      out.progress(done, total);
      shown = done;
    }
  }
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

std::string BackToBackWriter::writeLike(const PackOutput& out, std::span<const PackMember> members,
                                        const ArchiveTemplate& original) const {
  if (original.layout != layout()) return write(out, members);
  struct Placed {
    const TemplateMember* like = nullptr;
    bool raw = false;  // copied from the original as stored there
    std::int64_t offset = 0, stored = 0;
    std::string gap;
    std::string_view record;  // the original's record, kept
  };
  std::vector<Placed> placed(members.size());
  std::int64_t directorySize = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const PackMember& m = members[i];
    Placed& p = placed[i];
    if (m.like >= 0 && static_cast<std::size_t>(m.like) < original.members.size())
      p.like = &original.members[static_cast<std::size_t>(m.like)];
    p.raw = m.same && p.like;
    p.stored = p.raw ? p.like->stored : m.size;
    p.record = p.like && !m.renamed ? std::string_view(p.like->record) : std::string_view();
    directorySize += static_cast<std::int64_t>(record(m, 0, p.stored, p.record, !p.raw, out.page).size());
  }
  const bool directoryFirst = directoryInHead() || original.directoryFirst;
  const std::int64_t headEnd = static_cast<std::int64_t>(headerSize()) + (directoryFirst ? directorySize : 0);
  // Zeros that only align the first member are written for the new head.
  const std::int64_t a = original.alignment;
  const bool leadAligns = a > 1 && static_cast<std::int64_t>(original.lead.size()) < a &&
                          original.lead.find_first_not_of('\0') == std::string::npos;
  const std::string lead = leadAligns ? std::string(static_cast<std::size_t>((a - headEnd % a) % a), '\0') : original.lead;
  const std::int64_t first = headEnd + static_cast<std::int64_t>(lead.size());
  std::int64_t at = first, total = 0;
  for (Placed& p : placed) {
    // An empty member (a marker) keeps the offset the original gave it.
    p.offset = p.stored == 0 && p.like && p.like->stored == 0 ? p.like->offset : at;
    at += p.stored;
    total += p.stored;
    if (p.stored == 0) continue;
    if (p.raw && original.regular)
      p.gap = p.like->gap;
    else if (a > 1)
      p.gap.assign(static_cast<std::size_t>((a - at % a) % a), '\0');
    at += static_cast<std::int64_t>(p.gap.size());
  }
  const std::int64_t directoryOffset = directoryFirst ? static_cast<std::int64_t>(headerSize()) : at;
  const std::int64_t end = at + (directoryFirst ? 0 : directorySize) + static_cast<std::int64_t>(original.trail.size());
  if (end > largestArchive())
    return "the archive would take " + std::to_string(end) + " bytes; a " + std::string(layout()) +
           " archive holds at most " + std::to_string(largestArchive());
  std::string directory;
  directory.reserve(static_cast<std::size_t>(directorySize));
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Placed& p = placed[i];
    directory += record(members[i], p.offset, p.stored, p.record, !p.raw, out.page);
  }

  const int in = ::open(original.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return "cannot open the original " + original.path.string() + ": " + systemError();
  const std::unique_ptr<int, void (*)(int*)> closeIn(new int(in), [](int* fd) {
    ::close(*fd);
    delete fd;
  });
  MemberCopier copier(out.fd, out.folder, out.page);
  if (std::string why = copier.appendBytes(header(members.size(), directoryOffset, directorySize, first, end)); !why.empty())
    return why;
  if (directoryFirst)
    if (std::string why = copier.appendBytes(directory); !why.empty()) return why;
  if (std::string why = copier.appendBytes(lead); !why.empty()) return why;
  std::int64_t done = 0, shown = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (isCancelled(out.cancel)) return std::string(kCancelled);
    const Placed& p = placed[i];
    std::string why = p.raw ? copier.appendRange(in, p.like->offset, p.stored) : copier.append(members[i]);
    if (why.empty()) why = copier.appendBytes(p.gap);
    if (!why.empty()) return why;
    done += p.stored;
    if (out.progress && (done - shown >= kProgressStep || done == total)) {
      out.progress(done, total);
      shown = done;
    }
  }
  if (!directoryFirst)
    if (std::string why = copier.appendBytes(directory); !why.empty()) return why;
  if (std::string why = copier.appendBytes(original.trail); !why.empty()) return why;
  if (std::string why = copier.flush(); !why.empty()) return why;
  // What was written is what the layout promised.
  struct stat st {};
  if (::fstat(out.fd, &st) != 0 || st.st_size != end)
    return "the archive came out at " + std::to_string(st.st_size) + " bytes instead of " + std::to_string(end);
  return {};
}

std::string unsafeNameProblem(std::string_view name) {
  if (!name.empty() && (name.front() == '\\' || name.front() == '/'))
    return "its name begins with a folder separator: an absolute path, which an archive must not hold";
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return "its name begins with a drive (" + std::string(name.substr(0, 2)) + "), which an archive must not hold";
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
  const std::size_t longest = terminated ? width - 1 : width;
  if (flat && name.find('\\') != std::string_view::npos) return "its name has folders, which the layout cannot hold";
  if (name.find('\0') != std::string_view::npos) return "its name holds a zero byte";
  if (name.size() > longest)
    return "its name is " + std::to_string(name.size()) + " bytes long; the layout holds " + std::to_string(longest);
  return {};
}

void putLe32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void setLe32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void setBe32(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

std::string ArchiveWriter::matchKey(std::string_view name, const CodePage&) const {
  std::string key(name);
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

void putBe32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void putPadded(std::string& out, std::string_view text, std::size_t width) {
  out.append(text.substr(0, width));
  out.append(width - std::min(width, text.size()), '\0');
}

std::span<const ArchiveWriter* const> allWriters() {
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
  const std::string_view magic = signature.substr(0, 4);
  switch (code) {
    case TypeCode::Grp: return &grpWriter();
    case TypeCode::Pack: return &packWriter();
    case TypeCode::Wad: return magic == "WAD3" ? &wad3Writer() : &wad2Writer();
    case TypeCode::DoomWad: return magic == "IWAD" ? &iwadWriter() : &pwadWriter();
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
