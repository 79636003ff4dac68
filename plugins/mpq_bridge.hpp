#pragma once
// The MPQ bridge: loads the MPQ plug-in library from the plug-in folder on
// first use, keeps the one open MPQ archive, lists it for the MPQ reader and
// extracts its members (storage method 5).
//
// The library runs in a process of its own, the MPQ host (`vexor-mpq-host`
// in the plug-in folder, mpq_host.hpp): a crash, a hang or a runaway
// allocation inside it fails the archive or the member that was being read,
// with a message saying how the host ended, and the next use starts a new
// host. Only the fuzz target calls the library inside its own process, where
// the fuzzer must see the library's code.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "catalogue/extract.hpp"
#include "catalogue/mpq_listing.hpp"

namespace vx::plugins::MPQ {

enum class Transport {
  ChildProcess,  // the library's calls run in the MPQ host process
  InProcess,     // they run inside this process
};

// Chooses where the library's calls run; what was open is closed first.
// The host process unless chosen otherwise.
void UseTransport(Transport transport);
Transport CurrentTransport();

// True when the plug-in library is loaded (now or before). A failure leaves
// nothing loaded, so the next use tries again; LoadProblem() says why.
bool Load();
std::string LoadProblem();

// Opens `path` as the one open MPQ archive; the archive opened before is
// closed first. True on success. Throws ArchiveError when the library
// stops (crashes, hangs) while opening it.
bool OpenArchive(const std::string& path);

// The number of listing records of the open archive, and the listing itself
// (exactly that many records, zero-filled by the caller). Both throw
// ArchiveError when the library stops.
std::int32_t ListingSize();
bool ListFiles(MpqListRecord* records);

// Storage method 5: writes the member into `out`, reading it from the
// archive the state shows (opened again when another MPQ archive was opened
// since, or the host was restarted). A member the library cannot open writes
// nothing; a member larger than an archive of its size can hold is refused
// before the library sees it (LargestMemberIn).
ExtractResult WriteMember(const ArchiveState& state, const TUps& entry, OutputFile& out);

// Closes the open archive, ends the host and unloads the plug-in library
// (the window calls it when it closes, the command line before it exits).
void Unload();

// The operations the MPQ reader calls.
const MpqLister& Lister();

// Where the plug-in library and the host program are looked for.
std::filesystem::path LibraryPath();
std::filesystem::path HostPath();

// The largest size a member of an MPQ archive of `archiveBytes` bytes can
// unpack to (see mpq_bridge.cpp).
std::int64_t LargestMemberIn(std::int64_t archiveBytes);

// The host process's id; 0 when none runs.
pid_t HostProcessId();

// How long the host may take to answer before it is taken to hang: `wait`
// per request (and per block of a member), plus a second per 16 MiB of the
// archive for opening and listing it. 30 seconds unless set (the tests
// shorten it).
void SetAnswerWait(std::chrono::milliseconds wait);
std::chrono::milliseconds AnswerWait();

}  // namespace vx::plugins::MPQ
