// Archives whose members are not all plain bytes: the directory records carry
// the storage method (GSC, H4R), or the layout fixes it (RFA blocks, DAT).
// Integers are little-endian, signed 32-bit unless marked u16.
//
// GSC (Cossacks)
//   0      6       "GSCfmt"
//   10     4       N
//   14     81 * N  records: 4 (unused), 64 padded name, 4 stored position,
//                  4 size, 4 (unused), 1 storage method
//   A member starts at (stored position with all bits inverted) + 14 + 81 * N:
//   the stored position counts from the end of the directory, FFFFFFFF being
//   its first byte.
//
// H4R (Heroes 4)
//   0      4       "H4R" 05
//   8      4       N, then N records of variable length:
//                    4 offset, 4 packed size, 4 size, 4 (unused),
//                    u16 L1, L1 name bytes,
//                    2 (unused) only when the packed size is 0,
//                    u16 L2, L2 folder bytes (put before the name when the
//                    packed size is not 0),
//                    u16 F, then 4 method (lowest byte kept) when F is 0,
//                    else 2 (unused)
//
// RFA without text header (BattleField 1942, BattleField Vietnam)
//   0      4       directory position; there: N, then N records:
//                    4 L, L name bytes ("/" between folders), 4 packed size,
//                    4 size, 4 offset of the member's block table, 12 (unused)
//   Every member is a sequence of LZO1X blocks (method 6).
//
// DAT with front or tail directory. The first int32 D decides:
//   0 < D < file size: front directory at D: N, then N records of 88 bytes:
//                    80 padded name, 4 offset, 4 size (plain members)
//   D < 0:            tail directory at (file size - T), T being the file's
//                    last int32: N, then N records:
//                    4 L, L bytes zero-terminated name, 8 (unused), 4 size,
//                    4 packed size, 4 offset (zlib members)
//   otherwise:        not this layout.
//
// Names longer than the 260-byte name buffer keep their first 260 bytes.

#include <string>

#include "catalogue/binary_reader.hpp"
#include "catalogue/error.hpp"
#include "readers/name_fields.hpp"
#include "readers/readers.hpp"
#include "readers/walk.hpp"

namespace vx {
namespace {

using names::slashesToBackslashes;
using walk::lengthName;

// Drive letters and whatever precedes them ("c:\maps\x.h4c" -> "maps\x.h4c").
std::string withoutDrive(const std::string& name) {
  auto colon = name.find(':');
  if (colon == std::string::npos) return name;
  return colon + 2 < name.size() ? name.substr(colon + 2) : std::string();
}

constexpr std::int64_t kGscHeader = 14;
constexpr std::int64_t kGscRecord = 81;
constexpr std::int64_t kH4rSmallestRecord = 24;
constexpr std::int64_t kRfaSmallestRecord = 28;
constexpr std::int64_t kDatFrontRecord = 88;
constexpr std::int64_t kDatTailSmallestRecord = 24;

}  // namespace

bool ProcessGsc(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(10);
  std::int32_t count = r.i32();
  r.requireCount(count, kGscRecord);
  std::uint32_t directoryEnd = static_cast<std::uint32_t>(kGscHeader + kGscRecord * count);
  state.entries.resize(static_cast<std::size_t>(count));
  const NameCase nameCase = state.nameCase(UpperCase::Ansi);
  for (TUps& e : state.entries) {
    r.skip(4);
    e.Name = nameCase(r.paddedName(64));
    e.Offset = static_cast<std::int32_t>(~r.le32() + directoryEnd);
    e.Size = r.i32();
    r.skip(4);
    e.Method = r.u8();  // any value; extraction says what it does with it
  }
  state.label = "GSC";
  return true;
}

bool ProcessH4r(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(8);
  std::int32_t count = r.i32();
  r.requireCount(count, kH4rSmallestRecord);
  state.entries.reserve(static_cast<std::size_t>(count));
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  for (std::int32_t k = 0; k < count; ++k) {
    TUps e;
    e.Offset = r.i32();
    e.PackedSize = r.i32();
    e.Size = r.i32();
    r.skip(4);
    std::string name, folder;
    if (!lengthName(r, r.le16(), name)) break;
    if (e.PackedSize == 0) r.skip(2);
    if (!lengthName(r, r.le16(), folder)) break;
    e.Name = nameCase(e.PackedSize != 0 ? folder + name : name);
    e.Name = withoutDrive(e.Name);
    if (r.le16() == 0) {
      e.Method = static_cast<std::uint8_t>(r.le32() & 0xFF);
    } else {
      r.skip(2);
    }
    if (!r.ok()) break;  // torn record at the end of the file
    state.entries.push_back(std::move(e));
  }
  state.label = "H4R";
  return true;
}

bool ProcessBrfa(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(r.i32());
  std::int32_t count = r.i32();
  r.requireCount(count, kRfaSmallestRecord);
  state.entries.reserve(static_cast<std::size_t>(count));
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  for (std::int32_t k = 0; k < count; ++k) {
    TUps e;
    std::string name;
    if (!lengthName(r, r.i32(), name)) break;
    e.Name = nameCase(slashesToBackslashes(std::move(name)));
    e.PackedSize = r.i32();
    e.Size = r.i32();
    e.Offset = r.i32();
    e.Method = method::kRfa;
    r.skip(12);
    if (!r.ok()) break;
    state.entries.push_back(std::move(e));
  }
  state.label = "RFA";
  return true;
}

namespace {

void readDatFront(BinaryReader& r, const NameCase& nameCase, ArchiveState& state) {
  std::int32_t count = r.i32();
  r.requireCount(count, kDatFrontRecord);
  state.entries.resize(static_cast<std::size_t>(count));
  for (TUps& e : state.entries) {
    e.Name = nameCase(r.paddedName(80));
    e.Offset = r.i32();
    e.Size = r.i32();
  }
}

void readDatTail(BinaryReader& r, const NameCase& nameCase, ArchiveState& state) {
  r.seek(r.size() - 4);
  std::int64_t directory = r.size() - static_cast<std::int64_t>(r.i32());
  if (directory < 0 || directory >= r.size())
    throw ArchiveError("The archive is damaged: its directory would lie outside the file.");
  r.seek(directory);
  std::int32_t count = r.i32();
  r.requireCount(count, kDatTailSmallestRecord);
  state.entries.reserve(static_cast<std::size_t>(count));
  for (std::int32_t k = 0; k < count; ++k) {
    TUps e;
    if (!lengthName(r, r.i32(), e.Name)) break;
    e.Name = nameCase(std::move(e.Name));
    r.skip(8);
    e.Size = r.i32();
    e.PackedSize = r.i32();
    e.Offset = r.i32();
    e.Method = method::kZlib;
    if (!r.ok()) break;
    state.entries.push_back(std::move(e));
  }
}

}  // namespace

bool ProcessSdat(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  std::int32_t first = r.i32();
  if (first == 0 || first >= r.size()) return false;
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  if (first > 0) {
    r.seek(first);
    readDatFront(r, nameCase, state);
  } else {
    readDatTail(r, nameCase, state);
  }
  state.label = "DAT";
  return true;
}

}  // namespace vx
