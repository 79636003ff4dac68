#include "app/settings.hpp"

#include <ini.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <vector>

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
  std::string text(value);
  if (text.size() > kLongestValue) text.resize(kLongestValue);
  if (::strcasecmp(name, "Language") == 0) s->language = parseInt(value, 1);
  if (::strcasecmp(name, "ExtractDir") == 0) s->extractDir = text;
  if (::strcasecmp(name, "LastPath") == 0) s->lastPath = text;
  if (::strcasecmp(name, "CodePage") == 0) s->codePage = parseInt(value, 1251);
  if (::strcasecmp(name, "SizesInBytes") == 0) s->sizesInBytes = parseInt(value, 0) != 0;
  if (::strcasecmp(name, "KeepNamesAsStored") == 0) s->keepNamesAsStored = parseInt(value, 0) != 0;
  if (::strcasecmp(name, "ExtractJobs") == 0) s->extractJobs = std::max(parseInt(value, 0), 0);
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

}  // namespace

std::filesystem::path settingsFilePath(const std::filesystem::path& programFolder) {
  if (::access(programFolder.c_str(), W_OK) == 0) return programFolder / kSettingsFileName;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  if (config && *config == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : "/tmp") / ".config";
  }
  return base / "vexorextractor" / kSettingsFileName;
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
      {"ExtractDir", settings.extractDir},
      {"LastPath", settings.lastPath},
      {"CodePage", std::to_string(settings.codePage)},
      {"SizesInBytes", settings.sizesInBytes ? "1" : "0"},
      {"RecentArchives", joinRecentArchives(settings.recentArchives)},
      {"KeepNamesAsStored", settings.keepNamesAsStored ? "1" : "0"},
  };
  // Written only when the user chose a number: the key is this program's own.
  if (settings.extractJobs > 0) values.emplace_back("ExtractJobs", std::to_string(settings.extractJobs));
  const char* const dropped[] = {"ExtractJobs"};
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

  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::filesystem::path temporary = file;
  temporary += ".new";
  {
    std::ofstream o(temporary, std::ios::binary | std::ios::trunc);
    for (const auto& line : out) o << line << "\r\n";
    o.flush();
    if (!o) return false;
  }
  std::filesystem::rename(temporary, file, ec);
  return !ec;
}

void rememberArchive(std::vector<std::string>& recent, std::string path) {
  std::erase(recent, path);
  recent.insert(recent.begin(), std::move(path));
  if (recent.size() > kRecentArchiveCount) recent.resize(kRecentArchiveCount);
}

namespace {
constexpr std::pair<char, std::string_view> kEscapes[] = {{'%', "%25"}, {'|', "%7C"}, {'\n', "%0A"}, {'\r', "%0D"}};
}  // namespace

std::string joinRecentArchives(const std::vector<std::string>& recent) {
  std::string value;
  for (const std::string& path : recent) {
    if (path.empty()) continue;
    if (!value.empty()) value += '|';
    for (char c : path) {
      auto escape = std::find_if(std::begin(kEscapes), std::end(kEscapes), [c](const auto& e) { return e.first == c; });
      if (escape != std::end(kEscapes))
        value += escape->second;
      else
        value += c;
    }
  }
  return value;
}

std::vector<std::string> splitRecentArchives(std::string_view value) {
  std::vector<std::string> recent;
  std::string path;
  auto finish = [&] {
    if (!path.empty() && recent.size() < kRecentArchiveCount &&
        std::find(recent.begin(), recent.end(), path) == recent.end())
      recent.push_back(path);
    path.clear();
  };
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '|') {
      finish();
      continue;
    }
    auto escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                               [&](const auto& e) { return value.substr(i, 3) == e.second; });
    if (value[i] == '%' && escape != std::end(kEscapes)) {
      path += escape->first;
      i += 2;
    } else {
      path += value[i];
    }
  }
  finish();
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
