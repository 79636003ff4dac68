// ZIP central directory, as far as the member names need it.
//
// End of central directory record (the last "PK\5\6" within the final
// 22 + 65535 bytes):
//   offset  width  meaning
//   0       4      "PK" 05 06
//   10      2      total number of records (wraps above 65535 without ZIP64)
//   12      4      size of the central directory
//   16      4      offset of the central directory
//   20      2      comment length
// ZIP64 locator, the 20 bytes just before it: "PK" 06 07, u32 disk, u64
// offset of the ZIP64 end record ("PK" 06 06; u64 record count at 32,
// u64 directory size at 40, u64 directory offset at 48).
//
// Central directory record:
//   0   4  "PK" 01 02          20  4  compressed size (FFFFFFFF: see ZIP64 extra)
//   4   2  version made by:    24  4  uncompressed size (likewise)
//          low byte version    28  2  name length n
//          (50 = 5.0), high    30  2  extra field length e
//          byte host system    32  2  comment length c
//   8   2  general purpose     42  4  offset of the local header (likewise)
//          flags (bit 0:       46  n  name, then e bytes of extra fields
//          encrypted)                 (id u16, length u16, data), then the
//  10   2  compression method         comment
//  16   4  CRC-32
// The ZIP64 extra field (id 1) holds, in this order, the 64-bit uncompressed
// size, compressed size and local header offset, each only when its 32-bit
// field is FFFFFFFF.

#include "catalogue/zip_listing.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "catalogue/binary_reader.hpp"

namespace vx {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::int64_t kEndSize = 22;
constexpr std::int64_t kLongestComment = 65535;
constexpr std::int64_t kZip64LocatorSize = 20;
constexpr std::int64_t kCentralFixedSize = 46;
constexpr std::uint16_t kZip64ExtraId = 1;
constexpr std::uint32_t kInZip64Extra = 0xFFFFFFFF;

// Hosts whose names are in the OEM code page.
constexpr std::uint8_t kHostMsDos = 0;
constexpr std::uint8_t kHostOs2 = 6;
constexpr std::uint8_t kHostNtfs = 10;
constexpr std::uint8_t kNtfsOemVersion = 50;  // made-by version 5.0

bool namedInOem(std::uint16_t madeBy) {
  auto host = static_cast<std::uint8_t>(madeBy >> 8);
  auto version = static_cast<std::uint8_t>(madeBy & 0xFF);
  return host == kHostMsDos || host == kHostOs2 || (host == kHostNtfs && version == kNtfsOemVersion);
}

std::uint64_t le64(BinaryReader& r) {
  std::uint64_t low = r.le32();
  return low | static_cast<std::uint64_t>(r.le32()) << 32;
}

std::int64_t clampOffset(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
}

// Position of the end record, or -1.
std::int64_t findEndRecord(BinaryReader& r) {
  if (r.size() < kEndSize) return -1;
  std::int64_t tailStart = std::max<std::int64_t>(0, r.size() - kEndSize - kLongestComment);
  r.seek(tailStart);
  std::string tail = r.bytes(static_cast<std::size_t>(r.size() - tailStart));
  for (std::int64_t i = static_cast<std::int64_t>(tail.size()) - kEndSize; i >= 0; --i) {
    const auto* b = reinterpret_cast<const unsigned char*>(tail.data()) + i;
    std::uint32_t word = b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    if (word == kEndSignature) return tailStart + i;
  }
  return -1;
}

struct DirectoryPlace {
  std::int64_t offset = 0;
  std::int64_t size = 0;
  std::uint64_t count = 0;  // as the end record claims it
};

DirectoryPlace locateDirectory(BinaryReader& r, std::int64_t end) {
  DirectoryPlace place;
  r.seek(end + 10);
  place.count = r.le16();
  place.size = r.le32();
  place.offset = r.le32();
  if (end >= kZip64LocatorSize) {
    r.seek(end - kZip64LocatorSize);
    if (r.le32() == kZip64LocatorSignature) {
      r.skip(4);
      std::int64_t zip64End = clampOffset(le64(r));
      r.seek(zip64End);
      if (r.le32() == kZip64EndSignature) {
        r.seek(zip64End + 32);
        place.count = le64(r);
        place.size = clampOffset(le64(r));
        place.offset = clampOffset(le64(r));
      }
    }
  }
  return place;
}

// Replaces the fields that hold FFFFFFFF with the values of the ZIP64 extra
// field, as far as it holds them.
void readZip64Extra(BinaryReader& r, std::uint16_t extraLength, ZipCentralRecord& record) {
  std::int64_t end = r.pos() + extraLength;
  while (end - r.pos() >= 4) {
    std::uint16_t id = r.le16();
    std::uint16_t length = r.le16();
    if (length > end - r.pos()) break;
    if (id != kZip64ExtraId) {
      r.skip(length);
      continue;
    }
    std::int64_t fieldEnd = r.pos() + length;
    for (std::uint64_t* field : {&record.size, &record.packedSize, &record.localOffset}) {
      if (*field != kInZip64Extra) continue;
      if (fieldEnd - r.pos() < 8) break;
      *field = le64(r);
    }
    return;
  }
}

// libzip turns every member's DOS time into a time_t with mktime() while it
// opens an archive. Without TZ, glibc looks at /etc/localtime again on every
// call: one stat() per member, three quarters of the listing time of a
// 100,000-member archive. Naming the same file in TZ lets glibc read it once.
void readZoneOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!std::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 0);
  });
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string ZipEntryName(std::string_view raw, std::uint16_t madeBy, std::uint16_t flags, const NameCase& nameCase) {
  const CodePage& page = nameCase.page();
  std::string name;
  if (isAscii(raw))
    name = raw;
  else if (flags & kZipUtf8Flag)
    name = page.fromUtf8(raw);
  else if (namedInOem(madeBy))
    name = page.fromUtf8(page.oem().toUtf8(raw));
  else
    name = raw;
  std::replace(name.begin(), name.end(), '/', '\\');
  return nameCase(std::move(name));
}

ZipCentralDirectory ReadZipCentralDirectory(const std::string& path) {
  BinaryReader r(path);
  ZipCentralDirectory dir;
  std::int64_t end = findEndRecord(r);
  if (end < 0) {
    dir.problem = "no central directory";
    return dir;
  }
  DirectoryPlace place = locateDirectory(r, end);
  dir.declaredCount = place.count;
  if (!fits(place.offset, place.size, r.size())) {
    dir.problem = "the central directory lies outside the file";
    return dir;
  }
  // The claimed count only sizes the table ahead; no more records than the
  // directory could hold.
  dir.records.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(place.count, static_cast<std::uint64_t>(place.size / kCentralFixedSize))));
  std::int64_t pos = place.offset;
  std::int64_t stop = place.offset + place.size;
  auto where = [&dir] { return "central directory record " + std::to_string(dir.records.size() + 1); };
  while (pos < stop) {
    r.seek(pos);
    if (stop - pos < kCentralFixedSize || r.le32() != kCentralSignature) {
      dir.problem = "damaged " + where();
      break;
    }
    ZipCentralRecord record;
    record.madeBy = r.le16();
    r.skip(2);
    record.flags = r.le16();
    record.method = r.le16();
    r.skip(4);
    record.crc = r.le32();
    record.packedSize = r.le32();
    record.size = r.le32();
    std::uint16_t nameLength = r.le16();
    std::uint16_t extraLength = r.le16();
    std::uint16_t commentLength = r.le16();
    std::int64_t recordLength = kCentralFixedSize + nameLength + extraLength + commentLength;
    if (recordLength > stop - pos) {
      dir.problem = where() + " runs past the end of the directory";
      break;
    }
    r.seek(pos + 42);
    record.localOffset = r.le32();
    record.rawName = r.bytes(nameLength);
    if (record.size == kInZip64Extra || record.packedSize == kInZip64Extra || record.localOffset == kInZip64Extra)
      readZip64Extra(r, extraLength, record);
    dir.records.push_back(std::move(record));
    pos += recordLength;
  }
  return dir;
}

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

namespace {

// Members left to libzip cannot come out of an archive that libzip refuses;
// the listing says so instead of letting each of them fail.
std::string noteLeftToLibzip(const ZipCentralDirectory& dir, const NameCase& nameCase, const std::string& refusal) {
  std::size_t count = 0;
  std::string example;
  for (const ZipCentralRecord& record : dir.records) {
    if (!needsLibzip(record)) continue;
    if (count++ == 0) example = nameCase.page().toUtf8(ZipEntryName(record.rawName, record.madeBy, record.flags, nameCase));
  }
  if (count == 0) return {};
  return std::to_string(count) + " member(s) encrypted or packed in a way left to libzip, such as " + example +
         ", cannot be extracted: libzip refuses the archive (" + refusal + ")";
}

bool anyLeftToLibzip(const ZipCentralDirectory& dir) {
  return std::any_of(dir.records.begin(), dir.records.end(), needsLibzip);
}

}  // namespace

bool needsLibzip(const ZipCentralRecord& record) {
  return (record.flags & kZipEncryptedFlag) || (record.method != kZipStored && record.method != kZipDeflated);
}

ZipListing ListZip(const ArchiveState& state, zip_t** archive) {
  if (archive) *archive = nullptr;
  const std::string& path = state.archivePath;
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  ZipCentralDirectory dir = ReadZipCentralDirectory(path);
  ZipListing listing;
  auto add = [&](std::uint64_t index, std::string_view raw, std::uint16_t madeBy, std::uint16_t flags,
                 std::uint64_t size) {
    std::string name = ZipEntryName(raw, madeBy, flags, nameCase);
    if (!name.empty() && name.back() == '\\') return;  // a folder entry
    listing.members.push_back({index, std::move(name), size});
  };

  // A directory walked whole, with as many records as its end record gives,
  // is listed from the walk: libzip's zip_open allocates several blocks per
  // member and took three fifths of the time listing 200,000 members. The
  // program reads stored and deflated members itself; only for the others
  // is libzip asked whether it takes the archive.
  if (!archive && dir.problem.empty() && dir.records.size() == dir.declaredCount) {
    listing.members.reserve(dir.records.size());
    for (std::size_t i = 0; i < dir.records.size(); ++i) {
      const ZipCentralRecord& rec = dir.records[i];
      add(i, rec.rawName, rec.madeBy, rec.flags, rec.size);
    }
    if (anyLeftToLibzip(dir)) {
      readZoneOnce();
      int code = 0;
      if (zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code))
        zip_discard(za);
      else
        listing.cannotExtract = noteLeftToLibzip(dir, nameCase, ZipErrorText(code));
    }
    return listing;
  }

  readZoneOnce();
  int code = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!za) {
    // libzip takes the directory whole or not at all; show what the walk
    // read before the damage.
    listing.problem = ZipErrorText(code);
    if (!dir.problem.empty()) listing.problem += " (" + dir.problem + ")";
    for (std::size_t i = 0; i < dir.records.size(); ++i) {
      const ZipCentralRecord& rec = dir.records[i];
      add(i, rec.rawName, rec.madeBy, rec.flags, rec.size);
    }
    listing.cannotExtract = noteLeftToLibzip(dir, nameCase, ZipErrorText(code));
    return listing;
  }

  zip_int64_t count = zip_get_num_entries(za, 0);
  listing.members.reserve(static_cast<std::size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(za, index, ZIP_FL_ENC_RAW);
    zip_stat_t st;
    zip_stat_init(&st);
    if (!raw || zip_stat_index(za, index, ZIP_FL_ENC_RAW, &st) != 0) continue;
    std::uint16_t madeBy = 0;
    std::uint16_t flags = 0;
    if (index < dir.records.size() && dir.records[index].rawName == raw) {
      madeBy = dir.records[index].madeBy;
      flags = dir.records[index].flags;
    } else {
      // The walk found another directory than libzip: ask libzip for the
      // host (the made-by version stays unknown) and for the UTF-8 flag (its
      // strict reading converts every name without it from code page 437).
      zip_uint8_t host = 0xFF;
      zip_file_get_external_attributes(za, index, 0, &host, nullptr);
      madeBy = static_cast<std::uint16_t>(host << 8);
      const char* strict = zip_get_name(za, index, ZIP_FL_ENC_STRICT);
      if (strict && std::string_view(strict) == raw) flags = kZipUtf8Flag;
    }
    add(index, raw, madeBy, flags, (st.valid & ZIP_STAT_SIZE) ? st.size : 0);
  }
  if (archive)
    *archive = za;
  else
    zip_discard(za);
  return listing;
}

}  // namespace vx
