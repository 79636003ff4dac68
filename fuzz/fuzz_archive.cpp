// Fuzz target: arbitrary bytes as an archive under one of the supported
// extensions (with, when the input says so, the companion file of a
// two-file layout beside it), through detection, the reader and one
// command: extract-all, extraction of some members flat, extract-all twice
// into one folder, extract-all with the packer project file, one member to
// a path, or the listing. Nothing may crash, hang, or land outside the
// scratch folder; nothing but regular files and folders may be left in it,
// and no half-written file.
//
// The input's layout is in fuzz_input.hpp.
//
// Built with VEXOR_FUZZ_MPQ (the vexor_fuzz_mpq target) it fuzzes MPQ
// archives alone, through the MPQ plug-in and the library it wraps: every
// archive is a ".mpq" file (the extension byte is ignored, so the seeds are
// the same). The library runs as the program runs it, in the confined MPQ
// host process: damaged archives on which it writes past its heap blocks
// end that process (and fail the member or the archive), which is what this
// target checks the program survives. It is fuzzed apart, where the cost of
// the host's conversation does not slow the rest.

#include <cctype>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalogue/dispatch.hpp"
#include "catalogue/error.hpp"
#include "catalogue/extract.hpp"
#include "catalogue/tree.hpp"
#include "fuzz/fuzz_input.hpp"
#include "plugins/plugins.hpp"
#include "plugins/rfa_bridge.hpp"

namespace fs = std::filesystem;
using vx::fuzz::Command;

namespace {

// What one input may write: a tiny input can claim members that inflate to
// gigabytes (or a thousand members sharing one stream), which would only
// measure the disk. Members up to kLargestMember are written, so the paths
// of large members (several blocks, the copy threads) are fuzzed too; the
// members after the budget is spent are left out of the plan.
constexpr std::uint64_t kLargestMember = 6 << 20;
constexpr std::uint64_t kBytesPerRun = 12 << 20;

const fs::path& scratchRoot() {
  static const fs::path root = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path dir = base / ("vexor-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
  }();
  return root;
}

// A replacement's temporary file: ".vx-", 12 letters or digits, ".part". A
// member may well be named ".vx-something" itself.
bool isTemporaryFile(const std::string& name) {
  if (name.size() != 21 || name.rfind(".vx-", 0) != 0 || name.compare(16, 5, ".part") != 0) return false;
  for (std::size_t i = 4; i < 16; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i])) && !std::islower(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

void checkNothingEscaped(const fs::path& root, const fs::path& out) {
  // The scratch root holds only the input files and the output folder;
  // below the output folder there are only regular files and folders, and
  // no temporary file of a replacement left behind.
  for (const auto& item : fs::directory_iterator(root)) {
    if (item.path() != out && item.path().filename() != "in") std::abort();
  }
  if (!fs::exists(out)) return;
  for (const auto& item : fs::recursive_directory_iterator(out)) {
    const fs::file_type type = item.symlink_status().type();
    if (type != fs::file_type::regular && type != fs::file_type::directory) std::abort();
    if (isTemporaryFile(item.path().filename().string())) std::abort();
  }
}

// RFA blocks are fuzzed too, through the decoder plug-in of this build. The
// MPQ plug-in is left out here: the MPQ library it wraps is fuzzed on its own.
void installPlugins() {
  static const bool installed = [] {
    ::setenv("VEXOR_PLUGIN_DIR", VEXOR_FUZZ_PLUGIN_DIR, 0);
#ifdef VEXOR_FUZZ_MPQ
    vx::plugins::InstallPlugins(vx::plugins::MPQ::Transport::ChildProcess);
    // A host that hangs is ended well before the fuzzer's own timeout.
    vx::plugins::MPQ::SetAnswerWait(std::chrono::seconds(3));
#else
    vx::SetMethodWriter(vx::method::kRfa, vx::plugins::ExtractRfaBlocks);
#endif
    return true;
  }();
  (void)installed;
}

void writeFile(const fs::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Leaves out what goes past the budget.
void keepWithinBudget(vx::ExtractionPlan& plan) {
  std::uint64_t planned = 0;
  for (std::size_t k = 0; k < plan.members.size(); ++k) {
    const std::uint64_t bytes = plan.members[k].bytes;
    if (bytes > kLargestMember || bytes > kBytesPerRun - planned)
      plan.leaveOut(k);
    else
      planned += bytes;
  }
}

void run(vx::ArchiveState& state, const fs::path& folder, vx::ExtractMode mode, const std::vector<int>& indices,
         bool projectFile) {
  vx::ExtractionPlan plan = vx::PlanExtraction(state, folder, mode, indices);
  keepWithinBudget(plan);
  vx::RunOptions options;
  options.ignoreSpace = true;
  options.projectFile = projectFile;
  vx::RunExtraction(state, plan, options);
}

// What the window and `vexor list` show of every member.
void list(const vx::ArchiveState& state) {
  vx::FolderTree tree;
  tree.build(state);
  std::size_t shown = 0;
  for (int node = 0; node < tree.size(); ++node)
    for (int index : tree.FillList(tree.folder(node)))
      for (int column = 0; column < vx::column::kCount; ++column) shown += vx::memberCell(state, index, column).size();
  std::string line;
  for (const vx::TUps& e : state.entries) state.codePage().appendAsUtf8(line, e.Name);
  shown += vx::statusTexts(state).size.size() + line.size();
  if (shown == SIZE_MAX) std::abort();  // keeps the work from being optimised away
}

void command(vx::ArchiveState& state, const vx::fuzz::Input& input, const fs::path& out) {
  const int count = state.count();
  switch (input.command) {
    case Command::ExtractAll:
    case Command::Count:
      return run(state, out, vx::ExtractMode::Tree, {}, false);
    case Command::ExtractProject:
      return run(state, out, vx::ExtractMode::Tree, {}, true);
    case Command::ExtractTwice:
      run(state, out, vx::ExtractMode::Tree, {}, false);
      return run(state, out, vx::ExtractMode::Tree, {}, false);
    case Command::ExtractFlat: {
      std::vector<int> chosen;
      const int step = input.choice % 4 + 1;
      for (int i = input.choice / 4 % 4; i < count; i += step) chosen.push_back(i);
      return run(state, out, vx::ExtractMode::Flat, chosen, false);
    }
    case Command::ExtractOne: {
      if (count == 0) return;
      const int index = input.choice % count;
      fs::create_directories(out);
      (void)vx::Extract(state, vx::SafeFlatPath(out, state.nameUtf8(state.entries[static_cast<std::size_t>(index)]), index),
                        index);
      return;
    }
    case Command::List:
      return list(state);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<vx::fuzz::Input> input = vx::fuzz::parseInput(data, size);
  if (!input) return 0;
  installPlugins();
#ifdef VEXOR_FUZZ_MPQ
  input->archiveExt = ".mpq";
#endif
  const fs::path& root = scratchRoot();
  fs::path in = root / "in";
  fs::path out = root / "out";
  fs::create_directories(in);
  fs::path archive = in / ("archive" + input->archiveExt);
  writeFile(archive, input->archive);
  if (input->companionExt && *input->companionExt != input->archiveExt)
    writeFile(in / ("archive" + *input->companionExt), input->companion);
  vx::ArchiveState state;
  try {
    if (vx::OpenArchive(state, archive.string()).outcome == vx::OpenOutcome::Shown) command(state, *input, out);
  } catch (const vx::ArchiveError&) {
  } catch (const vx::OpenError&) {
  }
  checkNothingEscaped(root, out);
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::remove_all(in, ec);
  return 0;
}
