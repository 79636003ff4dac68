#pragma once
// Writes MPQ archives for the benchmarks through StormLib, loaded privately
// (RTLD_LOCAL) as the MPQ plug-in loads it: StormLib's exports share their
// names with the plug-in's.

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vx::bench {

class StormWriter {
 public:
  StormWriter() : module_(::dlopen("libstorm.so.9", RTLD_NOW | RTLD_LOCAL)) {
    if (!module_) throw std::runtime_error("StormLib cannot be loaded");
    create_ = reinterpret_cast<decltype(create_)>(::dlsym(module_, "SFileCreateArchive"));
    createFile_ = reinterpret_cast<decltype(createFile_)>(::dlsym(module_, "SFileCreateFile"));
    writeFile_ = reinterpret_cast<decltype(writeFile_)>(::dlsym(module_, "SFileWriteFile"));
    finishFile_ = reinterpret_cast<decltype(finishFile_)>(::dlsym(module_, "SFileFinishFile"));
    close_ = reinterpret_cast<decltype(close_)>(::dlsym(module_, "SFileCloseArchive"));
  }
  ~StormWriter() { ::dlclose(module_); }
  StormWriter(const StormWriter&) = delete;
  StormWriter& operator=(const StormWriter&) = delete;

  // A new archive with a listfile, so that its members have names.
  void* create(const std::filesystem::path& path, std::uint32_t maxMembers) {
    void* mpq = nullptr;
    if (!create_(path.c_str(), kCreateListfile, maxMembers, &mpq)) throw std::runtime_error("SFileCreateArchive");
    return mpq;
  }

  // One zlib-packed member made of `repeat` copies of `block`, so that a large
  // member is never held whole.
  void add(void* mpq, const std::string& name, const std::string& block, int repeat = 1) {
    const auto size = static_cast<std::uint32_t>(block.size() * static_cast<std::size_t>(repeat));
    void* file = nullptr;
    if (!createFile_(mpq, name.c_str(), 0, size, 0, kCompress, &file))
      throw std::runtime_error("StormLib cannot add " + name);
    for (int k = 0; size > 0 && k < repeat; ++k)
      if (!writeFile_(file, block.data(), static_cast<std::uint32_t>(block.size()), kZlib))
        throw std::runtime_error("StormLib cannot write " + name);
    if (!finishFile_(file)) throw std::runtime_error("StormLib cannot finish " + name);
  }

  void close(void* mpq) { close_(mpq); }

 private:
  static constexpr std::uint32_t kCreateListfile = 0x00100000;
  static constexpr std::uint32_t kCompress = 0x200;
  static constexpr std::uint32_t kZlib = 0x02;

  void* module_;
  bool (*create_)(const char*, std::uint32_t, std::uint32_t, void**) = nullptr;
  bool (*createFile_)(void*, const char*, unsigned long long, std::uint32_t, std::uint32_t, std::uint32_t,
                      void**) = nullptr;
  bool (*writeFile_)(void*, const void*, std::uint32_t, std::uint32_t) = nullptr;
  bool (*finishFile_)(void*) = nullptr;
  bool (*close_)(void*) = nullptr;
};

}  // namespace vx::bench
