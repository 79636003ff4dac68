#pragma once
// Writing members out as files, by storage method.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/archive_state.hpp"
#include "catalogue/file_io.hpp"

namespace vx {

struct ExtractResult {
  bool ok = true;
  std::string reason;  // why not, for the user
  static ExtractResult failure(std::string why) { return {false, std::move(why)}; }
};

// Writes entry `index` to exactly `destination` (a real disk path), replacing
// a file of that name. A method without a writer writes nothing and fails.
ExtractResult Extract(const ArchiveState& state, const std::filesystem::path& destination, int index);

// Storage methods decoded outside the catalogue (the MPQ and RFA plug-ins)
// install their writer here once at start-up. A writer writes the member's
// bytes into `out`, which the caller has opened and closes.
using MethodWriter = ExtractResult (*)(const ArchiveState& state, const TUps& entry, OutputFile& out);
void SetMethodWriter(std::uint8_t method, MethodWriter writer);

// Inflates deflate data read from `source` and writes exactly `size` bytes to
// `out` in 50000-byte blocks. windowBits as for zlib: 15 for a zlib stream
// with header, -15 for raw deflate data. Success is judged by the number of
// bytes produced; whatever decoded before damage is written.
ExtractResult InflateCopy(InputRange& source, int windowBits, std::int64_t size, OutputFile& out);

struct ExtractReport {
  int total = 0;
  int failed = 0;
  bool succeeded() const { return failed == 0; }
};

// Percent of `done` out of `total`, rounded to the nearest, halves to even.
int RoundedPercent(std::int64_t done, std::int64_t total);

// Every entry below `folder` with its folders. A file that already exists
// gets "_vx" before its extension, recorded in the entry's WrittenPath.
ExtractReport ExtractAll(ArchiveState& state, const std::filesystem::path& folder);

// The given entries flat into `folder` under their file names, replacing
// files of the same name.
ExtractReport ExtractSel(const ArchiveState& state, const std::filesystem::path& folder,
                         const std::vector<int>& indices);

// The given entries below `folder` with their folders, one after another
// (what the window's filter shows): the extract-all rules for names and
// folders, "_vx" before the extension of a file that already exists.
ExtractReport ExtractWithFolders(const ArchiveState& state, const std::filesystem::path& folder,
                                 const std::vector<int>& indices);

// The collision name: folder part + base name + "_vx" + extension.
std::string collisionName(const std::string& fileName);

}  // namespace vx
