#pragma once
// Finding members by name across archives: one archive, an archive inside
// an archive, or a folder searched with its subfolders, where each folder's
// archives are a game read in load order (game_folder.hpp). Members that
// are archives the program reads are searched too, to the nesting limits.
//
// Matches come in load order: a folder's own archives before its subfolders
// (by name), each archive's matches in table order, then the matches inside
// its member archives in table order. Each match says whether it is the copy
// the game uses, or one a later archive of the same folder overrides.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/codepage.hpp"
#include "catalogue/nested_source.hpp"

namespace vx {

struct FoundMember {
  std::string archive;  // as the user would name it: "baseoa/pak0.pk3", "mod.zip::maps/e1.wad"
  std::string member;   // as `vexor list` prints it (UTF-8, "\" between folders)
  std::int64_t size = 0;
  bool used = true;     // false: a later archive holds the same path
};

struct FindOptions {
  const CodePage* codePage = &CodePage::defaultPage();
  bool keepCase = false;
  bool nested = true;            // search member archives too
  NestingLimits limits;
  std::filesystem::path scratchBase;  // where copies of member archives go (empty: the temporary folder)
  const std::atomic<bool>* cancel = nullptr;
};

struct FindReport {
  int archives = 0;   // archives searched, inner ones included
  int matches = 0;
  bool limitHit = false;  // a nesting limit stopped part of the search
  bool cancelled = false;
};

// Searches `where` for members matching any of `patterns` (as the window's
// filter takes them, member_filter.hpp). `found` gets each match as it is
// decided; `problem` each archive that could not be read (the search goes
// on). Throws OpenError when `where` itself cannot be opened, ArchiveError
// (NestingError) when a named archive cannot be read.
FindReport FindMembers(const SourcePath& where, const std::vector<std::string>& patterns, const FindOptions& options,
                       const std::function<void(const FoundMember&)>& found,
                       const std::function<void(const std::string&)>& problem);

// True when a member of this name may be an archive worth opening: its
// extension is one a layout the program reads uses (".ZIP" too).
bool MayBeArchive(std::string_view nameUtf8);

}  // namespace vx
