// Two-file archives, and directories read record by record up to an end
// position. None of these directories stores a record count.
//
// .FAT directory beside a .BIG data file (label "BIG"), records to the end
// of the .FAT file:
//   0   4  not read            12  4  not read
//   4   4  offset in .BIG      16  4  L, name length counting its zero byte
//   8   4  size                20  L  name ("/" separators)
//
// .RFH directory beside a .RFD data file (Emperor: Battle For Dune, "RFD"),
// records to the end of the .RFH file; every member is a zlib stream after 4
// bytes of its own:
//   0   4  L, name length counting its zero byte
//   4   8  not read
//   12  4  stored packed size (the 4 bytes included)
//   16  4  size
//   20  4  stored offset in .RFD (of the 4 bytes)
//   24  L  name
//
// M4B (Myst IV): 0: end of the directory (absolute); records from 4:
//   name length L, L name bytes ("/" separators), size, offset.
// SSA (Empires): 0 "rass", 12: directory length D, records from 16 to D + 16:
//   name field length L, L-byte padded name, offset, unused, size.
// BF (Prince of Persia): 0: directory length D, records from 4 to D + 4, the
//   data area starts at D + 4: packed size, offset in the data area, size,
//   8 bytes not read, zero-terminated name ("/" separators).
// Sectioned RES ("PALETT..." or "COLORS..."): sections to the end of the
//   file. A section header is a zero-terminated "NAME count"; a header holding
//   "FILES" is followed by count records (zero-terminated name, its text
//   before its last space being the name; 4-byte size; the bytes), any other
//   by count zero-terminated strings, each one text member.

#include <optional>

#include "catalogue/companion.hpp"
#include "readers/name_fields.hpp"
#include "readers/readers.hpp"
#include "readers/walk.hpp"

namespace vx {
namespace {

using names::slashesToBackslashes;

// A name of `length` bytes whose last byte is its terminator.
std::string withoutTerminator(std::string name, std::int64_t length) {
  std::size_t text = length > 0 ? static_cast<std::size_t>(length - 1) : 0;
  if (name.size() > text) name.resize(text);
  return name;
}

bool readFatRecord(BinaryReader& r, const NameCase& nameCase, TUps& e) {
  r.skip(4);
  e.Offset = r.i32();
  e.Size = r.i32();
  r.skip(4);
  std::int32_t length = r.i32();
  std::string name;
  if (!r.ok() || !walk::lengthName(r, length, name)) return false;
  e.Name = nameCase(slashesToBackslashes(withoutTerminator(name, length)));
  return true;
}

constexpr std::int32_t kRfdMemberPrefix = 4;

bool readRfhRecord(BinaryReader& r, const NameCase& nameCase, TUps& e) {
  std::int32_t length = r.i32();
  r.skip(8);
  std::int32_t packed = r.i32();
  e.Size = r.i32();
  std::int32_t offset = r.i32();
  std::string name;
  if (!r.ok() || !walk::lengthName(r, length, name)) return false;
  e.Offset = walk::wrapped(std::int64_t{offset} + kRfdMemberPrefix);
  e.PackedSize = walk::wrapped(std::int64_t{packed} - kRfdMemberPrefix);
  e.Method = method::kZlib;
  e.Name = nameCase(withoutTerminator(name, length));
  return true;
}

struct TwoFileLayout {
  const char* directoryExt;
  const char* dataExt;
  const char* label;
  UpperCase upper;
  bool (*readRecord)(BinaryReader&, const NameCase&, TUps&);
};

constexpr TwoFileLayout kFatBig{".FAT", ".BIG", "BIG", UpperCase::Ascii, readFatRecord};
constexpr TwoFileLayout kRfhRfd{".RFH", ".RFD", "RFD", UpperCase::Ascii, readRfhRecord};

// Either file of the pair may be the chosen one; the directory file is read
// from its start to its end, and the data file becomes the archive path.
bool readTwoFile(ArchiveState& state, const TwoFileLayout& layout) {
  std::optional<FilePair> pair = findPair(state, layout.directoryExt, layout.dataExt);
  if (!pair) return false;
  BinaryReader r(pair->directoryPath);
  const NameCase nameCase = state.nameCase(layout.upper);
  walk::readUntil(r, r.size(), state.entries, [&](TUps& e) { return layout.readRecord(r, nameCase, e); });
  state.archivePath = pair->dataPath;
  state.label = layout.label;
  return true;
}

// The record count of a sectioned RES header: an optional sign and the
// digits after it; anything else ends the number, no digits give 0.
std::int64_t sectionCount(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), std::int64_t{1} << 32);
  return negative ? -value : value;
}

// Reads one section's records; false when a record cannot be read whole and
// the walk has to end.
bool readSection(BinaryReader& r, const std::string& header, const NameCase& nameCase, EntryTable& entries) {
  auto space = header.rfind(' ');
  const std::string section = space == std::string::npos ? std::string() : header.substr(0, space);
  const std::int64_t count = sectionCount(header.substr(space == std::string::npos ? 0 : space + 1));
  const bool files = header.find("FILES") != std::string::npos;
  for (std::int64_t k = 1; k <= count; ++k) {
    if (r.atEnd()) return true;  // the count promised more than the file holds
    TUps e;
    if (files) {
      std::string name = walk::zeroTerminated(r);
      if (auto cut = name.rfind(' '); cut != std::string::npos) name.resize(cut);
      e.Size = r.i32();
      if (!r.ok() || e.Size < 0) return false;
      e.Offset = walk::wrapped(r.pos());
      r.skip(e.Size);
      e.Name = nameCase(section + "\\" + name);
    } else {
      e.Offset = walk::wrapped(r.pos());
      e.Size = static_cast<std::int32_t>(walk::zeroTerminated(r).size());
      e.Name = nameCase(section) + "\\" + std::to_string(k) + ".TXT";
    }
    entries.push_back(std::move(e));
  }
  return true;
}

}  // namespace

bool ProcessPrince(ArchiveState& state) { return readTwoFile(state, kFatBig); }

bool ProcessEmperor(ArchiveState& state) { return readTwoFile(state, kRfhRfd); }

bool ProcessM4b(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  const std::int64_t end = r.i32();
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  walk::readUntil(r, end, state.entries, [&](TUps& e) {
    std::string name;
    if (!walk::lengthName(r, r.i32(), name)) return false;
    e.Size = r.i32();
    e.Offset = r.i32();
    e.Name = nameCase(slashesToBackslashes(name));
    return r.ok();
  });
  state.label = "M4B";
  return true;
}

bool ProcessSsa(ArchiveState& state) {
  constexpr std::int64_t kLengthField = 12, kFirstRecord = 16;
  BinaryReader r(state.archivePath);
  r.seek(kLengthField);
  const std::int64_t end = std::int64_t{r.i32()} + kFirstRecord;
  r.seek(kFirstRecord);
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  walk::readUntil(r, end, state.entries, [&](TUps& e) {
    std::string name;
    if (!walk::lengthName(r, r.i32(), name)) return false;
    e.Offset = r.i32();
    r.skip(4);  // a value the entry does not use
    e.Size = e.PackedSize = r.i32();
    e.Name = nameCase(name);
    return r.ok();
  });
  state.label = "SSA";
  return true;
}

bool ProcessBf(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  const std::int64_t dataArea = std::int64_t{r.i32()} + 4;
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  walk::readUntil(r, dataArea, state.entries, [&](TUps& e) {
    e.PackedSize = r.i32();
    e.Offset = walk::wrapped(r.i32() + dataArea);
    e.Size = r.i32();
    r.skip(8);
    if (!r.ok()) return false;
    e.Name = nameCase(slashesToBackslashes(walk::zeroTerminated(r)));  // ends at the end of the file
    return true;
  });
  state.label = "BF";
  return true;
}

bool ProcessDRes(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  while (!r.atEnd()) {
    const std::string header = walk::zeroTerminated(r);
    if (!readSection(r, header, nameCase, state.entries)) break;
  }
  state.label = "RES";
  return true;
}

}  // namespace vx
