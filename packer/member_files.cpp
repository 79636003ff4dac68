/*
 * Works out, for each record of a project, the path of its file below one base folder.
 * FindMemberFiles first derives the recorded folder from the records with RecordedFolder, then
 * picks the base folder and rule, and last strips the recorded folder from each disk path and
 * passes the rest through relativePath. Comparisons with disk paths are made on the raw code page
 * bytes, while what is shown or handed to the file system is converted to UTF-8. A bad disk path
 * is noted on its own member and does not stop the others.
 */
#include "packer/member_files.hpp"

#include <system_error>

#include "catalogue/safe_path.hpp"

namespace vx::packer {
namespace {

constexpr char kSeparator = '\\';

std::size_t partsOf(const std::string& name, const CodePage& page) {
  const std::size_t parts = safeSegments(page.toUtf8(name)).size();
  return parts == 0 ? 1 : parts;  // a name that reduces to nothing was written under one fallback name
}

// `path` without its last `parts` parts; empty when it has no more parts.
std::string withoutLastParts(std::string_view path, std::size_t parts) {
  // Each round cuts at the last separator before `end`: "C:\out\a\b" without 2 parts goes from
  // length 10 to 8 to 6 and gives "C:\out".
  std::size_t end = path.size();
  for (std::size_t k = 0; k < parts; ++k) {
    const std::size_t separator = path.rfind(kSeparator, end == 0 ? 0 : end - 1);
    if (separator == std::string_view::npos || end == 0) return {};
    end = separator;
  }
  return std::string(path.substr(0, end));
}

// The parts of `relative` (below the folder) joined by "/", or why it cannot be one.
std::string relativePath(std::string_view relative, const CodePage& page, std::string& problem) {
  std::string path;
  std::size_t start = 0;
  // `<=` lets the part after a final separator be visited too; it is empty and skipped. Once `end`
  // is the size, `start` becomes size + 1 and the loop ends. Empty and "." parts drop out, so
  // "a\.\\b" gives "a/b".
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string part = page.toUtf8(relative.substr(start, end - start));
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // ".." is refused outright, not resolved against the parts before it, so even "a\..\b" fails.
    if (part == "..") {
      problem = "its disk path climbs out of its folder (\"..\")";
      return {};
    }
    if (part.find('\0') != std::string::npos) {
      problem = "its disk path holds a zero byte";
      return {};
    }
    if (!path.empty()) path += '/';
    path += part;
  }
  if (path.empty()) problem = "its disk path names no file below its folder";
  return path;
}

// Whether `folder` is `outer` or below it, links resolved.
bool isWithin(const std::filesystem::path& folder, const std::filesystem::path& outer) {
  std::error_code ec, outerEc;
  const std::string inner = std::filesystem::canonical(folder, ec).string();
  std::string within = std::filesystem::canonical(outer, outerEc).string();
  // canonical fails for a folder that does not exist; that counts as not within, which leads to a
  // refusal by the caller.
  if (ec || outerEc) return false;
  if (inner == within) return true;
  // The closing "/" makes the comparison stop at a whole folder name: without it "/home/pq" would
  // count as below "/home/p". The root already ends in one.
  if (within.empty() || within.back() != '/') within += '/';
  return inner.compare(0, within.size(), within) == 0;
}

}  // namespace

std::string RecordedFolder(const std::vector<ProjectRecord>& records, const CodePage& page) {
  for (const ProjectRecord& record : records) {
    const std::string& disk = record.diskPath;
    // The tail is the separator plus the name: for "C:\out\a.txt" and "a.txt" it is 6 bytes,
    // leaving "C:\out". A disk path no longer than its tail is passed over, so the folder returned
    // from here is not empty.
    const std::size_t tail = record.name.size() + 1;
    if (!record.name.empty() && disk.size() > tail && disk.compare(disk.size() - tail, tail, kSeparator + record.name) == 0)
      return disk.substr(0, disk.size() - tail);
  }
  if (records.empty()) return {};
  return withoutLastParts(records.front().diskPath, partsOf(records.front().name, page));
}

std::string MemberFiles::describeRule() const {
  if (rule == DiskRule::RecordedFolder) return "members are read from the recorded folder " + recordedFolder;
  if (rule == DiskRule::GivenFolder) return "members are read from the folder " + base.string();
  if (rule == DiskRule::Refused)
    return "the project file reads its members from " + base.string() + ", which is not its own folder " +
           projectFolder.string() + " nor below it";
  const std::string here = "members are read relative to the project file's folder " + base.string();
  if (recordedFolder.empty()) return here;
  // On POSIX systems a drive path is not absolute either, so it is told apart here to get the
  // "does not exist" wording.
  const bool drive = recordedFolder.size() >= 2 && recordedFolder[1] == ':';  // a Windows path: "C:\\..."
  if (!drive && !std::filesystem::path(recordedFolder).is_absolute())
    return "the recorded folder " + recordedFolder + " is not an absolute path; " + here;
  return "the recorded folder " + recordedFolder + " does not exist; " + here;
}

MemberFiles FindMemberFiles(const Project& project, const std::filesystem::path& projectFile, const CodePage& page,
                            const MemberFolderChoice& choice) {
  MemberFiles found;
  // `folder` stays in code page bytes because the prefix test below compares it with the raw disk
  // paths; only the copy in `found` is converted.
  const std::string folder = RecordedFolder(project.records, page);
  found.recordedFolder = page.toUtf8(folder);
  const std::filesystem::path recorded(found.recordedFolder);
  std::error_code ec;
  found.projectFolder = std::filesystem::absolute(projectFile, ec).parent_path();
  if (!choice.from.empty()) {
    // A folder named by the user wins over the recorded one, whether or not that exists. The
    // recorded folder is still cut from the disk paths below.
    found.rule = DiskRule::GivenFolder;
    found.base = std::filesystem::absolute(choice.from, ec);
  } else if (recorded.is_absolute() && std::filesystem::is_directory(recorded, ec)) {
    found.base = recorded;
    found.rule = choice.useRecordedFolder || isWithin(recorded, found.projectFolder) ? DiskRule::RecordedFolder
                                                                                     : DiskRule::Refused;
    // Returns with `members` empty, so a caller has to look at `rule` before it indexes them by
    // record.
    if (found.rule == DiskRule::Refused) return found;
  } else {
    found.rule = DiskRule::ProjectFolder;
    found.base = found.projectFolder;
  }
  // The separator belongs to the prefix, so that with "C:\out" a path such as "C:\outer\a" does
  // not match.
  const std::string prefix = folder + kSeparator;
  found.members.reserve(project.records.size());
  for (const ProjectRecord& record : project.records) {
    MemberFile member;
    if (record.diskPath.compare(0, prefix.size(), prefix) != 0) {
      member.problem = "its disk path " + page.toUtf8(record.diskPath) + " lies outside the recorded folder";
    } else {
      member.file = relativePath(std::string_view(record.diskPath).substr(prefix.size()), page, member.problem);
    }
    found.members.push_back(std::move(member));
  }
  return found;
}

}  // namespace vx::packer
