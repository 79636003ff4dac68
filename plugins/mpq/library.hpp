#pragma once
// The MPQ plug-in library `sfmpq.so` loaded by its path, with its exports
// bound by name (see sfmpq.hpp). The MPQ host process loads it this way, and
// so does the bridge when it calls the library inside the program.

#include <filesystem>
#include <string>

#include "plugins/mpq/sfmpq.hpp"

namespace vx::sfmpq {

class Library {
 public:
  Library() = default;
  ~Library() { unload(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Loads the library and binds every export; on failure nothing stays
  // loaded and `why` says what went wrong.
  bool load(const std::filesystem::path& path, std::string& why);
  void unload();
  bool loaded() const { return module_ != nullptr; }

  OpenArchiveFn openArchive = nullptr;
  CloseArchiveFn closeArchive = nullptr;
  GetFileInfoFn getFileInfo = nullptr;
  ListFilesFn listFiles = nullptr;
  SetLocaleFn setLocale = nullptr;
  OpenFileExFn openFileEx = nullptr;
  ReadFileFn readFile = nullptr;
  CloseFileFn closeFile = nullptr;

 private:
  void* module_ = nullptr;
};

}  // namespace vx::sfmpq
