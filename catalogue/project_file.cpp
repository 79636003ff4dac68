/*
 * Builds the packer's project file in memory and writes it into an extraction folder under a name
 * that clashes with nothing extracted there. WriteProjectFile starts from a path: it opens the
 * folder, collects the top-level names the entries occupy and hands both to WriteProjectFileInto.
 * That function picks the name, writes the bytes through a DestinationFile and, only on success,
 * records the archive's path as an attribute. Name checks and the attribute go through the open
 * folder handle, so they refer to the same folder even if its path changes meanwhile.
 */
#include "catalogue/project_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "catalogue/safe_path.hpp"

namespace vx {
namespace {

// Low byte first: 300 is written as 2C 01.
void putLength16(std::string& out, std::size_t length) {
  out += static_cast<char>(length & 0xFF);
  out += static_cast<char>((length >> 8) & 0xFF);
}

void putInt32(std::string& out, std::int32_t value) {
  // Unsigned, so that the shifts bring in zeros whatever the sign.
  auto v = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// Names the archive on the project file, in an extended attribute, so that
// the packer finds the original wherever the folder is; the file's bytes
// are not touched. A file system without such attributes records nothing.
void recordArchivePath(int folder, const std::string& name, const std::string& archivePath) {
  // Made absolute because a relative path would mean nothing to a packer started from another
  // directory.
  std::error_code ec;
  const std::string path = std::filesystem::absolute(archivePath, ec).string();
  if (ec || path.empty()) return;
  // O_NOFOLLOW refuses a symbolic link under this name, and O_NONBLOCK keeps the open from waiting
  // on a pipe.
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // Failure is silent here because the project file itself is already complete without the
  // attribute.
  if (fd < 0) return;
  (void)::fsetxattr(fd, kProjectArchiveAttribute, path.data(), path.size(), 0);
  ::close(fd);
}

}  // namespace

std::string projectFileName(const ArchiveState& state) {
  std::string name = fileNamePart(state.shownPath());
  std::size_t position = state.archiveExt.empty() ? std::string::npos : name.find(state.archiveExt);
  // The + 1 keeps the extension's first character: DATA.MPQ with the extension ".MPQ" gives
  // "DATA." and so DATA.VPP. Without a known extension in the name the result is plain "VPP".
  std::string prefix = position == std::string::npos ? std::string() : name.substr(0, position + 1);
  return prefix + "VPP";
}

std::string projectFileBytes(const ArchiveState& state, const std::filesystem::path& folder) {
  const CodePage& page = state.codePage();
  std::string archiveName = page.fromUtf8(fileNamePart(state.shownPath()));
  std::string folderText = page.fromUtf8(folder.string());
  std::string out = "VPP\x01";
  out += static_cast<char>(archiveName.size() & 0xFF);
  out += archiveName;
  putInt32(out, state.count());
  for (const TUps& e : state.entries) {
    // Both forms are code page bytes already, which is why the folder was converted above and
    // neither is converted here.
    std::string diskPath = e.WrittenPath.empty() ? folderText + "\\" + e.Name : e.WrittenPath;
    putLength16(out, diskPath.size());
    out += diskPath;
    putLength16(out, e.Name.size());
    out += e.Name;
  }
  return out;
}

ProjectFileOutcome WriteProjectFileInto(const ArchiveState& state, const std::filesystem::path& folder,
                                        std::shared_ptr<const FolderHandle> root,
                                        const std::unordered_set<std::string>& taken) {
  ProjectFileOutcome outcome;
  const std::string usual = projectFileName(state);
  outcome.name = usual;
  // Each try derives from the usual name, not from the last try, so suffixes do not pile up.
  for (int n = 1;; ++n) {
    struct stat st {};
    // A name that cannot be looked up counts as free, and so does a regular file, which gets
    // replaced. Links are not followed, so a link to a regular file is passed over.
    const bool free = !taken.count(outcome.name) &&
                      (::fstatat(root->fd(), outcome.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(st.st_mode));
    if (free) break;
    outcome.name = collisionName(usual, n);
  }
  outcome.renamed = outcome.name != usual;
  // root is moved into the DestinationFile below; this second reference keeps the folder handle
  // usable for the attribute.
  const std::shared_ptr<const FolderHandle> folderHandle = root;
  DestinationFile file(std::move(root), outcome.name, DestinationFile::Mode::Replace);
  std::string bytes = projectFileBytes(state, folder);
  // The steps stop at the first failure, and the file's own error is preferred over its stream's.
  if (!file.isOpen() || !file.out().write(bytes.data(), bytes.size()) || !file.finish(true))
    outcome.error = !file.error().empty() ? file.error() : file.out().error();
  if (outcome.error.empty()) recordArchivePath(folderHandle->fd(), outcome.name, state.archivePath);
  return outcome;
}

namespace {

// The first part of the path each entry was written under: its
// WrittenPath below `folder` when it has one, else its own name's.
std::unordered_set<std::string> topNamesOfEntries(const ArchiveState& state, const std::filesystem::path& folder) {
  const CodePage& page = state.codePage();
  // The closing "\" stops a folder /out from matching a path below /outer.
  const std::string prefix = page.fromUtf8(folder.string()) + "\\";
  std::unordered_set<std::string> names;
  for (int i = 0; i < state.count(); ++i) {
    const TUps& e = state.entries[static_cast<std::size_t>(i)];
    std::string path;
    if (!e.WrittenPath.empty() && e.WrittenPath.compare(0, prefix.size(), prefix) == 0) {
      std::string_view below = std::string_view(e.WrittenPath).substr(prefix.size());
      // For the folder /out, the path /out\MAPS\A.TXT gives MAPS. It is turned into UTF-8 because
      // the project file's name is compared with it in that form.
      path = page.toUtf8(below.substr(0, below.find('\\')));
    } else {
      path = memberTreePath(state.nameUtf8(e), i);
    }
    // Tree paths use "/" between folders; a path without one is kept whole, as the name of a file
    // at the top.
    names.insert(path.substr(0, path.find('/')));
  }
  return names;
}

}  // namespace

bool WriteProjectFile(const ArchiveState& state, const std::filesystem::path& folder, std::string* error,
                      std::filesystem::path* written) {
  // O_DIRECTORY makes this fail for anything but a folder.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = "cannot open the folder " + folder.string() + ": " + std::strerror(errno);
    return false;
  }
  ProjectFileOutcome outcome = WriteProjectFileInto(state, folder, std::make_shared<const FolderHandle>(fd, folder.string()),
                                                    topNamesOfEntries(state, folder));
  if (!outcome.error.empty()) {
    if (error) *error = outcome.error;
    return false;
  }
  // Set only on success, and from the name really used, which may be a collision name.
  if (written) *written = folder / outcome.name;
  return true;
}

}  // namespace vx
