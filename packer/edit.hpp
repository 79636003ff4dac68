#pragma once
// Editing an archive in place: members added (or replaced, when one of the
// name is there), deleted or renamed. The archive is rewritten through its
// layout's writer with itself as the template: every member the edit does
// not touch keeps its directory record, place, padding and stored bytes
// (copied raw; a deflated ZIP member is not inflated and deflated again).
// Everything is checked before anything is written; the new archive is
// written into a temporary file beside the old one and renamed over it only
// once complete, so any failure (a full disk included) or a Cancel leaves
// the old archive as it was.

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/codepage.hpp"
#include "packer/writers.hpp"

namespace vx::packer {

enum class EditKind { Add, Delete, Rename };

struct EditRequest {
  std::filesystem::path archive;
  EditKind kind = EditKind::Add;
  // Add: files (a folder adds the files below it, under the folder's name).
  std::vector<std::filesystem::path> files;
  std::string to;  // Add: the folder in the archive they go in (UTF-8, "/" or "\" between folders)
  std::string as;  // Add: the name of the one file in the archive (UTF-8)
  // Delete: member names (UTF-8, as `vexor list` prints them; a folder
  // deletes everything below it). Rename: the old name, then the new one.
  std::vector<std::string> names;
  bool dryRun = false;  // say what would change, write nothing
  bool backup = false;  // keep the old archive as NAME.bak
  const CodePage* codePage = &CodePage::defaultPage();
  PackProgress progress;
  const std::atomic<bool>* cancel = nullptr;
};

enum class EditFailure {
  None,
  CannotOpen,  // the archive cannot be opened
  NotWritable, // not an archive, or of a layout that cannot be written
  Refused,     // the edit cannot be made: see `error` (a name not found, a name the layout cannot hold, ...)
  Write,       // writing failed; the archive is as it was
  Cancelled,   // cancelled; the archive is as it was
};

struct EditReport {
  EditFailure failure = EditFailure::None;
  std::string error;
  std::string layout;
  std::vector<std::string> changes;  // "add NAME", "replace NAME", "delete NAME", "rename OLD -> NEW" (UTF-8)
  int members = 0;                   // members of the archive after the edit
  int kept = 0;                      // members copied as the archive stored them
  std::filesystem::path backup;      // where the old archive was kept
  bool ok() const { return failure == EditFailure::None; }
};

EditReport EditArchive(const EditRequest& request);

}  // namespace vx::packer
