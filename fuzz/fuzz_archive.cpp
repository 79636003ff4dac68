// Fuzz target: arbitrary bytes as an archive under one of the supported
// extensions, through detection, the reader and extract-all into a scratch
// folder. Nothing may crash, hang, or land outside the scratch folder.
//
// Input: byte 0 picks the extension (index into the supported extensions;
// past the end: no extension), the rest is the file.
//
// Built with VEXOR_FUZZ_MPQ (the vexor_fuzz_mpq target) it fuzzes MPQ
// archives alone, through the MPQ plug-in and the library it wraps: every
// input is a ".mpq" file (byte 0 is ignored, so the seeds are the same).
// That library is not built with the sanitizers and allocates by what the
// header claims, so it runs apart, where its cost does not slow the rest.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalogue/dispatch.hpp"
#include "catalogue/error.hpp"
#include "catalogue/extract.hpp"
#include "catalogue/formats.hpp"
#include "plugins/plugins.hpp"
#include "plugins/rfa_bridge.hpp"

namespace fs = std::filesystem;

namespace {

// Members larger than this are not written: a tiny input can claim a member
// that inflates to gigabytes, which would only measure the disk.
constexpr std::int32_t kLargestWrittenMember = 4 << 20;

const fs::path& scratchRoot() {
  static const fs::path root = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path dir = base / ("vexor-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
  }();
  return root;
}

void checkNothingEscaped(const fs::path& root, const fs::path& out) {
  // The scratch root holds only the input file and the output folder; every
  // file below the output folder is a real file or folder, never a link.
  for (const auto& item : fs::directory_iterator(root)) {
    if (item.path() != out && item.path().filename() != "in") std::abort();
  }
  if (!fs::exists(out)) return;
  for (const auto& item : fs::recursive_directory_iterator(out)) {
    if (item.is_symlink()) std::abort();
  }
}

// RFA blocks are fuzzed too, through the decoder plug-in of this build. The
// MPQ plug-in is left out here: the MPQ library it wraps is fuzzed on its own.
void installPlugins() {
  static const bool installed = [] {
    ::setenv("VEXOR_PLUGIN_DIR", VEXOR_FUZZ_PLUGIN_DIR, 0);
#ifdef VEXOR_FUZZ_MPQ
    vx::plugins::InstallPlugins(vx::plugins::MPQ::Transport::InProcess);
#else
    vx::SetMethodWriter(vx::method::kRfa, vx::plugins::ExtractRfaBlocks);
#endif
    return true;
  }();
  (void)installed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  installPlugins();
#ifdef VEXOR_FUZZ_MPQ
  std::string ext = ".mpq";
#else
  auto extensions = vx::supportedExtensions();
  std::string ext = data[0] < extensions.size() ? std::string(extensions[data[0]]) : std::string();
#endif
  const fs::path& root = scratchRoot();
  fs::path in = root / "in";
  fs::path out = root / "out";
  fs::create_directories(in);
  fs::path archive = in / ("archive" + ext);
  {
    std::ofstream file(archive, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  vx::ArchiveState state;
  try {
    if (vx::OpenArchive(state, archive.string()).outcome == vx::OpenOutcome::Shown) {
      for (vx::TUps& e : state.entries)
        if (e.Size > kLargestWrittenMember) e.Method = 0xFF;
      vx::ExtractAll(state, out);
    }
  } catch (const vx::ArchiveError&) {
  } catch (const vx::OpenError&) {
  }
  checkNothingEscaped(root, out);
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::remove_all(in, ec);
  return 0;
}
