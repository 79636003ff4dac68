#pragma once
// MPQ archives for the tests, made through StormLib itself (loaded privately,
// as the plug-in loads it: its exports share their names with the
// plug-in's), and the means to damage them on purpose.

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugins/mpq_bridge.hpp"
#include "tests/fixtures.hpp"

namespace vx::test {

struct MpqMember {
  std::string name;
  std::string content;
  std::uint32_t locale = 0;
  bool compressed = true;
};

inline constexpr std::uint32_t kCreateListfile = 0x00100000;
inline constexpr std::uint32_t kCreateAttributes = 0x00200000;
inline constexpr std::uint32_t kFileCompress = 0x00000200;
inline constexpr std::uint32_t kCompressionZlib = 0x02;
inline constexpr std::uint32_t kLocaleGerman = 0x407;

class StormMaker {
 public:
  StormMaker() {
    module_ = ::dlopen("libstorm.so.9", RTLD_NOW | RTLD_LOCAL);
    if (!module_) module_ = ::dlopen("libstorm.so", RTLD_NOW | RTLD_LOCAL);
    if (!module_) throw std::runtime_error("StormLib cannot be loaded");
    bind(create_, "SFileCreateArchive");
    bind(createFile_, "SFileCreateFile");
    bind(writeFile_, "SFileWriteFile");
    bind(finishFile_, "SFileFinishFile");
    bind(close_, "SFileCloseArchive");
  }
  ~StormMaker() { ::dlclose(module_); }
  StormMaker(const StormMaker&) = delete;
  StormMaker& operator=(const StormMaker&) = delete;

  // The bytes of a format version 1 archive holding `members`.
  std::string archive(const std::vector<MpqMember>& members, std::uint32_t flags = kCreateListfile,
                      std::uint32_t maxFiles = 16) {
    TempDir scratch;
    std::filesystem::path path = scratch / "made.mpq";
    void* mpq = nullptr;
    if (!create_(path.c_str(), flags, maxFiles, &mpq)) throw std::runtime_error("SFileCreateArchive failed");
    for (const MpqMember& m : members) {
      void* file = nullptr;
      auto size = static_cast<std::uint32_t>(m.content.size());
      if (!createFile_(mpq, m.name.c_str(), 0, size, m.locale, m.compressed ? kFileCompress : 0, &file))
        throw std::runtime_error("SFileCreateFile failed for " + m.name);
      if (size > 0 && !writeFile_(file, m.content.data(), size, m.compressed ? kCompressionZlib : 0))
        throw std::runtime_error("SFileWriteFile failed for " + m.name);
      if (!finishFile_(file)) throw std::runtime_error("SFileFinishFile failed for " + m.name);
    }
    close_(mpq);
    return readFile(path);
  }

 private:
  template <typename Fn>
  void bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(::dlsym(module_, name));
    if (!fn) throw std::runtime_error(std::string("StormLib lacks ") + name);
  }
  void* module_ = nullptr;
  bool (*create_)(const char*, std::uint32_t, std::uint32_t, void**) = nullptr;
  bool (*createFile_)(void*, const char*, unsigned long long, std::uint32_t, std::uint32_t, std::uint32_t,
                      void**) = nullptr;
  bool (*writeFile_)(void*, const void*, std::uint32_t, std::uint32_t) = nullptr;
  bool (*finishFile_)(void*) = nullptr;
  bool (*close_)(void*) = nullptr;
};

// The block table of a format version 1 archive, decrypted and encrypted
// again, so that a test can make a member claim what it does not hold.
//
//   header offset  width  meaning
//   20             4      block table position
//   28             4      block table entries, 16 bytes each:
//                         position, packed size, size, flags
//
// The table is encrypted with the published MPQ cipher under the key
// hash("(block table)").
class MpqBlockTable {
 public:
  explicit MpqBlockTable(std::string& archive) : archive_(archive) {
    position_ = word(20);
    entries_ = word(28);
    crypt(false);
  }
  // Sets the size of the first entry of size `from` to `to`; false when none has it.
  bool setSize(std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t i = 0; i < entries_; ++i)
      if (word(position_ + 16 * i + 8) == from) {
        setWord(position_ + 16 * i + 8, to);
        return true;
      }
    return false;
  }
  // Adds `flags` to the first entry of size `size`; false when none has it.
  bool addFlags(std::uint32_t size, std::uint32_t flags) {
    for (std::uint32_t i = 0; i < entries_; ++i)
      if (word(position_ + 16 * i + 8) == size) {
        setWord(position_ + 16 * i + 12, word(position_ + 16 * i + 12) | flags);
        return true;
      }
    return false;
  }
  ~MpqBlockTable() { crypt(true); }

 private:
  static const std::array<std::uint32_t, 0x500>& cryptTable() {
    static const std::array<std::uint32_t, 0x500> table = [] {
      std::array<std::uint32_t, 0x500> t{};
      std::uint32_t seed = 0x00100001;
      for (std::uint32_t first = 0; first < 0x100; ++first)
        for (std::uint32_t i = 0, index = first; i < 5; ++i, index += 0x100) {
          seed = (seed * 125 + 3) % 0x2AAAAB;
          const std::uint32_t high = (seed & 0xFFFF) << 16;
          seed = (seed * 125 + 3) % 0x2AAAAB;
          t[index] = high | (seed & 0xFFFF);
        }
      return t;
    }();
    return table;
  }
  static std::uint32_t hash(const std::string& text, std::uint32_t type) {
    std::uint32_t seed1 = 0x7FED7FED, seed2 = 0xEEEEEEEE;
    for (char c : text) {
      std::uint32_t ch = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      seed1 = cryptTable()[type * 0x100 + ch] ^ (seed1 + seed2);
      seed2 = ch + seed1 + seed2 + (seed2 << 5) + 3;
    }
    return seed1;
  }
  std::uint32_t word(std::size_t at) const {
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(archive_[at + k])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
  }
  void setWord(std::size_t at, std::uint32_t v) {
    for (std::size_t k = 0; k < 4; ++k) archive_[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
  }
  void crypt(bool encrypt) {
    std::uint32_t key = hash("(block table)", 3), seed = 0xEEEEEEEE;
    for (std::uint32_t i = 0; i < entries_ * 4; ++i) {
      const std::size_t at = position_ + 4 * i;
      seed += cryptTable()[0x400 + (key & 0xFF)];
      const std::uint32_t in = word(at), out = in ^ (key + seed);
      key = ((~key << 0x15) + 0x11111111) | (key >> 0x0B);
      seed = (encrypt ? in : out) + seed + (seed << 5) + 3;
      setWord(at, out);
    }
  }
  std::string& archive_;
  std::uint32_t position_ = 0, entries_ = 0;
};

inline std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() % 7 == 0 ? random() : 'a' + random() % 4);
  return bytes;
}

// Sets an environment variable for the life of the object.
class EnvironmentOverride {
 public:
  EnvironmentOverride(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvironmentOverride() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A plug-in folder whose host misbehaves as `plan` says; the bridge starts
// its next host from there. A host that hangs is given up after two
// seconds; any other keeps the patient wait, so that a host slowed down by a
// busy machine is not taken for one that hangs.
class FaultyHost {
 public:
  explicit FaultyHost(const std::string& plan)
      : previousWait_(plugins::MPQ::AnswerWait()),
        library_(plugins::MPQ::LibraryPath()),
        folder_(),
        pluginDir_("VEXOR_PLUGIN_DIR", folder_.path().string()),
        plan_("VEXOR_MPQ_HOST_FAULT", plan) {
    std::filesystem::create_symlink(library_, folder_ / library_.filename().string());
    std::filesystem::create_symlink(VEXOR_FAULT_HOST, folder_ / "vexor-mpq-host");
    // Setting the wait also ends the host that runs, so the next starts here.
    plugins::MPQ::SetAnswerWait(plan.rfind("hang", 0) == 0 ? std::chrono::seconds(2) : previousWait_);
  }
  ~FaultyHost() { plugins::MPQ::SetAnswerWait(previousWait_); }

 private:
  std::chrono::milliseconds previousWait_;
  std::filesystem::path library_;
  TempDir folder_;
  EnvironmentOverride pluginDir_, plan_;
};

}  // namespace vx::test
