#pragma once
// What the members of an open archive hold, the palettes their pictures
// use, and their conversion on extraction.

#include <map>
#include <memory>
#include <mutex>

#include "catalogue/archive_state.hpp"
#include "catalogue/extract.hpp"
#include "content/content.hpp"

namespace vx::content {

// The family whose conventions the archive follows, from its signature.
Family FamilyOf(const ArchiveState& state);

// Entry `index`'s place: family, file name and folders in ASCII upper case.
struct MemberPlace {
  Family family = Family::Generic;
  std::string name;
  std::string folder;
  std::int64_t size = 0;
  Place place() const { return {family, name, folder, size}; }
};
MemberPlace PlaceOf(const ArchiveState& state, int index);

// Whether recognising a member needs its bytes read through a storage
// method that costs a helper process or a whole decode (MPQ, RFA); those
// are recognised from their names and places alone.
bool ReadsCheaply(const TUps& entry);

// Recognises every member of the archive, reading the first bytes of each
// (kRecogniseBytes at most). `cancel`, when given, is checked between members.
std::vector<Kind> RecogniseAll(const ArchiveState& state, const std::atomic<bool>* cancel = nullptr);

// A palette for pictures of `kind` (NeedsPalette): from a palette member of
// the archive itself, else from a sibling archive in the same folder (a
// PWAD's IWAD, pak1.pak's pak0.pak). `where` names where it came from.
std::optional<Palette> FindPalette(const ArchiveState& state, Kind kind, std::string* where = nullptr);

// Converts members on extraction: pictures to PNG, sounds to WAV, MUS to
// MIDI. Planning recognises each member and decodes it once, so a member
// that cannot be converted is known, with the reason, before anything is
// written; the run converts on any thread.
class ArchiveConverter : public MemberConverter {
 public:
  explicit ArchiveConverter(const ArchiveState& state);
  std::string convertedExtension(int index, std::string& why) override;
  bool convert(int index, const std::vector<std::uint8_t>& member, std::vector<std::uint8_t>& out,
               std::string& why) const override;

 private:
  const Palette* paletteFor(Kind kind, std::string& why);

  const ArchiveState& state_;
  MemberReader reader_;
  // Filled while planning (one thread), read while running.
  std::map<int, Kind> kinds_;
  std::map<Kind, std::optional<Palette>> palettes_;
  std::map<Kind, std::string> paletteTrouble_;
};

}  // namespace vx::content
