// Directories that keep member names apart from the records holding offsets
// and sizes. Every reader reads all records first, then the names; the i-th
// name belongs to the i-th record. All members are stored plainly.
//
// MIX (Command & Conquer: Renegade), label "MIX"
//   0   4   "MIX1"
//   4   4   F: file table offset
//   8   4   N: name table offset
//   F       count, then 12-byte records: 4 unused, offset, size
//   N + 4   per member: length byte L, padded name field of L bytes
//
// SCW (Lord Of The Rings: Return Of King), label "SCW"
//   0   4   "COTS"
//   24  4   count
//   44      16-byte records: name offset (absolute, zero-terminated name,
//           stored without extension), offset, size, 4 unused
//   Names are listed with ".???" appended.
//
// MC2 DAT (Midnight Club 2), label "DAT"
//   0     4   "DAVE"
//   4     4   count
//   8     4   V: the name area starts at 2048 + V
//   2048      16-byte records: name offset in the name area, offset, size,
//             4 unused; names are zero-terminated with "/" separators
//
// Etherlords RES, label "RES"
//   0   4   0x019CE23C or 0x019CE23D
//   4   4   count
//   8   4   T: the records
//   Three record variants (see kEtherVariants); the name table follows the
//   last record, each name is name-length bytes at its name offset in it.
//
// BOX (Lemmings Revolution), label "BOX"
//   0   6   "LEMBOX"
//   6   4   n
//   10  4   unused
//   14      n names: length L, L bytes (the first two bytes are not part of
//           the name; a zero byte ends it)
//   then    4 unused, n offsets, 4 unused, n sizes

#include <array>

#include "catalogue/binary_reader.hpp"
#include "readers/name_fields.hpp"
#include "readers/readers.hpp"

namespace vx {
namespace {

using names::byPosition;

// Reads the zero-terminated names of the entries at the given positions, in
// file order (see byPosition), with at most kNameBufferSize bytes each.
std::vector<std::string> namesAt(BinaryReader& r, const std::vector<std::int64_t>& positions) {
  std::vector<std::string> out(positions.size());
  for (std::size_t i : byPosition(positions)) {
    r.seek(positions[i]);
    out[i] = r.zeroTerminated();
  }
  return out;
}

std::int32_t le32At(const std::string& record, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(record[at + i])); };
  return static_cast<std::int32_t>(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
}

std::uint16_t le16At(const std::string& record, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(record[at]) |
                                    static_cast<std::uint8_t>(record[at + 1]) << 8);
}

// SCW and MC2 DAT: 16-byte records of name offset, offset, size, 4 unused,
// with zero-terminated names found through the name offsets.
struct NameOffsetLayout {
  std::int64_t countAt;
  std::int64_t recordsAt;
};

std::vector<std::int64_t> readNameOffsetRecords(BinaryReader& r, ArchiveState& state, NameOffsetLayout layout,
                                                std::int64_t nameBase) {
  r.seek(layout.countAt);
  std::int32_t count = r.i32();
  r.requireCountAt(layout.recordsAt, count, 16);
  state.entries.resize(static_cast<std::size_t>(count));
  std::vector<std::int64_t> namePositions;
  namePositions.reserve(state.entries.size());
  r.seek(layout.recordsAt);
  for (TUps& e : state.entries) {
    namePositions.push_back(nameBase + r.i32());
    e.Offset = r.i32();
    e.Size = r.i32();
    r.skip(4);
  }
  return namePositions;
}

}  // namespace

bool ProcessMix(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(4);
  std::int64_t fileTable = r.i32();
  std::int64_t nameTable = r.i32();
  r.seek(fileTable);
  std::int32_t count = r.i32();
  r.requireCount(count, 12);
  state.entries.resize(static_cast<std::size_t>(count));
  for (TUps& e : state.entries) {
    r.skip(4);
    e.Offset = r.i32();
    e.Size = r.i32();
  }
  r.seek(nameTable + 4);
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  for (TUps& e : state.entries) e.Name = nameCase(r.paddedName(r.u8()));
  state.label = "MIX";
  return true;
}

bool ProcessScw(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  auto positions = readNameOffsetRecords(r, state, {24, 44}, 0);
  auto stored = namesAt(r, positions);
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  for (std::size_t i = 0; i < stored.size(); ++i) state.entries[i].Name = nameCase(stored[i]) + ".???";
  state.label = "SCW";
  return true;
}

bool ProcessMC2Dat(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(8);
  std::int64_t nameArea = 2048 + static_cast<std::int64_t>(r.i32());
  auto positions = readNameOffsetRecords(r, state, {4, 2048}, nameArea);
  auto stored = namesAt(r, positions);
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  for (std::size_t i = 0; i < stored.size(); ++i)
    state.entries[i].Name = nameCase(names::slashesToBackslashes(stored[i]));
  state.label = "DAT";
  return true;
}

namespace {

// Where the fields of an Etherlords RES record lie; -1: not in this variant.
struct EtherVariant {
  std::size_t recordSize;
  std::size_t size, offset, nameLength, nameOffset;
  int packedSize;
};

constexpr EtherVariant kEtherA{22, 4, 8, 16, 18, -1};  // signature 0x019CE23C
constexpr EtherVariant kEtherB{18, 0, 14, 12, 4, -1};  // T + 8 holds -1
constexpr EtherVariant kEtherC{18, 4, 10, 8, 14, 0};   // all others; packed size first

constexpr std::uint32_t kEtherSignatureA = 0x019CE23C;

}  // namespace

bool ProcessEtherRes(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  std::uint32_t signature = r.le32();
  std::int32_t count = r.i32();
  std::int64_t records = r.i32();
  r.seek(records + 8);
  bool markedB = r.i32() == -1;
  const EtherVariant& v = signature == kEtherSignatureA ? kEtherA : markedB ? kEtherB : kEtherC;
  r.requireCountAt(records, count, static_cast<std::int64_t>(v.recordSize));
  state.entries.resize(static_cast<std::size_t>(count));
  std::vector<std::int64_t> nameOffsets;
  std::vector<std::uint16_t> nameLengths;
  nameOffsets.reserve(state.entries.size());
  nameLengths.reserve(state.entries.size());
  r.seek(records);
  for (TUps& e : state.entries) {
    std::string record = r.bytes(v.recordSize);
    e.Size = le32At(record, v.size);
    e.Offset = le32At(record, v.offset);
    if (v.packedSize >= 0) e.PackedSize = le32At(record, static_cast<std::size_t>(v.packedSize));
    nameLengths.push_back(le16At(record, v.nameLength));
    nameOffsets.push_back(le32At(record, v.nameOffset));
  }
  std::int64_t nameTable = r.pos();
  for (auto& offset : nameOffsets) offset += nameTable;
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  for (std::size_t i : byPosition(nameOffsets)) {
    r.seek(nameOffsets[i]);
    state.entries[i].Name = nameCase(r.storedName(nameLengths[i]));
  }
  state.label = "RES";
  return true;
}

bool ProcessBox(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(6);
  std::int32_t count = r.i32();
  r.skip(4);
  // Each member needs at least its name length, its offset and its size.
  r.requireCount(count, 12);
  state.entries.resize(static_cast<std::size_t>(count));
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  for (TUps& e : state.entries) {
    std::string field = names::rawField(r, r.i32());
    e.Name = nameCase(names::upToZero(field.size() > 2 ? field.substr(2) : std::string()));
  }
  r.skip(4);
  for (TUps& e : state.entries) e.Offset = r.i32();
  r.skip(4);
  for (TUps& e : state.entries) e.Size = r.i32();
  state.label = "BOX";
  return true;
}

}  // namespace vx
