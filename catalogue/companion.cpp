/*
 * Finds the second file of a two-file archive on a file system that may tell letter case apart.
 * findPair splits the chosen path, swaps the extension and hands folder and name to findCompanion,
 * which tries the exact name before it scans the folder. File-system errors count as "not found"
 * and are not thrown.
 */
#include "catalogue/companion.hpp"

#include <filesystem>
#include <system_error>

#include "catalogue/codepage.hpp"

namespace vx {
namespace fs = std::filesystem;

namespace {

bool isRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : (fs::path(folder) / name).string();
}

}  // namespace

std::optional<std::string> findCompanion(const std::string& folder, const std::string& name) {
  // Only a plain entry name is accepted, so that the search stays inside the given folder.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  std::string exact = joined(folder, name);
  // An exact match ends the search at once, so entries that differ only in case cannot make it
  // ambiguous.
  if (isRegularFile(exact)) return exact;

  const std::string wanted = asciiUpper(name);
  std::optional<std::string> found;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : fs::path(folder), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (asciiUpper(entry) != wanted) continue;
    std::string candidate = joined(folder, entry);
    if (!isRegularFile(candidate)) continue;
    if (found) return std::nullopt;  // game.big and Game.Big: no way to tell which
    found = candidate;
  }
  return found;
}

std::optional<FilePair> findPair(const ArchiveState& state, const std::string& directoryExt,
                                 const std::string& dataExt) {
  // Real file-system paths: the folder is everything before the last "/",
  // the base is the file name without the text from its last ".".
  const std::string& chosen = state.archivePath;
  auto slash = chosen.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : chosen.substr(0, slash + 1);
  std::string fileName = chosen.substr(folder.size());
  // Without a dot rfind gives npos, and the whole file name becomes the base.
  std::string base = fileName.substr(0, fileName.rfind('.'));

  // Any extension other than directoryExt is taken as the data side. With .FAT and .BIG, choosing
  // GAME.BIG looks for GAME.FAT.
  const bool choseDirectory = state.archiveExt == directoryExt;
  const std::string companionName = base + (choseDirectory ? dataExt : directoryExt);
  std::optional<std::string> companion = findCompanion(folder, companionName);
  if (!companion) {
    const Host& host = state.host();
    state.host().message(host.text(text::kMissingFileStart) + folder + companionName + "!");
    return std::nullopt;
  }
  // The pair is ordered by role, not by which file was chosen.
  if (choseDirectory) return FilePair{chosen, *companion};
  return FilePair{*companion, chosen};
}

}  // namespace vx
