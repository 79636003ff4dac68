// StormLib, loaded privately. This is the one source of the plug-in that
// includes its header (the host's archive_writer.cpp is the other);
// everything it needs is looked up with dlsym, so no StormLib symbol is ever
// bound by the dynamic linker into the plug-in.

#include "plugins/mpq/storm.hpp"

#include <StormLib.h>
#include <dlfcn.h>

namespace vx::sfmpq::storm {
namespace {

// The runtime package's name first, then the development link.
constexpr const char* kStormNames[] = {"libstorm.so.9", "libstorm.so"};

struct Storm {
  void* module = nullptr;
  decltype(&::SFileOpenArchive) openArchive = nullptr;
  decltype(&::SFileCloseArchive) closeArchive = nullptr;
  decltype(&::SFileGetFileInfo) getFileInfo = nullptr;
  decltype(&::SFileFindFirstFile) findFirst = nullptr;
  decltype(&::SFileFindNextFile) findNext = nullptr;
  decltype(&::SFileFindClose) findClose = nullptr;
  decltype(&::SFileSetLocale) setLocale = nullptr;
  decltype(&::SFileOpenFileEx) openFile = nullptr;
  decltype(&::SFileReadFile) readFile = nullptr;
  decltype(&::SFileCloseFile) closeFile = nullptr;
  decltype(&::GetLastError) lastError = nullptr;

  template <typename Fn>
  bool bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(::dlsym(module, name));
    return fn != nullptr;
  }

  Storm() {
    for (const char* name : kStormNames)
      if ((module = ::dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
    if (!module) return;
    bool all = bind(openArchive, "SFileOpenArchive") && bind(closeArchive, "SFileCloseArchive") &&
               bind(getFileInfo, "SFileGetFileInfo") && bind(findFirst, "SFileFindFirstFile") &&
               bind(findNext, "SFileFindNextFile") && bind(findClose, "SFileFindClose") &&
               bind(setLocale, "SFileSetLocale") && bind(openFile, "SFileOpenFileEx") &&
               bind(readFile, "SFileReadFile") && bind(closeFile, "SFileCloseFile") &&
               bind(lastError, "GetLastError");
    if (!all) {
      ::dlclose(module);
      module = nullptr;
    }
  }
  Storm(const Storm&) = delete;
  Storm& operator=(const Storm&) = delete;
};

// The library stays loaded as long as the process runs (nothing unloads it
// when this plug-in's statics are destroyed): an archive still open when
// the process ends is closed by its owner's destructor, which may run after
// them.
const Storm& lib() {
  static const Storm storm;
  return storm;
}

DWORD archiveInfo(void* archive, SFileInfoClass info) {
  DWORD value = 0;
  if (!lib().getFileInfo(archive, info, &value, sizeof value, nullptr)) return 0;
  return value;
}

}  // namespace

bool available() { return lib().module != nullptr; }

bool openArchive(const char* path, void** archive) {
  *archive = nullptr;
  return available() && lib().openArchive(path, 0, MPQ_OPEN_READ_ONLY, archive);
}

bool closeArchive(void* archive) { return available() && archive && lib().closeArchive(archive); }

std::uint32_t listingSlots(void* archive) {
  if (!available() || !archive) return 0;
  DWORD hashSlots = archiveInfo(archive, SFileMpqHashTableSize);
  return hashSlots != 0 ? hashSlots : archiveInfo(archive, SFileMpqFileTableSize);
}

bool forEachMember(void* archive, const char* listFile, FoundVisitor visit, void* context) {
  if (!available() || !archive) return false;
  SFILE_FIND_DATA data{};
  HANDLE search = lib().findFirst(archive, "*", &data, listFile);
  if (!search) return lib().lastError() == ERROR_NO_MORE_FILES;
  bool more = true;
  while (more) {
    Found found{data.cFileName, data.dwHashIndex, data.dwFileSize, data.dwCompSize, data.dwFileFlags, data.lcLocale};
    if (!visit(found, context)) break;
    more = lib().findNext(search, &data);
  }
  lib().findClose(search);
  return true;
}

std::uint32_t setLocale(std::uint32_t locale) { return available() ? lib().setLocale(locale) : 0; }

bool openMember(void* archive, const char* name, void** member) {
  *member = nullptr;
  return available() && archive && lib().openFile(archive, name, SFILE_OPEN_FROM_MPQ, member);
}

bool readMember(void* member, void* buffer, std::uint32_t count, std::uint32_t* read) {
  DWORD got = 0;
  bool ok = available() && member && lib().readFile(member, buffer, count, &got, nullptr);
  if (read) *read = got;
  return ok && got == count;
}

bool closeMember(void* member) { return available() && member && lib().closeFile(member); }

}  // namespace vx::sfmpq::storm
