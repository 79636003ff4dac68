// Counted directories whose member names sit in fixed-width, zero-padded
// fields. All integers are signed 32-bit little-endian; a padded name is the
// text before the field's first zero byte (the whole field when it has none),
// listed in ASCII upper case with its separators as stored.
//
// Nascar MAS (SimRacing, Thunder 2004)
//   0   12  "CUBEMAS4.10\0"          16  4  record count n
//   24  256 * n records; member data starts at 24 + 256 * n
//   record: +4 offset (from the data start), +8 size, +12 packed size,
//           +20 name (236 bytes); every member is a zlib stream
//
// Heroes Chronicles LOD
//   0   4   "LOD\0"                  8   4  record count
//   92  32 each
//   record: +0 name (first 12 of 16 name bytes), +16 offset, +20 size,
//           +28 packed size (0: stored plain, otherwise a zlib stream)
//
// Starmageddon DPK
//   0   4   "DPK4"                   12  4  record count
//   16  records of variable length
//   record: +0 length R (these 16 bytes included), +4 size, +8 packed size,
//           +12 offset, +16 name (R - 16 bytes); a zlib stream when the
//           packed size differs from the size
//
// RSS (Agent: Special task, Petka & Vich 3)
//   0   4   record count
//   4   92 each
//   record: +0 name (80 bytes), +80 offset, +84 size
//
// BIGF / BIG4, the layout with a base offset
//   0   4   "BIGF" or "BIG4"         4   4  record count
//   8   4   base added to every stored offset
//   36  24 each
//   record: +0 name (16 bytes), +16 size, +20 stored offset

#include <cstddef>
#include <cstdint>

#include "catalogue/binary_reader.hpp"
#include "catalogue/error.hpp"
#include "readers/readers.hpp"

namespace vx {
namespace {

constexpr std::int64_t kNone = -1;
constexpr UpperCase kNameCase = UpperCase::Ascii;

enum class Packing {
  kPlain,           // every member is a plain copy
  kZlib,            // every member is a zlib stream
  kZlibWhenPacked,  // a zlib stream when the packed size is not 0
};

// A directory of equal-sized records. Positions of fields are counted from
// the start of the record; kNone marks a field the layout does not have.
struct FixedLayout {
  const char* label;
  std::int64_t countAt;
  std::int64_t baseAt;  // where a base added to every offset is stored
  bool offsetsFromDataStart;  // offsets count from the end of the directory
  std::int64_t recordsAt;
  std::int64_t recordSize;
  std::int64_t nameAt;
  std::size_t nameWidth;
  std::int64_t offsetAt;
  std::int64_t sizeAt;
  std::int64_t packedAt;
  Packing packing;
};

constexpr FixedLayout kMas{"MAS", 16, kNone, true, 24, 256, 20, 236, 4, 8, 12, Packing::kZlib};
constexpr FixedLayout kLod{"LOD", 8, kNone, false, 92, 32, 0, 12, 16, 20, 28, Packing::kZlibWhenPacked};
constexpr FixedLayout kRss{"RSS", 0, kNone, false, 4, 92, 0, 80, 80, 84, kNone, Packing::kPlain};
constexpr FixedLayout kCBigf{"BIG", 4, 8, false, 36, 24, 0, 16, 20, 16, kNone, Packing::kPlain};

// Offsets are signed 32-bit in the entry table; sums are made wide and then
// kept to 32 bits as the archive's own arithmetic would.
std::int32_t offsetPlus(std::int64_t stored, std::int64_t base) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(stored + base)));
}

bool readFixed(ArchiveState& state, const FixedLayout& layout) {
  BinaryReader r(state.archivePath);
  r.seek(layout.countAt);
  const std::int32_t count = r.i32();
  std::int64_t base = 0;
  if (layout.baseAt != kNone) {
    r.seek(layout.baseAt);
    base = r.i32();
  }
  r.requireCountAt(layout.recordsAt, count, layout.recordSize);
  if (layout.offsetsFromDataStart) base += layout.recordsAt + layout.recordSize * count;

  state.entries.resize(static_cast<std::size_t>(count));
  const NameCase nameCase = state.nameCase(kNameCase);
  std::int64_t record = layout.recordsAt;
  for (TUps& e : state.entries) {
    r.seek(record + layout.nameAt);
    e.Name = nameCase(r.paddedName(layout.nameWidth));
    r.seek(record + layout.offsetAt);
    e.Offset = offsetPlus(r.i32(), base);
    r.seek(record + layout.sizeAt);
    e.Size = r.i32();
    if (layout.packedAt != kNone) {
      r.seek(record + layout.packedAt);
      e.PackedSize = r.i32();
    }
    switch (layout.packing) {
      case Packing::kPlain: e.Method = method::kPlain; break;
      case Packing::kZlib: e.Method = method::kZlib; break;
      case Packing::kZlibWhenPacked: e.Method = e.PackedSize != 0 ? method::kZlib : method::kPlain; break;
    }
    record += layout.recordSize;
  }
  state.label = layout.label;
  return true;
}

constexpr std::int64_t kDpkCountAt = 12;
constexpr std::int64_t kDpkRecordsAt = 16;
constexpr std::int64_t kDpkFixedPart = 16;

}  // namespace

bool ProcessMas(ArchiveState& state) { return readFixed(state, kMas); }
bool ProcessLod(ArchiveState& state) { return readFixed(state, kLod); }
bool ProcessRss(ArchiveState& state) { return readFixed(state, kRss); }
bool ProcessCBigf(ArchiveState& state) { return readFixed(state, kCBigf); }

bool ProcessDpk(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(kDpkCountAt);
  const std::int32_t count = r.i32();
  r.requireCountAt(kDpkRecordsAt, count, kDpkFixedPart);
  state.entries.resize(static_cast<std::size_t>(count));
  const NameCase nameCase = state.nameCase(kNameCase);
  std::int64_t record = kDpkRecordsAt;
  for (TUps& e : state.entries) {
    r.seek(record);
    const std::int32_t length = r.i32();
    // A record shorter than its own fixed part would make the walk stand
    // still or run backwards; one that runs past the end of the file is cut.
    if (length < kDpkFixedPart || !fits(record, length, r.size())) {
      throw ArchiveError("The archive is damaged: directory record " + std::to_string(&e - state.entries.data()) +
                         " claims " + std::to_string(length) + " bytes at offset " + std::to_string(record) +
                         ", which the file cannot hold.");
    }
    e.Size = r.i32();
    e.PackedSize = r.i32();
    e.Offset = r.i32();
    e.Name = nameCase(r.paddedName(static_cast<std::size_t>(length - kDpkFixedPart)));
    e.Method = e.PackedSize != e.Size ? method::kZlib : method::kPlain;
    record += length;
  }
  state.label = "DPK";
  return true;
}

}  // namespace vx
