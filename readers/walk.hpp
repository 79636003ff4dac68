#pragma once
// Helpers of the readers whose directories are walked rather than counted:
// records read one after another up to an end position, names that end at a
// zero byte, and the bound on how deep a folder path may grow.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/binary_reader.hpp"
#include "catalogue/tups.hpp"

namespace vx::walk {

// A folder path longer than this ends a folder walk: no game nests that
// deep, and a damaged archive that nests folder records into each other
// would otherwise give every member a name as long as the file.
inline constexpr std::size_t kLongestFolderPath = 1024;

// Bytes up to and including a zero byte, or up to the end of the file; the
// zero byte is not part of the text. Reading it never passes the end of the
// file, so it does not count as a read past the end.
inline std::string zeroTerminated(BinaryReader& r) {
  std::string text;
  while (!r.atEnd()) {
    char c = static_cast<char>(r.u8());
    if (c == '\0') break;
    text += c;
  }
  return text;
}

// A stored name field of `length` bytes, read through the name buffer (a
// longer field keeps its first kNameBufferSize bytes), up to its first zero
// byte. False when the length is negative or the field runs past the end of
// the file.
inline bool lengthName(BinaryReader& r, std::int64_t length, std::string& name) {
  if (length < 0 || length > r.remaining()) return false;
  name = r.storedName(static_cast<std::size_t>(length));
  return true;
}

// Reads records until the position equals `end`, one entry per record.
// `readOne(entry)` reads one record and answers whether it is whole; a record
// that is not (it runs past the end of the file, or holds a length that
// cannot be) gives no entry and ends the walk. Every record moves the
// position forward, so the walk also ends at the end of the file when the
// records never meet `end` exactly.
template <class ReadOne>
void readUntil(BinaryReader& r, std::int64_t end, EntryTable& entries, ReadOne readOne) {
  do {
    TUps entry;
    const std::int64_t start = r.pos();
    if (!readOne(entry) || r.pos() <= start) break;
    entries.push_back(std::move(entry));
  } while (r.pos() != end && !r.atEnd());
}

// A signed 32-bit field plus a displacement, wrapped to 32 bits as the
// layouts' own 32-bit arithmetic does.
inline std::int32_t wrapped(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

}  // namespace vx::walk
