#pragma once
// Small pieces shared by the readers whose directories keep names apart from
// their records, derive offsets, or store names of varying length.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "catalogue/binary_reader.hpp"

namespace vx::names {

// Offsets and sizes in these layouts are 32-bit values that the archive's own
// tools add up in 32 bits; sums are formed in 64 bits and wrapped back, so a
// damaged directory gives a (useless) number instead of undefined behaviour.
constexpr std::int32_t wrap32(std::int64_t value) { return static_cast<std::int32_t>(value); }

// A count stored as a signed value where zero or less means no members.
constexpr std::int32_t countOrNone(std::int32_t count) { return count > 0 ? count : 0; }

// A zero-terminated name read to its zero byte (or the end of the file) so
// that the next record follows; of a longer name only the first
// kNameBufferSize bytes are kept.
inline std::string zeroTerminatedName(BinaryReader& r) {
  std::string name;
  while (!r.atEnd()) {
    char c = static_cast<char>(r.u8());
    if (c == '\0') return name;
    if (name.size() < kNameBufferSize) name += c;
  }
  return name;
}

// A length-prefixed name: a signed 32-bit byte count L, then L bytes (none
// when L is zero or less), kept as a stored name.
inline std::string lengthPrefixedName(BinaryReader& r) {
  std::int32_t length = r.i32();
  return length > 0 ? r.storedName(static_cast<std::size_t>(length)) : std::string();
}

// The raw bytes of a name field of `length` bytes (none when it is zero or
// less): the first kNameBufferSize bytes are kept, zero bytes included, the
// rest is skipped.
inline std::string rawField(BinaryReader& r, std::int32_t length) {
  if (length <= 0) return {};
  std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(length), kNameBufferSize);
  std::string field = r.bytes(kept);
  r.skip(static_cast<std::int64_t>(length) - static_cast<std::int64_t>(kept));
  return field;
}

// The text of a field up to its first zero byte.
inline std::string upToZero(std::string text) {
  auto zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

inline std::string slashesToBackslashes(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// Member indices in the order of the given file positions. Names and member
// heads that lie scattered over the file are visited in this order, so that
// the buffered reader moves forward through the file instead of refilling
// its buffer for every jump back and forth.
inline std::vector<std::size_t> byPosition(const std::vector<std::int64_t>& positions) {
  std::vector<std::size_t> order(positions.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return positions[a] < positions[b]; });
  return order;
}

}  // namespace vx::names
