#pragma once
// Plain file access for extraction: a byte range of the archive read in large
// blocks, and an output file that reports every failure.

#include <cstdint>
#include <filesystem>
#include <string>

namespace vx {

// Reads the bytes [offset, offset + length) of a file, in order.
class InputRange {
 public:
  InputRange(const std::string& path, std::int64_t offset, std::int64_t length);
  ~InputRange();
  InputRange(const InputRange&) = delete;
  InputRange& operator=(const InputRange&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  // Up to `capacity` next bytes of the range; 0 at its end, or when the file
  // ends early or cannot be read (then `error()` says why).
  std::size_t read(void* buffer, std::size_t capacity);
  std::int64_t left() const { return left_; }
  // Copies the rest of the range to `out` inside the kernel where the file
  // systems allow it; false on a read or write failure (see both errors).
  bool copyAllTo(class OutputFile& out);

 private:
  int fd_ = -1;
  std::int64_t position_;
  std::int64_t left_;
  std::string error_;
};

// A file created (or replaced) for writing. Never follows a symbolic link in
// the last component of its path.
class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  bool write(const void* data, std::size_t size);
  // Bytes written so far.
  std::int64_t written() const { return written_; }
  // Reserves room for `size` bytes without changing the file's length, so
  // the file system can lay the file out in one piece. Only a hint.
  void reserve(std::int64_t size);
  // Closes the file; false when anything written could not be stored.
  bool close();

 private:
  friend class InputRange;
  int fd_ = -1;
  std::int64_t written_ = 0;
  std::string error_;
};

}  // namespace vx
