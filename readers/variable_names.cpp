// Directories whose records carry names of varying length, so each record is
// read field by field. All members are stored plainly (RFA members too: this
// layout's directory says nothing about packing). Counts are signed; zero or
// less means none. A length-prefixed name is a 4-byte length L and L bytes.
//
// FAR (The Sims), label "FAR"
//   0   8   "FAR!byAZ"
//   12  4   directory offset
//   directory: count, then records: size, 4 unused, offset, name (L-prefixed)
//
// RFA with the FlatArchive header (BattleField 1942, Vietnam), label "RFA"
//   0   28  "Refractor2 FlatArchive 1.1  "
//   28  4   directory offset
//   directory: count, then records: name (L-prefixed, "/" separators), size,
//   4 unused, offset, 12 unused
//
// EFB RES, label "RES"
//   0   4   "EFB "
//   72  4   count
//   76  4   directory offset
//   records: name (L-prefixed), M, M + 4 unused bytes, offset, size, 4 unused
//
// CPR (Patrician 2, Port Royale), label "CPR"
//   0   20  "ASCARON_ARCHIVE V0.9"
//   40  4   count
//   48      records: offset, size, 4 unused, zero-terminated name
//
// PAK indexed from its last four bytes, label "PAK"
//   size - 4    4   directory offset
//   directory       count, then records: offset, size, 8 unused,
//                   zero-terminated name

#include "catalogue/binary_reader.hpp"
#include "readers/name_fields.hpp"
#include "readers/readers.hpp"

namespace vx {
namespace {

using names::countOrNone;

// Seeks to the directory whose offset is stored at `pointerAt`, reads the
// count there and sizes the table; `smallestRecord` is the fewest bytes a
// record can take.
void openDirectory(BinaryReader& r, ArchiveState& state, std::int64_t pointerAt, std::int64_t smallestRecord) {
  r.seek(pointerAt);
  r.seek(r.i32());
  std::int32_t count = countOrNone(r.i32());
  r.requireCount(count, smallestRecord);
  state.entries.resize(static_cast<std::size_t>(count));
}

}  // namespace

bool ProcessFar(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  openDirectory(r, state, 12, 16);
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  for (TUps& e : state.entries) {
    e.Size = r.i32();
    r.skip(4);
    e.Offset = r.i32();
    e.Name = nameCase(names::lengthPrefixedName(r));
  }
  state.label = "FAR";
  return true;
}

bool ProcessRfa(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  openDirectory(r, state, 28, 28);
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  for (TUps& e : state.entries) {
    e.Name = nameCase(names::slashesToBackslashes(names::lengthPrefixedName(r)));
    e.Size = r.i32();
    r.skip(4);
    e.Offset = r.i32();
    r.skip(12);
  }
  state.label = "RFA";
  return true;
}

bool ProcessRes(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(72);
  std::int32_t count = countOrNone(r.i32());
  r.seek(r.i32());
  r.requireCount(count, 24);
  state.entries.resize(static_cast<std::size_t>(count));
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  for (TUps& e : state.entries) {
    e.Name = nameCase(names::lengthPrefixedName(r));
    std::int32_t second = r.i32();  // a second text, not used
    r.skip(static_cast<std::int64_t>(second) + 4);
    e.Offset = r.i32();
    e.Size = r.i32();
    r.skip(4);
  }
  state.label = "RES";
  return true;
}

namespace {

// CPR and the trailer-indexed PAK: offset, size, `gap` unused bytes, then a
// zero-terminated name in ANSI upper case.
void readZeroNamedRecords(BinaryReader& r, ArchiveState& state, std::int64_t gap) {
  const NameCase nameCase = state.nameCase(UpperCase::Ansi);
  for (TUps& e : state.entries) {
    e.Offset = r.i32();
    e.Size = r.i32();
    r.skip(gap);
    e.Name = nameCase(names::zeroTerminatedName(r));
  }
}

}  // namespace

bool ProcessCpr(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(40);
  std::int32_t count = countOrNone(r.i32());
  r.seek(48);
  r.requireCount(count, 13);
  state.entries.resize(static_cast<std::size_t>(count));
  readZeroNamedRecords(r, state, 4);
  state.label = "CPR";
  return true;
}

bool ProcessSpak(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  openDirectory(r, state, r.size() - 4, 17);
  readZeroNamedRecords(r, state, 8);
  state.label = "PAK";
  return true;
}

}  // namespace vx
