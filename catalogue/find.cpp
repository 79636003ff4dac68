/*
 * Runs one search in a Search object, which either walks a folder tree or opens a single named
 * archive. Both ways fill a GameView and pass it to searchView, which settles the overrides,
 * reports matching names through the callback and then hands likely member archives to
 * searchInner. That method copies a member into a scratch folder, opens the copy as a view of its
 * own and calls searchView again, one level deeper. All levels share one report, one nesting
 * budget and one scratch folder.
 */
#include "catalogue/find.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "catalogue/detect.hpp"
#include "catalogue/dispatch.hpp"
#include "catalogue/formats.hpp"
#include "catalogue/game_folder.hpp"
#include "catalogue/member_filter.hpp"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Serves a single search: the report, the budget and the stop flag are not reset. It keeps
// references to the options and both callbacks, so these must outlive it.
class Search {
 public:
  Search(const std::vector<std::string>& patterns, const FindOptions& options,
         const std::function<void(const FoundMember&)>& found, const std::function<void(const std::string&)>& problem)
      : typed_(patterns), options_(options), found_(found), problem_(problem), budget_(options.limits) {
    for (const std::string& p : typed_) patterns_.emplace_back(p, *options_.codePage);
  }

  FindReport report;

  // One archive or an archive inside archives, named by the user.
  void source(const SourcePath& where) {
    auto state = freshState();
    NestedOpener opener(options_.scratchBase, options_.limits);
    OpenResult result = opener.open(*state, where);
    if (result.outcome != OpenOutcome::Shown)
      throw ArchiveError(where.text() + ": not an archive this program reads");
    GameView view;
    view.add(where.text(), result.code, std::move(state));
    // Levels the user already named count towards the depth limit: for "mod.zip::maps/e1.wad" the
    // depth starts at 1, so an archive inside that WAD is at depth 2.
    searchView(view, static_cast<int>(where.members.size()));
  }

  // A folder and its subfolders, each a game of its own.
  void folder(const fs::path& dir, bool top) {
    if (cancelled()) return;
    std::vector<GameFile> files;
    try {
      files = GameFilesIn(dir);
    } catch (const OpenError& e) {
      // Only the folder the user named makes the search fail; an unreadable subfolder is reported
      // and skipped.
      if (top) throw;
      problem_(e.what());
      return;
    }
    GameView view;
    for (const GameFile& f : files) {
      if (cancelled()) return;
      auto state = freshState();
      if (open(*state, f.path.string(), f.path.string()) == OpenOutcome::Shown)
        view.add(f.path.string(), f.code, std::move(state));
    }
    // The folder's own archives are searched before any subfolder is entered, and their overrides
    // are settled among themselves only.
    searchView(view, 0);
    std::vector<fs::path> subfolders;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code linkError;
      // Links to folders are not followed, since a link back to a parent would make the recursion
      // endless.
      if (it->is_directory(linkError) && !it->is_symlink(linkError)) subfolders.push_back(it->path());
    }
    // Directory iteration has no defined order, so sorting makes the order of matches repeatable.
    std::sort(subfolders.begin(), subfolders.end());
    for (const fs::path& sub : subfolders) folder(sub, false);
  }

 private:
  bool cancelled() {
    // Once seen, the cancel stays recorded in the report. Relaxed order is enough because the flag
    // guards no other data.
    if (options_.cancel && options_.cancel->load(std::memory_order_relaxed)) report.cancelled = true;
    return report.cancelled;
  }

  std::unique_ptr<ArchiveState> freshState() {
    auto state = std::make_unique<ArchiveState>();
    state->setCodePage(*options_.codePage);
    state->setKeepCase(options_.keepCase);
    return state;
  }

  // Reads an archive; a failure is reported (unless `quiet`) and the search
  // goes on.
  OpenOutcome open(ArchiveState& state, const std::string& path, const std::string& shown, bool quiet = false) {
    try {
      // A file that only looked like an archive (by its extension) is not
      // worth a word: a folder of game data is full of them.
      return OpenArchive(state, path).outcome;
    } catch (const std::exception& e) {
      if (!quiet) problem_(shown + ": " + e.what());
      return OpenOutcome::Refused;
    }
  }

  bool matches(std::string_view name) const {
    for (const MemberPattern& p : patterns_)
      if (p.matches(name)) return true;
    return false;
  }

  void searchView(GameView& view, int depth) {
    // Must run before the loop: it sizes and fills the overridden flags that are read for each
    // match.
    view.settle();
    for (std::size_t a = 0; a < view.size(); ++a) {
      if (cancelled()) return;
      const GameView::Archive& archive = view.archives()[a];
      const ArchiveState& state = *archive.state;
      ++report.archives;
      // Member archives are only noted here and opened after the loop, so that this archive's own
      // matches are all reported before those found inside it.
      std::vector<int> inner;
      for (int i = 0; i < state.count(); ++i) {
        const TUps& e = state.entries[static_cast<std::size_t>(i)];
        // The pattern is tried on the name as stored, while the extension test and the report use
        // its UTF-8 form.
        const bool hit = matches(e.Name);
        const bool candidate = options_.nested && !stopped_ && MayBeArchive(state.nameUtf8(e));
        if (!hit && !candidate) continue;
        const std::string name = state.nameUtf8(e);
        if (hit) {
          found_({archive.shown, name, e.Size, !archive.overridden[static_cast<std::size_t>(i)]});
          ++report.matches;
        }
        if (candidate) inner.push_back(i);
      }
      for (int i : inner) {
        if (cancelled() || stopped_) return;
        searchInner(state, i, archive.shown, depth + 1);
      }
    }
  }

  // The first bytes of a member stored as it is, read straight from the
  // archive: detection decides whether a copy is worth making.
  bool plainMemberIsArchive(const ArchiveState& state, const TUps& e) {
    // For a packed member, or one without a usable offset, the archive's raw bytes prove nothing,
    // so the answer is yes and the caller makes the copy.
    if (e.Method != method::kPlain || e.Offset < 0) return true;  // only a copy tells
    Probe probe{};
    const int fd = ::open(state.archivePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A negative size would turn into a huge unsigned number, so it is raised to 0 first. A member
    // of 5 bytes asks for 5, and the rest of the probe stays zero.
    const std::size_t want = std::min<std::size_t>(probe.size(), static_cast<std::size_t>(std::max(0, e.Size)));
    const ssize_t got = ::pread(fd, probe.data(), want, e.Offset);
    ::close(fd);
    if (got < 0) return false;
    const TypeCode code = DetectType(probe, asciiUpper(extensionOf(state.nameUtf8(e))));
    return code != TypeCode::Unknown && readerBuilt(code);
  }

  // Tests run from cheap to costly: the depth, then the first bytes, and only then a copy on disk.
  // The copy is opened like any other archive and searched at the same depth value, which
  // searchView raises by one for the next level.
  void searchInner(const ArchiveState& outer, int index, const std::string& outerShown, int depth) {
    const TUps& e = outer.entries[static_cast<std::size_t>(index)];
    const std::string name = outer.nameUtf8(e);
    const std::string shown = outerShown + std::string(kMemberSeparator) + name;
    if (depth > options_.limits.depth) return;  // deeper archives are not searched (the limit is said once)
    if (!plainMemberIsArchive(outer, e)) return;
    // Created at the first copy, so a search that meets no member archive makes no scratch folder.
    if (!scratch_) scratch_ = std::make_unique<ScratchFolder>(options_.scratchBase);
    fs::path copy;
    try {
      copy = CopyMember(outer, index, *scratch_, budget_, depth, shown);
    } catch (const NestingError& error) {
      // A nesting limit ends the descent for the whole search, whereas an ArchiveError below costs
      // only this member.
      problem_(error.what());
      report.limitHit = true;
      stopped_ = true;
      return;
    } catch (const ArchiveError& error) {
      problem_(error.what());
      return;
    }
    // A member that only has an archive's extension (a font's .DAT, a
    // .RES of some other kind) is data, not a damaged archive: its reader's
    // complaint is not worth a word.
    ArchiveState probeOnly;
    probeOnly.archivePath = copy.string();
    // The extension comes from the member's name, since detection should judge the member and not
    // the name its copy was given.
    probeOnly.archiveExt = asciiUpper(extensionOf(name));
    // Stays true if detection throws, so a failure to open the copy is then kept quiet too.
    bool byExtension = true;
    try {
      DetectType(probeOnly);
      byExtension = ExplainDetection(probeOnly.probe, probeOnly.archiveExt).kind == DetectionTest::Extension;
    } catch (const OpenError&) {
    }
    auto state = freshState();
    if (open(*state, copy.string(), shown, byExtension) == OpenOutcome::Shown) {
      GameView view;
      view.add(shown, TypeCode::Unknown, std::move(state));
      searchView(view, depth);
    }
    std::error_code ec;
    // Removed only after the inner search, which still reads from the copy. A failed removal is
    // ignored.
    fs::remove(copy, ec);
  }

  std::vector<std::string> typed_;
  std::vector<MemberPattern> patterns_;
  const FindOptions& options_;
  const std::function<void(const FoundMember&)>& found_;
  const std::function<void(const std::string&)>& problem_;
  NestingBudget budget_;
  std::unique_ptr<ScratchFolder> scratch_;
  bool stopped_ = false;
};

}  // namespace

bool MayBeArchive(std::string_view nameUtf8) {
  const std::string ext = asciiUpper(extensionOf(std::string(nameUtf8)));
  // Turns away names with no extension or with nothing after the dot.
  if (ext.size() < 2) return false;
  // The table of supported extensions has no .ZIP entry, so it is accepted here.
  if (ext == ".ZIP") return true;
  const auto known = supportedExtensions();
  return std::find(known.begin(), known.end(), ext) != known.end();
}

FindReport FindMembers(const SourcePath& where, const std::vector<std::string>& patterns, const FindOptions& options,
                       const std::function<void(const FoundMember&)>& found,
                       const std::function<void(const std::string&)>& problem) {
  Search search(patterns, options, found, problem);
  std::error_code ec;
  // A path that is missing or cannot be examined counts as no folder and goes to source(), where
  // opening it gives the error.
  if (!where.nested() && fs::is_directory(where.file, ec))
    search.folder(where.file, true);
  else
    search.source(where);
  return search.report;
}

}  // namespace vx
