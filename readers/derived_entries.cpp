// Archives in which part of each entry is worked out rather than stored. All
// members are stored plainly.
//
// BSA (The Elder Scrolls 3: Morrowind), label "BSA"
//   0            8      unused
//   8            4      N
//   12           8 * N  per member: size, offset relative to the data start
//   12 + 8 * N   4 * N  name positions, relative to the start of the names
//   12 + 12 * N         zero-terminated names
//   after the last member's name: 8 * N unused, then the data start
//
// RES with a 16-bit count, label "RES"
//   0   2   N (unsigned)
//   2   2   W: not 0 selects 9-byte names (the directory then starts at 2, W
//           being the first name's first bytes), 0 selects 34-byte names at 4
//   records: padded name, offset. Sizes run to the next member's offset (the
//   last to the end of the file); a member starting "RIFF" gets ".WAV", one
//   starting "BM" gets ".BMP".
//
// BIF (Baldur's Gate and kin), label "BIF"
//   0   8        "BIFFV1  "
//   8   4        N
//   20  16 * N   records: 4 unused, offset, size, kind code
//   Members are numbered from 1; the kind code picks the extension.
//
// PK2 (Tropico), label "PK2"
//   0   4        1000
//   4   4        N
//   8   13 * N   records: 4 unused, size, offset, 1 unused
//   Offsets count from 12 * N + 8 (the archive's own tool counts 12 bytes
//   per record); members are named 1.TRO, 2.TRO, ...
//
// PAK with a zero first word, label "PAK"
//   0   4   0
//   4   4   N
//   8       N records: name length L, L name bytes (the first three are not
//           part of the name), offset relative to the data start, size
//   then    4 unused, then the data start

#include <algorithm>
#include <string_view>

#include "catalogue/binary_reader.hpp"
#include "readers/name_fields.hpp"
#include "readers/readers.hpp"

namespace vx {
namespace {

using names::wrap32;

void addDataStart(ArchiveState& state, std::int64_t dataStart) {
  for (TUps& e : state.entries) e.Offset = wrap32(e.Offset + dataStart);
}

}  // namespace

bool ProcessBsa(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(8);
  std::int32_t count = r.i32();
  // Each member has 8 bytes of record and 4 of name position.
  r.requireCount(count, 12);
  state.entries.resize(static_cast<std::size_t>(count));
  for (TUps& e : state.entries) {
    e.Size = r.i32();
    e.Offset = r.i32();
  }
  const std::int64_t n = count;
  const std::int64_t nameTable = 12 + 8 * n;
  std::vector<std::int64_t> namePositions;
  namePositions.reserve(state.entries.size());
  for (std::int64_t i = 0; i < n; ++i) namePositions.push_back(nameTable + 4 * n + r.i32());
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  for (std::size_t i : names::byPosition(namePositions)) {
    r.seek(namePositions[i]);
    state.entries[i].Name = nameCase(r.zeroTerminated());
  }
  if (n > 0) {
    // The data follow the last member's name, however long it is.
    r.seek(namePositions.back());
    names::zeroTerminatedName(r);
    addDataStart(state, r.pos() + 8 * n);
  }
  state.label = "BSA";
  return true;
}

namespace {

bool refuseHRes(ArchiveState& state) {
  state.entries.clear();
  state.host().message(state.host().text(text::kUnknownFormat));
  return false;
}

// Font and help files of the games use the extension for something else.
bool isForeignRes(const std::string& path) {
  std::string prefix = asciiUpper(fileNamePart(path).substr(0, 4));
  return prefix == "FNT_" || prefix == "HELP";
}

}  // namespace

bool ProcessHRes(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  std::uint16_t count = r.le16();
  std::uint16_t w = r.le16();
  if (count == 0 || count >= r.size() || isForeignRes(state.archivePath)) return refuseHRes(state);
  const std::size_t nameWidth = w != 0 ? 9 : 34;
  if (w != 0) r.seek(2);
  r.requireCount(count, static_cast<std::int64_t>(nameWidth) + 4);
  state.entries.resize(count);
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  for (TUps& e : state.entries) {
    e.Name = nameCase(r.paddedName(nameWidth));
    e.Offset = r.i32();
  }
  // The first bytes of every member pick its extension; they are read in
  // file order with a second reader so the directory stays in its buffer.
  std::vector<std::int64_t> starts;
  starts.reserve(state.entries.size());
  for (const TUps& e : state.entries) starts.push_back(e.Offset);
  BinaryReader heads(state.archivePath);
  for (std::size_t i : names::byPosition(starts)) {
    heads.seek(starts[i]);
    std::string head = heads.bytes(4);
    if (head == "RIFF")
      state.entries[i].Name += ".WAV";
    else if (head.starts_with("BM"))
      state.entries[i].Name += ".BMP";
  }
  for (std::size_t i = 0; i < state.entries.size(); ++i) {
    std::int64_t end = i + 1 < state.entries.size() ? state.entries[i + 1].Offset : r.size();
    state.entries[i].Size = wrap32(end - state.entries[i].Offset);
  }
  state.label = "RES";
  return true;
}

namespace {

struct BifKind {
  std::int32_t code;
  std::string_view extension;
};

constexpr BifKind kBifKinds[] = {
    {1, ".BMP"},     {4, ".IWAVE"},   {1040, ".MOS"},  {1552, ".SPL"},  {60931, ".SPL"},
    {1000, ".BAM"},  {62467, ".2DA"}, {59651, ".WED"}, {61955, ".ARE"}, {61187, ".SCR"},
    {61699, ".CRE"}, {62211, ".DLG"}, {520, ".INI"},   {60675, ".ITM"}, {62979, ".STO"},
};

std::string_view bifExtension(std::int32_t kind) {
  auto it = std::find_if(std::begin(kBifKinds), std::end(kBifKinds), [&](const BifKind& k) { return k.code == kind; });
  return it == std::end(kBifKinds) ? std::string_view() : it->extension;
}

}  // namespace

bool ProcessBif(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(8);
  std::int32_t count = r.i32();
  r.requireCountAt(20, count, 16);
  state.entries.resize(static_cast<std::size_t>(count));
  r.seek(20);
  int number = 0;
  for (TUps& e : state.entries) {
    r.skip(4);
    e.Offset = r.i32();
    e.Size = r.i32();
    e.Name = std::to_string(++number) + std::string(bifExtension(r.i32()));
  }
  state.label = "BIF";
  return true;
}

bool ProcessPk2(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(4);
  std::int32_t count = r.i32();
  r.requireCount(count, 13);
  state.entries.resize(static_cast<std::size_t>(count));
  const std::int64_t dataStart = 12 * static_cast<std::int64_t>(count) + 8;
  int number = 0;
  for (TUps& e : state.entries) {
    r.skip(4);
    e.Size = r.i32();
    e.Offset = wrap32(r.i32() + dataStart);
    r.skip(1);
    e.Name = std::to_string(++number) + ".TRO";
  }
  state.label = "PK2";
  return true;
}

bool ProcessZanPak(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(4);
  std::int32_t count = r.i32();
  r.requireCount(count, 12);
  state.entries.resize(static_cast<std::size_t>(count));
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  for (TUps& e : state.entries) {
    std::string field = names::rawField(r, r.i32());
    // A zero byte (a terminator counted in the length) ends the name.
    e.Name = nameCase(names::upToZero(field.size() > 3 ? field.substr(3) : std::string()));
    e.Offset = r.i32();
    e.Size = r.i32();
  }
  r.skip(4);
  addDataStart(state, r.pos());
  state.label = "PAK";
  return true;
}

}  // namespace vx
