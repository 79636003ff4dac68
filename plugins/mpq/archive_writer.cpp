// StormLib's writing functions, loaded privately. Like storm.cpp, this
// source includes StormLib's header and looks everything up with dlsym, so
// no StormLib symbol is bound by the dynamic linker into the host.

#include "plugins/mpq/archive_writer.hpp"

#include <StormLib.h>
#include <dlfcn.h>

#include <cstring>

namespace vx::mpqhost {
namespace {

// Tried in order. The first that loads is kept, even if a function then turns out to be missing
// from it.
constexpr const char* kStormNames[] = {"libstorm.so.9", "libstorm.so"};

struct StormWriting {
  void* module = nullptr;
  decltype(&::SFileCreateArchive) createArchive = nullptr;
  decltype(&::SFileCreateFile) createFile = nullptr;
  decltype(&::SFileWriteFile) writeFile = nullptr;
  decltype(&::SFileFinishFile) finishFile = nullptr;
  decltype(&::SFileCloseArchive) closeArchive = nullptr;
  decltype(&::GetLastError) lastError = nullptr;

  // Fn is deduced from the field, so each pointer gets the type StormLib's own header declares.
  template <typename Fn>
  bool bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(::dlsym(module, name));
    return fn != nullptr;
  }

  StormWriting() {
    for (const char* name : kStormNames)
      if ((module = ::dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
    if (!module) return;
    // All or nothing: the chain stops at the first missing name. Pointers bound before that stay
    // set after dlclose, so `module` is what tells whether the others may be called.
    const bool all = bind(createArchive, "SFileCreateArchive") && bind(createFile, "SFileCreateFile") &&
                     bind(writeFile, "SFileWriteFile") && bind(finishFile, "SFileFinishFile") &&
                     bind(closeArchive, "SFileCloseArchive") && bind(lastError, "GetLastError");
    if (!all) {
      ::dlclose(module);
      module = nullptr;
    }
  }
  ~StormWriting() {
    if (module) ::dlclose(module);
  }
  StormWriting(const StormWriting&) = delete;
  StormWriting& operator=(const StormWriting&) = delete;
};

// Loaded once, at the first call. A failed load is remembered too and not tried again.
const StormWriting& lib() {
  static const StormWriting storm;
  return storm;
}

// The library's last error in words, after `doing`.
std::string failure(const char* doing) {
  // Read first, before another call can replace the code. Callers get here only after create() has
  // found the library loaded.
  const DWORD error = lib().lastError();
  std::string why;
  switch (error) {
    case ERROR_ALREADY_EXISTS:
      why = "the archive already holds a member of this name";
      break;
    case ERROR_DISK_FULL:
      why = "there is no room left (on the disk, or in the archive's tables)";
      break;
    case ERROR_INTERNAL_FILE:
      why = "the name is one the library keeps for itself";
      break;
    case ERROR_INVALID_PARAMETER:
      why = "the library does not take this name or size";
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
      why = "out of memory";
      break;
    case ERROR_CAN_NOT_COMPLETE:
      why = "the member's bytes do not match its size";
      break;
    default:
      // Codes below 1000 are read as errno values: 2 gives "No such file or directory", while 1005
      // gives "error 1005".
      why = error < 1000 ? std::strerror(static_cast<int>(error)) : "error " + std::to_string(error);
  }
  return std::string("the MPQ library failed ") + doing + ": " + why;
}

constexpr const char* kUnavailable = "StormLib (libstorm.so.9) cannot be loaded";

}  // namespace

// The host calls this before Confine(), since dlopen opens files by name and the filter would kill
// the process for it.
bool ArchiveWriter::load() { return lib().module != nullptr; }

std::string ArchiveWriter::create(const std::string& path, std::uint32_t members, bool largeFormat) {
  // Closes whatever an earlier create() left open, so its handles are not lost when archive_ is
  // overwritten.
  abandon();
  if (!lib().module) return kUnavailable;
  const DWORD flags = MPQ_CREATE_LISTFILE | (largeFormat ? MPQ_CREATE_ARCHIVE_V2 : MPQ_CREATE_ARCHIVE_V1);
  HANDLE archive = nullptr;
  if (!lib().createArchive(path.c_str(), flags, members, &archive) || !archive)
    return failure("to create the archive");
  archive_ = archive;
  return {};
}

// `size` is fixed here, and the write() calls up to finishMember() have to add up to it. The zeros
// passed are the file time and the neutral locale.
std::string ArchiveWriter::beginMember(const std::string& name, std::uint32_t size) {
  if (!archive_) return "no archive is being written";
  HANDLE member = nullptr;
  if (!lib().createFile(archive_, name.c_str(), 0, size, 0, MPQ_FILE_COMPRESS, &member) || !member)
    return failure("to add the member");
  member_ = member;
  return {};
}

// A failed write leaves the member open, so the caller still has to call finishMember() before
// going on.
std::string ArchiveWriter::write(const void* data, std::uint32_t size) {
  if (!member_) return "no member is being written";
  if (!lib().writeFile(member_, data, size, MPQ_COMPRESSION_ZLIB)) return failure("to write the member");
  return {};
}

std::string ArchiveWriter::finishMember() {
  if (!member_) return "no member is being written";
  HANDLE member = member_;
  // Cleared before the call because finishing ends the handle even when it fails; abandon() must
  // not pass it on a second time.
  member_ = nullptr;
  if (!lib().finishFile(member)) return failure("to finish the member");
  return {};
}

std::string ArchiveWriter::finish() {
  if (!archive_) return "no archive is being written";
  // Refused without closing anything: the archive stays open for finishMember() and another
  // finish().
  if (member_) return "a member is not finished";
  HANDLE archive = archive_;
  archive_ = nullptr;
  if (!lib().closeArchive(archive)) return failure("to write the archive's tables");
  return {};
}

// The member goes before the archive it belongs to, and failures are ignored. With nothing open
// the library is not touched, so repeated calls and the destructor after finish() do nothing.
void ArchiveWriter::abandon() {
  if (member_) lib().finishFile(member_);
  member_ = nullptr;
  if (archive_) lib().closeArchive(archive_);
  archive_ = nullptr;
}

}  // namespace vx::mpqhost
