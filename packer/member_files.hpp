#pragma once
// Where each member of a project file lies on disk. Disk paths are recorded
// as the folder that was chosen for the extraction (absolute), "\" and the
// file's path below it, "\" between folders. When the recorded folder still
// exists the files are looked up in it; otherwise (the folder was moved, or
// the project file came from a Windows machine with "C:\..." paths) below
// the project file's own folder. Disk paths are outside input: a path that
// leaves its folder ("..") or lies outside the recorded folder fails its
// member.
//
// A project file can come from someone else ("pack this and send it
// back"): a recorded folder outside the project file's own folder (and the
// folders below it) is used only when the user says so; otherwise nothing
// is looked up. The user may also name the folder the files are in.

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/codepage.hpp"
#include "packer/project_reader.hpp"

namespace vx::packer {

enum class DiskRule {
  RecordedFolder,  // the recorded folder exists: files are looked up in it
  ProjectFolder,   // it does not: files are looked up below the project file's folder
  GivenFolder,     // files are looked up in the folder the user named
  Refused,         // the recorded folder lies outside the project file's folder, and the user did not say to use it
};

// What the user said about where the files are.
struct MemberFolderChoice {
  std::filesystem::path from;      // the folder that holds the files; empty: the rules above
  bool useRecordedFolder = false;  // the recorded folder, even outside the project file's folder
};

struct MemberFile {
  std::string file;  // its path below `base`, "/" between parts; empty when `problem` says why there is none
  std::string problem;
};

struct MemberFiles {
  DiskRule rule = DiskRule::ProjectFolder;
  std::string recordedFolder;    // UTF-8, as recorded; empty when no record tells it
  std::filesystem::path base;    // the folder the files are looked up in (Refused: the recorded folder)
  std::filesystem::path projectFolder;  // the project file's folder
  std::vector<MemberFile> members;  // one per record, in record order
  // Which rule was used, in words for the user.
  std::string describeRule() const;
};

// The recorded folder of the records (code page bytes): the disk path of the
// first record that is the folder, "\" and its name, without "\" and the
// name; when no record is (every member was written under another name), the
// first disk path without as many parts as its name has. Empty when there
// are no records.
std::string RecordedFolder(const std::vector<ProjectRecord>& records, const CodePage& page);

MemberFiles FindMemberFiles(const Project& project, const std::filesystem::path& projectFile, const CodePage& page,
                            const MemberFolderChoice& choice = {});

}  // namespace vx::packer
