// Doom-family WADs: Doom, Doom II, Final Doom, Heretic, Hexen, Strife, Chex
// Quest, Freedoom, FreeDM and the source ports' own WADs.
//
//   offset  width   meaning
//   0       4       "IWAD" (a game's main file) or "PWAD" (an add-on)
//   4       4       N: lump count
//   8       4       D: directory offset
//   D       16 * N  lumps: 4 offset, 4 size, 8 name (zero-padded)
//
// The directory is flat; its order gives lumps their meaning, and the same
// name comes back many times (every map has its THINGS). Entries are listed
// in directory order with folders the order implies:
// - A map is a marker lump (E1M1, MAP01 or any other name) followed by THINGS
//   and the other lumps of the Doom and Hexen formats (kMapLumps), or by
//   TEXTMAP and everything up to and including ENDMAP (UDMF), or by GL_VERT
//   and the other GL node lumps (kGlNodeLumps, after a GL_<map> marker). The
//   map's lumps go into a folder of the marker's name, the marker first:
//   MAP01\MAP01, MAP01\THINGS, ... A marker at the root would be a file where
//   its map's folder has to be.
// - Lumps between S_START and S_END, F_START and F_END, P_START and P_END
//   (either end of the SS_, FF_ and PP_ forms closes either start) go into
//   SPRITES, FLATS and PATCHES. The markers themselves, and the empty
//   markers nested inside (F1_START, P2_END, ...), stay at the root.
// Names change only a to z (the engines look lumps up ignoring case); a "\"
// in a lump name (the Arch-vile's sprite frames, VILE\1) is listed as "^",
// since "\" separates folders in the entry table.

#include <array>
#include <string_view>

#include "catalogue/binary_reader.hpp"
#include "catalogue/error.hpp"
#include "readers/readers.hpp"

namespace vx {
namespace {

using namespace std::string_view_literals;

constexpr std::int64_t kCountAt = 4;
constexpr std::int64_t kLumpRecord = 16;
constexpr std::size_t kNameWidth = 8;
constexpr char kFolderSeparator = '\\';
constexpr char kSeparatorInName = '^';

constexpr std::array kMapLumps = {"THINGS"sv,   "LINEDEFS"sv, "SIDEDEFS"sv, "VERTEXES"sv, "SEGS"sv,     "SSECTORS"sv,
                                  "NODES"sv,    "SECTORS"sv,  "REJECT"sv,   "BLOCKMAP"sv, "BEHAVIOR"sv, "SCRIPTS"sv};
constexpr std::array kGlNodeLumps = {"GL_VERT"sv, "GL_SEGS"sv, "GL_SSECT"sv, "GL_NODES"sv, "GL_PVS"sv};
constexpr std::string_view kUdmfStart = "TEXTMAP";
constexpr std::string_view kUdmfEnd = "ENDMAP";

// A marker range: its starts, its ends and the folder of what lies between.
struct Range {
  std::array<std::string_view, 2> starts;
  std::array<std::string_view, 2> ends;
  std::string_view folder;
};

constexpr std::array kRanges = {
    Range{{"S_START", "SS_START"}, {"S_END", "SS_END"}, "SPRITES"},
    Range{{"F_START", "FF_START"}, {"F_END", "FF_END"}, "FLATS"},
    Range{{"P_START", "PP_START"}, {"P_END", "PP_END"}, "PATCHES"},
};

struct Lump {
  std::int32_t offset;
  std::int32_t size;
  std::string stored;  // the name as stored, up to its first zero byte
  std::string key;     // the same in upper case: what the engines compare
};

template <std::size_t N>
bool isOneOf(std::string_view key, const std::array<std::string_view, N>& names) {
  for (std::string_view name : names)
    if (key == name) return true;
  return false;
}

bool isMarkerName(std::string_view key) { return key.ends_with("_START") || key.ends_with("_END"); }

std::vector<Lump> readDirectory(BinaryReader& r) {
  r.seek(kCountAt);
  const std::int32_t count = r.i32();
  const std::int64_t directory = r.i32();
  if (count < 0) throw ArchiveError("The archive is damaged: it claims " + std::to_string(count) + " lumps.");
  if (count > 0 && !fits(directory, kLumpRecord, r.size())) {
    throw ArchiveError("The archive is damaged: its directory of " + std::to_string(count) +
                       " lumps would begin at offset " + std::to_string(directory) + ", outside the file of " +
                       std::to_string(r.size()) + " bytes.");
  }
  r.requireCountAt(directory, count, kLumpRecord, "lump");
  std::vector<Lump> lumps(static_cast<std::size_t>(count));
  r.seek(directory);
  for (Lump& lump : lumps) {
    lump.offset = r.i32();
    lump.size = r.i32();
    lump.stored = r.paddedName(kNameWidth);
    lump.key = asciiUpper(lump.stored);
  }
  return lumps;
}

// How many lumps after the marker at `marker` belong to its map (0: the lump
// is no map marker).
std::size_t mapLumpsAfter(const std::vector<Lump>& lumps, std::size_t marker) {
  std::size_t next = marker + 1;
  if (next >= lumps.size()) return 0;
  const std::string& first = lumps[next].key;
  std::size_t end = next;
  if (first == kUdmfStart) {
    while (end < lumps.size() && lumps[end].key != kUdmfEnd) ++end;
    return (end < lumps.size() ? end + 1 : end) - next;
  }
  if (first == kMapLumps.front()) {
    while (end < lumps.size() && isOneOf(lumps[end].key, kMapLumps)) ++end;
  } else if (first == kGlNodeLumps.front()) {
    while (end < lumps.size() && isOneOf(lumps[end].key, kGlNodeLumps)) ++end;
  }
  return end - next;
}

// Where the last end marker of each range lies: a start marker opens its
// range only when an end follows it.
class RangeEnds {
 public:
  explicit RangeEnds(const std::vector<Lump>& lumps) {
    for (std::size_t i = 0; i < lumps.size(); ++i)
      for (std::size_t k = 0; k < kRanges.size(); ++k)
        if (isOneOf(lumps[i].key, kRanges[k].ends)) lastEnd_[k] = i + 1;
  }
  // The range the lump at `at` opens, if any.
  const Range* openedAt(const Lump& lump, std::size_t at) const {
    for (std::size_t k = 0; k < kRanges.size(); ++k)
      if (isOneOf(lump.key, kRanges[k].starts) && lastEnd_[k] > at + 1) return &kRanges[k];
    return nullptr;
  }

 private:
  std::array<std::size_t, kRanges.size()> lastEnd_{};  // index + 1; 0: none
};

class EntryNames {
 public:
  explicit EntryNames(const ArchiveState& state) : nameCase_(state.nameCase(UpperCase::Ascii)) {}
  std::string operator()(const Lump& lump) const {
    std::string name = nameCase_(lump.stored);
    for (char& c : name)
      if (c == kFolderSeparator) c = kSeparatorInName;
    return name;
  }

 private:
  NameCase nameCase_;
};

TUps entryOf(const Lump& lump, std::string name) {
  TUps e;
  e.Name = std::move(name);
  e.Offset = lump.offset;
  e.Size = lump.size;
  return e;
}

}  // namespace

bool ProcessDoomWad(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  const std::vector<Lump> lumps = readDirectory(r);
  const EntryNames names(state);
  const RangeEnds rangeEnds(lumps);
  state.entries.reserve(lumps.size());
  const Range* open = nullptr;
  for (std::size_t i = 0; i < lumps.size(); ++i) {
    const Lump& lump = lumps[i];
    if (std::size_t mapLumps = mapLumpsAfter(lumps, i); mapLumps > 0) {
      const std::string folder = names(lump) + kFolderSeparator;
      for (std::size_t k = i; k <= i + mapLumps; ++k)
        state.entries.push_back(entryOf(lumps[k], folder + names(lumps[k])));
      i += mapLumps;
      continue;
    }
    if (open && isOneOf(lump.key, open->ends)) {
      open = nullptr;
    } else if (const Range* opened = rangeEnds.openedAt(lump, i)) {
      open = opened;
    } else if (open && !(lump.size == 0 && isMarkerName(lump.key))) {
      state.entries.push_back(entryOf(lump, std::string(open->folder) + kFolderSeparator + names(lump)));
      continue;
    }
    state.entries.push_back(entryOf(lump, names(lump)));
  }
  state.label = "WAD (Doom)";
  return true;
}

}  // namespace vx
