#pragma once
// The MPQ plug-in's listing as the MPQ reader sees it. The reader lives below
// the plug-in bridge, so the bridge installs these operations at start-up
// (like a storage-method writer) and the reader calls them.

#include <cstdint>
#include <string>

namespace vx {

// One listing slot as the plug-in library fills it: 280 bytes, little-endian.
//
//   offset  width  meaning
//   0       4      exists flag: 0 means the slot holds no member
//   4       4      locale of the member
//   8       4      packed size (not read by the reader)
//   12      4      member size
//   16      4      the library's member flags (not read by the reader)
//   20      260    member name, zero-terminated
struct MpqListRecord {
  std::uint32_t exists;
  std::int32_t locale;
  std::uint32_t packedSize;
  std::uint32_t size;
  std::uint32_t flags;
  char name[260];
};
static_assert(sizeof(MpqListRecord) == 280, "the plug-in library relies on 280-byte listing records");

// What the MPQ reader asks of the plug-in, in this order.
struct MpqLister {
  // True when the plug-in library is (or already was) loaded.
  bool (*load)();
  // Opens the archive as the one open MPQ archive; true on success.
  bool (*openArchive)(const std::string& path);
  // The number of listing records the library fills for the open archive.
  std::int32_t (*listingSize)();
  // Fills exactly listingSize() records; true on success.
  bool (*listFiles)(MpqListRecord* records);
};

// Installed once by the bridge; null (the default) means no MPQ plug-in.
void SetMpqLister(const MpqLister* lister);
const MpqLister* mpqLister();

}  // namespace vx
