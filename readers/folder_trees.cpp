// Folder trees and chained directories.
//
// Commandos DIR/PCK: no header; lists of records from offset 0, folders
// nesting. The variant follows the extension (.PCK, anything else DIR):
//            name field  file tag    folder tag  end-of-list tag  record
//   PCK      36          00000000    00000001    000000FF         48
//   DIR      32          CDCDCD00    CDCDCD01    CDCDCDFF         44
//   record: padded name | tag | size | offset (of the bytes, or of a folder's
//   own list). An end-of-list record returns to the parent list after the
//   folder's record; the walk lists at most 3148 files.
//
// PKR (Tony Hawk Pro Skater 2):
//   0   "PKR2"    8  folder count    16  40-byte folder records:
//   32-byte padded path ("/" separators, ending in "/") | list offset | file
//   count; a folder's list holds 48-byte file records: 32-byte padded name |
//   not read | offset | size | not read.
//
// Worms DIR ("DIR"): 8: directory offset D; records from D + 4104 to the end
// of the file: offset | size | zero-terminated name in a 12-byte field (up to
// 11 characters) or a 16-byte one (12 to 15) | 4 bytes not read. The last
// record usually ends the file with its name field.

#include <unordered_set>

#include "readers/name_fields.hpp"
#include "readers/readers.hpp"
#include "readers/walk.hpp"

namespace vx {
namespace {

struct CDirVariant {
  std::size_t nameWidth;
  std::uint32_t fileTag;
  std::uint32_t folderTag;
  std::uint32_t endTag;
};

constexpr CDirVariant kPck{36, 0x00000000, 0x00000001, 0x000000FF};
constexpr CDirVariant kDir{32, 0xCDCDCD00, 0xCDCDCD01, 0xCDCDCDFF};
// The walk lists no more file records than this, whatever follows.
constexpr std::size_t kCDirMostFiles = 3148;

struct OpenFolder {
  std::int64_t resume;  // just after the folder's record in its parent list
  std::string segment;  // the folder's name with its "\"
};

constexpr std::int64_t kPkrFolderCount = 8;
constexpr std::int64_t kPkrFolderRecord = 40;
constexpr std::int64_t kPkrFileRecord = 48;
constexpr std::size_t kPkrNameWidth = 32;

constexpr std::int64_t kWDirOffsetField = 8;
constexpr std::int64_t kWDirFirstRecord = 4104;
constexpr std::size_t kWDirNameArea = 16;
constexpr std::size_t kWDirShortName = 12;

}  // namespace

bool ProcessCDir(ArchiveState& state) {
  const CDirVariant& v = state.archiveExt == ".PCK" ? kPck : kDir;
  // Folder names change only a to z, unless they fill their whole field;
  // file names are upper-cased by the code page.
  const NameCase folderCase = state.nameCase(UpperCase::Ascii);
  const NameCase fullFieldCase = state.nameCase(UpperCase::Ansi);
  BinaryReader r(state.archivePath);
  std::vector<OpenFolder> open;
  std::string prefix;
  // Every record is read once: a folder whose list leads back into records
  // already read (its own record, an ancestor's list) ends the walk.
  std::unordered_set<std::int64_t> walked;
  while (state.entries.size() < kCDirMostFiles) {
    if (!walked.insert(r.pos()).second) break;
    std::string name = r.bytes(v.nameWidth);
    const std::uint32_t tag = r.le32();
    const std::int32_t size = r.i32();
    const std::int32_t offset = r.i32();
    if (!r.ok()) break;  // the end of the file before the lists end
    const bool fillsField = name.find('\0') == std::string::npos;
    if (!fillsField) name.resize(name.find('\0'));
    if (tag == v.folderTag) {
      std::string segment = (fillsField ? fullFieldCase(name) : folderCase(name)) + "\\";
      if (prefix.size() + segment.size() > walk::kLongestFolderPath) break;
      open.push_back({r.pos(), segment});
      prefix += segment;
      r.seek(offset);
    } else if (tag == v.endTag) {
      if (open.empty()) break;  // the end of the top-level list
      r.seek(open.back().resume);
      prefix.resize(prefix.size() - open.back().segment.size());
      open.pop_back();
    } else if (tag == v.fileTag) {
      TUps e;
      e.Name = prefix + fullFieldCase(name);
      e.Offset = offset;
      e.Size = size;
      state.entries.push_back(std::move(e));
    }
    // Any other tag: a record that is passed over.
  }
  state.label = "DIR/PCK";
  return true;
}

bool ProcessPkr(ArchiveState& state) {
  // Folder paths are upper-cased by the code page, file names only a to z.
  const NameCase folderCase = state.nameCase(UpperCase::Ansi);
  const NameCase fileCase = state.nameCase(UpperCase::Ascii);
  BinaryReader r(state.archivePath);
  r.seek(kPkrFolderCount);
  const std::int32_t folders = r.i32();
  r.skip(4);
  if (folders > 0) r.requireCount(folders, kPkrFolderRecord, "folder");
  // The file lists of all folders together must fit in the file too: lists
  // that several folders share would otherwise multiply the table.
  std::int64_t fileRecords = 0;
  for (std::int32_t i = 0; i < folders; ++i) {
    const std::string prefix = folderCase(names::slashesToBackslashes(r.paddedName(kPkrNameWidth)));
    const std::int32_t list = r.i32();
    const std::int32_t files = r.i32();
    const std::int64_t next = r.pos();
    if (files > 0) {
      r.requireCountAt(list, files, kPkrFileRecord, "file");
      fileRecords += files;
      r.requireCountAt(0, fileRecords, kPkrFileRecord, "file");
      r.seek(list);
      for (std::int32_t j = 0; j < files; ++j) {
        TUps e;
        e.Name = prefix + fileCase(r.paddedName(kPkrNameWidth));
        r.skip(4);
        e.Offset = r.i32();
        e.Size = r.i32();
        r.skip(4);
        state.entries.push_back(std::move(e));
      }
    }
    r.seek(next);
  }
  state.label = "PKR";
  return true;
}

bool ProcessWDir(ArchiveState& state) {
  const NameCase nameCase = state.nameCase(UpperCase::Ansi);
  BinaryReader r(state.archivePath);
  r.seek(kWDirOffsetField);
  r.seek(std::int64_t{r.i32()} + kWDirFirstRecord);
  do {
    TUps e;
    e.Offset = r.i32();
    e.Size = r.i32();
    if (!r.ok()) break;  // the file ends inside the record's offset and size
    // The last record usually ends the file right after its 12-byte name
    // field: what lies past the end reads as zero bytes.
    std::string area = r.bytes(kWDirNameArea);
    const auto zero = area.find('\0');
    if (zero == std::string::npos) break;  // a name of 16 or more characters: not this layout
    // A name of 12 to 15 characters fills a 16-byte field; the 4 bytes
    // between records follow it. A shorter name's 12-byte field is followed
    // by those 4 bytes, already read.
    if (zero >= kWDirShortName) r.skip(4);
    e.Name = nameCase(area.substr(0, zero));
    state.entries.push_back(std::move(e));
  } while (r.pos() < r.size());
  state.label = "DIR";
  return true;
}

}  // namespace vx
