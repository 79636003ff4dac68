// Directories of fixed-width records: PACK (Quake, Quake 2, Half-Life,
// Heretic 2, Hexen 2), GOB (Dark Forces, Indiana Jones 3D), SYN (Breakneck),
// ZFS (Interstate '76 and '82), GA30 DAT, PFF (Delta Force, Comanche 4, ...)
// and SLF (Jagged Alliance). Integers are 32-bit little-endian; counts of zero
// or less mean no members; offsets count from the start of the file.
//
//   layout  count                        first record                 record
//   PACK    length at 8, / 64            offset stored at 4           64: name 56, offset, size
//   GOB     first 4 bytes of directory   after the count; dir at [4]  21: offset, size, name 13
//   SYN     at 4                         16                           32: name 24, offset, size
//   ZFS     at 12                        32                           36: name 16, offset, 4 unread, size, 8 unread
//   GA30    at 8                         20                           76: size, offset, name 68
//   PFF     at 8                         offset stored at 16          32: 4 unread, offset, size, 4 unread, name 16
//                                                                     36: the same and 4 more unread bytes
//   SLF     at 512                       file size - count * 280      280: name 256, offset, size, 16 unread
//
// PFF header: 0 header length 20, 4 "PFF3", 8 count, 12 record width (32
// selects the 32-byte record, anything else the 36-byte one), 16 directory.
// PACK names use "/" between folders; SYN and ZFS names are upper-cased by
// the archive code page, the others change only a to z.

#include "catalogue/binary_reader.hpp"
#include "readers/name_fields.hpp"
#include "readers/readers.hpp"
#include "readers/record_table.hpp"

namespace vx {
namespace {

using namespace records;

enum class Count {
  Stored,           // a 4-byte count at countAt
  DirectoryLength,  // a 4-byte directory length at countAt, in whole records
  AtDirectory,      // the directory's first 4 bytes; the records follow
};

enum class Directory {
  Fixed,      // at directoryAt
  Stored,     // at the 4-byte position stored at directoryAt
  EndOfFile,  // the table ends the file
};

struct Layout {
  const char* label;
  Count count;
  std::int64_t countAt;
  Directory directory;
  std::int64_t directoryAt;
  Record record;
  UpperCase upper;
  NameShape shape = nullptr;
};

constexpr Layout kPack{"PAK", Count::DirectoryLength, 8, Directory::Stored, 4,
                       {{name(56), offset(), size()}}, UpperCase::Ascii, names::slashesToBackslashes};
constexpr Layout kGob{"GOB", Count::AtDirectory, 0, Directory::Stored, 4,
                      {{offset(), size(), name(13)}}, UpperCase::Ascii};
constexpr Layout kSyn{"SYN", Count::Stored, 4, Directory::Fixed, 16,
                      {{name(24), offset(), size()}}, UpperCase::Ansi};
constexpr Layout kZfs{"ZFS", Count::Stored, 12, Directory::Fixed, 32,
                      {{name(16), offset(), skip(4), size(), skip(8)}}, UpperCase::Ansi};
constexpr Layout kGa30{"DAT", Count::Stored, 8, Directory::Fixed, 20,
                       {{size(), offset(), name(68)}}, UpperCase::Ascii};
constexpr Layout kPff32{"PFF", Count::Stored, 8, Directory::Stored, 16,
                        {{skip(4), offset(), size(), skip(4), name(16)}}, UpperCase::Ascii};
constexpr Layout kPff36{"PFF", Count::Stored, 8, Directory::Stored, 16,
                        {{skip(4), offset(), size(), skip(4), name(16), skip(4)}}, UpperCase::Ascii};
constexpr Layout kSlf{"SLF", Count::Stored, 512, Directory::EndOfFile, 0,
                      {{name(256), offset(), size(), skip(16)}}, UpperCase::Ascii};

static_assert(kPack.record.bytes() == 64 && kGob.record.bytes() == 21 && kSyn.record.bytes() == 32);
static_assert(kZfs.record.bytes() == 36 && kGa30.record.bytes() == 76 && kSlf.record.bytes() == 280);
static_assert(kPff32.record.bytes() == 32 && kPff36.record.bytes() == 36);

bool readFixedWidth(ArchiveState& state, BinaryReader& r, const Layout& layout) {
  std::int64_t first = layout.directoryAt;
  if (layout.directory == Directory::Stored) {
    r.seek(layout.directoryAt);
    first = r.i32();
  }
  std::int64_t count = 0;
  switch (layout.count) {
    case Count::Stored:
      r.seek(layout.countAt);
      count = r.i32();
      break;
    case Count::DirectoryLength:
      r.seek(layout.countAt);
      count = r.i32() / layout.record.bytes();  // a partial record is dropped
      break;
    case Count::AtDirectory:
      r.seek(first);
      count = r.i32();
      first += 4;
      break;
  }
  if (layout.directory == Directory::EndOfFile) first = r.size() - count * layout.record.bytes();
  r.seek(first);
  ReadRecords(r, state, count, layout.record, layout.upper, layout.shape);
  state.label = layout.label;
  return true;
}

bool readFixedWidth(ArchiveState& state, const Layout& layout) {
  BinaryReader r(state.archivePath);
  return readFixedWidth(state, r, layout);
}

}  // namespace

bool ProcessPak(ArchiveState& state) { return readFixedWidth(state, kPack); }
bool ProcessGob(ArchiveState& state) { return readFixedWidth(state, kGob); }
bool ProcessSyn(ArchiveState& state) { return readFixedWidth(state, kSyn); }
bool ProcessZfs(ArchiveState& state) { return readFixedWidth(state, kZfs); }
bool ProcessMdat(ArchiveState& state) { return readFixedWidth(state, kGa30); }
bool ProcessSlf(ArchiveState& state) { return readFixedWidth(state, kSlf); }

bool ProcessPff(ArchiveState& state) {
  constexpr std::int64_t kRecordWidthAt = 12;
  BinaryReader r(state.archivePath);
  r.seek(kRecordWidthAt);
  return readFixedWidth(state, r, r.i32() == 32 ? kPff32 : kPff36);
}

}  // namespace vx
