// Directories of records whose member name has a variable length: a length
// prefix, or a zero byte at its end. All integers are signed 32-bit
// little-endian; names are listed in ASCII upper case; no member is packed.
//
// Army Men RTS X / X-E
//   16  4  record count              20  4  directory offset
//   record: 4 skipped, name length (1 byte), name, offset, size
//
// Scrapland PACKED
//   0   4  "BFPK"                    8   4  record count
//   12     records: name length (4), name, size, offset; "/" -> "\"
//
// Kreed PAK
//   0   4  "PAK "                    8   4  record count
//   12     records: name length (4), name, size, stored offset;
//          the member starts 4 bytes after the stored offset
//
// PAK 53 72 1A 1B: exactly 321 records, no count
//   12  4  displacement D
//   17     records: name length (1 byte), name, stored offset, size,
//          6 skipped; member offset = stored offset + D + 16; "/" -> "\"
//
// Evil Genius ERB
//   0   4  "KCAP"                    8   4  directory offset
//   directory: record count (4), 2 skipped, then records:
//          zero-terminated name, size, offset, 14 skipped; "/" -> "\"
//
// Alien vs Predator FFL
//   0   4  "RFFL"                    8   4  record count
//   20     records: offset, size, zero-terminated name
//
// A length-prefixed name keeps its first 260 bytes; a zero-terminated one
// ends at its zero byte or at the end of the file and also keeps its first
// 260 bytes.

#include <array>
#include <cstdint>
#include <string>

#include "catalogue/binary_reader.hpp"
#include "catalogue/error.hpp"
#include "readers/name_fields.hpp"
#include "readers/readers.hpp"

namespace vx {
namespace {

constexpr std::int64_t kNone = -1;
constexpr UpperCase kNameCase = UpperCase::Ascii;

enum class Field : std::uint8_t {
  kEnd,
  kSkip4,
  kSkip6,
  kSkip14,
  kName8,     // name after a one-byte length
  kName32,    // name after a four-byte length
  kNameZero,  // name ended by a zero byte
  kOffset,
  kSize,
};

struct CountedLayout {
  const char* label;
  std::int64_t countAt;          // kNone: fixedCount records, or the count heads the directory
  std::int32_t fixedCount;       // used when countAt is kNone and directoryAt is kNone
  std::int64_t directoryAt;      // where the directory offset is stored; kNone: recordsAt
  std::int64_t countHeadSkip;    // bytes after a count that heads the directory
  std::int64_t recordsAt;
  std::int64_t displacementAt;   // where a displacement added to every offset is stored
  std::int64_t offsetAdd;        // constant added to every stored offset
  bool slashesToBackslashes;
  std::array<Field, 6> record;
};

using F = Field;
constexpr CountedLayout kXRts{"X/X-E", 16, 0, 20, 0, kNone, kNone, 0, false,
                              {F::kSkip4, F::kName8, F::kOffset, F::kSize}};
constexpr CountedLayout kPacked{"PACKED", 8, 0, kNone, 0, 12, kNone, 0, true,
                                {F::kName32, F::kSize, F::kOffset}};
constexpr CountedLayout kKreed{"PAK", 8, 0, kNone, 0, 12, kNone, 4, false,
                               {F::kName32, F::kSize, F::kOffset}};
constexpr CountedLayout kSWPack{"PAK", kNone, 321, kNone, 0, 17, 12, 16, true,
                                {F::kName8, F::kOffset, F::kSize, F::kSkip6}};
constexpr CountedLayout kErb{"ERB", kNone, 0, 8, 2, kNone, kNone, 0, true,
                             {F::kNameZero, F::kSize, F::kOffset, F::kSkip14}};
constexpr CountedLayout kFfl{"FFL", 8, 0, kNone, 0, 20, kNone, 0, false,
                             {F::kOffset, F::kSize, F::kNameZero}};

// The fewest bytes a record can take: its fixed fields, plus the terminator
// of a zero-terminated name.
constexpr std::int64_t smallestRecord(const CountedLayout& layout) {
  std::int64_t bytes = 0;
  for (Field f : layout.record) {
    switch (f) {
      case F::kEnd: break;
      case F::kSkip6: bytes += 6; break;
      case F::kSkip14: bytes += 14; break;
      case F::kName8:
      case F::kNameZero: bytes += 1; break;
      case F::kSkip4:
      case F::kName32:
      case F::kOffset:
      case F::kSize: bytes += 4; break;
    }
  }
  return bytes;
}

[[noreturn]] void damaged(std::size_t index, std::int64_t position, const std::string& why) {
  throw ArchiveError("The archive is damaged: directory record " + std::to_string(index) + " at offset " +
                     std::to_string(position) + " " + why + ".");
}

bool readCounted(ArchiveState& state, const CountedLayout& layout) {
  BinaryReader r(state.archivePath);
  std::int64_t records = layout.recordsAt;
  std::int32_t count = layout.fixedCount;
  if (layout.directoryAt != kNone) {
    r.seek(layout.directoryAt);
    records = r.i32();
  }
  if (layout.countAt != kNone) {
    r.seek(layout.countAt);
    count = r.i32();
  } else if (layout.directoryAt != kNone) {
    if (!fits(records, 4, r.size())) {
      throw ArchiveError("The archive is damaged: its directory offset " + std::to_string(records) +
                         " lies outside the file.");
    }
    r.seek(records);
    count = r.i32();
    records = r.pos() + layout.countHeadSkip;
  }
  std::int64_t offsetAdd = layout.offsetAdd;
  if (layout.displacementAt != kNone) {
    r.seek(layout.displacementAt);
    offsetAdd += r.i32();
  }
  r.requireCountAt(records, count, smallestRecord(layout));

  state.entries.resize(static_cast<std::size_t>(count));
  const NameCase nameCase = state.nameCase(kNameCase);
  r.seek(records);
  for (std::size_t i = 0; i < state.entries.size(); ++i) {
    TUps& e = state.entries[i];
    const std::int64_t start = r.pos();
    for (Field f : layout.record) {
      switch (f) {
        case F::kEnd: break;
        case F::kSkip4: r.skip(4); break;
        case F::kSkip6: r.skip(6); break;
        case F::kSkip14: r.skip(14); break;
        case F::kName8: e.Name = r.storedName(r.u8()); break;
        case F::kName32: {
          const std::int32_t length = r.i32();
          if (length < 0) damaged(i, start, "has a name of negative length");
          e.Name = r.storedName(static_cast<std::size_t>(length));
          break;
        }
        case F::kNameZero: e.Name = names::zeroTerminatedName(r); break;
        case F::kOffset:
          e.Offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(
              static_cast<std::uint64_t>(static_cast<std::int64_t>(r.i32()) + offsetAdd)));
          break;
        case F::kSize: e.Size = r.i32(); break;
      }
    }
    // A zero-terminated name may end with the file; any other shortfall
    // means the directory is cut off.
    if (r.pos() > r.size()) damaged(i, start, "runs past the end of the file");
    e.Name = nameCase(std::move(e.Name));
    if (layout.slashesToBackslashes) e.Name = names::slashesToBackslashes(std::move(e.Name));
  }
  state.label = layout.label;
  return true;
}

}  // namespace

bool ProcessXRts(ArchiveState& state) { return readCounted(state, kXRts); }
bool ProcessPacked(ArchiveState& state) { return readCounted(state, kPacked); }
bool ProcessPak_Kreed(ArchiveState& state) { return readCounted(state, kKreed); }
bool ProcessSWPack(ArchiveState& state) { return readCounted(state, kSWPack); }
bool ProcessErb(ArchiveState& state) { return readCounted(state, kErb); }
bool ProcessFFL(ArchiveState& state) { return readCounted(state, kFfl); }

}  // namespace vx
