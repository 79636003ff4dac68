#include "plugins/mpq_bridge.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <memory>

#include "catalogue/file_io.hpp"
#include "plugins/mpq/sfmpq.hpp"
#include "plugins/plugins.hpp"

namespace vx::plugins::MPQ {
namespace {

// Members are read and written in blocks of this size, so a large member is
// never held in memory whole.
constexpr std::uint32_t kReadBlock = 1 << 20;

struct Library {
  void* module = nullptr;
  sfmpq::OpenArchiveFn openArchive = nullptr;
  sfmpq::CloseArchiveFn closeArchive = nullptr;
  sfmpq::GetFileInfoFn getFileInfo = nullptr;
  sfmpq::ListFilesFn listFiles = nullptr;
  sfmpq::SetLocaleFn setLocale = nullptr;
  sfmpq::OpenFileExFn openFileEx = nullptr;
  sfmpq::ReadFileFn readFile = nullptr;
  sfmpq::CloseFileFn closeFile = nullptr;
  // The one open MPQ archive and the path it was opened from.
  sfmpq::Handle archive = nullptr;
  std::string archivePath;
};

Library& library() {
  static Library lib;
  return lib;
}

template <typename Fn>
bool bind(void* module, Fn& fn, const char* name) {
  fn = reinterpret_cast<Fn>(::dlsym(module, name));
  return fn != nullptr;
}

void closeArchive(Library& lib) {
  if (lib.archive) lib.closeArchive(lib.archive);
  lib.archive = nullptr;
  lib.archivePath.clear();
}

// The member names the library is asked for are in ASCII lower case.
std::string asciiLower(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  return name;
}

// Reads the open member into `out` in blocks: exactly `size` bytes.
ExtractResult copyMember(Library& lib, sfmpq::Handle member, std::int32_t size, OutputFile& out) {
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[std::min<std::uint32_t>(
      std::max<std::int32_t>(size, 1), kReadBlock)]);
  std::int64_t left = size;
  while (left > 0) {
    std::uint32_t want = static_cast<std::uint32_t>(std::min<std::int64_t>(left, kReadBlock));
    std::uint32_t got = 0;
    bool ok = lib.readFile(member, block.get(), want, &got, nullptr) != 0;
    got = std::min(got, want);
    if (got > 0 && !out.write(block.get(), got)) return ExtractResult::failure(out.error());
    left -= got;
    if (!ok || got < want)
      return ExtractResult::failure("the MPQ library could read only " + std::to_string(size - left) + " of " +
                                    std::to_string(size) + " bytes of the member");
  }
  return {};
}

bool loadLister() { return Load(); }
bool openLister(const std::string& path) { return OpenArchive(path); }

const MpqLister kLister{loadLister, openLister, ListingSize, ListFiles};

}  // namespace

std::filesystem::path LibraryPath() { return pluginFolder() / sfmpq::kLibraryName; }

bool Load() {
  Library& lib = library();
  if (lib.module) return true;
  void* module = ::dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return false;
  bool all = bind(module, lib.openArchive, "SFileOpenArchive") &&
             bind(module, lib.closeArchive, "SFileCloseArchive") &&
             bind(module, lib.getFileInfo, "SFileGetFileInfo") && bind(module, lib.listFiles, "SFileListFiles") &&
             bind(module, lib.setLocale, "SFileSetLocale") && bind(module, lib.openFileEx, "SFileOpenFileEx") &&
             bind(module, lib.readFile, "SFileReadFile") && bind(module, lib.closeFile, "SFileCloseFile");
  if (!all) {
    ::dlclose(module);
    lib = Library{};
    return false;
  }
  lib.module = module;
  return true;
}

bool OpenArchive(const std::string& path) {
  if (!Load()) return false;
  Library& lib = library();
  // One archive at a time: the replaced handle is closed, not dropped.
  closeArchive(lib);
  sfmpq::Handle archive = nullptr;
  if (!lib.openArchive(path.c_str(), 0, 0, &archive) || !archive) return false;
  lib.archive = archive;
  lib.archivePath = path;
  return true;
}

std::int32_t ListingSize() {
  Library& lib = library();
  if (!lib.module || !lib.archive) return 0;
  return lib.getFileInfo(lib.archive, sfmpq::kInfoListingSlots);
}

bool ListFiles(MpqListRecord* records) {
  Library& lib = library();
  if (!lib.module || !lib.archive) return false;
  return lib.listFiles(lib.archive, nullptr, records, 0) != 0;
}

ExtractResult WriteMember(const ArchiveState& state, const TUps& entry, OutputFile& out) {
  if (!Load()) return ExtractResult::failure("the MPQ plug-in " + LibraryPath().string() + " cannot be loaded");
  Library& lib = library();
  if ((!lib.archive || lib.archivePath != state.archivePath) && !OpenArchive(state.archivePath))
    return ExtractResult::failure("the MPQ library cannot open " + state.archivePath);
  if (entry.Size < 0) return ExtractResult::failure("the archive gives a negative size");
  lib.setLocale(entry.Locale);
  sfmpq::Handle member = nullptr;
  if (!lib.openFileEx(lib.archive, asciiLower(entry.Name).c_str(), sfmpq::kFromArchive, &member) || !member)
    return ExtractResult::failure("the MPQ library cannot open this member");
  ExtractResult result = copyMember(lib, member, entry.Size, out);
  lib.closeFile(member);
  return result;
}

void Unload() {
  Library& lib = library();
  if (!lib.module) return;
  closeArchive(lib);
  ::dlclose(lib.module);
  lib = Library{};
}

const MpqLister& Lister() { return kLister; }

}  // namespace vx::plugins::MPQ
