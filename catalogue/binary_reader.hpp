#pragma once
// The one way readers look at an archive: a buffered, bounded reader over a
// file. Reads past the end deliver zero bytes and set a sticky end flag
// (`ok()` turns false), so a damaged directory reads short instead of reading
// garbage from outside the file. Counts are checked against what the file can
// hold before a table is sized (`requireCount`).

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

// Names stored in archives are read into a buffer of this size; of a longer
// stored name only the first kNameBufferSize bytes are kept.
inline constexpr std::size_t kNameBufferSize = 260;

// True when [offset, offset + length) lies inside a file of `total` bytes,
// checked by subtraction so that no sum can overflow.
constexpr bool fits(std::int64_t offset, std::int64_t length, std::int64_t total) {
  return offset >= 0 && length >= 0 && offset <= total && length <= total - offset;
}

class BinaryReader {
 public:
  // Throws OpenError when the file cannot be opened for reading.
  explicit BinaryReader(const std::string& path);
  ~BinaryReader();
  BinaryReader(const BinaryReader&) = delete;
  BinaryReader& operator=(const BinaryReader&) = delete;

  std::int64_t size() const { return size_; }
  std::int64_t pos() const { return pos_; }
  std::int64_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }
  bool ok() const { return ok_; }
  bool atEnd() const { return pos_ >= size_; }
  const std::string& path() const { return path_; }

  // Any position is accepted; reading from beyond the end delivers zeros.
  void seek(std::int64_t position) { pos_ = position < 0 ? size_ : position; }
  void skip(std::int64_t count) { seek(pos_ + count); }

  // Copies n bytes; the part past the end of the file is zero-filled.
  void read(void* destination, std::size_t n) {
    if (pos_ >= bufferStart_ && pos_ + static_cast<std::int64_t>(n) <= bufferEnd_) {
      std::memcpy(destination, buffer_.data() + (pos_ - bufferStart_), n);
      pos_ += static_cast<std::int64_t>(n);
      return;
    }
    readSlow(static_cast<std::uint8_t*>(destination), n);
  }

  std::uint8_t u8() { return fixed<1>()[0]; }
  std::uint16_t le16() {
    auto b = fixed<2>();
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
  }
  std::uint32_t le32() {
    auto b = fixed<4>();
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }
  std::int32_t i32() { return static_cast<std::int32_t>(le32()); }
  std::int16_t i16() { return static_cast<std::int16_t>(le16()); }
  std::uint16_t be16() {
    auto b = fixed<2>();
    return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
  }
  std::uint32_t be32() {
    auto b = fixed<4>();
    return static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | static_cast<std::uint32_t>(b[3]);
  }

  std::string bytes(std::size_t n);
  // A padded name field of `width` bytes: the bytes before its first zero
  // byte, or all of them when it has none.
  std::string paddedName(std::size_t width);
  // A stored name of `length` bytes read into the name buffer: the first
  // kNameBufferSize bytes are kept (up to a zero byte), the rest is skipped.
  std::string storedName(std::size_t length);
  // Bytes up to a zero byte (consumed, not returned), at most `limit` bytes;
  // stops at the end of the file.
  std::string zeroTerminated(std::size_t limit = kNameBufferSize);

  // Throws ArchiveError unless `count` records of `recordSize` bytes can fit
  // in what is left of the file from the current position.
  void requireCount(std::int64_t count, std::int64_t recordSize, std::string_view what = "member") const;
  // The same check from an explicit position (tables that lie elsewhere).
  void requireCountAt(std::int64_t position, std::int64_t count, std::int64_t recordSize,
                      std::string_view what = "member") const;

 private:
  template <std::size_t N>
  std::array<std::uint8_t, N> fixed() {
    std::array<std::uint8_t, N> b;
    read(b.data(), N);
    return b;
  }
  void readSlow(std::uint8_t* destination, std::size_t n);
  void fill(std::int64_t position);

  std::string path_;
  int fd_ = -1;
  std::int64_t size_ = 0;
  std::int64_t pos_ = 0;
  bool ok_ = true;
  std::vector<std::uint8_t> buffer_;
  std::int64_t bufferStart_ = 0;
  std::int64_t bufferEnd_ = 0;
};

}  // namespace vx
