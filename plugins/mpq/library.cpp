/*
 * Opens a shared library at run time and fills a table of function pointers from its exports, all
 * or none: a load that fails part way leaves every pointer null.
 */
#include "plugins/mpq/library.hpp"

#include <dlfcn.h>

namespace vx::sfmpq {
namespace {

template <typename Fn>
bool bind(void* module, Fn& fn, const char* name, std::string& missing) {
  fn = reinterpret_cast<Fn>(::dlsym(module, name));
  if (!fn) missing = name;
  return fn != nullptr;
}

}  // namespace

// Once a library is loaded, a further call succeeds at once and ignores `path`; call unload()
// first to switch.
bool Library::load(const std::filesystem::path& path, std::string& why) {
  if (module_) return true;
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* error = ::dlerror();
    why = error ? error : "cannot load " + path.string();
    return false;
  }
  std::string missing;
  // The && chain stops at the first failed lookup, so `missing` names that export and later
  // pointers stay null.
  const bool all = bind(module, openArchive, "SFileOpenArchive", missing) &&
                   bind(module, closeArchive, "SFileCloseArchive", missing) &&
                   bind(module, getFileInfo, "SFileGetFileInfo", missing) &&
                   bind(module, listFiles, "SFileListFiles", missing) &&
                   bind(module, setLocale, "SFileSetLocale", missing) &&
                   bind(module, openFileEx, "SFileOpenFileEx", missing) &&
                   bind(module, readFile, "SFileReadFile", missing) && bind(module, closeFile, "SFileCloseFile", missing);
  if (!all) {
    ::dlclose(module);
    // `module_` is still null here, so this does not close the module a second time.
    unload();  // forgets the functions bound before one was missing
    why = path.string() + " does not export " + missing;
    return false;
  }
  module_ = module;
  return true;
}

// Safe to repeat; archive and member handles must be closed beforehand, while the pointers still
// work.
void Library::unload() {
  if (module_) ::dlclose(module_);
  module_ = nullptr;
  openArchive = nullptr;
  closeArchive = nullptr;
  getFileInfo = nullptr;
  listFiles = nullptr;
  setLocale = nullptr;
  openFileEx = nullptr;
  readFile = nullptr;
  closeFile = nullptr;
}

}  // namespace vx::sfmpq
