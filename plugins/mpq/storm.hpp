#pragma once
// The few StormLib calls the plug-in makes, without StormLib's header:
// StormLib exports functions under the very names the plug-in exports, with
// other signatures, so it is loaded privately (dlopen RTLD_LOCAL) and only
// storm.cpp sees its declarations (in the host, archive_writer.cpp).

#include <cstdint>

namespace vx::sfmpq::storm {

// One member as StormLib's search finds it.
struct Found {
  const char* name;
  std::uint32_t hashIndex;  // slot of the hash table; out of range when there is none
  std::uint32_t size;
  std::uint32_t packedSize;
  std::uint32_t flags;
  std::uint32_t locale;
};
using FoundVisitor = bool (*)(const Found& found, void* context);

// False when StormLib cannot be loaded.
bool available();

bool openArchive(const char* path, void** archive);  // always read-only
bool closeArchive(void* archive);
// Slots of the hash table (or, without one, entries of the file table).
std::uint32_t listingSlots(void* archive);
// Calls `visit` for every member until it returns false. False when the
// search itself fails; an archive without members is a success.
bool forEachMember(void* archive, const char* listFile, FoundVisitor visit, void* context);

std::uint32_t setLocale(std::uint32_t locale);
bool openMember(void* archive, const char* name, void** member);
bool readMember(void* member, void* buffer, std::uint32_t count, std::uint32_t* read);
bool closeMember(void* member);

}  // namespace vx::sfmpq::storm
