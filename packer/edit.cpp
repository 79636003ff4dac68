/*
 * Carries out one add, delete or rename by building the list of members the archive should hold
 * afterwards and handing that list to the layout's writer. EditArchive opens the archive, picks
 * the writer, pairs the listed entries with the records of the archive's template, and applies the
 * request to the pairs. The flags it leaves on a member tell the writer's part of the work: `like`
 * names the template member, `same` keeps the stored bytes, `renamed` marks a new name. Name and
 * layout checks come after the edit and before the pending file is made. The backup is made
 * between writing and commit.
 */
#include "packer/edit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>

#include "catalogue/dispatch.hpp"
#include "catalogue/error.hpp"
#include "catalogue/extract.hpp"
#include "catalogue/host.hpp"
#include "packer/pending_archive.hpp"
#include "packer/template.hpp"

namespace vx::packer {
namespace {

namespace fs = std::filesystem;

// Takes the report by value, so the layout and changes gathered so far go out with the failure.
// Callers move theirs in and must return at once.
EditReport failed(EditReport report, EditFailure failure, std::string error) {
  report.failure = failure;
  report.error = std::move(error);
  return report;
}

// A member name as the user gives it: "\" between folders, none at either end.
std::string internalName(std::string_view utf8, const CodePage& page) {
  // "/SUB/B/" becomes "SUB\B", and "/" alone becomes an empty name, which callers have to expect.
  std::string name = page.fromUtf8(std::string(utf8));
  std::replace(name.begin(), name.end(), '/', '\\');
  while (!name.empty() && name.front() == '\\') name.erase(0, 1);
  while (!name.empty() && name.back() == '\\') name.pop_back();
  return name;
}

bool sameName(std::string_view a, std::string_view b) { return asciiUpper(a) == asciiUpper(b); }

// `name` lies below the folder `folder`.
bool below(std::string_view name, std::string_view folder) {
  // The size test comes first: it keeps the index in range and asks for at least one character
  // after the separator. With the folder "SUB", "SUB\B" is below (5 > 4, and name[3] is "\"),
  // while "SUBWAY" and "SUB\" are not.
  return name.size() > folder.size() + 1 && name[folder.size()] == '\\' && sameName(name.substr(0, folder.size()), folder);
}

std::string randomSuffix() {
  static std::mt19937_64 random{std::random_device{}()};
  // Sixteen zero-padded hex digits and the closing zero, so the suffix has a fixed length.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
  return text;
}

// The name is in the archive's own folder because a hard link or a rename cannot cross file
// systems. "GAME.VIV" with the kind ".vxbak-" gives ".GAME.VIV.vxbak-" and 16 digits.
fs::path freeNameBeside(const fs::path& archive, const char* kind) {
  for (;;) {
    fs::path candidate = archive.parent_path() / ("." + archive.filename().string() + kind + randomSuffix());
    // lstat, not stat: a dangling link also occupies its name.
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
  }
}

// A file's path as the member folder "/" opens it: its real path (no links
// in it: the folder refuses them), without the leading "/".
std::string belowRoot(const fs::path& file) {
  std::error_code ec;
  fs::path real = fs::canonical(file, ec);
  if (ec) real = fs::absolute(file);
  return real.string().substr(1);
}

std::string signatureOf(const fs::path& path) {
  std::string bytes(4, '\0');
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  // A short file gives fewer than four bytes; a failed read (-1) gives an empty string, as a
  // failed open does.
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

// The files an added path brings: itself, or the regular files below a
// folder (sorted), each with its name below the path's own name.
std::string collect(const fs::path& path, std::vector<std::pair<fs::path, std::string>>& out) {
  // Returns an empty string on success, otherwise the problem as text. `out` grows only after the
  // whole folder was read, so a failure adds nothing; a folder without regular files succeeds and
  // adds nothing as well.
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return path.string() + " does not exist";
  if (fs::is_regular_file(st)) {
    out.emplace_back(path, path.filename().string());
    return {};
  }
  if (!fs::is_directory(st)) return path.string() + " is not a regular file or a folder";
  std::vector<std::pair<fs::path, std::string>> found;
  // Names are taken relative to the parent, which keeps the folder's own name: for "/a/SUB" the
  // base is "/a" and the file "/a/SUB/B" is named "SUB/B".
  const fs::path base = path.lexically_normal().parent_path();
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) found.emplace_back(it->path(), it->path().lexically_relative(base).generic_string());
  if (ec) return "cannot read the folder " + path.string() + ": " + ec.message();
  // Directory iteration has no defined order; sorting makes the order of added members repeatable.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  out.insert(out.end(), found.begin(), found.end());
  return {};
}

}  // namespace

// Runs the edit in stages: open, list, change, check, write. `request.codePage` is dereferenced at
// once and must not be null.
EditReport EditArchive(const EditRequest& request) {
  EditReport report;
  const CodePage& page = *request.codePage;
  const fs::path archive = fs::absolute(request.archive);
  ArchiveState state(silentHost());
  state.setCodePage(page);
  state.setKeepCase(true);
  OpenResult opened;
  try {
    opened = OpenArchive(state, archive.string());
  } catch (const OpenError& e) {
    // An OpenError means the archive could not be opened; any other standard exception is taken as
    // damaged contents and reported as NotWritable.
    return failed(std::move(report), EditFailure::CannotOpen, e.what());
  } catch (const std::exception& e) {
    return failed(std::move(report), EditFailure::NotWritable, archive.string() + " is damaged: " + e.what());
  }
  if (opened.outcome != OpenOutcome::Shown)
    return failed(std::move(report), EditFailure::NotWritable, archive.string() + " is not an archive this program reads");
  // The type code alone does not settle the writer: IWAD and PWAD share TypeCode::DoomWad and
  // differ in their first four bytes.
  const ArchiveWriter* writer = writerForArchive(opened.code, signatureOf(archive));
  if (!writer)
    return failed(std::move(report), EditFailure::NotWritable,
                  archive.string() + " is of a layout (type code " + std::to_string(toInt(opened.code)) +
                      ") that cannot be written");
  report.layout = std::string(writer->layout());
  std::string why;
  std::vector<PackMember> members;
  members.reserve(state.entries.size());
  std::optional<ArchiveTemplate> original;
  // Removes the extraction folder on every return path. It has to live until writeLike is done,
  // because the members' `file` paths point into it. Errors are swallowed so that the destructor
  // does not throw.
  struct Scratch {
    fs::path folder;
    ~Scratch() {
      std::error_code ec;
      if (!folder.empty()) fs::remove_all(folder, ec);
    }
  } scratch;
  if (writer->code() == TypeCode::Mpq) {
    // The MPQ library rewrites the whole archive in its helper process:
    // the members are taken from an extraction into a private folder.
    original.emplace();
    // A template is needed here too: the delete and rename cases and writeLike dereference
    // `original` for any layout.
    original->layout = report.layout;
    std::string folder = (fs::temp_directory_path() / "vexor-edit-XXXXXX").string();
    if (!::mkdtemp(folder.data()))
      return failed(std::move(report), EditFailure::Write, "cannot make a scratch folder: " + std::string(std::strerror(errno)));
    scratch.folder = folder;
    ExtractionPlan plan = PlanExtraction(state, scratch.folder, ExtractMode::Tree);
    RunOptions options;
    options.ignoreSpace = true;
    options.cancel = request.cancel;
    options.host = &silentHost();
    const ExtractReport extracted = RunExtraction(state, plan, options);
    // Tested before the failures, so that members a Cancel left unextracted are not reported as
    // unreadable.
    if (isCancelled(request.cancel)) return failed(std::move(report), EditFailure::Cancelled, std::string(kCancelled));
    // One unreadable member stops the edit: the archive is rebuilt from the extracted files, and
    // that member would be lost.
    if (extracted.failed > 0 || extracted.notEnoughSpace)
      return failed(std::move(report), EditFailure::NotWritable,
                    "its members cannot all be read" +
                        (extracted.failures.empty() ? std::string() : ": " + extracted.failures.front().name + ": " + extracted.failures.front().reason));
    for (const PlannedMember& p : plan.members) {
      const TUps& e = state.entries[static_cast<std::size_t>(p.index)];
      if (p.skipped() || writer->leavesOut(e.Name)) continue;
      PackMember m;
      // The name comes from the archive's entry; p.path only tells where the bytes were extracted.
      m.name = e.Name;
      m.file = belowRoot(scratch.folder / p.path);
      m.size = e.Size;
      members.push_back(std::move(m));
    }
  } else if (!(original = ReadTemplate(archive, *writer, why))) {
    return failed(std::move(report), EditFailure::NotWritable,
                  "a " + report.layout + " archive cannot be edited in place: " + why);
  } else {
    // The archive's members, each standing for its member of the template.
    std::map<std::string, std::vector<int>> free;
    // Indices go in from last to first, so that back() hands out the lowest unused one and members
    // sharing a key pair up in directory order. For a key at 0, 2 and 5 the list is {5, 2, 0},
    // giving 0, then 2, then 5. Doom WADs need this, since matchKey drops the folder and the
    // THINGS lumps of several maps share one key.
    for (std::size_t i = original->members.size(); i-- > 0;)
      free[original->members[i].key].push_back(static_cast<int>(i));
    for (const TUps& e : state.entries) {
      PackMember m;
      m.name = e.Name;
      m.size = e.Size;
      // The template's keys must be stored in this same upper-case matchKey form, or no entry
      // finds its record.
      auto at = free.find(asciiUpper(writer->matchKey(m.name, page)));
      if (at == free.end() || at->second.empty())
        return failed(std::move(report), EditFailure::NotWritable,
                      "its member " + page.toUtf8(e.Name) + " is not where its directory says; it cannot be edited in place");
      m.like = at->second.back();
      at->second.pop_back();
      // Marks the stored bytes for keeping. A replacement clears it; a rename leaves it set.
      m.same = true;
      members.push_back(std::move(m));
    }
    // Each shown entry used up its own template member, so a difference means template members
    // were left over, and rewriting would drop them.
    if (members.size() != original->members.size())
      return failed(std::move(report), EditFailure::NotWritable,
                    "its directory lists members this program does not show; it cannot be edited in place");
  }
  auto shown = [&](const std::string& name) { return page.toUtf8(name); };
  // Moves the report away, so it may only be used as the return value.
  auto refuse = [&](std::string text) { return failed(std::move(report), EditFailure::Refused, std::move(text)); };
  std::vector<std::size_t> touched;  // members whose names are new: checked against the layout

  switch (request.kind) {
    case EditKind::Add: {
      if (request.files.empty()) return refuse("no files to add");
      if (!request.as.empty() && request.files.size() != 1) return refuse("--as names one file; " + std::to_string(request.files.size()) + " are given");
      std::vector<std::pair<fs::path, std::string>> files;
      for (const fs::path& f : request.files)
        if (std::string problem = collect(f, files); !problem.empty()) return refuse(problem);
      if (!request.as.empty()) {
        // This test has to come before files.front(): a folder may have brought no files, while a
        // regular file brought exactly one.
        if (!fs::is_regular_file(request.files.front())) return refuse("--as names a file; " + request.files.front().string() + " is a folder");
        files.front().second = request.as;
      }
      const std::string folder = internalName(request.to, page);
      std::vector<std::string> addedNames;
      for (const auto& [file, relative] : files) {
        std::string name = internalName(relative, page);
        // With `to` as "/DATA/", the file "SUB/B" becomes "DATA\SUB\B".
        if (!folder.empty()) name = folder + "\\" + name;
        if (name.empty()) return refuse(file.string() + " gives an empty name");
        // Without this, the second of two files such as "x/A" and "y/a" would silently replace the
        // first one just added.
        for (const std::string& earlier : addedNames)
          if (sameName(earlier, name)) return refuse("two files would be added as " + shown(name));
        addedNames.push_back(name);
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return refuse(file.string() + " cannot be read");
        if (st.st_size > writer->largestMember())
          return refuse(file.string() + " has " + std::to_string(st.st_size) + " bytes; a " + report.layout +
                        " member holds at most " + std::to_string(writer->largestMember()));
        auto existing = std::find_if(members.begin(), members.end(), [&](const PackMember& m) { return sameName(m.name, name); });
        if (existing != members.end()) {
          // A replacement keeps its place in the list, its `like` and the archive's spelling of
          // the name; only the source, size and time change. Its name is not new, so it is not put
          // in `touched`.
          existing->file = belowRoot(file);
          existing->size = st.st_size;
          existing->modified = st.st_mtim.tv_sec;
          existing->same = false;
          report.changes.push_back("replace " + shown(existing->name));
        } else {
          PackMember m;
          m.name = name;
          m.file = belowRoot(file);
          m.size = st.st_size;
          m.modified = st.st_mtim.tv_sec;
          // The index is taken before push_back, when size() is the new member's position. Indices
          // stay valid when the vector reallocates; pointers would not.
          touched.push_back(members.size());
          members.push_back(std::move(m));
          report.changes.push_back("add " + shown(name));
        }
      }
      break;
    }
    case EditKind::Delete: {
      if (request.names.empty()) return refuse("no members to delete");
      for (const std::string& given : request.names) {
        const std::string name = internalName(given, page);
        const auto before = members.size();
        // The predicate also records the change; it runs once per member, so nothing is listed
        // twice. Names are applied in turn to what earlier ones left: after "SUB", the name
        // "SUB\B" finds nothing and is refused.
        std::erase_if(members, [&](const PackMember& m) {
          const bool gone = sameName(m.name, name) || below(m.name, name);
          if (gone) report.changes.push_back("delete " + shown(m.name));
          return gone;
        });
        const std::string key = asciiUpper(writer->matchKey(name, page));
        bool folder = false;
        // Folder records end in a separator, cut off before comparing. The key "SUB" matches the
        // entries "SUB" and "SUB/DEEP", but not "SUBWAY". Records already dropped are skipped, and
        // a folder record alone is enough for success, so an empty folder can be deleted.
        for (TemplateFolder& f : original->folders) {
          const std::string entry = asciiUpper(std::string_view(f.name).substr(0, f.name.size() - 1));
          if (f.dropped || (entry != key && entry.rfind(key + "/", 0) != 0)) continue;
          f.dropped = folder = true;
          report.changes.push_back("delete " + shown(f.name));
        }
        if (members.size() == before && !folder) return refuse("no member is named " + given);
      }
      break;
    }
    case EditKind::Rename: {
      if (request.names.size() != 2) return refuse("rename takes the old name and the new one");
      const std::string from = internalName(request.names[0], page), to = internalName(request.names[1], page);
      if (to.empty()) return refuse("the new name is empty");
      bool any = false;
      for (std::size_t i = 0; i < members.size(); ++i) {
        PackMember& m = members[i];
        std::string renamed;
        if (sameName(m.name, from))
          renamed = to;
        else if (below(m.name, from))
          renamed = to + m.name.substr(from.size());
        else
          continue;
        any = true;
        // Recorded before the assignment below overwrites the old name.
        report.changes.push_back("rename " + shown(m.name) + " -> " + shown(renamed));
        m.name = renamed;
        m.renamed = true;
        touched.push_back(i);
      }
      // `fromKey` is only compared, so it is upper-cased; `toKey` ends up in the new folder name
      // and keeps its case.
      const std::string fromKey = asciiUpper(writer->matchKey(from, page)), toKey = writer->matchKey(to, page);
      for (TemplateFolder& f : original->folders) {
        const std::string entry = f.name.substr(0, f.name.size() - 1);
        const std::string upper = asciiUpper(entry);
        if (upper != fromKey && upper.rfind(fromKey + "/", 0) != 0) continue;
        // The tail is cut from the entry as stored, so its case survives: "Sub/Deep/" with "SUB"
        // to "DATA" gives "DATA" + "/Deep" + "/". The old name stays in f.name.
        f.renamed = toKey + entry.substr(fromKey.size()) + "/";
        report.changes.push_back("rename " + shown(f.name) + " -> " + shown(f.renamed));
        any = true;
      }
      if (!any) return refuse("no member is named " + request.names[0]);
      break;
    }
  }

  // Names the layout cannot hold, and two members of one name where the
  // layout has no room for that (Doom WADs list map lumps of one name).
  for (std::size_t i : touched) {
    // The first check that finds a problem supplies the message. The general check sees the UTF-8
    // name, the layout's checks see the code page bytes. Untouched members are passed over, so an
    // odd name already in the archive does not block another edit here.
    std::string problem = unsafeNameProblem(shown(members[i].name));
    if (problem.empty()) problem = writer->nameProblem(members[i].name, page);
    if (problem.empty()) problem = writer->memberProblem(members[i], page);
    if (!problem.empty()) return refuse(shown(members[i].name) + ": " + problem + " (a " + report.layout + " archive)");
  }
  if (writer->code() != TypeCode::DoomWad) {
    std::map<std::string, std::string> seen;
    for (const PackMember& m : members) {
      // Keys are compared, not full names, and upper-cased, so "A" and "a" collide. This also
      // catches a rename onto a name that is taken.
      auto [at, fresh] = seen.emplace(asciiUpper(writer->matchKey(m.name, page)), m.name);
      if (!fresh) return refuse("two members would be named " + shown(m.name) + "; a " + report.layout + " archive cannot hold that");
    }
  }
  if (std::string problem = writer->wholeProblem(members, page); !problem.empty()) return refuse(problem);
  report.members = static_cast<int>(members.size());
  for (const PackMember& m : members) report.kept += m.same ? 1 : 0;
  // A dry run has passed the same checks as a real edit and returns with the changes and counts
  // filled in.
  if (request.dryRun) return report;

  // Rooted at "/" to match belowRoot: sources may lie anywhere, in the user's folders or in the
  // scratch folder.
  MemberFolder folder("/");
  if (!folder.error().empty()) return failed(std::move(report), EditFailure::Write, folder.error());
  PendingArchive pending;
  // From here `why` carries the state: empty means success so far, and each later step runs only
  // while it is empty.
  why = pending.make(archive);
  if (why.empty()) why = writer->writeLike(PackOutput{pending.fd(), folder, page, request.progress, request.cancel}, members, *original);
  // Catches a Cancel that came too late for the writer to notice, before the backup or the old
  // archive's name is touched.
  if (why.empty() && isCancelled(request.cancel)) why = kCancelled;
  if (why.empty() && request.backup) {
    // A link first: the archive stands under its name all the time.
    const fs::path link = freeNameBeside(archive, ".vxbak-");
    report.backup = archive.string() + ".bak";
    // link() refuses an existing target, whereas rename() replaces one, so an earlier .bak gives
    // way in one step. This must precede the commit, after which the archive's name no longer
    // leads to the old file.
    if (::link(archive.c_str(), link.c_str()) != 0 || ::rename(link.c_str(), report.backup.c_str()) != 0) {
      // errno is read before the unlink below, which may change it.
      why = "cannot keep the old archive as " + report.backup.string() + ": " + std::strerror(errno);
      ::unlink(link.c_str());
    }
  }
  if (why.empty()) why = pending.commit(true);
  if (!why.empty()) {
    // Both the text and the flag must agree: a real write error that coincides with a Cancel is
    // still reported as Write.
    const bool cancelled = why == kCancelled && isCancelled(request.cancel);
    return failed(std::move(report), cancelled ? EditFailure::Cancelled : EditFailure::Write, why);
  }
  return report;
}

}  // namespace vx::packer
