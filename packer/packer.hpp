#pragma once
// Packing: an archive rebuilt from a packer project file, every listed
// member in the listed order with the bytes now in its file. Everything is
// checked before anything is written; the archive is written into a new
// file beside its destination and renamed into place only once complete,
// so a failure leaves nothing half-written and the old file (when one is
// replaced) as it was.

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/codepage.hpp"
#include "packer/member_files.hpp"
#include "packer/writers.hpp"

namespace vx::packer {

struct PackRequest {
  std::filesystem::path projectFile;
  // Where the archive goes; empty: beside the project file under the
  // archive name it records.
  std::filesystem::path output;
  // A layout name (writerNamed); empty: the original archive's.
  std::string layout;
  // Replace a file that stands at the destination.
  bool force = false;
  // The folder the member files are in (--from); empty: the recorded folder
  // when it exists, else the project file's folder.
  std::filesystem::path from;
  // Read the files from the recorded folder even when it is not the project
  // file's folder nor below it (--use-recorded-folder; the window asks).
  bool useRecordedFolder = false;
  const CodePage* codePage = &CodePage::defaultPage();
  PackProgress progress;
  // Set from another thread: the packing stops between members, and nothing
  // is left at the destination.
  const std::atomic<bool>* cancel = nullptr;
};

enum class PackFailure {
  None,
  CannotOpen,   // the project file cannot be opened
  Damaged,      // not a project file, or damaged
  Usage,        // no layout fits (an unknown --layout, a name that tells none), an unusable destination
  Members,      // members that cannot be packed: see `problems`
  Exists,       // the destination exists and `force` is not set
  Write,        // writing failed
  Cancelled,    // `cancel` was set; nothing was written
  ForeignFolder,  // the recorded folder is not the project file's folder nor below it: see `foreignFolder`
};

struct MemberProblem {
  int index = 0;
  std::string name;  // UTF-8
  std::string problem;
};

struct PackReport {
  PackFailure failure = PackFailure::None;
  std::string error;  // what went wrong, for failures other than Members
  std::vector<MemberProblem> problems;
  std::string layout;        // the layout written (or that would have been)
  std::string layoutReason;  // how it was chosen
  std::string diskRule;      // which disk path rule found the files
  std::filesystem::path archive;
  std::filesystem::path foreignFolder;  // ForeignFolder: the recorded folder
  int members = 0;
  std::int64_t bytes = 0;  // member bytes written
  bool ok() const { return failure == PackFailure::None; }
};

PackReport Pack(const PackRequest& request);

// The layout for a project: the original archive's when it lies beside the
// project file (under the recorded name, ignoring case), else the one its
// name's extension tells. Null with `reason` saying why there is none.
const ArchiveWriter* DefaultWriter(const std::filesystem::path& projectFolder, const std::string& archiveNameUtf8,
                                   const std::vector<std::string>& memberNames, std::string& reason);

}  // namespace vx::packer
