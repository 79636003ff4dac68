// vexor: lists and extracts game resource archives from the command line.
// Shares every line of archive code with the desktop program.

#include <fnmatch.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>

#include "catalogue/detect.hpp"
#include "catalogue/dispatch.hpp"
#include "catalogue/error.hpp"
#include "catalogue/extract.hpp"
#include "catalogue/folders.hpp"
#include "catalogue/formats.hpp"
#include "catalogue/language_texts.hpp"
#include "catalogue/large_table.hpp"
#include "catalogue/project_file.hpp"
#include "app/private_folder.hpp"
#include "cli/cli_host.hpp"
#include "packer/edit.hpp"
#include "content/archive_content.hpp"
#include "cli/commands.hpp"
#include "cli/stop_signals.hpp"
#include "packer/packer.hpp"
#include "cli/terminal_text.hpp"
#include "plugins/mpq_bridge.hpp"
#include "plugins/plugins.hpp"

namespace vx::cli {

void complain(const std::string& text) { PrintStderrLine(text); }

std::filesystem::path scratchBase() {
  if (auto folder = shell::privateFolder()) return *folder;
  return {};
}

// Has to run before readArchive, since the reader builds the entries under these settings. The
// number comes from --codepage, whose check accepts supported pages only, or is the default 1251.
void applyNameSettings(ArchiveState& state, const NameSettings& names) {
  state.setCodePage(CodePage::byNumber(names.codePage));
  state.setKeepCase(names.keepCase);
}

// Turns the outcome of opening, or the exception thrown, into an exit status and sees that a
// reason is on stderr. Being 0, kDone lets callers write `if (int status = readArchive(...))` for
// the failure path.
int readArchive(ArchiveState& state, NestedOpener& opener, const std::string& file, TypeCode* code) {
  // Only a CliHost counts its messages. With another host the pointer is null, and a refusal below
  // gets a message from here in any case.
  auto* cliHost = dynamic_cast<CliHost*>(&state.host());
  // The host can be shared by a whole batch, so its count alone says nothing about this archive;
  // only a rise does. With 2 messages before and 3 after, the reader has given its reason and no
  // second one is printed.
  const int messagesBefore = cliHost ? cliHost->messagesShown() : 0;
  try {
    OpenResult result = opener.open(state, ParseSourcePath(file));
    // Handed over before the outcome is looked at, so the caller has the code for a refused
    // archive too. When opening throws, `*code` keeps the caller's value.
    if (code) *code = result.code;
    switch (result.outcome) {
      case OpenOutcome::Shown:
        return kDone;
      case OpenOutcome::Unknown:
        return kNotRead;  // the host has printed the unknown-format message
      case OpenOutcome::NoReader:
        complain(file + ": recognised as type code " + std::to_string(toInt(result.code)) +
                 ", a layout that has nothing to list");
        return kNotRead;
      case OpenOutcome::NotBuilt:
        complain(file + ": recognised as type code " + std::to_string(toInt(result.code)) +
                 ", but this build has no reader for it yet");
        return kNotRead;
      case OpenOutcome::Refused:
        // A reader that refused with its own message (a missing companion
        // file) has said why.
        if (cliHost && cliHost->messagesShown() > messagesBefore) return kNotRead;
        // An MPQ archive is read through a plug-in. When that cannot be loaded, the fault is not
        // in the file, so this is tested before the general message that blames the layout.
        if (result.code == TypeCode::Mpq && !plugins::MPQ::Load()) {
          complain(file + ": the MPQ plug-in " + plugins::MPQ::LibraryPath().string() +
                   " cannot be used: " + plugins::MPQ::LoadProblem());
          return kNotRead;
        }
        complain(file + ": not an archive of the layout its signature suggests (type code " +
                 std::to_string(toInt(result.code)) + ")");
        return kNotRead;
    }
  } catch (const OpenError& e) {
    // Only a file that cannot be opened gives 3; trouble inside archives or damaged data gives 1,
    // as the help text of the program promises.
    complain(e.what());
    return kCannotOpen;
  } catch (const NestingError& e) {
    complain(e.what());
    return kNotRead;
  } catch (const ArchiveError& e) {
    complain(file + ": " + e.what());
    return kNotRead;
  }
  return kNotRead;
}

namespace {

// The method number is the index into the table: 2 gives "zip". A number past the last name, such
// as 7, is printed as "method 7" instead of reading beyond the array.
std::string methodName(std::uint8_t m) {
  static const char* const kNames[] = {"stored", "xor", "zip", "gzip", "zlib", "mpq", "rfa"};
  return m < std::size(kNames) ? kNames[m] : "method " + std::to_string(m);
}

// Lines are put together in one buffer and written in large blocks: printf
// per field was a third of listing 200,000 members.
class LineBuffer {
 public:
  // printTsv never calls flush() itself: the last block, shorter than kBlock, is written when its
  // buffer goes out of scope. Without this the end of a listing would be missing, and a short
  // listing would be empty.
  ~LineBuffer() { flush(); }
  LineBuffer& text(std::string_view s) {
    out_ += s;
    return *this;
  }
  LineBuffer& number(long long value) {
    char digits[24];
    auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out_.append(digits, end);
    return *this;
  }
  // Lets AppendTsvField add its escaped text straight to the buffer, with no temporary string for
  // each field. Text added this way is not checked against kBlock until endLine().
  std::string& raw() { return out_; }
  // The size is tested only at the end of a line, so the blocks written here hold whole lines. The
  // buffer can therefore grow past kBlock by part of a line.
  void endLine() {
    out_ += '\n';
    if (out_.size() >= kBlock) flush();
  }
  void flush() {
    std::fwrite(out_.data(), 1, out_.size(), stdout);
    out_.clear();
  }

 private:
  static constexpr std::size_t kBlock = 1 << 16;
  std::string out_;
};

// Writes a # line that describes the archive, then one line per member. Archive, label and names
// go through AppendTsvField, so that a tab or line break inside one cannot be taken for the end of
// a field or line.
void printTsv(const ArchiveState& state, TypeCode code, const std::string& shown) {
  // Holds one kind per entry under the entry's own index; the loop below relies on that when it
  // looks up kinds[i].
  const std::vector<content::Kind> kinds = content::RecogniseAll(state);
  LineBuffer line;
  line.text("#\ttype=").number(toInt(code)).text("\tlabel=");
  AppendTsvField(line.raw(), state.label);
  line.text("\tcount=").number(state.count()).text("\tarchive=");
  AppendTsvField(line.raw(), shown);
  line.endLine();
  std::string name;
  for (int i = 0; i < state.count(); ++i) {
    const TUps& e = state.entries[static_cast<std::size_t>(i)];
    line.number(i).text("\t");
    // The string is shared by all rows and appendAsUtf8 adds at its end, so without clearing it
    // each row would also carry the names before it.
    name.clear();
    state.codePage().appendAsUtf8(name, e.Name);
    AppendTsvField(line.raw(), name);
    line.text("\t").number(e.Offset).text("\t").number(e.Size).text("\t").number(e.PackedSize);
    line.text("\t").number(e.Method).text("\t").number(e.Locale);
    line.text("\t").text(content::info(kinds[static_cast<std::size_t>(i)]).word).endLine();
  }
}

void printJson(const ArchiveState& state, TypeCode code, const std::string& shown) {
  const std::vector<content::Kind> kinds = content::RecogniseAll(state);
  nlohmann::ordered_json doc;
  doc["type"] = toInt(code);
  doc["label"] = state.label;
  doc["archive"] = shown;
  doc["count"] = state.count();
  // "entries" is the last key on purpose of the reference: ordered_json keeps its keys in a
  // vector, so a key added while the array is being filled could leave the reference pointing at
  // moved memory.
  auto& entries = doc["entries"] = nlohmann::ordered_json::array();
  for (int i = 0; i < state.count(); ++i) {
    const TUps& e = state.entries[static_cast<std::size_t>(i)];
    entries.push_back({{"index", i},
                       {"name", state.nameUtf8(e)},
                       {"offset", e.Offset},
                       {"size", e.Size},
                       {"packed_size", e.PackedSize},
                       {"method", e.Method},
                       {"locale", e.Locale},
                       {"content", content::info(kinds[static_cast<std::size_t>(i)]).word}});
  }
  std::cout << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

void printTable(const ArchiveState& state, TypeCode code, const std::string& shown) {
  std::printf("%s: %s archive (type code %d), %d members\n", ForTerminal(shown).c_str(),
              ForTerminal(state.label).c_str(), toInt(code), state.count());
  std::printf("%8s  %12s  %12s  %12s  %-7s  %s\n", "#", "size", "packed", "offset", "method", "name");
  for (int i = 0; i < state.count(); ++i) {
    const TUps& e = state.entries[static_cast<std::size_t>(i)];
    // An offset of -1 marks a member without a known position; the table shows it as <N/A>, while
    // the tab-separated and JSON listings print the -1 itself.
    std::string offset = e.Offset == -1 ? "<N/A>" : std::to_string(e.Offset);
    // The casts make the arguments fit %lld whatever integer type the entry's fields have.
    std::printf("%8d  %12lld  %12lld  %12s  %-7s  %s\n", i, static_cast<long long>(e.Size),
                static_cast<long long>(e.PackedSize), offset.c_str(),
                methodName(e.Method).c_str(), ForTerminal(state.nameUtf8(e)).c_str());
  }
}

// Equality is tried first because a name can itself hold pattern characters: as a pattern,
// A[1].TXT matches A1.TXT but not the member A[1].TXT. FNM_NOESCAPE makes a backslash an ordinary
// character, so names with backslashes can be typed as they are. As FNM_PATHNAME is not set, *
// also runs across slashes: maps* matches maps/e1.map.
bool nameMatches(const std::string& name, const std::string& pattern) {
  return name == pattern || fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE) == 0;
}

// True when the name, or the name as the table or the tab-separated listing
// prints it (with control characters escaped), equals or matches `pattern`.
bool memberMatches(const std::string& name, const std::string& pattern) {
  // The plain name settles most ordinary cases; the two escaped forms are built only when it does
  // not match.
  if (nameMatches(name, pattern)) return true;
  const std::string shown = ForTerminal(name), tsv = ForTsv(name);
  // A form equal to the plain name has already been tried, so it is not matched again.
  return (shown != name && nameMatches(shown, pattern)) || (tsv != name && nameMatches(tsv, pattern));
}

// Entries whose name (as `list` prints it) equals or matches a pattern, in
// table order; a pattern that matches nothing is an error.
bool selectMembers(const ArchiveState& state, const std::vector<std::string>& patterns, std::vector<int>& chosen) {
  // The set keeps each index once and in ascending order. With the patterns *.VOC and A.VOC, the
  // member A.VOC is picked by both but extracted once, and the order of the patterns does not
  // matter.
  std::set<int> picked;
  bool allMatched = true;
  for (const auto& pattern : patterns) {
    bool matched = false;
    // The loop goes on after a hit, so a pattern picks every member it matches, several members of
    // one name included.
    for (int i = 0; i < state.count(); ++i) {
      if (memberMatches(state.nameUtf8(state.entries[static_cast<std::size_t>(i)]), pattern)) {
        picked.insert(i);
        matched = true;
      }
    }
    // The search continues with the remaining patterns, so one run reports all that match nothing.
    // The caller gets false at the end, though `chosen` still holds what the others matched.
    if (!matched) {
      complain("no member matches '" + pattern + "'");
      allMatched = false;
    }
  }
  chosen.assign(picked.begin(), picked.end());
  return allMatched;
}

// One set of options serves all subcommands; a run parses exactly one of them, so they can share
// fields. `files` is for commands that take several archives, `file` for those that take one. An
// option the chosen command lacks keeps the default given here.
struct Options {
  std::vector<std::string> files;
  std::string file;
  std::string format = "table";
  int codePage = 1251;
  std::string outDir;
  std::vector<std::string> flat;
  bool flatGiven = false;
  bool project = false;
  bool explain = false;
  bool keepCase = false;
  bool force = false;
  int jobs = 0;  // members written at once; 0: one per core
  std::string layout;
  std::string like;
  std::vector<std::string> names;  // add: files; delete, rename: member names
  std::string to, as, oldName, newName;
  bool dryRun = false, backup = false;
  bool json = false;  // extract: a report on stdout
  std::string convert;  // extract: "" no conversion, "converted" or "beside"
  bool merged = false;   // extract of a folder: the copies the game uses
  bool intoOne = false;  // extract of several archives: all into one folder
  std::string mountpoint;
  bool foreground = false;
  std::vector<std::string> patterns;
  std::string from;   // pack: the folder the member files are in
  bool useRecordedFolder = false;
};

// The name settings, chosen before the reader runs.
void applyNameOptions(ArchiveState& state, const Options& o) {
  state.setCodePage(CodePage::byNumber(o.codePage));
  state.setKeepCase(o.keepCase);
}

// Detects each file without reading its members. A file that fails is reported and the loop goes
// on, so the status describes the whole list rather than the last file.
int runDetect(const Options& o) {
  int status = kDone;
  for (const auto& file : o.files) {
    ArchiveState state;
    NestedOpener opener(scratchBase());
    const SourcePath source = ParseSourcePath(file);
    try {
      state.archivePath = opener.fetch(state, source).string();
      // DetectType gets nothing but the state, so path and extension must both be set before it.
      // For ARCHIVE::MEMBER the extension comes from the innermost member's name, not from the
      // path that fetch returned.
      state.archiveExt = asciiUpper(extensionOf(source.nested() ? source.members.back() : file));
      TypeCode code = DetectType(state);
      if (o.explain)
        std::printf("%d\t%s\t%s\n", toInt(code), ForTsv(file).c_str(),
                    ForTsv(DescribeDetection(ExplainDetection(state.probe, state.archiveExt), state.host())).c_str());
      else
        std::printf("%d\t%s\n", toInt(code), ForTsv(file).c_str());
    } catch (const OpenError& e) {
      complain(e.what());
      // kCannotOpen is the highest status used here, so it can be assigned directly; the std::max
      // calls below keep a later kNotRead from lowering it.
      status = kCannotOpen;
    } catch (const NestingError& e) {
      complain(e.what());
      status = std::max(status, static_cast<int>(kNotRead));
    } catch (const ArchiveError& e) {
      complain(file + ": " + e.what());
      status = std::max(status, static_cast<int>(kNotRead));
    }
  }
  return status;
}

// The archive as the listing names it: the path after reading (a two-file
// layout's data file), or the source as typed for an archive inside others.
std::string shownArchive(const ArchiveState& state, const std::string& source) {
  return ParseSourcePath(source).nested() ? source : state.archivePath;
}

// A path that does not exist, or cannot be examined, gives false and no exception; it is then
// treated as an archive, and opening it yields the message.
bool isFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

int runList(const Options& o) {
  // One folder takes this way too, since it can hold many archives. The two ways print different
  // columns: the listing of one archive has the content kind, the one of many has the archive's
  // name and whether a later archive overrides the member.
  if (o.files.size() > 1 || isFolder(o.files.front()))
    return runListMany(o.files, o.format, {o.codePage, o.keepCase});
  const std::string& file = o.files.front();
  CliHost host;
  ArchiveState state(host);
  applyNameOptions(state, o);
  NestedOpener opener(scratchBase());
  TypeCode code = TypeCode::Unknown;
  if (int status = readArchive(state, opener, file, &code)) return status;
  // Taken only after reading, because the reader may have changed archivePath.
  const std::string shown = shownArchive(state, file);
  if (o.format == "tsv")
    printTsv(state, code, shown);
  else if (o.format == "json")
    printJson(state, code, shown);
  else
    printTable(state, code, shown);
  return kDone;
}

}  // namespace

// Members written under another name than their own, the project file's
// name when it had to change, and why anything could not be written.
void reportRenames(const ExtractReport& report, Host& host) {
  for (const RenamedMember& r : report.renamed)
    std::fprintf(stderr, "renamed: %s \u2192 %s\n", shownName(r.name).c_str(), shownName(r.path).c_str());
  if (report.projectFileRenamed) {
    // The host's text has a place %1 for the new file name. A text without it is printed
    // unchanged.
    std::string words = host.text(text::kProjectFileRenamed);
    if (auto at = words.find("%1"); at != std::string::npos)
      words.replace(at, 2, shownName(report.projectFile.filename().string()));
    complain(words);
  }
  if (!report.projectFileError.empty()) complain("cannot write the packer project file: " + report.projectFileError);
  for (const FailedFolder& f : report.folderFailures)
    complain("cannot create the folder " + shownName(f.path) + ": " + f.reason);
}

// The report of `extract --json`: what was written, what failed and why,
// what was renamed, whether the run was cancelled.
nlohmann::ordered_json extractReportJson(const ExtractReport& report, const std::filesystem::path& folder) {
  // "failed" and "renamed" are present even when empty. "not_converted", "project_file" and
  // "project_file_error" appear only when there is something to say, so a script has to test for
  // them.
  nlohmann::ordered_json doc;
  doc["folder"] = folder.string();
  doc["total"] = report.total;
  doc["written"] = report.written;
  doc["skipped"] = report.skipped;
  doc["cancelled"] = report.cancelled;
  // Each array is filled before the next key is added, because a new key in an ordered_json can
  // move the earlier values and leave this reference dangling.
  auto& failed = doc["failed"] = nlohmann::ordered_json::array();
  for (const FailedMember& f : report.failures)
    failed.push_back({{"index", f.index}, {"name", f.name}, {"reason", f.reason}});
  auto& renamed = doc["renamed"] = nlohmann::ordered_json::array();
  for (const RenamedMember& r : report.renamed) {
    // One member can have been renamed for several reasons at once; they are listed in the order
    // of kEveryNameChange.
    auto reasons = nlohmann::ordered_json::array();
    for (NameChange change : kEveryNameChange)
      if (r.changes.has(change)) reasons.push_back(std::string(nameChangeWords(change)));
    renamed.push_back({{"index", r.index}, {"name", r.name}, {"path", r.path}, {"reasons", reasons}});
  }
  if (!report.notConverted.empty()) {
    auto& notConverted = doc["not_converted"] = nlohmann::ordered_json::array();
    for (const FailedMember& f : report.notConverted)
      notConverted.push_back({{"index", f.index}, {"name", f.name}, {"reason", f.reason}});
  }
  if (!report.projectFile.empty()) doc["project_file"] = report.projectFile.string();
  if (!report.projectFileError.empty()) doc["project_file_error"] = report.projectFileError;
  return doc;
}

namespace {

void printExtractJson(const ExtractReport& report, const std::filesystem::path& folder) {
  std::cout << extractReportJson(report, folder).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
            << "\n";
}

// Checks the options first, then reads the archive, picks members, plans, compares the space, and
// only then creates the folder and writes. A refusal at an earlier step thus leaves the disk as it
// was. Folders and several archives branch off to runExtractMany before anything is opened.
int runExtract(const Options& o) {
  if (o.project && o.flatGiven) {
    complain("--project goes with extracting everything, not with --flat");
    return kUsage;
  }
  // The project file names the archive it was extracted from, for the
  // packer to find and rebuild: an archive inside another has no such file.
  if (o.project && ParseSourcePath(o.files.front()).nested()) {
    complain("--project goes with an archive on disk, not with ARCHIVE::MEMBER (extract the member first)");
    return kUsage;
  }
  // --merged and --into-one lead here even with a single archive, because the rules for overridden
  // members live in runExtractMany.
  if (o.files.size() > 1 || isFolder(o.files.front()) || o.merged || o.intoOne) {
    if (o.project || o.flatGiven) {
      complain("--project and --flat go with one archive, not with a folder or several archives");
      return kUsage;
    }
    ManyExtraction many;
    many.sources = o.files;
    many.folder = withoutTrailingSeparator(o.outDir);
    many.merged = o.merged;
    many.intoOne = o.intoOne;
    many.json = o.json;
    many.force = o.force;
    many.jobs = o.jobs;
    many.names = {o.codePage, o.keepCase};
    return runExtractMany(many);
  }
  CliHost host;
  ArchiveState state(host);
  applyNameOptions(state, o);
  NestedOpener opener(scratchBase());
  if (int status = readArchive(state, opener, o.files.front())) return status;
  std::filesystem::path folder = withoutTrailingSeparator(o.outDir);
  // Stays empty without --flat, and PlanExtraction takes an empty list as all members.
  std::vector<int> chosen;
  // One pattern without a match is enough to stop: selectMembers has named each of them, and
  // nothing has been written yet.
  if (o.flatGiven && !selectMembers(state, o.flat, chosen)) return kUsage;
  // The packer project file records the folder: whole, so that it does not
  // depend on where the packer runs.
  const std::filesystem::path planned =
      o.project ? withoutTrailingSeparator(std::filesystem::absolute(folder).lexically_normal().string()) : folder;
  // The request holds only a plain pointer to the converter. It is declared out here, not inside
  // the branch, so that it lives until the extraction has ended.
  std::unique_ptr<content::ArchiveConverter> converter;
  ConversionRequest conversion;
  if (!o.convert.empty()) {
    converter = std::make_unique<content::ArchiveConverter>(state);
    conversion.converter = converter.get();
    // The packer project file lists the members as the archive holds them:
    // with it, the originals are written beside the converted files.
    conversion.keepOriginals = o.convert == "beside" || o.project;
  }
  // The plan is made for the full path when a project file is wanted, while the messages keep the
  // folder as the user typed it.
  ExtractionPlan plan =
      PlanExtraction(state, planned, o.flatGiven ? ExtractMode::Flat : ExtractMode::Tree, chosen, conversion);
  if (!plan.fitsOnDisk() && !o.force) {
    complain(NotEnoughSpaceText(state, folder, plan.bytesToWrite(), plan.bytesFree) +
             " Nothing was written; --force extracts anyway.");
    return kNotRead;
  }
  // Comes after the space check, so a run refused for lack of space does not leave an empty folder
  // behind.
  if (!ForceDirectories(folder)) {
    complain("cannot create the folder " + folder.string());
    return kSomeFailed;
  }
  // From here on a stop signal ends the run cleanly: no member is begun,
  // the ones under way leave no file, and the report says so.
  StopSignals stop;
  RunOptions options;
  // The comparison with the free space has been made above, or waived with --force, so the run
  // need not make it again.
  options.ignoreSpace = true;
  options.projectFile = o.project;
  options.workers = o.jobs;
  // The run watches this flag through a pointer, so `stop` has to outlive it; being declared
  // before the call in the same scope, it does.
  options.cancel = &stop.flag();
  ExtractReport report = RunExtraction(state, plan, options);
  reportRenames(report, host);
  // These members were written in their original form. They are listed for the user but do not
  // count as failed and do not change the exit status.
  for (const FailedMember& f : report.notConverted)
    std::fprintf(stderr, "not converted, written as it is: %s: %s\n", shownName(f.name).c_str(),
                 ForTerminal(f.reason).c_str());
  if (o.json) printExtractJson(report, folder);
  // A project file that could not be written makes the run end with kSomeFailed even when all
  // members are there. The JSON report is already printed at this point and carries the reason
  // under "project_file_error".
  if (!report.projectFileError.empty()) ++report.failed;
  std::string done = host.text(text::kExtractionDone) + " " + std::to_string(report.total - report.failed - report.cancelled) + " of " +
                     std::to_string(report.total) + " members written to " + folder.string();
  if (report.failed > 0) done += "; " + std::to_string(report.failed) + " failed";
  if (report.cancelled > 0) done += "; " + std::to_string(report.cancelled) + " cancelled";
  std::fprintf(stderr, "%s\n", ForTerminal(done).c_str());
  // Folders that could not be created are a list of their own, so they are tested beside the
  // failed count.
  return stop.exitStatus(report.failed == 0 && report.folderFailures.empty() ? kDone : kSomeFailed);
}

// A layout that `vexor pack` writes has a sixth field: "pack: " and the
// --layout names that write it.
int runFormats() {
  std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", "code", "reader", "label", "extensions", "games", "writable");
  for (const FormatInfo& f : allFormats()) {
    // Layouts that detection knows but this build cannot read are left out; readArchive reports
    // those as recognised without a reader.
    if (!readerBuilt(f.code)) continue;
    // The fields are views that need not end in a null character, so each is printed with its
    // length as the precision, which printf expects as an int.
    std::printf("%d\t%.*s\t%.*s\t%.*s\t%.*s", toInt(f.code), static_cast<int>(f.readers.size()), f.readers.data(),
                static_cast<int>(f.label.size()), f.label.data(), static_cast<int>(f.extensions.size()),
                f.extensions.data(), static_cast<int>(f.games.size()), f.games.data());
    const std::string writers = packer::writableLayouts(f.code);
    if (!writers.empty()) std::printf("\tpack: %s", writers.c_str());
    std::printf("\n");
  }
  return kDone;
}

// Copies the options into a request, lets packer::Pack do the work and turns its report into
// messages and an exit status. All messages go to stderr, and the notes on layout, disk rule and
// template come before the result, whether packing succeeded or not.
int runPack(const Options& o) {
  packer::PackRequest request;
  request.projectFile = o.file;
  request.output = o.outDir;
  request.layout = o.layout;
  request.like = o.like;
  request.force = o.force;
  request.from = o.from;
  request.useRecordedFolder = o.useRecordedFolder;
  request.codePage = &CodePage::byNumber(o.codePage);
  const packer::PackReport report = packer::Pack(request);
  // After a usage error the layout is not announced, since the message about the wrong option is
  // what counts then.
  if (!report.layout.empty() && report.failure != packer::PackFailure::Usage)
    complain("layout " + report.layout + " (" + report.layoutReason + ")");
  if (!report.diskRule.empty()) complain(report.diskRule);
  if (!report.templateNote.empty()) complain(report.templateNote);
  switch (report.failure) {
    case packer::PackFailure::None:
      complain("Packed " + std::to_string(report.members) + " members (" + std::to_string(report.bytes) +
               " bytes) into " + report.archive.string());
      return kDone;
    case packer::PackFailure::CannotOpen:
      complain(report.error);
      return kCannotOpen;
    case packer::PackFailure::Usage:
      complain(report.error);
      return kUsage;
    case packer::PackFailure::ForeignFolder:
      complain("Nothing was packed: " + report.error +
               ". A project file from elsewhere could pull in files you never meant to pack: "
               "--use-recorded-folder reads them from " + report.foreignFolder.string() +
               ", --from DIR from the folder DIR.");
      return kUsage;
    case packer::PackFailure::Members:
      // Two kinds of report arrive here: one error for the whole set of members, or a list with a
      // problem for each member.
      if (!report.error.empty()) {
        complain("Nothing was packed: " + report.error);
      } else {
        complain("Nothing was packed: " + std::to_string(report.failedMembers) + " of " +
                 std::to_string(report.members) + " members cannot be packed:");
        for (const packer::MemberProblem& p : report.problems)
          complain("  " + shownName(p.name) + ": " + p.problem);
        // The list of problems can be shorter than the number of failed members. With 50 failed
        // and 20 listed, the last line reads "and 30 more".
        if (report.failedMembers > static_cast<int>(report.problems.size()))
          complain("  and " + std::to_string(report.failedMembers - static_cast<int>(report.problems.size())) +
                   " more");
      }
      return kNotRead;
    case packer::PackFailure::Damaged:
    case packer::PackFailure::Exists:
    case packer::PackFailure::Write:
    case packer::PackFailure::Cancelled:
      complain("Nothing was packed: " + report.error);
      return kNotRead;
  }
  return kNotRead;
}

// add, delete and rename: the archive rewritten in one step, or with
// --dry-run what would change.
int runEdit(const Options& o, packer::EditKind kind) {
  // Add takes paths on disk and so fills `files`; the other kinds take names inside the archive
  // and fill `names`. For a rename, run() has put exactly two there, the old name and then the new
  // one.
  packer::EditRequest request;
  request.archive = o.file;
  request.kind = kind;
  if (kind == packer::EditKind::Add)
    request.files.assign(o.names.begin(), o.names.end());
  else
    request.names = o.names;
  request.to = o.to;
  request.as = o.as;
  request.dryRun = o.dryRun;
  request.backup = o.backup;
  request.codePage = &CodePage::byNumber(o.codePage);
  const packer::EditReport report = packer::EditArchive(request);
  // The list goes to stdout, apart from the messages on stderr. It is left out when the archive
  // could not be opened, is not writable or the edit was refused. In a dry run each line starts
  // with "would ".
  if (report.ok() || report.failure == packer::EditFailure::Write || report.failure == packer::EditFailure::Cancelled)
    for (const std::string& change : report.changes) std::printf("%s%s\n", o.dryRun ? "would " : "", shownName(change).c_str());
  switch (report.failure) {
    case packer::EditFailure::None:
      // A dry run ends with the list of changes alone, as no archive was written that this
      // sentence could describe.
      if (!o.dryRun)
        complain("Wrote " + o.file + " (" + report.layout + ", " + std::to_string(report.members) + " members, " +
                 std::to_string(report.kept) + " copied as they were)" +
                 (report.backup.empty() ? "" : "; the old archive is " + report.backup.string()));
      return kDone;
    case packer::EditFailure::CannotOpen:
      complain(report.error);
      return kCannotOpen;
    case packer::EditFailure::NotWritable:
    case packer::EditFailure::Refused:
      complain("Nothing was changed: " + report.error);
      return kNotRead;
    case packer::EditFailure::Write:
    case packer::EditFailure::Cancelled:
      complain("Nothing was changed: " + report.error + "; " + o.file + " is as it was");
      return kNotRead;
  }
  return kNotRead;
}

// Binds --keep-case and --codepage to the shared options, for the commands that read names from
// archives. CLI11 takes an empty string from a check as accepted and any other text as the error
// to show. std::stoi throws for text without a number and for one too large, which the catch turns
// into such a text.
void addNameOptions(CLI::App* command, Options& o) {
  command->add_flag("--keep-case", o.keepCase,
                    "Names as the archive stores them, instead of the upper case most layouts list them in");
  command
      ->add_option("--codepage", o.codePage,
                   "Code page of the names in the archive: 1250, 1251 (default), 1252, 437, 850, 852 or 866")
      ->check([](const std::string& value) {
        try {
          return CodePage::isSupported(std::stoi(value)) ? std::string() : "unsupported code page " + value;
        } catch (...) {
          return "not a code page number: " + value;
        }
      });
}

}  // namespace

// Declares the subcommands, parses the arguments and hands the filled options to the function of
// the command given. CLI11 writes through references to `o`, so the options are complete only
// after parse() has returned.
int run(int argc, char** argv) {
  CLI::App app{
      "vexor - lists and extracts the resource archives of computer games (GRP, PAK, WAD, ...).\n"
      "Exit status: 0 done; 1 not recognised, no reader or damaged; 2 bad usage;\n"
      "3 the file cannot be opened; 4 finished, but some members could not be written.",
      "vexor"};
  // Demands exactly one subcommand. The tests after parsing depend on it: when none of the others
  // was given, it must have been `formats`.
  app.require_subcommand(1);
  Options o;

  auto* detect = app.add_subcommand("detect", "Print the type code that detection gives each file");
  detect->add_option("FILE", o.files, "Archive files, or ARCHIVE::MEMBER for a member of an archive")->required();
  detect->add_flag("--explain", o.explain,
                   "Also print which test of the detection chain decided, and on what bytes or extension");

  auto* list = app.add_subcommand("list", "List the members of an archive");
  list->add_option("FILE", o.files,
                   "Archive files, ARCHIVE::MEMBER for an archive inside another, or a game folder")
      ->required();
  // Both flags write the same field, so they exclude each other and giving both is a usage error.
  // With neither, the format stays "table".
  auto* tsv = list->add_flag_callback("--tsv", [&] { o.format = "tsv"; }, "Tab-separated: a header line, then "
                                      "index, name, offset, size, packed size, method, locale, content");
  auto* json = list->add_flag_callback("--json", [&] { o.format = "json"; }, "JSON document");
  tsv->excludes(json);
  addNameOptions(list, o);

  auto* extract = app.add_subcommand("extract", "Extract members of an archive");
  extract->add_option("FILE", o.files,
                      "Archive files, ARCHIVE::MEMBER for an archive inside another, or a game folder")
      ->required();
  extract->add_flag("--merged", o.merged,
                    "A game folder: only the copy of each path that the game uses (later archives win)");
  extract->add_flag("--into-one", o.intoOne,
                    "Several archives: all into the folder itself, later archives winning, instead of one "
                    "folder per archive");
  extract->add_option("-o,--output", o.outDir, "Folder to write into (created when missing)")->required();
  extract
      ->add_option("--flat", o.flat,
                   "Extract only these members (names as `list` prints them, or glob patterns such as '*.VOC') "
                   "flat into the folder, replacing files of the same name")
      ->expected(1, -1);
  extract->add_flag("--project", o.project, "Also write the packer project file into the folder");
  extract->add_flag("--json", o.json,
                    "Print a report on stdout: members written, failed (with the reasons), renamed, cancelled");
  // The braces name the value a bare --convert stands for, so it stores "converted";
  // --convert=beside stores "beside", and other values are refused. An empty string is left only
  // when the option is absent, which runExtract takes as no conversion.
  extract
      ->add_flag("--convert{converted}", o.convert,
                 "Write game pictures as PNG, sounds as WAV and MUS music as MIDI (TITLEPIC -> TITLEPIC.png); "
                 "--convert=beside writes the member as it is too. Members that cannot be converted are "
                 "written as they are and listed")
      ->check(CLI::IsMember({"converted", "beside"}));
  addNameOptions(extract, o);
  extract->add_flag("--force", o.force,
                    "Extract even when the members' sizes add up to more than the folder's free space");
  // The range starts at 1, so 0 cannot be typed: it stays the sign that the option was not given
  // and the default number of workers applies.
  extract
      ->add_option("-j,--jobs", o.jobs,
                   "Members written at once (default: one per core, at most " +
                       std::to_string(kDefaultWorkersCap) + "; 1 writes them one after another)")
      ->check(CLI::Range(1, kMostExtractionWorkers));

  auto* pack = app.add_subcommand("pack", "Rebuild an archive from a packer project file");
  pack->add_option("PROJECT", o.file, "Packer project file (.VPP) that extracting with --project wrote")->required();
  pack->add_option("-o,--output", o.outDir,
                   "Archive to write (default: beside the project file, under the archive name it records)");
  pack->add_option("--layout", o.layout,
                   "Layout to write: GRP, PAK, WAD2, WAD3, IWAD, PWAD, BIGF, ZIP or MPQ (default: the original's)");
  pack->add_option("--like", o.like,
                   "The original archive: its layout, member order, padding and unchanged members' stored bytes are "
                   "kept (default: the archive beside the project file, or the one it was extracted from)");
  pack->add_flag("--force", o.force, "Replace a file that exists at the destination");
  auto* from = pack->add_option("--from", o.from,
                                "Folder that holds the member files (default: the recorded folder when it is the "
                                "project file's folder or below it, else the project file's folder)");
  // Each of the two options decides where member files are read from, so giving both is refused as
  // bad usage.
  pack->add_flag("--use-recorded-folder", o.useRecordedFolder,
                 "Read the member files from the folder the project file records, even outside the project file's "
                 "folder")
      ->excludes(from);
  pack->add_option("--codepage", o.codePage, "Code page of the project file's texts (default 1251)")
      ->check([](const std::string& value) {
        try {
          return CodePage::isSupported(std::stoi(value)) ? std::string() : "unsupported code page " + value;
        } catch (...) {
          return "not a code page number: " + value;
        }
      });

  // Shared by add, delete and rename, which all end in runEdit and so need the same switches.
  auto addEditOptions = [&o](CLI::App* command) {
    command->add_flag("--dry-run", o.dryRun, "Print what would change; write nothing");
    command->add_flag("--backup", o.backup, "Keep the old archive as ARCHIVE.bak");
    command->add_option("--codepage", o.codePage, "Code page of the archive's names (default 1251)")
        ->check([](const std::string& value) {
          try {
            return CodePage::isSupported(std::stoi(value)) ? std::string() : "unsupported code page " + value;
          } catch (...) {
            return "not a code page number: " + value;
          }
        });
  };
  auto* add = app.add_subcommand("add", "Add files to an archive, replacing members of the same name");
  add->add_option("ARCHIVE", o.file, "Archive to change (a layout that `pack` writes)")->required();
  add->add_option("FILE", o.names, "Files, or folders whose files are added under the folder's name")->required();
  add->add_option("--to", o.to, "Folder in the archive the files go in");
  add->add_option("--as", o.as, "Name in the archive of the one file added");
  addEditOptions(add);
  auto* remove = app.add_subcommand("delete", "Delete members (or folders) of an archive");
  remove->add_option("ARCHIVE", o.file, "Archive to change")->required();
  remove->add_option("NAME", o.names, "Member names as `list` prints them")->required();
  addEditOptions(remove);
  auto* rename = app.add_subcommand("rename", "Rename a member (or a folder) of an archive");
  rename->add_option("ARCHIVE", o.file, "Archive to change")->required();
  // Old and new name are separate options, so that leaving one out is a usage error. They are
  // joined into `names` after parsing.
  rename->add_option("OLD", o.oldName, "The member's (or folder's) name as `list` prints it")->required();
  rename->add_option("NEW", o.newName, "Its new name, folders included")->required();
  addEditOptions(rename);
  auto* find = app.add_subcommand("find", "Find members by name in an archive or below a folder");
  find->add_option("PATH", o.file, "An archive, ARCHIVE::MEMBER, or a folder searched with its subfolders")
      ->required();
  find->add_option("PATTERN", o.patterns,
                   "Text found anywhere in the name, or a pattern with * and ? ('*.wav', 'maps/*')")
      ->required();
  find->add_flag("--json", o.json, "JSON document");
  addNameOptions(find, o);

  auto* mount = app.add_subcommand("mount", "Show an archive or a game folder as a read-only folder (FUSE)");
  mount->add_option("SOURCE", o.file, "An archive, ARCHIVE::MEMBER, or a game folder")->required();
  mount->add_option("MOUNTPOINT", o.mountpoint, "An empty folder; fusermount3 -u MOUNTPOINT ends the mount")
      ->required();
  mount->add_flag("-f,--foreground", o.foreground, "Stay in the foreground until the mount ends");
  addNameOptions(mount, o);

  app.add_subcommand("formats", "List the archive layouts this build reads, and which `pack` writes");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kUsage;
  }
  // Can be asked only after parsing. It is 0 when another subcommand was given.
  o.flatGiven = extract->count("--flat") > 0;

  if (detect->parsed()) return runDetect(o);
  if (list->parsed()) return runList(o);
  if (extract->parsed()) return runExtract(o);
  if (pack->parsed()) return runPack(o);
  if (add->parsed()) return runEdit(o, packer::EditKind::Add);
  if (remove->parsed()) return runEdit(o, packer::EditKind::Delete);
  if (rename->parsed()) {
    // runEdit takes the pair in this order: the name to look for, then its replacement.
    o.names = {o.oldName, o.newName};
    return runEdit(o, packer::EditKind::Rename);
  }
  if (find->parsed()) return runFind(o.file, o.patterns, o.json, {o.codePage, o.keepCase});
  if (mount->parsed()) return runMount(o.file, o.mountpoint, o.foreground, {o.codePage, o.keepCase});
  // Reached when none of the tests above held, which leaves `formats`.
  return runFormats();
}

}  // namespace vx::cli

int main(int argc, char** argv) {
  vx::KeepFreedMemory();
  vx::plugins::InstallPlugins();
  // The status is kept instead of returned at once, so that the plug-in is unloaded after run()
  // has ended and its archives and converters are gone.
  const int status = vx::cli::run(argc, argv);
  vx::plugins::MPQ::Unload();  // ends the MPQ host process, if one was started
  return status;
}
