#pragma once
// Reading the packer project file that extracting everything writes (its
// layout is at the top of catalogue/project_file.hpp). The file is outside
// input: a count or a length the file cannot hold is an error that says
// which, and nothing is allocated beyond what the file's size justifies.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vx::packer {

// A project file that is not one, or is damaged; the message is for the user.
class ProjectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One member record. Both texts are bytes of the archive code page.
struct ProjectRecord {
  std::string diskPath;  // the recorded folder, "\" and the file's path below it
  std::string name;      // the member's name in the archive, "\" between folders
};

struct Project {
  std::string archiveName;  // the archive's file name, code page bytes
  std::vector<ProjectRecord> records;
};

// Reads the project file at `path`. Throws OpenError (catalogue/error.hpp)
// when it cannot be opened, ProjectError when it is not a project file or is
// damaged.
Project ReadProjectFile(const std::string& path);

// The archive name and the record count alone, read and checked as
// ReadProjectFile does, without reading the records.
struct ProjectHead {
  std::string archiveName;
  std::int32_t count = 0;
};
ProjectHead ReadProjectHead(const std::string& path);

}  // namespace vx::packer
