// The commands over many archives at once: a game folder, a batch of
// archives, and finding members.

#include <charconv>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>

#include "catalogue/dispatch.hpp"
#include "catalogue/find.hpp"
#include "catalogue/folders.hpp"
#include "catalogue/game_folder.hpp"
#include "catalogue/language_texts.hpp"
#include "cli/cli_host.hpp"
#include "cli/commands.hpp"
#include "cli/terminal_text.hpp"

namespace vx::cli {
namespace {

namespace fs = std::filesystem;

// to_chars writes no terminating null, so the string is built from the start of the buffer and the
// end pointer it returns. A 64-bit value takes at most 20 characters with its sign; 24 are enough.
std::string number(long long value) {
  char digits[24];
  return std::string(digits, std::to_chars(std::begin(digits), std::end(digits), value).ptr);
}

std::string usedWord(bool overridden) { return overridden ? "overridden" : "used"; }

}  // namespace

// Goes through the sources in order: a folder is replaced by the archives GameFilesIn finds in it,
// anything else is read directly. A source that fails does not stop the rest, so a caller has to
// look at both the view, which may be empty, and the status.
OpenedArchives openSources(const std::vector<std::string>& sources, const NameSettings& names, Host& host) {
  OpenedArchives opened;
  // State and opener move into the result only after a successful read; on failure both are
  // destroyed on return. `named` is false for files found in a folder: their failure leaves the
  // status alone.
  auto read = [&](const std::string& source, bool named) {
    auto state = std::make_unique<ArchiveState>(host);
    applyNameSettings(*state, names);
    auto opener = std::make_unique<NestedOpener>(scratchBase());
    TypeCode code = TypeCode::Unknown;
    if (int status = readArchive(*state, *opener, source, &code)) {
      if (named) opened.status = std::max(opened.status, status);
      return;
    }
    opened.openers.push_back(std::move(opener));
    opened.view.add(source, code, std::move(state));
  };
  for (const std::string& source : sources) {
    // With an error code is_directory does not throw: a missing path counts as no folder and goes
    // to read(), which reports it.
    std::error_code ec;
    if (!fs::is_directory(source, ec)) {
      read(source, true);
      continue;
    }
    std::vector<GameFile> files;
    try {
      files = GameFilesIn(source);
    } catch (const OpenError& e) {
      complain(e.what());
      // The larger status wins: kNotRead (1) from one source and kCannotOpen (3) from another end
      // as 3, in either order.
      opened.status = std::max(opened.status, static_cast<int>(kCannotOpen));
      continue;
    }
    if (files.empty()) {
      complain(source + ": no archive this program reads in the folder");
      opened.status = std::max(opened.status, static_cast<int>(kNotRead));
    }
    for (const GameFile& f : files) read(f.path.string(), false);
  }
  // Runs once, after the last archive is in: whether a member is overridden depends on the
  // archives added after its own.
  opened.view.settle();
  return opened;
}

namespace {

void appendTsv(std::string& out, std::string_view field) { AppendTsvField(out, field); }

// Prints a # line for each archive first, then the members of all of them. The first field of a
// member line repeats the archive's name and so ties it to its # line; the index starts again at 0
// in each archive.
void printManyTsv(const GameView& view) {
  std::string out;
  for (const GameView::Archive& a : view.archives()) {
    const ArchiveState& state = *a.state;
    out += "#\ttype=" + number(toInt(a.code)) + "\tlabel=";
    appendTsv(out, state.label);
    out += "\tcount=" + number(state.count()) + "\tarchive=";
    appendTsv(out, a.shown);
    out += '\n';
  }
  std::string name;
  for (const GameView::Archive& a : view.archives()) {
    const ArchiveState& state = *a.state;
    for (int i = 0; i < state.count(); ++i) {
      const TUps& e = state.entries[static_cast<std::size_t>(i)];
      appendTsv(out, a.shown);
      out += '\t' + number(i) + '\t';
      name.clear();
      state.codePage().appendAsUtf8(name, e.Name);
      appendTsv(out, name);
      out += '\t' + number(e.Offset) + '\t' + number(e.Size) + '\t' + number(e.PackedSize) + '\t' + number(e.Method) +
             '\t' + number(e.Locale) + '\t' + usedWord(a.overridden[static_cast<std::size_t>(i)]) + '\n';
      // Tested after a whole line, so a block written here ends at a line end; the rest goes out
      // after the loops.
      if (out.size() > (1 << 16)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
}

void printManyJson(const GameView& view) {
  nlohmann::ordered_json doc;
  // The reference is good only until the next key is added to the document: ordered_json keeps its
  // keys in a vector, and a new one can move the others. So this array is filled before "count"
  // and "entries" are made.
  auto& archives = doc["archives"] = nlohmann::ordered_json::array();
  for (const GameView::Archive& a : view.archives())
    archives.push_back({{"archive", a.shown}, {"type", toInt(a.code)}, {"label", a.state->label},
                        {"count", a.state->count()}});
  doc["count"] = view.memberCount();
  auto& entries = doc["entries"] = nlohmann::ordered_json::array();
  for (const GameView::Archive& a : view.archives()) {
    const ArchiveState& state = *a.state;
    for (int i = 0; i < state.count(); ++i) {
      const TUps& e = state.entries[static_cast<std::size_t>(i)];
      entries.push_back({{"archive", a.shown},
                         {"index", i},
                         {"name", state.nameUtf8(e)},
                         {"offset", e.Offset},
                         {"size", e.Size},
                         {"packed_size", e.PackedSize},
                         {"method", e.Method},
                         {"locale", e.Locale},
                         {"overridden", static_cast<bool>(a.overridden[static_cast<std::size_t>(i)])}});
    }
  }
  // The replace handler puts a replacement character where a string is not valid UTF-8; with the
  // default handler dump() would throw and nothing would be printed.
  std::cout << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

void printManyTable(const GameView& view) {
  for (const GameView::Archive& a : view.archives()) {
    const ArchiveState& state = *a.state;
    std::printf("%s: %s archive (type code %d), %d members\n", ForTerminal(a.shown).c_str(),
                ForTerminal(state.label).c_str(), toInt(a.code), state.count());
    std::printf("%8s  %12s  %12s  %s\n", "#", "size", "packed", "name");
    for (int i = 0; i < state.count(); ++i) {
      const TUps& e = state.entries[static_cast<std::size_t>(i)];
      std::printf("%8d  %12d  %12d  %s%s\n", i, e.Size, e.PackedSize, ForTerminal(state.nameUtf8(e)).c_str(),
                  a.overridden[static_cast<std::size_t>(i)] ? "  (overridden by a later archive)" : "");
    }
  }
}

// The folder of one archive of a batch: its file name (the member's, for
// an archive inside another), made unique among the batch.
std::string batchFolderName(const std::string& shown, std::map<std::string, int>& taken) {
  const SourcePath source = ParseSourcePath(shown);
  std::string name = source.nested() ? source.members.back() : source.file;
  name = fileNamePart(name);
  std::string clean;
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
  // count as less than 0x20 and become an underscore.
  for (char c : name) clean += (static_cast<unsigned char>(c) < 0x20) ? '_' : c;
  // As a folder name, an empty string or "." would mean the batch folder itself and ".." its
  // parent.
  if (clean.empty() || clean == "." || clean == "..") clean = "archive";
  // The first archive of a name keeps it and later ones get their count: a/data.pak and b/data.pak
  // go to data.pak and data.pak_2.
  const int n = ++taken[clean];
  return n == 1 ? clean : clean + "_" + number(n);
}

}  // namespace

int runListMany(const std::vector<std::string>& sources, const std::string& format, const NameSettings& names) {
  CliHost host;
  OpenedArchives opened = openSources(sources, names, host);
  // Archives that fail inside a folder do not change the status, so it can still be kDone with
  // nothing opened; that is turned into kNotRead here.
  if (opened.view.size() == 0) return opened.status == kDone ? kNotRead : opened.status;
  if (format == "tsv")
    printManyTsv(opened.view);
  else if (format == "json")
    printManyJson(opened.view);
  else
    printManyTable(opened.view);
  return opened.status;
}

// Works in two passes: the first plans every archive and adds up the bytes, the second creates
// folders and writes. With --merged or --into-one all parts share one folder; otherwise each
// archive gets its own below it.
int runExtractMany(const ManyExtraction& request) {
  CliHost host;
  OpenedArchives opened = openSources(request.sources, request.names, host);
  if (opened.view.size() == 0) return opened.status == kDone ? kNotRead : opened.status;
  const bool oneFolder = request.merged || request.intoOne;

  // Every archive's plan first: nothing is written unless all of it fits.
  struct Part {
    std::size_t archive;
    fs::path folder;
    ExtractionPlan plan;
  };
  std::vector<Part> parts;
  std::map<std::string, int> taken;
  std::uint64_t needed = 0, free = 0;
  bool freeKnown = false;
  for (std::size_t a = 0; a < opened.view.size(); ++a) {
    const GameView::Archive& archive = opened.view.archives()[a];
    const fs::path folder = oneFolder ? request.folder : request.folder / batchFolderName(archive.shown, taken);
    std::vector<int> members;
    if (oneFolder) {
      members = opened.view.usedMembers(a);
      // The archive must be skipped here: an empty member list stands for the whole archive in
      // PlanExtraction, as the batch case uses it.
      if (members.empty()) continue;  // every member is overridden
    }
    Part part{a, folder, PlanExtraction(*archive.state, folder, ExtractMode::Tree, members)};
    // The parts share one disk space, so the sum decides: plans of 3 GB and 4 GB each fit in 5 GB
    // free, but together they need 7 GB and are refused. When no plan knows the free space, the
    // check is passed over.
    needed += part.plan.bytesToWrite();
    if (part.plan.freeSpaceKnown) free = part.plan.bytesFree, freeKnown = true;
    parts.push_back(std::move(part));
  }
  if (freeKnown && needed > free && !request.force) {
    complain(NotEnoughSpaceText(*opened.view.archives().front().state, request.folder, needed, free) +
             " Nothing was written; --force extracts anyway.");
    return kNotRead;
  }
  if (!ForceDirectories(request.folder)) {
    complain("cannot create the folder " + request.folder.string());
    return kSomeFailed;
  }

  nlohmann::ordered_json doc;
  doc["folder"] = request.folder.string();
  auto& archives = doc["archives"] = nlohmann::ordered_json::array();
  int total = 0, failed = 0, written = 0, skipped = 0;
  for (Part& part : parts) {
    GameView::Archive const& archive = opened.view.archives()[part.archive];
    if (!ForceDirectories(part.folder)) {
      complain("cannot create the folder " + part.folder.string());
      // The members of this archive count as failed and in the total, so the closing line and the
      // exit status tell of them while the other archives go on.
      failed += static_cast<int>(part.plan.members.size());
      total += static_cast<int>(part.plan.members.size());
      continue;
    }
    // In one folder only the copy the game uses of each path is written, so
    // archives do not meet; names that still meet on disk (two paths the
    // name rules make one) take the next free name.
    if (oneFolder) SettleNames(*archive.state, part.plan);
    RunOptions options;
    // The space was settled above for all parts together, or waived with --force.
    options.ignoreSpace = true;
    options.workers = request.jobs;
    ExtractReport report = RunExtractionReadOnly(*archive.state, part.plan, options);
    reportRenames(report, host);
    total += report.total;
    failed += report.failed;
    written += report.written;
    skipped += report.skipped;
    std::string line = archive.shown + ": " + number(report.total - report.failed) + " of " + number(report.total) +
                       " members written to " + part.folder.string();
    if (report.failed > 0) line += "; " + number(report.failed) + " failed";
    complain(ForTerminal(line));
    if (request.json) {
      nlohmann::ordered_json one = extractReportJson(report, part.folder);
      one["archive"] = archive.shown;
      archives.push_back(std::move(one));
    }
  }
  if (request.json) {
    doc["total"] = total;
    // At this level "written", "skipped" and "failed" are counts over all archives; inside each
    // object of "archives", "failed" is the list of failed members.
    doc["written"] = written;
    doc["skipped"] = skipped;
    doc["failed"] = failed;
    std::cout << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  }
  std::string done = host.text(text::kExtractionDone) + " " + number(total - failed) + " of " + number(total) +
                     " members of " + number(static_cast<long long>(parts.size())) + " archives written to " +
                     request.folder.string();
  if (failed > 0) done += "; " + number(failed) + " failed";
  complain(ForTerminal(done));
  // A failed member outranks the status from opening; without one, a source that could not be read
  // still shows in the exit status.
  if (failed > 0) return kSomeFailed;
  return opened.status;
}

// FindMembers hands over its matches one at a time. For JSON they are collected until the search
// ends, since the counts come before them in the document; tab-separated lines are written in
// blocks as they gather.
int runFind(const std::string& where, const std::vector<std::string>& patterns, bool json, const NameSettings& names) {
  FindOptions options;
  options.codePage = &CodePage::byNumber(names.codePage);
  options.keepCase = names.keepCase;
  options.scratchBase = scratchBase();
  nlohmann::ordered_json matches = nlohmann::ordered_json::array();
  std::string out;
  auto found = [&](const FoundMember& m) {
    if (json) {
      matches.push_back({{"archive", m.archive}, {"member", m.member}, {"size", m.size}, {"used", m.used}});
      return;
    }
    AppendTsvField(out, m.archive);
    out += '\t';
    AppendTsvField(out, m.member);
    // usedWord asks whether the member is overridden, the opposite of `used`, hence the negation.
    out += '\t' + number(m.size) + '\t' + usedWord(!m.used) + '\n';
    if (out.size() > (1 << 14)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  };
  auto problem = [&](const std::string& text) { complain(text); };
  FindReport report;
  try {
    report = FindMembers(ParseSourcePath(where), patterns, options, found, problem);
  } catch (const OpenError& e) {
    complain(e.what());
    return kCannotOpen;
  } catch (const NestingError& e) {
    complain(e.what());
    return kNotRead;
  } catch (const ArchiveError& e) {
    complain(where + ": " + e.what());
    return kNotRead;
  }
  if (json) {
    nlohmann::ordered_json doc;
    doc["path"] = where;
    doc["archives"] = report.archives;
    doc["count"] = report.matches;
    doc["matches"] = std::move(matches);
    std::cout << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  // A search that ran into a limit may be incomplete, so it ends with kNotRead although its
  // matches were printed. Finding nothing is no failure and gives kDone.
  return report.limitHit ? kNotRead : kDone;
}

}  // namespace vx::cli
