/*
 * Serves an archive's bytes through one 256 KiB window over the file, so that the many small reads
 * of a directory cost few system calls. A read inside the window is a plain copy; any other goes
 * to readSlow, which has fill load a window starting at the read position. The position may lie
 * beyond the end, where zeros are delivered and ok_ drops for good. The string readers build on
 * these reads, and the count checks only compare numbers with size_.
 */
#include "catalogue/binary_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "catalogue/error.hpp"

namespace vx {
namespace {
constexpr std::size_t kBufferSize = 256 * 1024;
}

BinaryReader::BinaryReader(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    // errno is saved before close can change it. The descriptor must be closed here because the
    // destructor does not run when a constructor throws.
    int err = errno;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    throw OpenError("cannot open " + path + ": " + (S_ISDIR(st.st_mode) ? "is a folder" : std::strerror(err)));
  }
  size_ = st.st_size;
  buffer_.resize(kBufferSize);
}

BinaryReader::~BinaryReader() {
  if (fd_ >= 0) ::close(fd_);
}

// pread takes an explicit offset, so the descriptor has no file position to keep in step with
// pos_. The loop goes on after short reads; an empty window (bufferEnd_ equal to position) tells
// the caller that nothing could be read.
void BinaryReader::fill(std::int64_t position) {
  bufferStart_ = position;
  bufferEnd_ = position;
  std::size_t got = 0;
  while (got < buffer_.size() && position + static_cast<std::int64_t>(got) < size_) {
    ssize_t n = ::pread(fd_, buffer_.data() + got, buffer_.size() - got, position + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the file shrank or cannot be read: treated as its end
    got += static_cast<std::size_t>(n);
  }
  bufferEnd_ = position + static_cast<std::int64_t>(got);
}

// With a 300-byte file, pos_ 296 and n 8, the first pass copies 4 bytes and the second writes 4
// zeros, clears ok_ and leaves pos_ at 304.
void BinaryReader::readSlow(std::uint8_t* destination, std::size_t n) {
  while (n > 0) {
    if (pos_ >= size_) {
      std::memset(destination, 0, n);
      ok_ = false;
      pos_ += static_cast<std::int64_t>(n);
      return;
    }
    if (pos_ < bufferStart_ || pos_ >= bufferEnd_) {
      fill(pos_);
      if (bufferEnd_ <= pos_) {  // nothing more could be read
        // Pulling the size back to pos_ sends the next pass into the zero-fill branch; without it
        // the loop would call fill forever.
        size_ = pos_;
        continue;
      }
    }
    std::size_t take = std::min<std::size_t>(n, static_cast<std::size_t>(bufferEnd_ - pos_));
    std::memcpy(destination, buffer_.data() + (pos_ - bufferStart_), take);
    destination += take;
    n -= take;
    pos_ += static_cast<std::int64_t>(take);
  }
}

std::string BinaryReader::bytes(std::size_t n) {
  // Never allocate more than the file can deliver; the rest reads as zeros.
  std::string out;
  std::size_t available = static_cast<std::size_t>(std::min<std::int64_t>(remaining(), static_cast<std::int64_t>(n)));
  out.resize(available);
  read(out.data(), available);
  if (available < n) {
    out.resize(n, '\0');
    ok_ = false;
    // The position moves as if the whole field were there, so the fields after it read as zeros
    // too.
    pos_ += static_cast<std::int64_t>(n - available);
  }
  return out;
}

// The full width is consumed wherever the zero byte stands, so the next field starts at the right
// place.
std::string BinaryReader::paddedName(std::size_t width) {
  std::string field = width <= kNameBufferSize ? bytes(width) : storedName(width);
  auto zero = field.find('\0');
  if (zero != std::string::npos) field.resize(zero);
  return field;
}

std::string BinaryReader::storedName(std::size_t length) {
  std::size_t kept = std::min(length, kNameBufferSize);
  std::string name = bytes(kept);
  skip(static_cast<std::int64_t>(length - kept));
  auto zero = name.find('\0');
  if (zero != std::string::npos) name.resize(zero);
  return name;
}

std::string BinaryReader::zeroTerminated(std::size_t limit) {
  std::string out;
  while (out.size() < limit) {
    // Testing for the end first keeps a zero delivered past the end from passing for a real
    // terminator.
    if (atEnd()) {
      ok_ = false;
      break;
    }
    char c = static_cast<char>(u8());
    if (c == '\0') break;
    out += c;
  }
  return out;
}

void BinaryReader::requireCount(std::int64_t count, std::int64_t recordSize, std::string_view what) const {
  requireCountAt(pos_, count, recordSize, what);
}

void BinaryReader::requireCountAt(std::int64_t position, std::int64_t count, std::int64_t recordSize,
                                  std::string_view what) const {
  std::int64_t room = (position >= 0 && position < size_) ? size_ - position : 0;
  // Dividing the room avoids a product that could overflow: 100 bytes left and 24-byte records
  // allow 4, so a count of 5 throws. With a record size of 0 only a negative count is refused.
  if (count < 0 || (recordSize > 0 && count > room / recordSize)) {
    throw ArchiveError("The archive is damaged: it claims " + std::to_string(count) + " " + std::string(what) +
                       " records, but the file can hold at most " +
                       std::to_string(recordSize > 0 ? room / recordSize : 0) + ".");
  }
}

}  // namespace vx
