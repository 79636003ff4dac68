#include "packer/packer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalogue/companion.hpp"
#include "catalogue/detect.hpp"
#include "catalogue/error.hpp"
#include "catalogue/project_file.hpp"
#include "catalogue/safe_path.hpp"
#include "packer/pending_archive.hpp"
#include "packer/template.hpp"

namespace vx::packer {
namespace {

namespace fs = std::filesystem;

struct ExtensionLayout {
  std::string_view extension;
  const ArchiveWriter& (*writer)();
};

// Extensions that name one writable layout. .WAD is told apart by its
// members' names (see DefaultWriter).
constexpr ExtensionLayout kExtensions[] = {
    {".GRP", grpWriter},  {".PAK", packWriter}, {".VIV", bigfWriter}, {".BIG", bigfWriter},
    {".ZIP", zipWriter},  {".PK3", zipWriter},  {".PK4", zipWriter},  {".ZIPFS", zipWriter},
    {".NOB", zipWriter},  {".VL2", zipWriter},  {".MGZ", zipWriter},  {".MOB", zipWriter},
    {".RVI", zipWriter},  {".RVR", zipWriter},  {".RVM", zipWriter},  {".ZA", zipWriter},
    {".CRF", zipWriter},  {".GRO", zipWriter},  {".BOS", zipWriter},  {".MPQ", mpqWriter},
};

std::string layoutNames() {
  std::string names;
  for (const ArchiveWriter* w : allWriters()) names += (names.empty() ? "" : ", ") + std::string(w->layout());
  return names;
}

// Quake WADs list lumps of three kinds with an extension of their own.
bool namesOfQuakeWad(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string ext = asciiUpper(extensionOf(name));
    if (ext == ".PSB" || ext == ".PCP" || ext == ".PMM") return true;
  }
  return false;
}

// The member's file as it is now, or why it cannot be packed.
std::string checkFile(MemberFolder& folder, PackMember& member, std::int64_t largest) {
  struct stat st {};
  std::string why;
  const int fd = folder.open(member.file, st, why);
  if (fd < 0) return why;
  ::close(fd);
  member.size = st.st_size;
  member.modified = st.st_mtim.tv_sec;
  if (member.size > largest)
    return "its file " + folder.shown(member.file) + " has " + std::to_string(member.size) +
           " bytes; the layout holds at most " + std::to_string(largest);
  return {};
}

// The most member problems a report names; the rest are counted.
constexpr std::size_t kNamedProblems = 1000;

std::string tooMany(const ArchiveWriter& writer, std::int64_t count) {
  return "the project file names " + std::to_string(count) + " members; a " + std::string(writer.layout()) +
         " archive holds at most " + std::to_string(writer.mostMembers());
}

PackReport failed(PackReport report, PackFailure failure, std::string error) {
  report.failure = failure;
  report.error = std::move(error);
  return report;
}

// The writer of the original's layout; null with `reason` when it cannot be
// read (`unreadable`) or its layout cannot be written.
const ArchiveWriter* layoutOfOriginal(const std::string& original, std::string& reason, bool& unreadable) {
  unreadable = false;
  try {
    ArchiveState state;
    state.archivePath = original;
    state.archiveExt = asciiUpper(extensionOf(original));
    const TypeCode code = DetectType(state);
    const std::string_view signature(reinterpret_cast<const char*>(state.probe.data()),
                                     std::min<std::size_t>(4, state.probe.size()));
    if (const ArchiveWriter* w = writerForArchive(code, signature)) {
      reason = "the layout of the original " + original;
      return w;
    }
    reason = "the original " + original + " is of a layout (type code " + std::to_string(toInt(code)) +
             ") that cannot be written; choose one with --layout (" + layoutNames() + ")";
  } catch (const OpenError& e) {
    unreadable = true;
    reason = "the original " + original + " cannot be read: " + e.what();
  }
  return nullptr;
}

bool regularFile(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

fs::path FindOriginal(const fs::path& projectFile, const std::string& archiveNameUtf8, std::string& how) {
  const std::vector<std::string> parts = safeSegments(archiveNameUtf8);
  if (parts.size() != 1 || parts.front() != archiveNameUtf8) return {};  // not a plain file name
  const fs::path folder = fs::absolute(projectFile).parent_path();
  if (auto beside = findCompanion(folder.string(), archiveNameUtf8)) {
    how = "beside the project file";
    return *beside;
  }
  char recorded[4096];
  const ssize_t length = ::getxattr(projectFile.c_str(), kProjectArchiveAttribute, recorded, sizeof recorded);
  if (length <= 0) return {};
  const fs::path path(std::string(recorded, static_cast<std::size_t>(length)));
  if (!path.is_absolute() || asciiUpper(path.filename().string()) != asciiUpper(archiveNameUtf8) || !regularFile(path))
    return {};
  how = "where it was extracted from";
  return path;
}

const ArchiveWriter* DefaultWriter(const fs::path& projectFolder, const std::string& archiveNameUtf8,
                                   const std::vector<std::string>& memberNames, std::string& reason) {
  const std::vector<std::string> parts = safeSegments(archiveNameUtf8);
  const bool plainName = parts.size() == 1 && parts.front() == archiveNameUtf8;  // no folder of its own
  if (auto original = plainName ? findCompanion(projectFolder.string(), archiveNameUtf8) : std::nullopt) {
    bool unreadable = false;
    const ArchiveWriter* w = layoutOfOriginal(*original, reason, unreadable);
    if (!unreadable) return w;  // not readable: the name decides
  }
  const std::string ext = asciiUpper(extensionOf(archiveNameUtf8));
  if (ext == ".WAD") {
    reason = "the extension .WAD and the names of the members";
    return namesOfQuakeWad(memberNames) ? &wad2Writer() : &pwadWriter();
  }
  for (const ExtensionLayout& e : kExtensions) {
    if (ext == e.extension) {
      reason = "the extension " + ext;
      return &e.writer();
    }
  }
  reason = "the archive name " + archiveNameUtf8 + " does not tell a layout that can be written; choose one with --layout (" +
           layoutNames() + ")";
  return nullptr;
}

PackReport Pack(const PackRequest& request) {
  PackReport report;
  const CodePage& page = *request.codePage;
  const fs::path projectFolder = fs::absolute(request.projectFile).parent_path();
  Project project;
  try {
    // More members than the layout holds are refused before the records are read.
    const ProjectHead head = ReadProjectHead(request.projectFile.string());
    std::string ignored;
    const ArchiveWriter* likely = request.layout.empty()
                                      ? DefaultWriter(projectFolder, page.toUtf8(head.archiveName), {}, ignored)
                                      : writerNamed(request.layout);
    if (likely && head.count > likely->mostMembers()) {
      report.layout = std::string(likely->layout());
      report.members = head.count;
      return failed(std::move(report), PackFailure::Members, tooMany(*likely, head.count));
    }
    project = ReadProjectFile(request.projectFile.string());
  } catch (const OpenError& e) {
    return failed(std::move(report), PackFailure::CannotOpen, e.what());
  } catch (const ProjectError& e) {
    return failed(std::move(report), PackFailure::Damaged, e.what());
  }
  const std::string archiveName = page.toUtf8(project.archiveName);

  std::string foundHow;
  fs::path original;
  if (!request.like.empty()) {
    original = fs::absolute(request.like);
    if (!regularFile(original))
      return failed(std::move(report), PackFailure::Usage, "the original archive " + original.string() + " cannot be read");
    foundHow = "named with --like";
  } else {
    original = FindOriginal(request.projectFile, archiveName, foundHow);
  }
  const ArchiveWriter* originalWriter = nullptr;
  std::string originalReason;
  if (!original.empty()) {
    bool unreadable = false;
    originalWriter = layoutOfOriginal(original.string(), originalReason, unreadable);
    if (unreadable && !request.like.empty()) return failed(std::move(report), PackFailure::Usage, originalReason);
    if (unreadable) original.clear();
  }

  const ArchiveWriter* writer = nullptr;
  if (!request.layout.empty()) {
    writer = writerNamed(request.layout);
    if (!writer)
      return failed(std::move(report), PackFailure::Usage,
                    "no layout is named " + request.layout + "; these can be written: " + layoutNames());
    report.layoutReason = "--layout";
  } else {
    // The one name that tells a Quake WAD, if any: a copy of every name
    // would cost as much as the records.
    std::vector<std::string> names;
    for (const ProjectRecord& r : project.records) {
      if (namesOfQuakeWad({r.name})) {
        names.push_back(r.name);
        break;
      }
    }
    if (!original.empty()) {
      writer = originalWriter;
      report.layoutReason = originalReason;
    } else {
      writer = DefaultWriter(projectFolder, archiveName, names, report.layoutReason);
    }
    if (!writer) return failed(std::move(report), PackFailure::Usage, report.layoutReason);
  }
  report.layout = std::string(writer->layout());
  report.members = static_cast<int>(project.records.size());
  if (report.members > writer->mostMembers())
    return failed(std::move(report), PackFailure::Members, tooMany(*writer, report.members));
  std::optional<ArchiveTemplate> like;
  if (!original.empty()) {
    std::string why;
    if (originalWriter != writer)
      report.templateNote = "the original " + original.string() + " (" + foundHow + ") is of another layout; nothing of it is kept";
    else if (!(like = ReadTemplate(original, *writer, why)))
      report.templateNote = "the original " + original.string() + " (" + foundHow + ") cannot serve as the template: " + why;
    else
      report.original = original;
  }

  fs::path destination = request.output;
  if (destination.empty()) {
    const std::vector<std::string> parts = safeSegments(archiveName);
    if (parts.size() != 1 || parts.front() != archiveName)
      return failed(std::move(report), PackFailure::Usage,
                    "the recorded archive name \"" + archiveName + "\" is not a plain file name; give one with -o");
    destination = projectFolder / archiveName;
  }
  destination = fs::absolute(destination);
  report.archive = destination;
  struct stat st {};
  if (::lstat(destination.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return failed(std::move(report), PackFailure::Usage, destination.string() + " is a folder");
    if (!request.force)
      return failed(std::move(report), PackFailure::Exists, destination.string() + " exists; --force replaces it");
  }
  std::error_code ec;
  if (!fs::is_directory(destination.parent_path(), ec))
    return failed(std::move(report), PackFailure::Usage,
                  "the folder " + destination.parent_path().string() + " does not exist");

  const MemberFiles files =
      LocateMemberFiles(project, request.projectFile, page, {request.from, request.useRecordedFolder});
  if (files.rule == DiskRule::Refused) {
    report.foreignFolder = files.base;
    return failed(std::move(report), PackFailure::ForeignFolder, files.describeRule());
  }
  report.diskRule = files.describeRule();
  MemberFolder folder(files.base);
  if (!folder.error().empty()) return failed(std::move(report), PackFailure::Usage, folder.error());
  // Each record becomes a member as it is checked, and gives its memory
  // back; once one member cannot be packed the others are only checked, so
  // that memory follows what can be packed, not what the project names.
  std::vector<PackMember> members;
  members.reserve(project.records.size());
  for (std::size_t i = 0; i < project.records.size(); ++i) {
    ProjectRecord record = std::move(project.records[i]);
    MemberFile file = MemberFileOf(files, record, page);
    PackMember m;
    m.name = std::move(record.name);
    m.file = std::move(file.file);
    std::string problem = std::move(file.problem);
    if (problem.empty()) problem = unsafeNameProblem(page.toUtf8(m.name));
    if (problem.empty()) problem = writer->nameProblem(m.name, page);
    if (problem.empty()) problem = checkFile(folder, m, writer->largestMember());
    if (problem.empty()) problem = writer->memberProblem(m, page);
    if (problem.empty()) {
      if (report.failedMembers == 0) members.push_back(std::move(m));
      continue;
    }
    if (report.failedMembers++ == 0) members = {};
    if (report.problems.size() < kNamedProblems)
      report.problems.push_back({static_cast<int>(i), page.toUtf8(m.name), std::move(problem)});
  }
  project.records = {};
  if (report.failedMembers > 0) {
    report.failure = PackFailure::Members;
    return report;
  }
  if (std::string why = writer->wholeProblem(members, page); !why.empty())
    return failed(std::move(report), PackFailure::Members, why);

  bool whole = false;
  if (like) {
    MatchTemplate(members, *like, *writer, folder, page);
    whole = UnchangedFromTemplate(members, *like);
    for (const PackMember& m : members) report.kept += m.same ? 1 : 0;
    report.templateNote = whole ? "nothing changed: the archive is the original " + original.string() + " (" + foundHow + "), byte for byte"
                                : "the original " + original.string() + " (" + foundHow + ") is the template: " +
                                      std::to_string(report.kept) + " unchanged members copied as it stores them";
  }

  PendingArchive archive;
  std::string why = archive.make(destination);
  const PackOutput out{archive.fd(), folder, page, request.progress, request.cancel};
  if (!why.empty()) {
  } else if (whole) {
    why = CopyWholeFile(like->path, archive.fd(), request.cancel);
    std::int64_t total = 0;
    for (const PackMember& m : members) total += m.size;
    if (why.empty() && request.progress) request.progress(total, total);
  } else if (like) {
    why = writer->writeLike(out, members, *like);
  } else {
    why = writer->write(out, members);
  }
  // A Cancel heard after the last member still leaves the destination as it was.
  if (why.empty() && isCancelled(request.cancel)) why = kCancelled;
  if (why.empty()) why = archive.commit(request.force);
  if (!why.empty()) {
    const bool cancelled = why == kCancelled && isCancelled(request.cancel);
    return failed(std::move(report), cancelled ? PackFailure::Cancelled : PackFailure::Write, why);
  }
  report.members = 0;
  for (const PackMember& m : members) {
    if (writer->leavesOut(m.name)) continue;
    ++report.members;
    report.bytes += m.size;
  }
  return report;
}

}  // namespace vx::packer
