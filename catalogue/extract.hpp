#pragma once
// Writing members out as files, by storage method.
//
// Rules every extraction follows (member names and sizes are outside input):
//
// Names. A member's path below the chosen folder is its name with "\" and
//   "/" as separators; leading separators, a drive prefix ("C:"), and
//   empty, "." and ".." parts are dropped; control characters become "_"; a
//   part longer than the file system takes (255 bytes) is shortened keeping
//   its extension, never splitting a UTF-8 character; a name that reduces to
//   nothing is written as "unnamed_<index>"; a path of 4096 bytes or more is
//   not written. Flat extraction keeps the last part alone. Every change is
//   recorded with its kind (NameChange) and reported.
// Collisions. Names are decided in table order before anything is written
//   or handed to a thread, so no two writers ever hold one file. Within one
//   run a member never replaces a file the same run wrote: it takes the next
//   free name, "_vx", "_vx2", "_vx3", ... before its extension. A file name
//   that a folder of this run needs is not free either (the folder keeps its
//   name; the file takes the next free one). A file that was there before
//   the run: extract-all writes beside it under the next free "_vx" name (a
//   "_vx" file left by an earlier run is replaced); flat extraction replaces
//   it. A window may ask instead (OnExisting). Every member written under
//   another name than its own records the file in its WrittenPath
//   (extract-all), which the packer project file lists.
// Links. Folders are opened one part at a time from an open descriptor of
//   the chosen folder (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS
//   where the kernel has it, openat with O_NOFOLLOW elsewhere) and created
//   with mkdirat; a symbolic link on the way fails the member, so a folder
//   swapped for a link while extracting leads nowhere. The chosen folder
//   itself may be reached through a link: the user chose it.
// Special files. Only regular files are written. A member is written
//   unnamed in its folder (O_TMPFILE, or a hidden ".vx-....part" file where
//   the file system has no unnamed files) and gets its name only once it is
//   whole: a new file by a link that never replaces anything, a replacing
//   one by a rename over the old name, so a hard link to a file elsewhere is
//   never written through. A member that fails, is cancelled, or whose
//   process ends on the way leaves nothing under its name, and a file it
//   would replace as it was. A replacing file keeps the old one's permission
//   bits (as cp does); new files get 0666 less the umask. A folder, link,
//   FIFO, device or socket at a member's path fails that member with the
//   reason; nothing that exists is ever opened for writing, so nothing
//   blocks.
// Sizes. No member is written past its declared size (for ZIP members the
//   central directory's). Gzip and zlib members and RFA blocks are written
//   to exactly their size: what their data holds past it is not decoded. A
//   ZIP member that decodes to more fails (its CRC cannot match). Before
//   anything is written the sizes of the members are added up and compared
//   with the free space of the destination's file system; when they do not
//   fit nothing is written unless the caller says to go on. A disk that
//   fills up anyway fails the members that do not fit, one by one.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/archive_state.hpp"
#include "catalogue/file_io.hpp"
#include "catalogue/safe_path.hpp"

namespace vx {

struct ExtractResult {
  bool ok = true;
  std::string reason;      // why not, for the user
  bool cancelled = false;  // stopped by a cancelled run while it was written
  static ExtractResult failure(std::string why) { return {false, std::move(why)}; }
};

// Writes entry `index` to exactly `destination` (a real disk path, whose
// folder the caller chose), replacing a regular file of that name by
// writing beside it and renaming; anything else at that name fails. A
// method without a writer writes nothing and fails.
ExtractResult Extract(const ArchiveState& state, const std::filesystem::path& destination, int index);

// Writes entry `index` into `out`, which the caller has opened (a file in
// memory, a pipe), limited to the member's declared size; `out` stays open.
ExtractResult ExtractInto(const ArchiveState& state, int index, OutputFile& out);

// Storage methods decoded outside the catalogue (the MPQ and RFA plug-ins)
// install their writer here once at start-up. A writer writes the member's
// bytes into `out`, which the caller has opened, limited to the member's
// declared size, and closes.
using MethodWriter = ExtractResult (*)(const ArchiveState& state, const TUps& entry, OutputFile& out);
void SetMethodWriter(std::uint8_t method, MethodWriter writer);

// Why no method writes entry `e` (a storage method without a writer, or a
// packing the program does not unpack); empty when one does. Such a member
// gets no file, and in a plan takes no name.
std::string NothingWrites(const TUps& e);

// Inflates deflate data read from `source` and writes exactly `size` bytes to
// `out` in 50000-byte blocks. windowBits as for zlib: 15 for a zlib stream
// with header, -15 for raw deflate data. Success is judged by the number of
// bytes produced. Data that goes on past `size` bytes is not decoded
// further (the member is its first `size` bytes).
ExtractResult InflateCopy(InputRange& source, int windowBits, std::int64_t size, OutputFile& out);

// Reads members into memory: at most `most` bytes of each (the first ones
// of a larger member; `whole` tells whether that was all of it), by any
// storage method. The archive is opened once for all reads. One thread.
class MemberReader {
 public:
  explicit MemberReader(const ArchiveState& state);
  ~MemberReader();
  MemberReader(const MemberReader&) = delete;
  MemberReader& operator=(const MemberReader&) = delete;
  ExtractResult read(int index, std::vector<std::uint8_t>& bytes, std::uint64_t most, bool* whole = nullptr);

 private:
  const ArchiveState& state_;
  std::unique_ptr<class MemberSources> sources_;
};

// Converting members on extraction (game pictures to PNG, sounds to WAV,
// ...). The catalogue knows nothing of what members hold: a converter says
// which members it converts and does it.
class MemberConverter {
 public:
  virtual ~MemberConverter() = default;
  // Called while planning, on the planning thread. The extension (".png")
  // that entry `index` takes when converted, or empty when it is written as
  // it is; then `why` is set when the member looked convertible and is not.
  virtual std::string convertedExtension(int index, std::string& why) = 0;
  // Called while running, from any thread: the converted file made of the
  // member's bytes, or false and why not.
  virtual bool convert(int index, const std::vector<std::uint8_t>& member, std::vector<std::uint8_t>& out,
                       std::string& why) const = 0;
};

struct ConversionRequest {
  MemberConverter* converter = nullptr;
  bool keepOriginals = false;  // write each converted member as it is too, beside the converted file
};

// Percent of `done` out of `total`, rounded to the nearest, halves to even.
int RoundedPercent(std::int64_t done, std::int64_t total);

// --- Extracting many members: a plan, then a run ------------------------------
//
// The plan is made first, on any thread, and writes nothing: where each
// member goes, what its name lost on the way, which files are there
// already, and whether the whole fits on the disk. The caller may then ask
// the user (replace or skip what exists, go on without the space) and run
// it, on a thread of its own if it likes, with a flag that cancels.

enum class ExtractMode : std::uint8_t {
  Tree,  // every member below the folder with its folders (extract-all)
  Flat,  // the chosen members straight into the folder (extract-selected)
};

// What becomes of a member whose own name is taken by something that was in
// the folder before the run.
enum class OnExisting : std::uint8_t {
  NewName,  // the next free "_vx" name (extract-all's rule)
  Replace,  // the old file is replaced once the new one is complete (flat rule)
  Skip,     // the member is not written
};

struct PlannedMember {
  int index = 0;             // entry index
  std::string path;          // where it goes, relative to the folder: UTF-8 parts joined by "/"
  std::uint64_t bytes = 0;   // its declared size: what writing it adds to the disk
  NameChanges changes;       // every way `path` differs from the member's name
  bool existing = false;     // something was at the member's own name when planned
  bool replaces = false;     // `path` holds a file from before the run, which the member replaces
  OnExisting onExisting = OnExisting::NewName;  // consulted when `existing`
  std::string convertTo;     // written converted, with this extension in place of its own
  bool leftOut = false;      // not written, whatever exists (the caller's choice)
  std::string failure;       // when set, the member fails without being written, for this reason

  bool skipped() const { return leftOut || (existing && onExisting == OnExisting::Skip); }
};

struct FailedMember {
  int index = 0;
  std::string name;  // in the archive, UTF-8
  std::string reason;
};

struct ExtractionPlan {
  ExtractMode mode = ExtractMode::Tree;
  MemberConverter* converter = nullptr;      // set when members are converted
  std::vector<FailedMember> notConverted;    // members that looked convertible, written as they are
  std::filesystem::path folder;        // the chosen folder
  std::vector<PlannedMember> members;  // in table order (extract-all) or in the order given
  // Folders the archive names by entries of their own (ZIP directory
  // entries), made even when no member lies in them: extract-all only.
  // Relative to the folder, parts joined by "/", in safe names.
  std::vector<std::string> folders;
  std::uint64_t bytesFree = 0;         // free space of the folder's file system when planned
  bool freeSpaceKnown = false;
  bool namesSettled = true;            // false after a decision, until names are decided again

  // The declared sizes of the members that will be written.
  std::uint64_t bytesToWrite() const;
  bool fitsOnDisk() const { return !freeSpaceKnown || bytesToWrite() <= bytesFree; }
  // Members whose own name is taken by something from before the run.
  int existingCount() const;

  // Decisions about members whose own name is taken (`member` is a position
  // in `members`); the names of the members after it may change, and are
  // decided again (SettleNames) before the run writes anything.
  void decide(std::size_t member, OnExisting what);
  void decideAll(OnExisting what);
  void leaveOut(std::size_t member);
};

// Plans extracting every entry (Tree) or the entries `indices` (Flat; in
// that order) into `folder`, which need not exist yet. Looks at the disk;
// writes nothing. With `conversion`, members its converter converts are
// planned under their converted names (and their own, when originals are
// kept); a converted member never records a WrittenPath.
ExtractionPlan PlanExtraction(const ArchiveState& state, const std::filesystem::path& folder, ExtractMode mode,
                              const std::vector<int>& indices = {}, const ConversionRequest& conversion = {});
// Decides the names again after decisions, looking at the disk as it is now.
void SettleNames(const ArchiveState& state, ExtractionPlan& plan);

struct RunOptions {
  bool ignoreSpace = false;   // write even when the plan does not fit (the user said to go on)
  bool projectFile = false;   // Tree: write the packer project file after the members (not when cancelled)
  // When set, no member is begun any more, and those under way stop at
  // their next block and leave no file; both count as cancelled. Members
  // already whole stay.
  const std::atomic<bool>* cancel = nullptr;
  // Where progress and failures go instead of the state's host (a run on a
  // thread of its own, or one that shows nothing).
  Host* host = nullptr;
  // How many members are written at once; 0: ExtractionWorkers(). With 1
  // every member is written in turn by the calling thread.
  int workers = 0;
};

// Members written at once by runs that do not say (RunOptions::workers):
// the number set last, or with none set (0), DefaultExtractionWorkers().
// Values above kMostExtractionWorkers count as that many.
inline constexpr int kMostExtractionWorkers = 64;
int ExtractionWorkers();
void SetExtractionWorkers(int workers);
// The cores this process may run on (its CPU affinity), at most
// kDefaultWorkersCap: inflating members keeps a core busy each, and beyond
// that the file system's own work per file sets the pace.
inline constexpr int kDefaultWorkersCap = 8;
int DefaultExtractionWorkers();

struct RenamedMember {
  int index = 0;
  std::string name;  // in the archive, UTF-8
  std::string path;  // written, relative to the folder, parts joined by "/"
  NameChanges changes;
};

struct FailedFolder {
  std::string path;  // relative to the chosen folder, parts joined by "/"
  std::string reason;
};

struct ExtractReport {
  int total = 0;  // members in the run
  int written = 0;
  int failed = 0;
  int skipped = 0;
  int cancelled = 0;
  // Nothing was written: the members need more than the free space.
  bool notEnoughSpace = false;
  std::uint64_t bytesNeeded = 0;
  std::uint64_t bytesFree = 0;
  std::vector<FailedMember> failures;  // in table order
  std::vector<RenamedMember> renamed;  // members written under another name than their own, in table order
  std::vector<FailedFolder> folderFailures;  // folders of the plan's `folders` that could not be made
  std::vector<FailedMember> notConverted;  // written as they are, though conversion was asked: why
  // The packer project file, when one was written; renamed when its usual
  // name was taken by a file or folder of this run.
  std::filesystem::path projectFile;
  bool projectFileRenamed = false;
  std::string projectFileError;  // why it could not be written
  bool succeeded() const {
    return failed == 0 && !notEnoughSpace && projectFileError.empty() && folderFailures.empty();
  }
};

// Runs a plan. Progress, failures and the bytes done go to the state's host
// in table order, only from the calling thread (copies run on others).
// Tree: every entry's WrittenPath is cleared, then set for each member
// written under another name than its own.
ExtractReport RunExtraction(ArchiveState& state, ExtractionPlan& plan, const RunOptions& options = {});
// The same, leaving the table's WrittenPath as it is (a drag, a preview, a
// part of the archive).
ExtractReport RunExtractionReadOnly(const ArchiveState& state, ExtractionPlan& plan, const RunOptions& options = {});

// The "needs X, Y free" words of a plan that does not fit (language text
// 160 in the host's language): plan.bytesToWrite() and plan.bytesFree, or
// the report's bytesNeeded and bytesFree.
std::string NotEnoughSpaceText(const ArchiveState& state, const std::filesystem::path& folder, std::uint64_t needed,
                               std::uint64_t free);
// A byte count for people: "1.5 GiB", "12 KiB", "100 bytes".
std::string ShownBytes(std::uint64_t bytes);

// Plans and runs extract-all: every entry below `folder` with its folders.
// When the members do not fit, says so through the host and writes nothing.
ExtractReport ExtractAll(ArchiveState& state, const std::filesystem::path& folder);

// Plans and runs extract-selected: the given entries flat into `folder`
// under their file names, replacing files that were there before.
ExtractReport ExtractSel(const ArchiveState& state, const std::filesystem::path& folder,
                         const std::vector<int>& indices);

// The given entries below `folder` with their folders (what the window's
// filter shows): the extract-all rules for names, folders and collisions,
// without recording WrittenPath in the table.
ExtractReport ExtractWithFolders(const ArchiveState& state, const std::filesystem::path& folder,
                                 const std::vector<int>& indices);

}  // namespace vx
