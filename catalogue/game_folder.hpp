#pragma once
// A game as a folder of archives read in the engine's load order, where a
// member of a later archive overrides the member of the same path in an
// earlier one.
//
// Load order: numbered "pakN.pak" files by their number first (Quake loads
// pak0, pak1, ... pak10), then Doom IWADs (files that begin with "IWAD"),
// then every other archive in name order, ignoring ASCII case (Quake III's
// .pk3 and Doom 3's .pk4 files, Doom's PWADs, anything else). The same path
// is the same member whatever its case or separator ("MAPS\E1M1.BSP" and
// "maps/e1m1.bsp"): the engines that load folders of archives look names up
// without case.

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/archive_state.hpp"
#include "catalogue/type_code.hpp"

namespace vx {

// A file of the folder and what detection made of it.
struct GameFile {
  std::filesystem::path path;
  TypeCode code = TypeCode::Unknown;
  bool iwad = false;  // begins with "IWAD"
};

// Sorts files into load order (see above), by their file names.
void SortInLoadOrder(std::vector<GameFile>& files);

// The regular files directly in `folder` that detection recognises and this
// build has a reader for, in load order. Throws OpenError when the folder
// cannot be read.
std::vector<GameFile> GameFilesIn(const std::filesystem::path& folder);

// The key under which a member overrides another: its name with "/" for
// "\" and in ASCII upper case.
std::string OverrideKey(std::string_view nameUtf8);

// Archives read in order; the members each one overrides.
class GameView {
 public:
  struct Archive {
    std::string shown;  // as the user named it: "baseq2/pak0.pak", "mod.zip::a.pk3"
    TypeCode code = TypeCode::Unknown;
    std::unique_ptr<ArchiveState> state;
    std::vector<bool> overridden;  // per entry: a later archive (or a later entry) has the same path
  };

  // Adds the next archive in load order (its table read).
  void add(std::string shown, TypeCode code, std::unique_ptr<ArchiveState> state);
  // Decides which members are overridden; call after the last add.
  void settle();

  const std::vector<Archive>& archives() const { return archives_; }
  std::size_t size() const { return archives_.size(); }
  int memberCount() const;
  // The entries of archive `a` the game uses, in table order.
  std::vector<int> usedMembers(std::size_t a) const;

 private:
  std::vector<Archive> archives_;
};

}  // namespace vx
