#pragma once
// A new MPQ archive written through StormLib's writing functions, inside the
// MPQ host process. StormLib is loaded privately (as storm.cpp loads it for
// the plug-in); only archive_writer.cpp sees its declarations.

#include <cstdint>
#include <string>

namespace vx::mpqhost {

class ArchiveWriter {
 public:
  // Loads StormLib's writing functions (the first use does otherwise);
  // false when they cannot be had.
  static bool load();

  ArchiveWriter() = default;
  ~ArchiveWriter() { abandon(); }
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Makes the file `path` (empty) an archive with room for `members` members
  // and a listfile, of format version 1 (`largeFormat` false, archives up to
  // 4 GiB) or 2. Every call returns "" on success, else the failure in words.
  std::string create(const std::string& path, std::uint32_t members, bool largeFormat);
  bool open() const { return archive_ != nullptr; }
  // Starts a member of `size` bytes, packed with zlib sector by sector.
  std::string beginMember(const std::string& name, std::uint32_t size);
  bool inMember() const { return member_ != nullptr; }
  std::string write(const void* data, std::uint32_t size);
  std::string finishMember();
  // Writes the listfile and the tables and closes the archive.
  std::string finish();
  // Drops the member being written and the archive (the file is the
  // program's to discard).
  void abandon();

 private:
  void* archive_ = nullptr;
  void* member_ = nullptr;
};

}  // namespace vx::mpqhost
