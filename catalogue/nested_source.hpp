#pragma once
// Archives inside archives: a source named ARCHIVE::MEMBER[::MEMBER...].
//
// Readers open their archive by path, so an archive that is a member of
// another is first copied out, by the member's own storage method, into a
// scratch folder that only this user can reach (mode 0700, the copy 0600),
// and read from there; the copy goes when the folder object does. Member
// names are outside input: the copy is named after the member's extension
// alone (detection looks at it), never after its path.
//
// Limits. A chain may go `depth` archives deep; the copies made for one
// opener (or one search) may add up to `bytes` by their declared sizes, and
// at most `archives` inner archives are opened. A nested archive bomb (an
// archive of archives of archives ... that unpack to far more than they
// hold) therefore stops with a NestingError, before the copy that would pass
// the limit is written.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/archive_state.hpp"
#include "catalogue/dispatch.hpp"
#include "catalogue/error.hpp"

namespace vx {

inline constexpr std::string_view kMemberSeparator = "::";

// A file on disk and the members to descend through, outermost first.
struct SourcePath {
  std::string file;
  std::vector<std::string> members;
  bool nested() const { return !members.empty(); }
  // file::member::member, as typed.
  std::string text() const;
};

// Splits `typed` at every "::". A text that names an existing file as a
// whole is that file, "::" and all.
SourcePath ParseSourcePath(const std::string& typed);

struct NestingLimits {
  int depth = 8;                                    // archives inside archives, counted from the outer one
  std::uint64_t bytes = std::uint64_t{4} << 30;     // declared sizes of all copies made
  int archives = 20000;                             // inner archives opened
};

// An inner archive refused by the limits, or a member that is not there.
class NestingError : public ArchiveError {
 public:
  using ArchiveError::ArchiveError;
};

// A fresh folder of this user alone (0700) below `base` (the program's
// private folder; empty: the system's temporary folder), removed with its
// contents when the object goes.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::filesystem::path& base = {});
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // A name in the folder not given out before, ending in `extension`
  // (letters and digits of it only).
  std::filesystem::path freshName(std::string_view extension);

 private:
  std::filesystem::path path_;
  int made_ = 0;
};

// What the copies of one opener or one search have used of the limits.
class NestingBudget {
 public:
  explicit NestingBudget(NestingLimits limits = {}) : limits_(limits) {}
  const NestingLimits& limits() const { return limits_; }
  // Takes a copy of `bytes` at `depth` (1: a member of the outer archive);
  // throws NestingError naming `where` when that passes a limit.
  void take(std::uint64_t bytes, int depth, const std::string& where);
  std::uint64_t bytesUsed() const { return bytes_; }

 private:
  NestingLimits limits_;
  std::uint64_t bytes_ = 0;
  int archives_ = 0;
};

// The entry named `typed` as `vexor list` prints it ("\" or "/" between
// folders): the exact name first, otherwise the first that matches ignoring
// ASCII case. -1 when there is none.
int FindMember(const ArchiveState& state, std::string_view typed);

// Copies entry `index` of the state's archive into the scratch folder and
// returns the copy's path. Throws NestingError past the budget and
// ArchiveError when the member cannot be decoded.
std::filesystem::path CopyMember(const ArchiveState& state, int index, ScratchFolder& scratch, NestingBudget& budget,
                                 int depth, const std::string& where);

// Opens sources, nested or not, keeping the copy of the innermost archive
// for as long as the object lives (or until the next open).
class NestedOpener {
 public:
  explicit NestedOpener(const std::filesystem::path& scratchBase = {}, NestingLimits limits = {});
  // Opens the file, then each member in turn; the state ends up holding the
  // innermost archive (its archive path is the copy). Throws OpenError when
  // the file cannot be opened, NestingError when a member is missing or past
  // the limits, ArchiveError on damage. An outcome other than Shown at any
  // level ends the walk with that outcome.
  OpenResult open(ArchiveState& state, const SourcePath& source);
  // A file that holds the source's bytes: the file itself, or a copy of the
  // innermost member, kept like an archive's copy (the state holds the
  // archive of that member). Throws as open() does, and ArchiveError when an
  // archive on the way cannot be read.
  std::filesystem::path fetch(ArchiveState& state, const SourcePath& source);

 private:
  std::filesystem::path base_;
  NestingLimits limits_;
  std::unique_ptr<ScratchFolder> scratch_;
};

}  // namespace vx
