// Counted directories whose members may be stored zlib-packed. Every integer
// is little-endian and signed 32-bit unless marked; stored offsets are
// absolute positions of the member's stored bytes.
//
// Painkiller PAK (.PAK)
//   0      1      archive kind, 0 or 1
//   1      4      directory offset
//   dir    4      record count, then per record:
//                   4  name length L
//                   L  name, byte j (from 1) of record k (from 1) XORed with
//                      the low byte of (L mod 5) + 2 * (L + j - 1) + (k - 1)
//                   4  offset, 4 size, 4 packed size
//
// FlatOut BFS (.BFS)
//   0      4      "bfs1"
//   8      4      version: 0x29F6F, 0x101DD or 0x1183; it decides where the
//                 directory offset is kept (8192, 76 or 16)
//   12     4      record count; per record at the directory offset:
//                   4 (unused), 4 offset, 4 size, 4 packed size, 4 (unused),
//                   u16 name length N, N name bytes ("/" between folders)
//
// Gooka RES (.RES)
//   0      41     "Centauri Production Resource File 3.00" 0A 0A 00
//   41     4      record count
//   45     4      directory offset; per record:
//                   zero-terminated name, 12 (unused), 4 offset, 4 size,
//                   4 packed size, 4 (unused)
//
// Nuclear Titbit EZD (.EZD)
//   0      4      "ezd" FF
//   4      4      record count
//   16     ...    per record: zero-terminated name, 5 (unused), 4 offset,
//                 4 size, 4 packed size
//
// War of the Ring H2O (.H2O), without member names
//   0      8      "LIQDLH2O"
//   499    4      record count
//   535    40 * n records: 4 size, 4 packed size, 4 offset, 28 (unused)
//
// Members are zlib streams (method 4) where the layout says so; H2O members
// whose packed size differs from their size use a packing this program does
// not unpack (method 7).
//
// A directory that runs past the end of the file ends the walk: the records
// read in full so far are kept, the torn one is dropped.

#include <limits>
#include <string>

#include "catalogue/binary_reader.hpp"
#include "readers/name_fields.hpp"
#include "readers/readers.hpp"

namespace vx {
namespace {

using names::slashesToBackslashes;

enum class MethodRule {
  AlwaysZlib,            // method 4, whatever the sizes
  ZlibWhenPacked,        // method 4 when the packed size differs from the size, else 0
  UnpackableWhenPacked,  // method 7 when the packed size differs from the size, else 0
};

std::uint8_t methodFor(MethodRule rule, std::int32_t size, std::int32_t packed) {
  switch (rule) {
    case MethodRule::AlwaysZlib:
      return method::kZlib;
    case MethodRule::ZlibWhenPacked:
      return packed != size ? method::kZlib : method::kPlain;
    case MethodRule::UnpackableWhenPacked:
      return packed != size ? method::kForeign : method::kPlain;
  }
  return method::kPlain;
}

// Offset, size and packed size in this order, as three of the layouts keep them.
TUps packedEntry(BinaryReader& r, std::string name, MethodRule rule) {
  TUps e;
  e.Name = std::move(name);
  e.Offset = r.i32();
  e.Size = r.i32();
  e.PackedSize = r.i32();
  e.Method = methodFor(rule, e.Size, e.PackedSize);
  return e;
}

// Names stored with a terminating zero; the whole name up to the zero is kept.
std::string terminatedName(BinaryReader& r) { return r.zeroTerminated(std::numeric_limits<std::size_t>::max()); }

// Reads `count` records of at least `smallestRecord` bytes each, adding what
// `readRecord` returns, until the count is reached or the file ends.
template <typename ReadRecord>
void readRecords(BinaryReader& r, std::int32_t count, std::int64_t smallestRecord, ArchiveState& state,
                 ReadRecord readRecord) {
  r.requireCount(count, smallestRecord);
  state.entries.reserve(static_cast<std::size_t>(count));
  for (std::int32_t k = 0; k < count; ++k) {
    TUps e = readRecord(k);
    if (!r.ok()) break;  // torn record at the end of the file
    state.entries.push_back(std::move(e));
  }
}

constexpr std::int64_t kPainSmallestRecord = 16;

std::uint8_t painKey(std::int64_t length, std::int64_t j, std::int64_t k) {
  return static_cast<std::uint8_t>((length % 5) + 2 * (length + j - 1) + (k - 1));
}

}  // namespace

bool ProcessPain(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  std::uint8_t kind = r.u8();
  std::int32_t directory = r.i32();
  if (kind > 1 || directory <= 0 || directory >= r.size()) return false;
  r.seek(directory);
  std::int32_t count = r.i32();
  // A count the file cannot hold is no Painkiller directory; the other PAK
  // reader gets its turn.
  if (count < 0 || count > r.remaining() / kPainSmallestRecord) return false;
  state.entries.reserve(static_cast<std::size_t>(count));
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  for (std::int64_t k = 1; k <= count; ++k) {
    std::int32_t length = r.i32();
    if (length < 0 || length > r.remaining()) break;
    // Of a longer name only the first bytes are kept; the rest is passed over.
    std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(length), kNameBufferSize);
    std::string name = r.bytes(kept);
    r.skip(length - static_cast<std::int64_t>(kept));
    for (std::size_t j = 0; j < name.size(); ++j) name[j] = static_cast<char>(name[j] ^ painKey(length, j + 1, k));
    if (auto zero = name.find('\0'); zero != std::string::npos) name.resize(zero);
    TUps e = packedEntry(r, nameCase(slashesToBackslashes(std::move(name))), MethodRule::AlwaysZlib);
    if (!r.ok()) break;
    if (e.Size > 0) state.entries.push_back(std::move(e));  // empty records add nothing but still count
  }
  state.label = "PAK";
  return true;
}

bool ProcessBfs(ArchiveState& state) {
  struct Version {
    std::uint32_t version;
    std::int64_t directoryOffsetAt;
  };
  static constexpr Version kVersions[] = {{0x00029F6F, 8192}, {0x000101DD, 76}, {0x00001183, 16}};
  BinaryReader r(state.archivePath);
  r.seek(8);
  std::uint32_t version = r.le32();
  std::int32_t count = r.i32();
  const Version* known = nullptr;
  for (const Version& v : kVersions)
    if (v.version == version) known = &v;
  if (!known) return false;  // no way to tell where its directory is
  r.seek(known->directoryOffsetAt);
  std::int32_t directory = r.i32();
  if (!r.ok() || directory < 0) return false;
  r.seek(directory);
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  readRecords(r, count, 22, state, [&](std::int32_t) {
    r.skip(4);
    std::int32_t offset = r.i32(), size = r.i32(), packed = r.i32();
    r.skip(4);
    std::uint16_t length = r.le16();
    TUps e;
    e.Name = nameCase(slashesToBackslashes(r.storedName(length)));
    e.Offset = offset;
    e.Size = size;
    e.PackedSize = packed;
    e.Method = methodFor(MethodRule::ZlibWhenPacked, size, packed);
    return e;
  });
  state.label = "BFS";
  return true;
}

bool ProcessGRes(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(41);
  std::int32_t count = r.i32();
  std::int32_t directory = r.i32();
  r.seek(directory);
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  readRecords(r, count, 29, state, [&](std::int32_t) {
    std::string name = nameCase(terminatedName(r));
    r.skip(12);
    TUps e = packedEntry(r, std::move(name), MethodRule::ZlibWhenPacked);
    r.skip(4);
    return e;
  });
  state.label = "RES";
  return true;
}

bool ProcessEzd(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(4);
  std::int32_t count = r.i32();
  r.seek(16);
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  readRecords(r, count, 18, state, [&](std::int32_t) {
    std::string name = nameCase(terminatedName(r));
    r.skip(5);
    return packedEntry(r, std::move(name), MethodRule::AlwaysZlib);
  });
  state.label = "EZD";
  return true;
}

bool ProcessH2O(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(499);
  std::int32_t count = r.i32();
  r.seek(535);
  readRecords(r, count, 40, state, [&](std::int32_t k) {
    TUps e;
    e.Name = std::to_string(k + 1) + ".???";
    e.Size = r.i32();
    e.PackedSize = r.i32();
    e.Offset = r.i32();
    e.Method = methodFor(MethodRule::UnpackableWhenPacked, e.Size, e.PackedSize);
    r.skip(28);
    return e;
  });
  state.label = "H2O";
  return true;
}

}  // namespace vx
