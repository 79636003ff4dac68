#pragma once
// The parts of the `vexor` command that several of its commands share, and
// the commands over many archives: game folders, batches, find, mount.

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue/archive_state.hpp"
#include "catalogue/extract.hpp"
#include "catalogue/game_folder.hpp"
#include "catalogue/nested_source.hpp"
#include "catalogue/type_code.hpp"

namespace vx::cli {

enum Exit { kDone = 0, kNotRead = 1, kUsage = 2, kCannotOpen = 3, kSomeFailed = 4 };

void complain(const std::string& text);

// Opens and reads an archive, or an archive inside archives
// (ARCHIVE::MEMBER...) through `opener`; returns the exit status for
// anything but success, having said why on stderr.
int readArchive(ArchiveState& state, NestedOpener& opener, const std::string& file, TypeCode* code = nullptr);

// Members written under another name than their own, and why the project
// file could not be written; the report of `extract --json`.
void reportRenames(const ExtractReport& report, Host& host);
nlohmann::ordered_json extractReportJson(const ExtractReport& report, const std::filesystem::path& folder);

// Where copies of archives inside archives go: the program's private
// folder, or (empty) the system's temporary folder when it has none.
std::filesystem::path scratchBase();

// The name settings of the commands that read archives.
struct NameSettings {
  int codePage = 1251;
  bool keepCase = false;
};
void applyNameSettings(ArchiveState& state, const NameSettings& names);

// The archives of game folders or of the files named, read, in the order
// the game (or the user) gives them; the copies of archives inside
// archives live as long as this does. What cannot be read is said on
// stderr and left out.
struct OpenedArchives {
  GameView view;
  std::vector<std::unique_ptr<NestedOpener>> openers;
  int status = kDone;  // the worst status of an archive named on its own
};
OpenedArchives openSources(const std::vector<std::string>& sources, const NameSettings& names, Host& host);

// `vexor list` of a folder or of several files: every archive's table with
// the archive it comes from and whether a later archive overrides it.
int runListMany(const std::vector<std::string>& sources, const std::string& format, const NameSettings& names);

struct ManyExtraction {
  std::vector<std::string> sources;
  std::filesystem::path folder;
  bool merged = false;   // a folder: only the copy of each path the game uses
  bool intoOne = false;  // several archives into one folder, later ones winning
  bool json = false;
  bool force = false;
  int jobs = 0;
  NameSettings names;
};
// `vexor extract` of a folder or of several archives.
int runExtractMany(const ManyExtraction& request);

// `vexor find PATH PATTERN...`.
int runFind(const std::string& where, const std::vector<std::string>& patterns, bool json, const NameSettings& names);

// `vexor mount SOURCE MOUNTPOINT`.
int runMount(const std::string& source, const std::string& mountpoint, bool foreground, const NameSettings& names);

}  // namespace vx::cli
