#pragma once
// What an archive member holds: recognised from its bytes, its name and its
// place in the archive, and decoded into pictures (RGBA), sounds (PCM) and
// music (MIDI) that the window shows and plays and extraction converts to
// PNG, WAV and MIDI files.
//
// Every decoder reads outside input: sizes and offsets are checked against
// the bytes there are before anything is read or allocated, pictures are
// capped in size, and a member that does not hold what it claims raises
// DecodeError with a reason a user understands. Nothing here touches a
// widget.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vx::content {

using Bytes = std::span<const std::uint8_t>;

enum class Kind : std::uint8_t {
  Unknown,
  // Doom family
  DoomPalette,   // PLAYPAL: 14 palettes of 256 RGB colours
  DoomColormap,  // COLORMAP: 34 light levels of 256 palette indices
  DoomPicture,   // patch, sprite or graphic in columns of posts
  DoomFlat,      // raw 64x64 (or larger square) floor picture
  DoomSound,     // DMX sound: format 3, rate, sample count, 8-bit samples
  Mus,           // MUS music
  DoomMap,       // a map marker or one of the map's lumps
  DoomTextures,  // TEXTURE1 / TEXTURE2
  DoomPnames,    // PNAMES
  Endoom,        // 80x25 text screen shown when the game ends
  // Quake family
  QuakePalette,   // palette.lmp: 256 RGB colours
  QuakePicture,   // .lmp picture: width, height, indices
  MipTexture,     // WAD2 mip texture (the game's palette)
  Wad3Texture,    // WAD3 mip texture with its own palette
  QuakeConchars,  // the 128x128 console font
  // Build engine
  BuildTiles,    // TILES###.ART: a set of tiles
  BuildPalette,  // PALETTE.DAT: 256 colours in 6 bits, then shade tables
  // Common formats
  Png,
  Jpeg,
  Tga,
  Pcx,
  Bmp,
  Dds,
  Wav,
  Voc,
  Ogg,
  Midi,
  Text,
};

enum class Category : std::uint8_t { None, Picture, Sound, Music, Palette, Text, Map, Data };

struct KindInfo {
  Kind kind;
  std::string_view word;   // for scripts: "doom-picture"
  std::string_view shown;  // for people: "Doom picture"
  Category category;
  bool standard;  // already a format other programs read: written as it is
};
const KindInfo& info(Kind kind);
// Every kind, in enum order.
std::span<const KindInfo> allKinds();

// Which game family's conventions a member's archive follows.
enum class Family : std::uint8_t { Generic, Doom, QuakeWad2, HalfLifeWad3 };

// Where a member lies: its archive's family, its name (file part) and the
// folders above it, both in ASCII upper case, and its size.
struct Place {
  Family family = Family::Generic;
  std::string_view name;
  std::string_view folder;
  std::int64_t size = 0;
};

// Bytes of a member that recognition looks at (fewer when it is smaller).
inline constexpr std::size_t kRecogniseBytes = 16 << 10;

// What the member holds, from its place and its first bytes (up to
// kRecogniseBytes of them; `head` may be shorter than the member).
Kind Recognise(const Place& place, Bytes head);

class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// 256 colours, RGB.
struct Palette {
  std::array<std::uint8_t, 768> rgb{};
};
// The first palette of a PLAYPAL, palette.lmp, a WAD2 palette lump, a WAD3
// texture's own, or PALETTE.DAT (6-bit values widened to 8 bits).
std::optional<Palette> PaletteFrom(Kind kind, Bytes bytes);
// Kinds whose pictures need a palette from elsewhere.
bool NeedsPalette(Kind kind);
// The palette kinds that serve pictures of `kind`, best first.
std::vector<Kind> PaletteKindsFor(Kind kind);

// Pictures larger than this on either side, or of more pixels, are refused.
inline constexpr int kLargestSide = 16384;
inline constexpr std::int64_t kMostPixels = std::int64_t(1) << 25;

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4, rows top to bottom
  int leftOffset = 0;              // Doom pictures: where the origin lies
  int topOffset = 0;
  bool hasTransparency = false;    // some pixel has alpha 0
};

// Decodes a picture member of a picture kind. `palette` is used by the kinds
// that need one (NeedsPalette); without it they fail.
Picture DecodePicture(Kind kind, Bytes bytes, const Palette* palette);

struct Sound {
  int rate = 11025;
  int channels = 1;
  int bits = 8;                    // 8 (unsigned) or 16 (signed, little-endian)
  std::vector<std::uint8_t> pcm;   // interleaved frames
  std::int64_t frames() const { return static_cast<std::int64_t>(pcm.size()) / (channels * bits / 8); }
};
// Decodes a DMX sound, a VOC file or a PCM WAV file.
Sound DecodeSound(Kind kind, Bytes bytes);

// MUS music as a standard MIDI file (format 0, one track).
std::vector<std::uint8_t> MusToMidi(Bytes mus);

// Files.
std::vector<std::uint8_t> EncodePng(const Picture& picture);
std::vector<std::uint8_t> EncodeWav(const Sound& sound);

// How a member of `kind` is converted on extraction: the extension of the
// converted file (".png", ".wav", ".mid"), or empty when it is written as
// it is (standard formats, texts, data).
std::string_view ConvertedExtension(Kind kind);

// Converts a member to the file named by ConvertedExtension.
std::vector<std::uint8_t> Convert(Kind kind, Bytes bytes, const Palette* palette);

}  // namespace vx::content
