#pragma once
// Pieces the extraction benchmarks share: member content that packs like
// game data, and the plainest copy of a byte range into a new file.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>

namespace vx::bench {

// Text-like content that deflates to roughly a third.
inline std::string content(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {"texture", "shader", "map", "sound", "model", "weapon", "level",
                                       "player",  "light",  "{",   "}",     "=",     "origin", "angle"};
  std::string s;
  s.reserve(size + 32);
  std::uint32_t x = seed * 2654435761u + 1;
  while (s.size() < size) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    s += kWords[x % std::size(kWords)];
    s += ' ';
    s += std::to_string(x % 100000);
    s += (x & 7) ? ' ' : '\n';
  }
  s.resize(size);
  return s;
}

// Copies `size` bytes from `offset` of the open file `in` into a new file at
// `to`, inside the kernel, with no checks: the floor a program writing one
// member after another cannot go below.
inline void copyRangeToNewFile(int in, off_t offset, std::size_t size, const std::filesystem::path& to) {
  int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  while (size > 0) {
    ssize_t n = ::copy_file_range(in, &offset, fd, nullptr, size, 0);
    if (n <= 0) break;
    size -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace vx::bench
