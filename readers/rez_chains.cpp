// REZ archives and directories that are chains of records.
//
// REZ (0D 0A "RezMgr"): a tree of folders.
//   131  4  position of the root folder's contents
//   135  4  size of the root folder's contents
// A folder's contents are records, told apart by their first field:
//   folder: 0 kind 1 | 4 position of its contents | 8 their size | 12 not read
//           | 16 zero-terminated name
//   file:   0 kind 0 | 4 position of the bytes | 8 size | 12 not read (8)
//           | 20 extension, 8 bytes stored back to front, zero-padded
//           | 28 zero-terminated name | one byte skipped
// A folder is finished when the position reaches the end of its contents;
// reading then resumes in its parent after the folder's record. The root's
// resume position is 139, just after its size field: reaching it ends the walk.
//
// ILFF (Project IGI 2 .RES): chunks from 20 on. A member is a NAME chunk
// (0 "NAME" | 4 name length L | 8 not read | 12 NX, distance to the body
// chunk | 16 L name bytes) and a body chunk NX bytes after its start
// (0 tag | 4 size | 8 not read (8) | 16 the bytes). Anything between a body and
// the next NAME is passed over by searching for the byte "N".
//
// PBO (Operation Flashpoint): from 0, records of a zero-terminated name, 16
// bytes not read and a 4-byte size; an empty name ends the directory, 20
// bytes follow it, then the members' bytes back to back in directory order.
//
// Moorhuhn DAT: a 64-byte header, then 64-byte records: 48-byte padded name,
// position, size, 8 bytes not read. A record beginning with "*" ends it.

#include <unordered_set>

#include "catalogue/error.hpp"
#include "readers/name_fields.hpp"
#include "readers/readers.hpp"
#include "readers/walk.hpp"

namespace vx {
namespace {

constexpr std::int64_t kRezRootField = 131;
constexpr std::int64_t kRezRootResume = 139;
constexpr std::int32_t kRezFolder = 1;
constexpr std::int32_t kRezFile = 0;
constexpr std::size_t kRezExtensionWidth = 8;

// The extension field holds the extension back to front, padded with zeros.
std::string rezExtension(const std::string& field) {
  std::string extension;
  for (auto it = field.rbegin(); it != field.rend(); ++it)
    if (*it != '\0') extension += *it;
  return extension;
}

struct RezFolder {
  std::int64_t end;     // where the folder's contents end
  std::int64_t resume;  // where its parent's records go on
  std::string name;     // with its "\"; empty for the root
};

constexpr std::int64_t kIlffFirstChunk = 20;
constexpr std::uint8_t kIlffNameTag = 'N';

// ILFF names: "/" and ":" separate folders, zero bytes vanish.
std::string ilffName(const std::string& stored) {
  std::string name;
  for (char c : stored) {
    if (c == '\0') continue;
    name += (c == '/' || c == ':') ? '\\' : c;
  }
  return name;
}

constexpr std::int64_t kPboAfterEndRecord = 20;
constexpr std::int64_t kMoorHeader = 64;
constexpr std::size_t kMoorNameWidth = 48;
constexpr std::uint8_t kMoorEndMark = '*';

}  // namespace

bool ProcessRez(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(kRezRootField);
  const std::int64_t rootPosition = r.i32();
  const std::int64_t rootSize = r.i32();
  if (rootPosition < 0 || rootPosition >= r.size()) return false;

  // Folder names are upper-cased; file names and extensions keep their case.
  const NameCase folderCase = state.nameCase(UpperCase::Ascii);
  std::vector<RezFolder> stack{{rootPosition + rootSize, kRezRootResume, ""}};
  std::string path;
  // Every record is read once; a folder that points back into records
  // already read (itself, an ancestor) ends the walk.
  std::unordered_set<std::int64_t> walked;
  r.seek(rootPosition);
  while (r.pos() != kRezRootResume && !stack.empty()) {
    if (r.pos() == stack.back().end) {
      r.seek(stack.back().resume);
      path.resize(path.size() - stack.back().name.size());
      stack.pop_back();
      continue;
    }
    if (!walked.insert(r.pos()).second) break;
    const std::int32_t kind = r.i32();
    const std::int64_t position = r.i32();
    const std::int32_t size = r.i32();
    if (!r.ok()) break;  // the contents run past the end of the file
    if (kind == kRezFolder) {
      r.skip(4);
      std::string name = folderCase(walk::zeroTerminated(r)) + "\\";
      if (path.size() + name.size() > walk::kLongestFolderPath) break;
      stack.push_back({position + size, r.pos(), name});
      path += name;
      r.seek(position);
    } else if (kind == kRezFile) {
      r.skip(8);
      std::string extension = rezExtension(r.bytes(kRezExtensionWidth));
      std::string name = walk::zeroTerminated(r);
      if (!r.ok()) break;
      if (size != 0) {
        TUps e;
        e.Name = path + name + "." + extension;
        e.Offset = static_cast<std::int32_t>(position);
        e.Size = size;
        state.entries.push_back(std::move(e));
      }
      r.skip(1);
    }
    // Any other kind: the next record follows its first 12 bytes.
  }
  state.label = "REZ";
  return true;
}

bool ProcessIRes(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  r.seek(kIlffFirstChunk);
  // Every step moves forward (a body chunk that would lie before the end of
  // its name, or a negative size, ends the walk), so the walk ends at the
  // end of the file.
  while (true) {
    bool tagFound = false;
    while (!r.atEnd())
      if (r.u8() == kIlffNameTag) {
        tagFound = true;
        break;
      }
    if (!tagFound) break;
    r.skip(3);
    const std::int32_t length = r.i32();
    r.skip(4);
    const std::int32_t toBody = r.i32();
    if (!r.ok() || length < 0 || length > r.remaining()) break;
    TUps e;
    e.Name = nameCase(ilffName(r.bytes(static_cast<std::size_t>(length))));
    const std::int64_t toSizeField = std::int64_t{toBody} - length - 12;
    if (toSizeField < 0) break;
    r.skip(toSizeField);
    e.Size = r.i32();
    r.skip(8);
    if (!r.ok() || e.Size < 0) break;
    e.Offset = walk::wrapped(r.pos());
    r.skip(e.Size);
    state.entries.push_back(std::move(e));
    if (r.pos() == r.size()) break;
  }
  state.label = "RES";
  return true;
}

bool ProcessPbo(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  const NameCase nameCase = state.nameCase(UpperCase::Ansi);
  while (true) {
    const std::uint8_t first = r.u8();
    if (!r.ok())
      throw ArchiveError("The archive is damaged: its directory has no end record, so its members cannot be found.");
    if (first == 0) break;
    TUps e;
    // A "/" in the first byte stays; the rest of the name has "\" for it.
    e.Name = nameCase(static_cast<char>(first) + names::slashesToBackslashes(walk::zeroTerminated(r)));
    r.skip(16);
    e.Size = r.i32();
    state.entries.push_back(std::move(e));
  }
  r.skip(kPboAfterEndRecord);
  std::int64_t offset = r.pos();
  for (TUps& e : state.entries) {
    e.Offset = walk::wrapped(offset);
    offset += e.Size;
  }
  state.label = "PBO";
  return true;
}

bool ProcessMoorDat(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  r.seek(kMoorHeader);
  while (true) {
    const std::uint8_t first = r.u8();
    if (!r.ok() || first == kMoorEndMark) break;
    std::string field = static_cast<char>(first) + r.bytes(kMoorNameWidth - 1);
    if (auto zero = field.find('\0'); zero != std::string::npos) field.resize(zero);
    TUps e;
    e.Name = nameCase(field);
    e.Offset = r.i32();
    e.Size = r.i32();
    r.skip(8);
    if (!r.ok()) break;
    state.entries.push_back(std::move(e));
  }
  state.label = "DAT";
  return true;
}

}  // namespace vx
