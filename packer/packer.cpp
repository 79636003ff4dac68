/*
 * Turns a project file into an archive in one pass through Pack: read the project, choose the
 * writer, settle the destination, locate and check the members, write, and commit. DefaultWriter
 * supplies the writer when the request names no layout. Each stage that fails returns the report
 * as filled so far, with a failure kind and a text. Member checks are the exception: they collect
 * one problem for each bad member before giving up. The order matters, since record names are
 * moved into the member list halfway and the stages before that still need them.
 */
#include "packer/packer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalogue/companion.hpp"
#include "catalogue/detect.hpp"
#include "catalogue/error.hpp"
#include "catalogue/safe_path.hpp"
#include "packer/pending_archive.hpp"

namespace vx::packer {
namespace {

namespace fs = std::filesystem;

// Holds the accessor function, not the writer, so the table can be constexpr; the writer is
// fetched only when its extension matches. Extensions are upper case with their dot, and the
// lookup compares them exactly.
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
  // One matching name is enough. With no members the answer is false, which makes DefaultWriter
  // take the PWAD writer.
  for (const std::string& name : names) {
    const std::string ext = asciiUpper(extensionOf(name));
    if (ext == ".PSB" || ext == ".PCP" || ext == ".PMM") return true;
  }
  return false;
}

// The member's file as it is now, or why it cannot be packed.
std::string checkFile(MemberFolder& folder, PackMember& member, std::int64_t largest) {
  // Opening the file proves that it can be read and yields its size and time together. The
  // descriptor is closed at once, so the number of open files does not grow with the number of
  // members. The size stored here is what a writer lays its offsets out from, as PackWriter does
  // in its directory.
  struct stat st {};
  std::string why;
  const int fd = folder.open(member.file, st, why);
  if (fd < 0) return why;
  ::close(fd);
  member.size = st.st_size;
  member.modified = st.st_mtim.tv_sec;
  // A file of exactly `largest` bytes still passes.
  if (member.size > largest)
    return "its file " + folder.shown(member.file) + " has " + std::to_string(member.size) +
           " bytes; the layout holds at most " + std::to_string(largest);
  return {};
}

PackReport failed(PackReport report, PackFailure failure, std::string error) {
  report.failure = failure;
  report.error = std::move(error);
  return report;
}

}  // namespace

const ArchiveWriter* DefaultWriter(const fs::path& projectFolder, const std::string& archiveNameUtf8,
                                   const std::vector<std::string>& memberNames, std::string& reason) {
  const std::vector<std::string> parts = safeSegments(archiveNameUtf8);
  // The name comes from the project file. If it splits into several parts, or its one part differs
  // from it, no original is searched for and the extension alone decides.
  const bool plainName = parts.size() == 1 && parts.front() == archiveNameUtf8;  // no folder of its own
  if (auto original = plainName ? findCompanion(projectFolder.string(), archiveNameUtf8) : std::nullopt) {
    try {
      ArchiveState state;
      state.archivePath = *original;
      state.archiveExt = asciiUpper(extensionOf(*original));
      const TypeCode code = DetectType(state);
      const std::string_view signature(reinterpret_cast<const char*>(state.probe.data()), 4);
      if (const ArchiveWriter* w = writerForArchive(code, signature)) {
        reason = "the layout of the original " + *original;
        return w;
      }
      // An original that was recognised but has no writer ends the choice here. Going on to the
      // extension could pack a .PAK of some other layout as a Quake PACK, only because of its
      // name.
      reason = "the original " + *original + " is of a layout (type code " + std::to_string(toInt(code)) +
               ") that cannot be written; choose one with --layout (" + layoutNames() + ")";
      return nullptr;
    } catch (const OpenError&) {
      // not readable: the name decides
    }
  }
  const std::string ext = asciiUpper(extensionOf(archiveNameUtf8));
  if (ext == ".WAD") {
    // This extension is shared by two writable layouts, so it is settled before the table, which
    // holds one writer per extension.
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
  // `codePage` must not be null; a request that leaves it alone has the default page.
  const CodePage& page = *request.codePage;
  Project project;
  try {
    project = ReadProjectFile(request.projectFile.string());
  } catch (const OpenError& e) {
    return failed(std::move(report), PackFailure::CannotOpen, e.what());
  } catch (const ProjectError& e) {
    return failed(std::move(report), PackFailure::Damaged, e.what());
  }
  const fs::path projectFolder = fs::absolute(request.projectFile).parent_path();
  const std::string archiveName = page.toUtf8(project.archiveName);

  const ArchiveWriter* writer = nullptr;
  if (!request.layout.empty()) {
    writer = writerNamed(request.layout);
    if (!writer)
      return failed(std::move(report), PackFailure::Usage,
                    "no layout is named " + request.layout + "; these can be written: " + layoutNames());
    report.layoutReason = "--layout";
  } else {
    std::vector<std::string> names;
    names.reserve(project.records.size());
    // The names are copied, not moved: FindMemberFiles still compares them with the disk paths to
    // find the recorded folder.
    for (const ProjectRecord& r : project.records) names.push_back(r.name);
    writer = DefaultWriter(projectFolder, archiveName, names, report.layoutReason);
    if (!writer) return failed(std::move(report), PackFailure::Usage, report.layoutReason);
  }
  report.layout = std::string(writer->layout());

  fs::path destination = request.output;
  if (destination.empty()) {
    const std::vector<std::string> parts = safeSegments(archiveName);
    // Without -o, the name recorded in the project decides where the archive lands. It must be a
    // single plain part, because folder parts would lead it elsewhere, and joining an absolute
    // path would drop `projectFolder` altogether.
    if (parts.size() != 1 || parts.front() != archiveName)
      return failed(std::move(report), PackFailure::Usage,
                    "the recorded archive name \"" + archiveName + "\" is not a plain file name; give one with -o");
    destination = projectFolder / archiveName;
  }
  destination = fs::absolute(destination);
  report.archive = destination;
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link counts as existing even when its target is
  // gone. This early test spares the work of packing; a file that appears later is caught by
  // commit, which without `force` does not replace it.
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

  // Has to run before the loop below moves the names out of the records.
  MemberFiles files = FindMemberFiles(project, request.projectFile, page, {request.from, request.useRecordedFolder});
  report.members = static_cast<int>(project.records.size());
  // Checked before the folder is opened and before `files.members` is indexed, since a refusal
  // leaves that list empty.
  if (files.rule == DiskRule::Refused) {
    report.foreignFolder = files.base;
    return failed(std::move(report), PackFailure::ForeignFolder, files.describeRule());
  }
  report.diskRule = files.describeRule();
  MemberFolder folder(files.base);
  if (!folder.error().empty()) return failed(std::move(report), PackFailure::Usage, folder.error());
  // Records, `files.members` and `members` run in the same order, so one index serves all three
  // and is also the index reported with a problem.
  std::vector<PackMember> members(project.records.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    PackMember& m = members[i];
    m.name = std::move(project.records[i].name);
    m.file = std::move(files.members[i].file);
    // Each check runs only while no problem is known, so a member reports its first one and the
    // loop still goes on to the next member.
    std::string problem = files.members[i].problem;
    if (problem.empty()) problem = unsafeNameProblem(page.toUtf8(m.name));
    if (problem.empty()) problem = writer->nameProblem(m.name, page);
    // Fills in the member's size and time, so it comes before memberProblem and before
    // wholeProblem, which receive the finished members.
    if (problem.empty()) problem = checkFile(folder, m, writer->largestMember());
    if (problem.empty()) problem = writer->memberProblem(m, page);
    if (!problem.empty()) report.problems.push_back({static_cast<int>(i), page.toUtf8(m.name), std::move(problem)});
  }
  report.members = static_cast<int>(members.size());
  project.records = {};
  files.members = {};
  if (!report.problems.empty()) {
    // The details are in `problems`; `error` stays empty in this case.
    report.failure = PackFailure::Members;
    return report;
  }
  if (std::string why = writer->wholeProblem(members, page); !why.empty())
    return failed(std::move(report), PackFailure::Members, why);

  // From here each early return is cleaned up by the destructor of `archive`, which drops the file
  // unless commit has put it in place.
  PendingArchive archive;
  std::string why = archive.make(destination);
  // Each step runs only while `why` is empty, so the text of the first failure is the one reported
  // and commit is not reached after a failed write.
  if (why.empty()) why = writer->write(PackOutput{archive.fd(), folder, page, request.progress, request.cancel}, members);
  // A Cancel heard after the last member still leaves the destination as it was.
  if (why.empty() && isCancelled(request.cancel)) why = kCancelled;
  if (why.empty()) why = archive.commit(request.force);
  if (!why.empty()) {
    // Both the text and the flag must agree: a write error that happens while Cancel is set is
    // still reported as a write failure.
    const bool cancelled = why == kCancelled && isCancelled(request.cancel);
    return failed(std::move(report), cancelled ? PackFailure::Cancelled : PackFailure::Write, why);
  }
  for (const PackMember& m : members) report.bytes += m.size;
  return report;
}

}  // namespace vx::packer
