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

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes it; false when the kernel reports that written data was lost.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Copies `size` bytes with plain reads and writes.
std::string copyByReading(int in, int out, std::int64_t size) {
  std::unique_ptr<char[]> buffer(new char[1 << 16]);
  while (size > 0) {
    const ssize_t got = ::read(in, buffer.get(), static_cast<std::size_t>(std::min<std::int64_t>(size, 1 << 16)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return "cannot read it: " + systemError();
    if (got == 0) return "it became shorter while it was packed";
    if (std::string why = writeAll(out, std::string_view(buffer.get(), static_cast<std::size_t>(got))); !why.empty())
      return why;
    size -= got;
  }
  return {};
}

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

MemberFileOpener::~MemberFileOpener() {
  if (folderFd_ >= 0) ::close(folderFd_);
}

int MemberFileOpener::open(const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return ::open(path.c_str(), kFlags);
  if (folderFd_ < 0 || path.compare(0, slash, folder_) != 0 || folder_.size() != slash) {
    if (folderFd_ >= 0) ::close(folderFd_);
    folder_.assign(path, 0, slash);
    folderFd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ < 0) {
      folder_.clear();
      return ::open(path.c_str(), kFlags);  // the reason the folder cannot be opened, for the file
    }
  }
  return ::openat(folderFd_, path.c_str() + slash + 1, kFlags);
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
  if (static_cast<std::uint64_t>(size) <= kGathered - buffer_.size()) {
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
  while (left > 0) {
    const ssize_t copied = ::copy_file_range(in, &from, out_, nullptr, static_cast<std::size_t>(left), 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
      if (::lseek(in, from, SEEK_SET) < 0) return "cannot read the original archive: " + systemError();
      return copyByReading(in, out_, left);
    }
    if (copied < 0) return "cannot copy from the original archive: " + systemError();
    if (copied == 0) return "the original archive became shorter";
    left -= copied;
  }
  return {};
}

std::string MemberCopier::append(const std::string& file, std::int64_t size) {
  Descriptor in(opener_.open(file));
  if (in.get() < 0) return "cannot open " + file + ": " + systemError();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return file + " is no longer a regular file";
  if (st.st_size != size)
    return file + " changed size while it was packed (" + std::to_string(size) + " bytes, now " +
           std::to_string(st.st_size) + ")";
  if (buffer_.capacity() < kGathered) buffer_.reserve(kGathered);
  if (static_cast<std::uint64_t>(size) <= kGathered - buffer_.size()) {
    const std::size_t at = buffer_.size();
    buffer_.resize(at + static_cast<std::size_t>(size));
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(size)) {
      const ssize_t n = ::read(in.get(), buffer_.data() + at + got, static_cast<std::size_t>(size) - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return "cannot read " + file + ": " + systemError();
      if (n == 0) return file + " became shorter while it was packed";
      got += static_cast<std::size_t>(n);
    }
    return {};
  }
  if (std::string why = flush(); !why.empty()) return why;
  std::int64_t left = size;
  while (left > 0) {
    const ssize_t copied = ::copy_file_range(in.get(), nullptr, out_, nullptr, static_cast<std::size_t>(left), 0);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
      std::string why = copyByReading(in.get(), out_, left);
      return why.empty() ? why : file + ": " + why;
    }
    if (copied < 0) return "cannot copy " + file + " into the archive: " + systemError();
    if (copied == 0) return file + " became shorter while it was packed";
    left -= copied;
  }
  return {};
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

std::string BackToBackWriter::write(const std::filesystem::path& destination, std::span<const PackMember> members,
                                    const CodePage& page, const PackProgress& progress,
                                    const std::atomic<bool>* cancel) const {
  Descriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) return "cannot create " + destination.string() + ": " + systemError();
  const Frame f = frame(members, page);
  std::int64_t total = 0;
  for (const PackMember& m : members) total += m.size;
  if (std::string why = writeAll(out.get(), f.head); !why.empty()) return why;
  MemberCopier copier(out.get());
  std::int64_t done = 0, shown = 0;
  for (const PackMember& m : members) {
    if (isCancelled(cancel)) return std::string(kCancelled);
    if (std::string why = copier.append(m.file, m.size); !why.empty()) return why;
    done += m.size;
    if (progress && (done - shown >= kProgressStep || done == total)) {
      progress(done, total);
      shown = done;
    }
  }
  if (std::string why = copier.flush(); !why.empty()) return why;
  if (std::string why = writeAll(out.get(), f.tail); !why.empty()) return why;
  if (!out.close()) return "cannot write the archive: " + systemError();
  return {};
}

std::string BackToBackWriter::writeLike(const std::filesystem::path& destination, std::span<const PackMember> members,
                                        const ArchiveTemplate& original, const CodePage& page,
                                        const PackProgress& progress, const std::atomic<bool>* cancel) const {
  if (original.layout != layout()) return write(destination, members, page, progress, cancel);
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
    directorySize += static_cast<std::int64_t>(record(m, 0, p.stored, p.record, !p.raw, page).size());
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
    else if (original.alignment > 1)
      p.gap.assign(static_cast<std::size_t>((original.alignment - at % original.alignment) % original.alignment), '\0');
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
    directory += record(members[i], p.offset, p.stored, p.record, !p.raw, page);
  }

  Descriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) return "cannot create " + destination.string() + ": " + systemError();
  Descriptor in(::open(original.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return "cannot open the original " + original.path.string() + ": " + systemError();
  MemberCopier copier(out.get());
  if (std::string why = copier.appendBytes(header(members.size(), directoryOffset, directorySize, first, end)); !why.empty())
    return why;
  if (directoryFirst)
    if (std::string why = copier.appendBytes(directory); !why.empty()) return why;
  if (std::string why = copier.appendBytes(lead); !why.empty()) return why;
  std::int64_t done = 0, shown = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (isCancelled(cancel)) return std::string(kCancelled);
    const Placed& p = placed[i];
    std::string why = p.raw ? copier.appendRange(in.get(), p.like->offset, p.stored) : copier.append(members[i].file, p.stored);
    if (why.empty()) why = copier.appendBytes(p.gap);
    if (!why.empty()) return why;
    done += p.stored;
    if (progress && (done - shown >= kProgressStep || done == total)) {
      progress(done, total);
      shown = done;
    }
  }
  if (!directoryFirst)
    if (std::string why = copier.appendBytes(directory); !why.empty()) return why;
  if (std::string why = copier.appendBytes(original.trail); !why.empty()) return why;
  if (std::string why = copier.flush(); !why.empty()) return why;
  if (!out.close()) return "cannot write the archive: " + systemError();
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
