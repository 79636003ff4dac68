#pragma once
// One archive member as a reader found it in the archive's directory.

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/large_table.hpp"

namespace vx {

// How extraction turns a member's stored bytes into its content.
namespace method {
inline constexpr std::uint8_t kPlain = 0;  // Size bytes copied from Offset
inline constexpr std::uint8_t kXor78 = 1;  // every byte XORed with 0x78
inline constexpr std::uint8_t kZip = 2;    // member of a ZIP archive (libzip)
inline constexpr std::uint8_t kGzip = 3;   // gzip member of PackedSize bytes
inline constexpr std::uint8_t kZlib = 4;   // zlib stream of PackedSize bytes
inline constexpr std::uint8_t kMpq = 5;    // member of an MPQ archive (plug-in)
inline constexpr std::uint8_t kRfa = 6;    // sequence of LZO1X blocks (RFA decoder)
inline constexpr std::uint8_t kForeign = 7;  // packed in a way the program does not unpack (H2O)
}  // namespace method

struct TUps {
  std::string Name;         // path inside the archive, "\" between folders, archive code page
  std::string WrittenPath;  // set by extract-all when the member went to a "_vx" name
  std::int64_t Offset = 0;  // -1: the archive gives no position (ZIP, MPQ)
  std::int64_t Size = 0;
  std::int64_t PackedSize = 0;
  std::uint8_t Method = method::kPlain;
  std::uint16_t Locale = 0;  // MPQ: the member's language code (16 bits in the hash table)
  std::int32_t Scratch = 0;
};

// The entry table of one archive, in directory order.
using EntryTable = std::vector<TUps, LargeTableAllocator<TUps>>;

}  // namespace vx
