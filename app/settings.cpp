#include "app/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <ini.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <vector>

#include "app/private_folder.hpp"

namespace vx::shell {
namespace {

constexpr std::size_t kLongestValue = 2047;

bool sameName(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

std::string trim(const std::string& s) {
  auto start = s.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return {};
  auto end = s.find_last_not_of(" \t\r\n");
  return s.substr(start, end - start + 1);
}

int parseInt(const char* value, int fallback) {
  char* end = nullptr;
  long n = std::strtol(value, &end, 10);
  if (end == value) return fallback;
  if (n < -1000000 || n > 1000000) return fallback;
  return static_cast<int>(n);
}

int takeKey(void* user, const char* section, const char* name, const char* value) {
  auto* s = static_cast<Settings*>(user);
  if (!value || ::strcasecmp(section, kSettingsSection) != 0) return 1;
  if (::strcasecmp(name, "RecentArchives") == 0) s->recentArchives = splitRecentArchives(value);
  std::string text = unescapeSettingsValue(value);
  if (text.size() > kLongestValue) text.resize(kLongestValue);
  if (::strcasecmp(name, "Language") == 0) s->language = parseInt(value, 1);
  if (::strcasecmp(name, "ExtractDir") == 0) s->extractDir = text;
  if (::strcasecmp(name, "LastPath") == 0) s->lastPath = text;
  if (::strcasecmp(name, "CodePage") == 0) s->codePage = parseInt(value, 1251);
  if (::strcasecmp(name, "SizesInBytes") == 0) s->sizesInBytes = parseInt(value, 0) != 0;
  if (::strcasecmp(name, "KeepNamesAsStored") == 0) s->keepNamesAsStored = parseInt(value, 0) != 0;
  if (::strcasecmp(name, "ExtractJobs") == 0) s->extractJobs = std::max(parseInt(value, 0), 0);
  if (::strcasecmp(name, "FileFilter") == 0) s->fileFilter = std::max(parseInt(value, 0), 0);
  return 1;
}

// The Windows profile functions take a value as the rest of the line: no
// inline comments, no continuation lines, lines of any length.
void configureParser() {
  ini_allow_inline_comments = false;
  ini_allow_multiline = false;
  ini_use_stack = false;
  ini_allow_realloc = true;
  ini_max_line = 64 * 1024;
}

// A folder for the settings file: made when missing; the last-resort folder
// of a session without a home folder only when it is private.
bool prepareFolder(const std::filesystem::path& folder) {
  if (folder == lastResortFolder()) return makePrivateFolder(folder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return std::filesystem::is_directory(folder, ec);
}

// Writes `text` to a new file beside `file` and renames it over `file`. The
// new file is created, never opened: a link or a file someone planted under
// a name it might take is never written through.
bool replaceFile(const std::filesystem::path& file, const std::string& text) {
  if (!prepareFolder(file.parent_path())) return false;
  struct stat old {};
  mode_t mode = ::stat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? (old.st_mode & 0777) : 0600;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path temporary = file;
    temporary += ".new-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    bool written = true;
    for (std::size_t done = 0; written && done < text.size();) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      written = n > 0;
      if (written) done += static_cast<std::size_t>(n);
    }
    written = written && ::fchmod(fd, mode) == 0;
    written = ::close(fd) == 0 && written;
    if (written && ::rename(temporary.c_str(), file.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
  }
  return false;
}

}  // namespace

std::filesystem::path settingsFilePath(const std::filesystem::path& programFolder) {
  if (::access(programFolder.c_str(), W_OK) == 0) return programFolder / kSettingsFileName;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return std::filesystem::path(config) / "vexorextractor" / kSettingsFileName;
  if (std::optional<std::filesystem::path> home = homeFolder())
    return *home / ".config" / "vexorextractor" / kSettingsFileName;
  // No home folder at all: never a shared folder such as /tmp/.config, where
  // another user could plant the file or a link in its place.
  return lastResortFolder() / kSettingsFileName;
}

std::optional<Settings> LoadINI(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  configureParser();
  Settings settings;
  ini_parse(file.c_str(), takeKey, &settings);
  return settings;
}

bool SaveINI(const std::filesystem::path& file, const Settings& settings) {
  std::vector<std::pair<const char*, std::string>> values = {
      {"Language", std::to_string(settings.language)},
      {"ExtractDir", escapeSettingsValue(settings.extractDir)},
      {"LastPath", escapeSettingsValue(settings.lastPath)},
      {"CodePage", std::to_string(settings.codePage)},
      {"SizesInBytes", settings.sizesInBytes ? "1" : "0"},
      {"RecentArchives", joinRecentArchives(settings.recentArchives)},
      {"KeepNamesAsStored", settings.keepNamesAsStored ? "1" : "0"},
  };
  // Written only when the user chose a number: the key is this program's own.
  if (settings.extractJobs > 0) values.emplace_back("ExtractJobs", std::to_string(settings.extractJobs));
  if (settings.fileFilter > 0) values.emplace_back("FileFilter", std::to_string(settings.fileFilter));
  const char* const dropped[] = {"ExtractJobs", "FileFilter"};
  std::vector<std::string> lines;
  {
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
  }
  // Find our section; drop our keys from it; put them back right after its
  // header, keeping every other line where it was.
  std::size_t header = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string t = trim(lines[i]);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']' && sameName(trim(t.substr(1, t.size() - 2)), kSettingsSection)) {
      header = i;
      break;
    }
  }
  if (header == lines.size()) {
    if (!lines.empty() && !trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back(std::string("[") + kSettingsSection + "]");
  }
  std::vector<std::string> out(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(header) + 1);
  for (const auto& [key, value] : values) out.push_back(std::string(key) + "=" + value);
  std::size_t i = header + 1;
  for (; i < lines.size(); ++i) {
    std::string t = trim(lines[i]);
    if (!t.empty() && t.front() == '[') break;
    auto eq = t.find('=');
    bool ours = false;
    if (eq != std::string::npos)
      for (const auto& kv : values) ours = ours || sameName(trim(t.substr(0, eq)), kv.first);
    if (eq != std::string::npos)
      for (const char* key : dropped) ours = ours || sameName(trim(t.substr(0, eq)), key);
    if (!ours) out.push_back(lines[i]);
  }
  out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());

  std::string text;
  for (const auto& line : out) text += line + "\r\n";
  return replaceFile(file, text);
}

void rememberArchive(std::vector<std::string>& recent, std::string path) {
  std::erase(recent, path);
  recent.insert(recent.begin(), std::move(path));
  if (recent.size() > kRecentArchiveCount) recent.resize(kRecentArchiveCount);
}

namespace {

// Values are written as one line each: a line break inside a value would end
// it there and let the rest read as keys or sections of their own. Control
// characters are written as %XX (upper-case hex), and so are spaces at either
// end of a value (a reader trims those). "%" itself becomes %25: always in the
// recent archives, whose format has always done so, and in the other values
// only where the text after it would read as one of these escapes, so that a
// folder such as "100% done" written by the Windows program reads unchanged.
bool escapedByte(unsigned char c) { return c < 0x20 || c == 0x7f; }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte an escape at the start of `text` stands for; -1 when it is none.
int escapeAt(std::string_view text, std::string_view alsoEscaped) {
  if (text.size() < 3 || text[0] != '%') return -1;
  int high = hexDigit(text[1]), low = hexDigit(text[2]);
  if (high < 0 || low < 0) return -1;
  auto c = static_cast<unsigned char>(high * 16 + low);
  bool known = escapedByte(c) || c == '%' || c == ' ' || alsoEscaped.find(static_cast<char>(c)) != std::string_view::npos;
  return known ? c : -1;
}

void appendEscape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

std::string escapeValue(std::string_view value, std::string_view alsoEscaped, bool everyPercent) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    bool atEdge = i == 0 || i + 1 == value.size();
    bool escape = escapedByte(c) || (c == ' ' && atEdge) ||
                  alsoEscaped.find(static_cast<char>(c)) != std::string_view::npos ||
                  (c == '%' && (everyPercent || escapeAt(value.substr(i), alsoEscaped) >= 0));
    if (escape)
      appendEscape(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string unescapeValue(std::string_view value, std::string_view alsoEscaped = {}) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    int c = escapeAt(value.substr(i), alsoEscaped);
    if (c >= 0) {
      out += static_cast<char>(c);
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

constexpr std::string_view kRecentSeparator = "|";

}  // namespace

std::string escapeSettingsValue(std::string_view value) { return escapeValue(value, {}, false); }

std::string unescapeSettingsValue(std::string_view value) { return unescapeValue(value); }

std::string joinRecentArchives(const std::vector<std::string>& recent) {
  std::string value;
  for (const std::string& path : recent) {
    if (path.empty()) continue;
    if (!value.empty()) value += kRecentSeparator;
    value += escapeValue(path, kRecentSeparator, true);
  }
  return value;
}

std::vector<std::string> splitRecentArchives(std::string_view value) {
  std::vector<std::string> recent;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(kRecentSeparator, start);
    if (end == std::string_view::npos) end = value.size();
    std::string path = unescapeValue(value.substr(start, end - start), kRecentSeparator);
    if (!path.empty() && recent.size() < kRecentArchiveCount &&
        std::find(recent.begin(), recent.end(), path) == recent.end())
      recent.push_back(path);
    start = end + 1;
  }
  return recent;
}

int validLanguage(int language, int languageCount) {
  return (language <= 0 || language > languageCount) ? 1 : language;
}

std::string existingFolderOr(const std::string& stored, const std::string& fallback) {
  std::error_code ec;
  return (!stored.empty() && std::filesystem::is_directory(stored, ec)) ? stored : fallback;
}

}  // namespace vx::shell
