// Fixed-record directory tables: a member count at a fixed position, then one
// record of fixed size per member. Integers are little-endian; offsets are
// absolute; names are padded fields, upper-cased a to z only.
//
//   layout       count          records at  record
//   BKF          int32 at 0     4           44: name 36, offset, size
//   POD          int32 at 0     84          40: name 32, size, offset
//   Nascar DAT   uint16 at 0    4           27: size, 4 unread, name 13, offset, 2 unread
//   WW2          int32 at 12    16          48: size, 8 unread, offset, name 32
//   XCR          int32 at 20    28          532: 256 unread, name 256, offset, size, 12 unread
//   SND          int32 at 0     4           48: name 40, offset, size
//   VID          int32 at 0     4           44: name 40, offset
//
// WW2 files begin with the int32 values 16, 1, 1 and take their label from
// the file's extension. XCR names may carry a drive ("c:\wbc\x.tga"), which
// is cut off. SND members are WAV files stored without the extension. VID
// records carry no size: a member runs to the next member's offset, the last
// one to the end of the file.

#include <limits>

#include "catalogue/binary_reader.hpp"
#include "readers/readers.hpp"
#include "readers/record_table.hpp"

namespace vx {
namespace {

using namespace records;

// "C:\WBC\DATA\X.TGA" -> "WBC\DATA\X.TGA": the text from two characters
// after the first ":".
std::string withoutDrive(std::string name) {
  auto colon = name.find(':');
  if (colon == std::string::npos) return name;
  return colon + 2 < name.size() ? name.substr(colon + 2) : std::string();
}

std::string withWav(std::string name) { return name + ".WAV"; }

enum class CountWidth { Int32, Uint16 };

struct Layout {
  const char* label;  // nullptr: the archive's extension
  std::int64_t countAt;
  CountWidth countWidth;
  std::int64_t recordsAt;
  Record record;
  UpperCase upper;
  NameShape shape;
  bool sizesFromOffsets;  // the records hold no size
};

constexpr Layout kBkf{"BKF", 0, CountWidth::Int32, 4,
                      {{name(36), offset(), size()}}, UpperCase::Ascii, nullptr, false};
constexpr Layout kPod{"POD", 0, CountWidth::Int32, 84,
                      {{name(32), size(), offset()}}, UpperCase::Ascii, nullptr, false};
constexpr Layout kNasDat{"DAT", 0, CountWidth::Uint16, 4,
                         {{size(), skip(4), name(13), offset(), skip(2)}}, UpperCase::Ascii, nullptr, false};
constexpr Layout kWW2{nullptr, 12, CountWidth::Int32, 16,
                      {{size(), skip(8), offset(), name(32)}}, UpperCase::Ascii, nullptr, false};
constexpr Layout kXcr{"XCR", 20, CountWidth::Int32, 28,
                      {{skip(256), name(256), offset(), size(), skip(12)}}, UpperCase::Ascii, withoutDrive, false};
constexpr Layout kSnd{"SND", 0, CountWidth::Int32, 4,
                      {{name(40), offset(), size()}}, UpperCase::Ascii, withWav, false};
constexpr Layout kVid{"VID", 0, CountWidth::Int32, 4,
                      {{name(40), offset()}}, UpperCase::Ascii, nullptr, true};

static_assert(kBkf.record.bytes() == 44 && kPod.record.bytes() == 40 && kNasDat.record.bytes() == 27);
static_assert(kWW2.record.bytes() == 48 && kXcr.record.bytes() == 532 && kSnd.record.bytes() == 48);
static_assert(kVid.record.bytes() == 44);

// Each member runs to the next one's offset; the last one to the end of the
// file. Worked out in 64 bits: offsets of a damaged table may lie anywhere.
void sizesFromOffsets(EntryTable& entries, std::int64_t fileSize) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::int64_t end = i + 1 < entries.size() ? entries[i + 1].Offset : fileSize;
    std::int64_t length = end - entries[i].Offset;
    bool representable = length >= std::numeric_limits<std::int32_t>::min() &&
                         length <= std::numeric_limits<std::int32_t>::max();
    entries[i].Size = representable ? static_cast<std::int32_t>(length) : -1;
  }
}

bool readFixedRecords(ArchiveState& state, const Layout& layout) {
  BinaryReader r(state.archivePath);
  r.seek(layout.countAt);
  std::int64_t count = layout.countWidth == CountWidth::Uint16 ? std::int64_t{r.le16()} : std::int64_t{r.i32()};
  r.seek(layout.recordsAt);
  ReadRecords(r, state, count, layout.record, layout.upper, layout.shape);
  if (layout.sizesFromOffsets) sizesFromOffsets(state.entries, r.size());
  state.label = layout.label ? layout.label : state.archiveExt;
  return true;
}

}  // namespace

bool ProcessBkf(ArchiveState& state) { return readFixedRecords(state, kBkf); }
bool ProcessPod(ArchiveState& state) { return readFixedRecords(state, kPod); }
bool ProcessNasDat(ArchiveState& state) { return readFixedRecords(state, kNasDat); }
bool ProcessWW2(ArchiveState& state) { return readFixedRecords(state, kWW2); }
bool ProcessXcr(ArchiveState& state) { return readFixedRecords(state, kXcr); }
bool ProcessSnd(ArchiveState& state) { return readFixedRecords(state, kSnd); }
bool ProcessVid(ArchiveState& state) { return readFixedRecords(state, kVid); }

}  // namespace vx
