/*
 * Turns a folder into an ordered list of archives and works out which copy of each member path
 * wins. GameFilesIn detects and sorts the files but does not read their tables; the caller does
 * that and passes each state to GameView::add in the same order. settle() relies on that order,
 * and usedMembers() on the flags settle() leaves.
 */
#include "catalogue/game_folder.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "catalogue/detect.hpp"
#include "catalogue/dispatch.hpp"
#include "catalogue/error.hpp"

namespace vx {
namespace {

namespace fs = std::filesystem;

// The N of "pakN.pak" (any case), or -1.
long long pakNumber(const std::string& name) {
  // The shortest name that fits is "pak0.pak": three letters, one digit and four characters of
  // extension.
  if (name.size() < 8) return -1;
  if (!(asciiUpper(name[0]) == 'P' && asciiUpper(name[1]) == 'A' && asciiUpper(name[2]) == 'K')) return -1;
  const std::string ext = asciiUpper(name.substr(name.size() - 4));
  if (ext != ".PAK") return -1;
  // Drops the 3 leading and 4 trailing characters: "pak10.pak" has 9, which leaves 2, "10".
  const std::string digits = name.substr(3, name.size() - 7);
  // Nine digits at most, so the conversion below cannot overflow and throw.
  if (digits.empty() || digits.size() > 9) return -1;
  for (char c : digits)
    if (c < '0' || c > '9') return -1;
  return std::stoll(digits);
}

int group(const GameFile& f, long long number) {
  // The number is tested first, so a numbered pak file stays in group 0 whatever its content.
  if (number >= 0) return 0;
  if (f.iwad) return 1;
  return 2;
}

}  // namespace

void SortInLoadOrder(std::vector<GameFile>& files) {
  std::stable_sort(files.begin(), files.end(), [](const GameFile& a, const GameFile& b) {
    const std::string na = a.path.filename().string(), nb = b.path.filename().string();
    const long long pa = pakNumber(na), pb = pakNumber(nb);
    const int ga = group(a, pa), gb = group(b, pb);
    if (ga != gb) return ga < gb;
    // Compared as numbers, so pak2 comes before pak10. Equal numbers, as in pak1 and pak01, fall
    // through to the names.
    if (ga == 0 && pa != pb) return pa < pb;
    const std::string ua = asciiUpper(na), ub = asciiUpper(nb);
    if (ua != ub) return ua < ub;
    // Settles names that differ only in case, so the order does not depend on how the folder was
    // listed.
    return na < nb;
  });
}

std::vector<GameFile> GameFilesIn(const fs::path& folder) {
  std::vector<GameFile> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw OpenError("cannot read the folder " + folder.string() + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code typeError;
    if (!it->is_regular_file(typeError)) continue;
    ArchiveState probeOnly;
    probeOnly.archivePath = it->path().string();
    probeOnly.archiveExt = asciiUpper(extensionOf(probeOnly.archivePath));
    GameFile file;
    file.path = it->path();
    try {
      file.code = DetectType(probeOnly);
    } catch (const OpenError&) {
      continue;  // unreadable: not part of the game as far as we can tell
    }
    if (file.code == TypeCode::Unknown || !readerBuilt(file.code)) continue;
    file.iwad = std::memcmp(probeOnly.probe.data(), "IWAD", 4) == 0;
    files.push_back(std::move(file));
  }
  SortInLoadOrder(files);
  return files;
}

std::string OverrideKey(std::string_view nameUtf8) {
  std::string key(nameUtf8);
  for (char& c : key) c = c == '\\' ? '/' : asciiUpper(c);
  return key;
}

void GameView::add(std::string shown, TypeCode code, std::unique_ptr<ArchiveState> state) {
  Archive a;
  a.shown = std::move(shown);
  a.code = code;
  a.state = std::move(state);
  archives_.push_back(std::move(a));
}

void GameView::settle() {
  // Walked from the last archive back: the first time a path is seen, that
  // copy is the one the game uses.
  std::unordered_map<std::string, bool> seen;
  for (auto a = archives_.rbegin(); a != archives_.rend(); ++a) {
    const ArchiveState& state = *a->state;
    // Starts from a clean set of flags, so settling again after another add gives a fresh result.
    a->overridden.assign(static_cast<std::size_t>(state.count()), false);
    for (int i = state.count() - 1; i >= 0; --i) {
      const std::string key = OverrideKey(state.nameUtf8(state.entries[static_cast<std::size_t>(i)]));
      // emplace fails when the key is already there, which means a later copy was met first. With
      // "maps/a.bsp" in both pak0 and pak1, pak1 is walked first and keeps it, and the one in pak0
      // is marked.
      if (!seen.emplace(key, true).second) a->overridden[static_cast<std::size_t>(i)] = true;
    }
  }
}

int GameView::memberCount() const {
  int n = 0;
  for (const Archive& a : archives_) n += a.state->count();
  return n;
}

// Needs settle() first, since the flags are empty until then; the index is not checked.
std::vector<int> GameView::usedMembers(std::size_t a) const {
  std::vector<int> used;
  const Archive& archive = archives_[a];
  for (int i = 0; i < archive.state->count(); ++i)
    if (!archive.overridden[static_cast<std::size_t>(i)]) used.push_back(i);
  return used;
}

}  // namespace vx
