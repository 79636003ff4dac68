#pragma once
// The MPQ plug-in library `sfmpq.so`: the functions it exports, as the bridge
// binds them by name. C linkage; every result that is not zero means success.
// Archive and member handles are opaque.

#include <cstdint>

#include "catalogue/mpq_listing.hpp"

namespace vx::sfmpq {

using Handle = void*;

// SFileGetFileInfo: the number of listing records SFileListFiles fills.
inline constexpr std::uint32_t kInfoListingSlots = 2;
// SFileOpenFileEx: the member is looked up in the archive (the only scope).
inline constexpr std::uint32_t kFromArchive = 0;

// The file name of the library in the plug-in folder.
inline constexpr const char* kLibraryName = "sfmpq.so";

// SFileOpenArchive(path, priority, flags, &archive): opens an archive for
// reading; priority and flags are accepted and not used.
using OpenArchiveFn = int (*)(const char* path, std::uint32_t priority, std::uint32_t flags, Handle* archive);
// SFileCloseArchive(archive).
using CloseArchiveFn = int (*)(Handle archive);
// SFileGetFileInfo(archive, type): kInfoListingSlots gives the slot count;
// other types give -1.
using GetFileInfoFn = std::int32_t (*)(Handle archive, std::uint32_t type);
// SFileListFiles(archive, extra list file or null, records, flags): fills
// exactly SFileGetFileInfo(archive, kInfoListingSlots) records, one per hash
// table slot in table order; the records given must be zero-filled.
using ListFilesFn = int (*)(Handle archive, const char* listFile, MpqListRecord* records, std::uint32_t flags);
// SFileSetLocale(locale): the locale of the next SFileOpenFileEx; gives the
// previous one.
using SetLocaleFn = std::int32_t (*)(std::int32_t locale);
// SFileOpenFileEx(archive, member name, scope, &member).
using OpenFileExFn = int (*)(Handle archive, const char* name, std::uint32_t scope, Handle* member);
// SFileReadFile(member, buffer, count, &read or null, null): success when
// `count` decoded bytes were read.
using ReadFileFn = int (*)(Handle member, void* buffer, std::uint32_t count, std::uint32_t* read, void* overlapped);
// SFileCloseFile(member).
using CloseFileFn = int (*)(Handle member);

}  // namespace vx::sfmpq
