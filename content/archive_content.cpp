/*
 * Joins the archive reader to the content decoders. A member's place and first bytes give its
 * Kind, and FindPalette() supplies colours, looking in the archive first and then in the files
 * beside it. ArchiveConverter works in two phases: convertedExtension() recognises a member,
 * decodes it on trial and records its kind, and convert() later relies on those records alone. An
 * index must therefore pass the first step before the second accepts it.
 */
#include "content/archive_content.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "catalogue/dispatch.hpp"
#include "catalogue/error.hpp"

namespace vx::content {
namespace {

using namespace std::string_view_literals;

// Converted members are read whole into memory, so no larger ones.
constexpr std::int64_t kLargestConverted = std::int64_t(256) << 20;
// Sibling archives looked into for a palette.
constexpr int kMostSiblings = 32;

// Changes only a to z, whatever the locale, so the bytes of multi-byte characters in a name stay
// as they are.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string_view stemOf(std::string_view name) {
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Whether entry `e` (its upper-case file name) is the palette member that
// serves pictures of the palette kind `palette`.
bool isPaletteMember(Kind palette, std::string_view name, std::int64_t size) {
  switch (palette) {
    // Comparing the stem accepts PLAYPAL as well as PLAYPAL.LMP. The least size is one palette:
    // 256 colours of 3 bytes make 768.
    case Kind::DoomPalette: return stemOf(name) == "PLAYPAL"sv && size >= 768;
    case Kind::QuakePalette: return (name == "PALETTE.LMP"sv || name == "PALETTE"sv) && size == 768;
    case Kind::BuildPalette: return name == "PALETTE.DAT"sv && size >= 768;
    default: return false;
  }
}

std::optional<Palette> paletteIn(const ArchiveState& state, Kind palette) {
  MemberReader reader(state);
  for (int i = 0; i < state.count(); ++i) {
    const TUps& e = state.entries[static_cast<std::size_t>(i)];
    std::string name = upper(fileNamePart(e.Name));
    if (!isPaletteMember(palette, name, e.Size)) continue;
    std::vector<std::uint8_t> bytes;
    // Only the first palette is wanted, so 768 bytes are enough even for a member that holds
    // several. A member that fails to read or to parse does not end the search; a later one may
    // still serve.
    if (!reader.read(i, bytes, 768).ok) continue;
    if (auto found = PaletteFrom(palette, bytes)) return found;
  }
  return std::nullopt;
}

}  // namespace

Family FamilyOf(const ArchiveState& state) {
  const auto* p = state.probe.data();
  if (std::memcmp(p, "IWAD", 4) == 0 || std::memcmp(p, "PWAD", 4) == 0) return Family::Doom;
  if (std::memcmp(p, "WAD2", 4) == 0) return Family::QuakeWad2;
  if (std::memcmp(p, "WAD3", 4) == 0) return Family::HalfLifeWad3;
  return Family::Generic;
}

MemberPlace PlaceOf(const ArchiveState& state, int index) {
  const TUps& e = state.entries[static_cast<std::size_t>(index)];
  MemberPlace p;
  p.family = FamilyOf(state);
  std::string name = upper(e.Name);
  // Both separators count as one, so "Gfx/Menu/title.lmp" gives the folder GFX\MENU and the name
  // TITLE.LMP.
  std::replace(name.begin(), name.end(), '/', '\\');
  const auto slash = name.rfind('\\');
  if (slash == std::string::npos) {
    p.name = std::move(name);
  } else {
    p.folder = name.substr(0, slash);
    p.name = name.substr(slash + 1);
  }
  p.size = e.Size;
  return p;
}

bool ReadsCheaply(const TUps& e) {
  return e.Method == method::kPlain || e.Method == method::kXor78 || e.Method == method::kGzip ||
         e.Method == method::kZlib || e.Method == method::kZip;
}

std::vector<Kind> RecogniseAll(const ArchiveState& state, const std::atomic<bool>* cancel) {
  std::vector<Kind> kinds(static_cast<std::size_t>(state.count()), Kind::Unknown);
  MemberReader reader(state);
  std::vector<std::uint8_t> head;
  for (int i = 0; i < state.count(); ++i) {
    // After a cancel the result still has one entry for each member; those not reached stay
    // Unknown.
    if (cancel && cancel->load(std::memory_order_relaxed)) break;
    const TUps& e = state.entries[static_cast<std::size_t>(i)];
    head.clear();
    // The buffer is shared by all members, so it is emptied before each one and again after a
    // failed read. An empty head leaves Recognise() with the place alone.
    if (ReadsCheaply(e) && e.Size > 0 && !reader.read(i, head, kRecogniseBytes).ok) head.clear();
    // place() hands out views of the strings in this object, so it has to stay alive during the
    // call below.
    const MemberPlace place = PlaceOf(state, i);
    kinds[static_cast<std::size_t>(i)] = Recognise(place.place(), head);
  }
  return kinds;
}

std::optional<Palette> FindPalette(const ArchiveState& state, Kind kind, std::string* where) {
  // The outer loop runs over palette kinds, so a better kind late in the archive wins over a
  // lesser one near its start.
  for (Kind palette : PaletteKindsFor(kind)) {
    if (auto found = paletteIn(state, palette)) {
      if (where) *where = std::filesystem::path(state.archivePath).filename().string();
      return found;
    }
  }
  // Sibling archives of the same extension, in name order.
  namespace fs = std::filesystem;
  const fs::path self(state.archivePath);
  std::error_code ec;
  std::vector<fs::path> siblings;
  for (const auto& item : fs::directory_iterator(self.has_parent_path() ? self.parent_path() : fs::path("."), ec)) {
    // Bounds the work in a huge folder: collecting stops at 4 * 32 = 128 candidates, and after
    // sorting at most 32 of them are opened.
    if (siblings.size() >= 4 * kMostSiblings) break;
    if (!item.is_regular_file(ec) || item.path().filename() == self.filename()) continue;
    if (upper(item.path().extension().string()) != upper(self.extension().string())) continue;
    siblings.push_back(item.path());
  }
  std::sort(siblings.begin(), siblings.end());
  if (siblings.size() > static_cast<std::size_t>(kMostSiblings)) siblings.resize(kMostSiblings);
  for (const fs::path& sibling : siblings) {
    ArchiveState other;
    other.setCodePage(state.codePage());
    try {
      if (OpenArchive(other, sibling.string()).outcome != OpenOutcome::Shown) continue;
    } catch (const std::exception&) {
      continue;  // unreadable or damaged: not a source of palettes
    }
    for (Kind palette : PaletteKindsFor(kind)) {
      if (auto found = paletteIn(other, palette)) {
        if (where) *where = sibling.filename().string();
        return found;
      }
    }
  }
  return std::nullopt;
}

// The archive state is kept by reference, so it must outlive the converter.
ArchiveConverter::ArchiveConverter(const ArchiveState& state) : state_(state), reader_(state) {}

const Palette* ArchiveConverter::paletteFor(Kind kind, std::string& why) {
  // A failed search is stored too, as an empty optional, so the archives beside this one are
  // opened at most once for each kind. The pointer returned stays valid when other kinds are
  // added, because std::map does not move its nodes.
  auto [it, isNew] = palettes_.try_emplace(kind);
  if (isNew) it->second = FindPalette(state_, kind);
  if (!it->second) {
    why = "no palette: none in the archive or in an archive beside it";
    return nullptr;
  }
  return &*it->second;
}

// An empty result has two meanings: with `why` empty there is nothing to convert or the index is
// out of range, and with `why` filled the kind is convertible but this member is not.
std::string ArchiveConverter::convertedExtension(int index, std::string& why) {
  why.clear();
  if (index < 0 || index >= state_.count()) return {};
  const TUps& e = state_.entries[static_cast<std::size_t>(index)];
  const MemberPlace place = PlaceOf(state_, index);
  std::vector<std::uint8_t> bytes;
  bool whole = false;
  if (e.Size > 0 && !reader_.read(index, bytes, kRecogniseBytes, &whole).ok) bytes.clear();
  const Kind kind = Recognise(place.place(), bytes);
  const std::string_view extension = ConvertedExtension(kind);
  if (extension.empty()) return {};
  const std::string what(info(kind).shown);
  if (e.Size > kLargestConverted) {
    why = what + " too large to convert (" + std::to_string(e.Size) + " bytes)";
    return {};
  }
  // A member that the recognition read already took in full is not read a second time.
  if (!whole) {
    ExtractResult read = reader_.read(index, bytes, static_cast<std::uint64_t>(kLargestConverted));
    if (!read.ok) {
      why = what + " that cannot be read: " + read.reason;
      return {};
    }
  }
  const Palette* palette = nullptr;
  // paletteFor() writes its own reason into `why`, which is then put after the kind's name.
  if (NeedsPalette(kind) && !(palette = paletteFor(kind, why))) {
    why = what + ", " + why;
    return {};
  }
  // Decoded once here, so that a member that cannot be converted is known
  // before anything is written.
  try {
    // The decoded result is dropped, and convert() decodes again from the bytes it is given. The
    // last branch takes every extension other than .png and .wav, which today is .mid alone; a new
    // extension needs a branch of its own.
    if (extension == ".png"sv)
      (void)DecodePicture(kind, bytes, palette);
    else if (extension == ".wav"sv)
      (void)DecodeSound(kind, bytes);
    else
      (void)MusToMidi(bytes);
  } catch (const DecodeError& error) {
    why = what + " that cannot be decoded: " + error.what();
    return {};
  }
  // Recorded only after the trial decode succeeded: an entry here is what lets convert() go ahead.
  kinds_[index] = kind;
  return std::string(extension);
}

bool ArchiveConverter::convert(int index, const std::vector<std::uint8_t>& member, std::vector<std::uint8_t>& out,
                               std::string& why) const {
  // Looks things up with find() and never inserts, so neither map changes and several threads can
  // convert at once after planning has ended.
  const auto kind = kinds_.find(index);
  if (kind == kinds_.end()) {
    why = "the member was not planned for conversion";
    return false;
  }
  const Palette* palette = nullptr;
  // Kinds that need no palette have no entry here and pass null. For the others, planning has
  // already made sure that one was found.
  if (auto found = palettes_.find(kind->second); found != palettes_.end() && found->second) palette = &*found->second;
  try {
    out = Convert(kind->second, member, palette);
  } catch (const DecodeError& error) {
    why = error.what();
    return false;
  }
  return true;
}

}  // namespace vx::content
