// The MPQ plug-in library: lists and reads MPQ archives for the MPQ bridge,
// over StormLib. Only these functions are visible outside the library.

#include "plugins/mpq/sfmpq.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "plugins/mpq/storm.hpp"

#define VX_EXPORT extern "C" __attribute__((visibility("default")))

namespace vx::sfmpq {
namespace {

struct Listing {
  MpqListRecord* records;
  std::uint32_t slots;
  std::uint32_t nextFree = 0;
};

// A member goes into its hash table slot; one whose slot is taken or out of
// range goes into the first free slot; when none is left the listing ends.
bool place(const storm::Found& found, void* context) {
  auto& listing = *static_cast<Listing*>(context);
  std::uint32_t slot = found.hashIndex;
  if (slot >= listing.slots || listing.records[slot].exists != 0) {
    while (listing.nextFree < listing.slots && listing.records[listing.nextFree].exists != 0) ++listing.nextFree;
    if (listing.nextFree == listing.slots) return false;
    slot = listing.nextFree;
  }
  MpqListRecord& record = listing.records[slot];
  record.exists = 1;
  record.locale = static_cast<std::int32_t>(found.locale);
  record.packedSize = found.packedSize;
  record.size = found.size;
  record.flags = found.flags;
  std::size_t length = strnlen(found.name, sizeof record.name - 1);
  std::memcpy(record.name, found.name, length);
  record.name[length] = '\0';
  return true;
}

// An archive header at the start of the file:
//
//   offset  width  meaning
//   0       4      "MPQ" 1A
//   4       4      header size
//   14      2      sector size: 512 << this
//   24      4      hash table entries (16 bytes each)
//   28      4      block table entries (16 bytes each)
//
// StormLib sizes its tables and its sector buffers by these fields before it
// reads anything, so a few bytes claiming four billion entries or gigabyte
// sectors cost gigabytes (and a shift past 22 wraps the sector size to zero,
// which it then divides by). Headers whose tables could not lie in the file,
// or whose sectors are larger than both the file and kLargestSector, are
// refused here.
constexpr std::uint32_t kTableEntrySize = 16;
constexpr std::uint64_t kLargestSector = 1 << 20;
constexpr unsigned kWidestSectorShift = 22;

std::uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool tablesFitInFile(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  unsigned char header[32] = {};
  bool fits = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (fits && ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
      std::memcmp(header, "MPQ\x1A", 4) == 0) {
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    auto entriesRoom = fileSize / kTableEntrySize;
    unsigned shift = header[14] | (header[15] << 8);
    std::uint64_t sector = shift <= kWidestSectorShift ? std::uint64_t{512} << shift : 0;
    fits = le32(header + 24) <= entriesRoom && le32(header + 28) <= entriesRoom && sector != 0 &&
           (sector <= kLargestSector || sector <= fileSize);
  }
  ::close(fd);
  return fits;
}

}  // namespace
}  // namespace vx::sfmpq

using namespace vx::sfmpq;

VX_EXPORT int SFileOpenArchive(const char* path, std::uint32_t, std::uint32_t, Handle* archive) {
  if (!archive) return 0;
  *archive = nullptr;
  return path && tablesFitInFile(path) && storm::openArchive(path, archive);
}

VX_EXPORT int SFileCloseArchive(Handle archive) { return storm::closeArchive(archive); }

VX_EXPORT std::int32_t SFileGetFileInfo(Handle archive, std::uint32_t type) {
  if (!archive || type != kInfoListingSlots) return -1;
  return static_cast<std::int32_t>(std::min<std::uint32_t>(storm::listingSlots(archive), INT32_MAX));
}

VX_EXPORT int SFileListFiles(Handle archive, const char* listFile, vx::MpqListRecord* records, std::uint32_t) {
  if (!archive || !records) return 0;
  std::int32_t slots = SFileGetFileInfo(archive, kInfoListingSlots);
  if (slots < 0) return 0;
  // The caller hands over zero-filled records (a slot's exists flag 0 means
  // free) and only the slots of members are written: clearing the whole
  // table again touched every page of it.
  Listing listing{records, static_cast<std::uint32_t>(slots)};
  return storm::forEachMember(archive, listFile, place, &listing);
}

VX_EXPORT std::int32_t SFileSetLocale(std::int32_t locale) {
  return static_cast<std::int32_t>(storm::setLocale(static_cast<std::uint32_t>(locale)));
}

// Only members of the archive are opened: StormLib's other scopes open files
// on the disk by name, which no archive should be able to ask for.
VX_EXPORT int SFileOpenFileEx(Handle archive, const char* name, std::uint32_t scope, Handle* member) {
  if (!member) return 0;
  *member = nullptr;
  if (!archive || !name || scope != kFromArchive) return 0;
  return storm::openMember(archive, name, member);
}

VX_EXPORT int SFileReadFile(Handle member, void* buffer, std::uint32_t count, std::uint32_t* read, void*) {
  if (read) *read = 0;
  if (!buffer && count > 0) return 0;
  return storm::readMember(member, buffer, count, read);
}

VX_EXPORT int SFileCloseFile(Handle member) { return storm::closeMember(member); }

// The exports keep the signatures the bridge binds.
static_assert(std::is_same_v<decltype(&SFileOpenArchive), OpenArchiveFn>);
static_assert(std::is_same_v<decltype(&SFileCloseArchive), CloseArchiveFn>);
static_assert(std::is_same_v<decltype(&SFileGetFileInfo), GetFileInfoFn>);
static_assert(std::is_same_v<decltype(&SFileListFiles), ListFilesFn>);
static_assert(std::is_same_v<decltype(&SFileSetLocale), SetLocaleFn>);
static_assert(std::is_same_v<decltype(&SFileOpenFileEx), OpenFileExFn>);
static_assert(std::is_same_v<decltype(&SFileReadFile), ReadFileFn>);
static_assert(std::is_same_v<decltype(&SFileCloseFile), CloseFileFn>);
