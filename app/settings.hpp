#pragma once
// The settings file "vexorextractor.ini": section "Main Options" with the keys
// "Language", "ExtractDir" and "LastPath" (and "CodePage", "SizesInBytes",
// "RecentArchives", "KeepNamesAsStored", "ExtractJobs"), in plain Windows INI syntax so that
// a file written by the Windows program reads here and the other way round.
// Other sections and keys in the file are kept.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::shell {

inline constexpr const char* kSettingsFileName = "vexorextractor.ini";
inline constexpr const char* kSettingsSection = "Main Options";

struct Settings {
  int language = 1;
  std::string extractDir;
  std::string lastPath;
  int codePage = 1251;
  bool sizesInBytes = false;                // the member list shows byte counts, not "1.4 MiB"
  std::vector<std::string> recentArchives;  // newest first
  bool keepNamesAsStored = false;  // names as the archive stores them, not upper-cased
  int extractJobs = 0;             // members written at once ("ExtractJobs"); 0: one per core
  int fileFilter = 0;              // the file browser's chosen filter row ("FileFilter"); 0: all supported
};

// How many recent archives are kept.
inline constexpr std::size_t kRecentArchiveCount = 10;

// Puts `path` first in the list of recent archives, once, keeping at most
// kRecentArchiveCount.
void rememberArchive(std::vector<std::string>& recent, std::string path);

// The recent archives as one settings value: paths joined by "|", with "%",
// "|" and control characters (line breaks among them) inside a path written
// as %25, %7C and %XX (%0A, %0D...).
std::string joinRecentArchives(const std::vector<std::string>& recent);
std::vector<std::string> splitRecentArchives(std::string_view value);

// A folder path as a settings value on one line: control characters (and
// spaces at either end) as %XX, and "%" as %25 where it would read as one of
// those; unescapeSettingsValue gives the original back.
std::string escapeSettingsValue(std::string_view value);
std::string unescapeSettingsValue(std::string_view value);

// Beside the executable when that folder is writable (a portable copy),
// otherwise $XDG_CONFIG_HOME/vexorextractor/ (~/.config/vexorextractor/, the
// home folder taken from the passwd entry when HOME is unset); a session
// without any home folder keeps it in the private last-resort folder.
std::filesystem::path settingsFilePath(const std::filesystem::path& programFolder);

// Nothing when the file does not exist (the first run). Values longer than
// 2047 bytes are cut there, as the Windows program reads them (all but the
// recent archives, which that program does not know).
std::optional<Settings> LoadINI(const std::filesystem::path& file);

// Writes the keys into the section, creating the file, the folder and the
// section when missing; keeps everything else. The file is replaced whole:
// written under a new name (created afresh, never through a link) and
// renamed over the old one. False when it cannot write.
bool SaveINI(const std::filesystem::path& file, const Settings& settings);

// The language number to use: out-of-range numbers fall back to 1.
int validLanguage(int language, int languageCount);

// The folder to show: the stored one when it still exists, else `fallback`.
std::string existingFolderOr(const std::string& stored, const std::string& fallback);

}  // namespace vx::shell
