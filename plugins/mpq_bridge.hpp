#pragma once
// The MPQ bridge: loads the MPQ plug-in library from the plug-in folder on
// first use, keeps the one open MPQ archive, lists it for the MPQ reader and
// extracts its members (storage method 5).

#include <cstdint>
#include <filesystem>
#include <string>

#include "catalogue/extract.hpp"
#include "catalogue/mpq_listing.hpp"

namespace vx::plugins::MPQ {

// True when the plug-in library is loaded (now or before). A failure leaves
// nothing loaded, so the next use tries again.
bool Load();

// Opens `path` as the one open MPQ archive; the archive opened before is
// closed first. True on success.
bool OpenArchive(const std::string& path);

// The number of listing records of the open archive, and the listing itself.
std::int32_t ListingSize();
bool ListFiles(MpqListRecord* records);

// Storage method 5: writes the member into `out`, reading it from the
// archive the state shows (opened again when another MPQ archive was opened
// since). A member the library cannot open writes nothing.
ExtractResult WriteMember(const ArchiveState& state, const TUps& entry, OutputFile& out);

// Closes the open archive and unloads the plug-in library (the window calls
// it when it closes).
void Unload();

// The operations the MPQ reader calls.
const MpqLister& Lister();

// Where the plug-in library is looked for.
std::filesystem::path LibraryPath();

}  // namespace vx::plugins::MPQ
