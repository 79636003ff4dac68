// The MPQ plug-in library: lists and reads MPQ archives for the MPQ bridge,
// over StormLib. Only these functions are visible outside the library.

#include "plugins/mpq/sfmpq.hpp"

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

}  // namespace
}  // namespace vx::sfmpq

using namespace vx::sfmpq;

VX_EXPORT int SFileOpenArchive(const char* path, std::uint32_t, std::uint32_t, Handle* archive) {
  if (!archive) return 0;
  *archive = nullptr;
  return path && storm::openArchive(path, archive);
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
  Listing listing{records, static_cast<std::uint32_t>(slots)};
  std::memset(records, 0, sizeof(vx::MpqListRecord) * listing.slots);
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
