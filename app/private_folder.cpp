/*
 * Finds or makes a folder that belongs to this user alone. privateFolderCandidates() lists the
 * places the environment and the passwd entry offer, and privateFolder() returns the first that
 * makePrivateFolder() accepts. No result is kept: each call reads the environment and tries the
 * disk again. noPrivateFolderMessage() builds the same list anew to explain a failure.
 */
#include "app/private_folder.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace vx::shell {
namespace {

constexpr const char* kFolderName = "vexorextractor";

std::optional<std::filesystem::path> absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // A relative or empty value counts as unset; otherwise the folder would depend on the current
  // directory.
  if (!value || *value != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> homeFolder() {
  if (auto home = absoluteFromEnvironment("HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry {};
  passwd* found = nullptr;
  // The call can succeed without an entry, hence the test of found. pw_dir points into buffer, so
  // the path returned is a copy.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir == '/')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

namespace {

// $XDG_CACHE_HOME, else ~/.cache; created (0700) when missing, as the base
// directory rules ask.
std::optional<std::filesystem::path> cacheFolder() {
  std::optional<std::filesystem::path> cache = absoluteFromEnvironment("XDG_CACHE_HOME");
  if (!cache) {
    std::optional<std::filesystem::path> home = homeFolder();
    if (!home) return std::nullopt;
    cache = *home / ".cache";
  }
  // Makes the last level only: for "/home/u/a/b" without "a" it fails, and the caller turns to
  // lastResortFolder(). EEXIST passes whatever is there; makePrivateFolder() finds out later if it
  // is no folder.
  if (::mkdir(cache->c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  return cache;
}

}  // namespace

bool usableRuntimeFolder(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return false;
  struct stat st {};
  // Mode 0755 passes and 0775 does not: others may read here, but not swap the program's folder
  // inside.
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool makePrivateFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // Checked through a descriptor of the folder itself: what is checked is
  // what gets narrowed, even if the name is swapped meanwhile.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;  // a link, a file, or nothing
  struct stat st {};
  bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
  // The mask takes in the set-id and sticky bits, so 02700 is reset as well as 0755. If fchmod()
  // fails, the folder is refused.
  if (ours && (st.st_mode & 07777) != 0700) ours = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ours;
}

std::filesystem::path lastResortFolder() {
  std::filesystem::path base = absoluteFromEnvironment("TMPDIR").value_or("/tmp");
  // The user's number keeps users apart in a shared folder: 1000 gives "/tmp/vexorextractor-1000".
  return base / (std::string(kFolderName) + "-" + std::to_string(::getuid()));
}

std::vector<std::filesystem::path> privateFolderCandidates() {
  std::vector<std::filesystem::path> candidates;
  // The parent is checked here because makePrivateFolder() looks only at the program's own folder
  // below it.
  if (auto runtime = absoluteFromEnvironment("XDG_RUNTIME_DIR"); runtime && usableRuntimeFolder(*runtime))
    candidates.push_back(*runtime / kFolderName);
  if (auto cache = cacheFolder())
    candidates.push_back(*cache / kFolderName);
  else
    candidates.push_back(lastResortFolder());  // no home folder, or none that can hold ~/.cache
  return candidates;
}

std::optional<std::filesystem::path> privateFolder() {
  for (const std::filesystem::path& candidate : privateFolderCandidates())
    if (makePrivateFolder(candidate)) return candidate;
  return std::nullopt;
}

std::string noPrivateFolderMessage() {
  std::string message = "Vexor Extractor cannot start: it found no private folder for its lock and its previews.\n\n"
                        "It tried:\n";
  for (const std::filesystem::path& folder : privateFolderCandidates()) message += "  " + folder.string() + "\n";
  message += "\nThe folder must be a real folder (not a link) of this user, or a place where it can be made. "
             "Set XDG_RUNTIME_DIR, XDG_CACHE_HOME or HOME to a folder of yours.";
  return message;
}

}  // namespace vx::shell
