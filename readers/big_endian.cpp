// Directories that do not hand over names and offsets ready for use. All
// members are stored plainly. Counts are signed; zero or less means none.
//
// BIGF/BIG4 (Need For Speed, NHL, FIFA, ...), label "VIV/BIG"
//   0   4   "BIGF" or "BIG4"
//   4   4   the file's size, little- or big-endian: a file whose size field
//           matches in neither order is refused (another reader may take it)
//   8   4   count, big-endian
//   16      records: offset (BE), size (BE), zero-terminated name with "/"
//           separators; an empty name is listed as "<k>.???" (k from 1)
//
// DRS (Age of Empires 2), label "DRS-файл"
//   65  3   the first table's tag: the members' extension, reversed
//   72  4   count of the first table
//   76      12-byte records: 4 unused, offset, size; members are numbered
//
// WAD (Quake, Half-Life, ...), label "WAD"
//   4   4   lump count
//   8   4   directory offset
//   32-byte records: offset, size, 4 unused, type byte, 3 unused, 16-byte
//   padded name; the type byte picks an extension
//
// SAD (Black & White), label "SAD"
//   608       V: the directory starts at V + 648
//   612       member data back to back in directory order
//   V + 648   count, then 640-byte records: 260-byte padded path (perhaps
//             with a drive, which is dropped), 8 unused, size, 368 unused
//
// TRC (Jurassic War), label "TRC"
//   4   4   count
//   12  4   B: stored offsets count from B
//   32      32-byte records: 12-byte padded name, offset, size, 12 unused

#include "catalogue/binary_reader.hpp"
#include "readers/name_fields.hpp"
#include "readers/readers.hpp"

namespace vx {
namespace {

using names::countOrNone;
using names::wrap32;

bool sizeFieldMatches(BinaryReader& r) {
  r.seek(4);
  std::uint32_t little = r.le32();
  r.seek(4);
  std::uint32_t big = r.be32();
  auto matches = [&](std::uint32_t field) {
    auto value = static_cast<std::int32_t>(field);
    return value >= 0 && value == r.size();
  };
  return matches(little) || matches(big);
}

}  // namespace

bool ProcessViv(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  if (!sizeFieldMatches(r)) return false;
  r.seek(8);
  std::int32_t count = countOrNone(static_cast<std::int32_t>(r.be32()));
  r.skip(4);
  r.requireCount(count, 9);
  state.entries.resize(static_cast<std::size_t>(count));
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  int k = 0;
  for (TUps& e : state.entries) {
    ++k;
    e.Offset = static_cast<std::int32_t>(r.be32());
    e.Size = static_cast<std::int32_t>(r.be32());
    std::string name = names::slashesToBackslashes(names::zeroTerminatedName(r));
    e.Name = name.empty() ? std::to_string(k) + ".???" : nameCase(name);
  }
  state.label = "VIV/BIG";
  return true;
}

bool ProcessDrs(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(65);
  std::string tag = r.bytes(3);
  r.skip(4);
  std::int32_t count = countOrNone(r.i32());
  r.requireCount(count, 12);
  state.entries.resize(static_cast<std::size_t>(count));
  // A zero byte in the tag ends the extension.
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  std::string extension = "." + nameCase(names::upToZero(std::string(tag.rbegin(), tag.rend())));
  int k = 0;
  for (TUps& e : state.entries) {
    r.skip(4);
    e.Offset = r.i32();
    e.Size = r.i32();
    e.Name = std::to_string(++k) + extension;
  }
  state.label = "DRS-файл";
  return true;
}

namespace {

std::string_view wadExtension(std::uint8_t type) {
  switch (type) {
    case 'B': return ".PSB";
    case 'F': return ".PCP";
    case 'C': return ".PMM";
    default: return {};
  }
}

}  // namespace

bool ProcessWad(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(4);
  std::int32_t count = countOrNone(r.i32());
  r.seek(r.i32());
  r.requireCount(count, 32, "lump");
  state.entries.resize(static_cast<std::size_t>(count));
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  for (TUps& e : state.entries) {
    e.Offset = r.i32();
    e.Size = r.i32();
    r.skip(4);
    std::uint8_t type = r.u8();
    r.skip(3);
    e.Name = nameCase(r.paddedName(16)) + std::string(wadExtension(type));
  }
  state.label = "WAD";
  return true;
}

namespace {

// "C:\SOUNDS\X.WAV" -> "SOUNDS\X.WAV": everything up to the first ":" and
// the one character after it goes.
std::string withoutDrive(std::string path) {
  auto colon = path.find(':');
  if (colon != std::string::npos) path.erase(0, std::min(path.size(), colon + 2));
  return path;
}

}  // namespace

bool ProcessSad(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(608);
  r.seek(static_cast<std::int64_t>(r.i32()) + 648);
  std::int32_t count = countOrNone(r.i32());
  r.requireCount(count, 640);
  state.entries.resize(static_cast<std::size_t>(count));
  std::int32_t running = 612;
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  for (TUps& e : state.entries) {
    e.Offset = running;
    e.Name = withoutDrive(nameCase(r.paddedName(260)));
    r.skip(8);
    e.Size = r.i32();
    running = wrap32(static_cast<std::int64_t>(running) + e.Size);
    r.skip(368);
  }
  state.label = "SAD";
  return true;
}

bool ProcessTrc(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(4);
  std::int32_t count = countOrNone(r.i32());
  r.seek(12);
  std::int64_t base = r.i32();
  r.seek(32);
  r.requireCount(count, 32);
  state.entries.resize(static_cast<std::size_t>(count));
  const NameCase nameCase = state.nameCase(UpperCase::Ansi);
  for (TUps& e : state.entries) {
    e.Name = nameCase(r.paddedName(12));
    e.Offset = wrap32(base + r.i32());
    e.Size = r.i32();
    r.skip(12);
  }
  state.label = "TRC";
  return true;
}

}  // namespace vx
