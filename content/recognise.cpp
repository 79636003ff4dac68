// Recognising what a member holds. Signatures decide first (a PNG is a PNG
// wherever it lies); then the family's names and places (PLAYPAL, a lump
// between F_START and F_END, palette.lmp); then layouts without a
// signature, checked field by field against the member's size, so that a
// lump of another kind rarely passes for a picture.

#include <algorithm>
#include <cstring>

#include "content/content.hpp"
#include "content/layouts.hpp"

namespace vx::content {
namespace {

using namespace std::string_view_literals;

// Rows must stand in the order of the Kind enumerators, because info() uses the enumerator's value
// as the index. Row 0 has to stay Unknown: it is also the answer for a value outside the table.
constexpr KindInfo kKinds[] = {
    {Kind::Unknown, "unknown", "", Category::None, false},
    {Kind::DoomPalette, "doom-palette", "Doom palette", Category::Palette, false},
    {Kind::DoomColormap, "doom-colormap", "Doom colormap", Category::Palette, false},
    {Kind::DoomPicture, "doom-picture", "Doom picture", Category::Picture, false},
    {Kind::DoomFlat, "doom-flat", "Doom flat", Category::Picture, false},
    {Kind::DoomSound, "doom-sound", "Doom sound", Category::Sound, false},
    {Kind::Mus, "mus", "MUS music", Category::Music, false},
    {Kind::DoomMap, "doom-map", "Doom map data", Category::Map, false},
    {Kind::DoomTextures, "doom-textures", "Doom texture list", Category::Data, false},
    {Kind::DoomPnames, "doom-pnames", "Doom patch names", Category::Data, false},
    {Kind::Endoom, "endoom", "End screen", Category::Text, false},
    {Kind::QuakePalette, "quake-palette", "Quake palette", Category::Palette, false},
    {Kind::QuakePicture, "quake-picture", "Quake picture", Category::Picture, false},
    {Kind::MipTexture, "mip-texture", "Quake mip texture", Category::Picture, false},
    {Kind::Wad3Texture, "wad3-texture", "Half-Life texture", Category::Picture, false},
    {Kind::QuakeConchars, "quake-conchars", "Quake console font", Category::Picture, false},
    {Kind::BuildTiles, "build-tiles", "Build tiles", Category::Picture, false},
    {Kind::BuildPalette, "build-palette", "Build palette", Category::Palette, false},
    {Kind::Png, "png", "PNG picture", Category::Picture, true},
    {Kind::Jpeg, "jpeg", "JPEG picture", Category::Picture, true},
    {Kind::Tga, "tga", "TGA picture", Category::Picture, false},
    {Kind::Pcx, "pcx", "PCX picture", Category::Picture, false},
    {Kind::Bmp, "bmp", "BMP picture", Category::Picture, true},
    {Kind::Dds, "dds", "DDS texture", Category::Picture, false},
    {Kind::Wav, "wav", "WAV sound", Category::Sound, true},
    {Kind::Voc, "voc", "VOC sound", Category::Sound, false},
    {Kind::Ogg, "ogg", "Ogg sound", Category::Sound, true},
    {Kind::Midi, "midi", "MIDI music", Category::Music, true},
    {Kind::Text, "text", "Text", Category::Text, true},
};
// Text has to remain the last enumerator for this to hold. The assertion catches a row that was
// forgotten, but not two rows that were swapped.
static_assert(std::size(kKinds) == static_cast<std::size_t>(Kind::Text) + 1);

// The length test comes first so that memcmp never reads past a short head.
bool startsWith(Bytes b, std::string_view magic) {
  return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
}

// The dot stays in the result: "A.B.TGA" gives ".TGA", and a name without a dot gives an empty
// view. Callers compare with upper-case literals, so names are expected in upper case.
std::string_view extensionOf(std::string_view name) {
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string_view stem(std::string_view name) {
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool isOneOf(std::string_view key, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

// Text lumps of the Doom engines and their ports, known by name.
constexpr std::string_view kDoomTextLumps[] = {
    "DEHACKED", "MAPINFO",  "ZMAPINFO", "EMAPINFO", "UMAPINFO", "DECORATE", "SNDINFO",  "SNDSEQ",   "ANIMDEFS",
    "LANGUAGE", "KEYCONF",  "GAMEINFO", "TEXTURES", "LOCKDEFS", "GLDEFS",   "FONTDEFS", "TERRAIN",  "DECALDEF",
    "MUSINFO",  "SBARINFO", "MENUDEF",  "CVARINFO", "ZSCRIPT",  "LOADACS",  "TEAMINFO", "X11R6RGB", "README",
    "WADINFO",  "CREDITS",  "COPYING",  "DEHSUPP",  "SKYDEFS",  "ANIMATED", "SWITCHES", "EDFROOT",  "MODELDEF",
    "TRNSLATE", "REVERBS",  "VOXELDEF", "PALVERS",  "ALTHUDCF", "XHAIRS",   "DMXGUSC",  "FREEDOOM", "LICENSE",
};

// Control characters may make up at most one byte in fifty: a head of 4096 bytes may hold 81 of
// them, one under 50 bytes none. A zero byte rules text out at once. Tab, line ends, form feed,
// 0x1A (the DOS end-of-file mark) and 0x1B (which starts ANSI sequences) are not counted, nor are
// bytes from 0x80 up, so text in an 8-bit code page passes.
bool looksLikeText(Bytes head) {
  if (head.empty()) return false;
  std::size_t controls = 0;
  for (std::uint8_t c : head) {
    if (c == 0) return false;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1A && c != 0x1B) ++controls;
  }
  return controls * 50 <= head.size();
}

Kind bySignature(Bytes b) {
  if (startsWith(b, "\x89PNG\r\n\x1a\n"sv)) return Kind::Png;
  if (startsWith(b, "\xFF\xD8\xFF"sv)) return Kind::Jpeg;
  // The four letters could open ordinary text, so the head must also have room for the magic and
  // the 124-byte header after it.
  if (startsWith(b, "DDS "sv) && b.size() >= 128) return Kind::Dds;
  // RIFF is a container for other formats too; the form type at offset 8 tells a WAV apart.
  if (startsWith(b, "RIFF"sv) && b.size() >= 12 && std::memcmp(b.data() + 8, "WAVE", 4) == 0) return Kind::Wav;
  if (startsWith(b, "OggS"sv)) return Kind::Ogg;
  if (startsWith(b, "MThd"sv)) return Kind::Midi;
  if (startsWith(b, "MUS\x1A"sv)) return Kind::Mus;
  if (startsWith(b, "Creative Voice File\x1A"sv)) return Kind::Voc;
  // Two letters prove little, so the size field of the info header at offset 14 must be one of the
  // known header sizes. The smallest file header and info header together take 14 + 12 = 26 bytes,
  // which also keeps the read at 14 inside the head.
  if (startsWith(b, "BM"sv) && b.size() >= 26) {
    std::uint32_t header = layout::le32(b, 14);
    if (header == 12 || header == 40 || header == 52 || header == 56 || header == 108 || header == 124)
      return Kind::Bmp;
  }
  return Kind::Unknown;
}

// Tries sides 64, 128 and so on up to 4096, so 4096 bytes give side 64 and 16384 give 128. The
// side means something only when the result is true.
bool isPowerOfTwoSquare(std::int64_t size, int& side) {
  for (side = 64; side <= 4096; side *= 2)
    if (std::int64_t(side) * side == size) return true;
  return false;
}

// Recognise() has already taken lumps in map folders, so the folder here is empty, SPRITES, FLATS
// or PATCHES. Fixed names are tested before layouts; a name whose size does not fit falls through
// to the later tests.
Kind doomLump(const Place& p, Bytes head) {
  const std::string_view name = p.name;
  const bool inFlats = p.folder == "FLATS"sv;
  // One palette is 256 colours of 3 bytes, 768 in all; a longer lump may hold several.
  if (name == "PLAYPAL"sv && p.size >= 768) return Kind::DoomPalette;
  if (name == "COLORMAP"sv && p.size >= 256 && p.size % 256 == 0) return Kind::DoomColormap;
  if (isOneOf(name, {"TEXTURE1", "TEXTURE2"})) return Kind::DoomTextures;
  if (name == "PNAMES"sv) return Kind::DoomPnames;
  // A text screen of 80 by 25 cells, with a character and an attribute byte each, is 4000 bytes.
  if (isOneOf(name, {"ENDOOM", "ENDTEXT", "ENDSTRF", "ENDBOOM"}) && p.size == 4000) return Kind::Endoom;
  if (inFlats) {
    int side = 0;
    // Flats have no header to check, so the folder and the size decide. Whole rows of 64 pixels
    // are enough: 8192 bytes, 64 by 128, pass.
    if (p.size > 0 && (isPowerOfTwoSquare(p.size, side) || p.size % 64 == 0)) return Kind::DoomFlat;
  }
  if (layout::isDmxSound(head, p.size)) return Kind::DoomSound;
  if (layout::isDoomPicture(head, p.size)) return Kind::DoomPicture;
  for (std::string_view textLump : kDoomTextLumps)
    if (name == textLump) return looksLikeText(head) ? Kind::Text : Kind::Unknown;
  return Kind::Unknown;
}

// Serves every family but Doom, Generic included, so loose files and members of other archives
// come through here as well.
Kind quakeMember(const Place& p, Bytes head) {
  const std::string_view name = p.name;
  if ((name == "PALETTE.LMP"sv || name == "PALETTE"sv) && p.size == 768) return Kind::QuakePalette;
  // The font is raw pixels without a header, so it is settled by name and size before the layout
  // tests see it.
  if (name == "CONCHARS"sv && p.size >= 128 * 128) return Kind::QuakeConchars;
  if (layout::isMipTexture(head, p.size)) {
    // A palette stored with the texture marks the Half-Life kind even outside a WAD3.
    if (p.family == Family::HalfLifeWad3 || layout::mipTextureHasPalette(head, p.size)) return Kind::Wad3Texture;
    return Kind::MipTexture;
  }
  const bool lmp = extensionOf(name) == ".LMP"sv;
  // This layout is tried only where such pictures are expected: in the two WAD families, or under
  // the .LMP extension elsewhere.
  if ((lmp || p.family == Family::QuakeWad2 || p.family == Family::HalfLifeWad3) && layout::isQuakePicture(head, p.size))
    return Kind::QuakePicture;
  return Kind::Unknown;
}

// Runs for all families, before their own rules. The extension alone is not enough for TGA, PCX or
// ART: the layout must agree.
Kind byExtension(const Place& p, Bytes head) {
  const std::string_view ext = extensionOf(p.name);
  if (ext == ".TGA"sv && layout::isTga(head, p.size)) return Kind::Tga;
  if (ext == ".PCX"sv && layout::isPcx(head)) return Kind::Pcx;
  if (ext == ".ART"sv && stem(p.name).starts_with("TILES"sv) && layout::isArt(head, p.size)) return Kind::BuildTiles;
  if (p.name == "PALETTE.DAT"sv && p.size >= 768) return Kind::BuildPalette;
  if (ext == ".MID"sv && startsWith(head, "MThd"sv)) return Kind::Midi;
  return Kind::Unknown;
}

// Members whose bytes were not read (MPQ and other members that cost a
// whole decode): the extension alone.
Kind byNameOnly(const Place& p) {
  const std::string_view ext = extensionOf(p.name);
  struct Pair { std::string_view ext; Kind kind; };
  // These kinds are claims the bytes have not confirmed. A decoder can still refuse them, as wav()
  // does when RIFF or WAVE is missing.
  static constexpr Pair kByExtension[] = {
      {".PNG", Kind::Png}, {".JPG", Kind::Jpeg}, {".JPEG", Kind::Jpeg}, {".BMP", Kind::Bmp}, {".TGA", Kind::Tga},
      {".PCX", Kind::Pcx}, {".DDS", Kind::Dds},  {".WAV", Kind::Wav},   {".VOC", Kind::Voc}, {".OGG", Kind::Ogg},
      {".MID", Kind::Midi}, {".MIDI", Kind::Midi}, {".MUS", Kind::Mus}, {".TXT", Kind::Text}, {".INI", Kind::Text},
      {".CFG", Kind::Text}};
  for (const Pair& pair : kByExtension)
    if (ext == pair.ext) return pair.kind;
  return Kind::Unknown;
}

}  // namespace

const KindInfo& info(Kind kind) {
  auto at = static_cast<std::size_t>(kind);
  return kKinds[at < std::size(kKinds) ? at : 0];
}

// Includes the Unknown row, so the span is never empty and can be indexed modulo its size.
std::span<const KindInfo> allKinds() { return kKinds; }

// The order of the tests decides the answer. Map lumps come before the size test because a map's
// marker is empty; signatures come before names, so a PNG stored as PLAYPAL is reported as a PNG.
Kind Recognise(const Place& place, Bytes head) {
  // Doom maps: the marker (empty) and every lump in the map's folder.
  if (place.family == Family::Doom && !place.folder.empty() &&
      !isOneOf(place.folder, {"SPRITES", "FLATS", "PATCHES"}))
    return Kind::DoomMap;
  if (place.size <= 0) return Kind::Unknown;
  if (head.empty()) return byNameOnly(place);
  if (Kind k = bySignature(head); k != Kind::Unknown) return k;
  if (Kind k = byExtension(place, head); k != Kind::Unknown) return k;
  if (place.family == Family::Doom) {
    if (Kind k = doomLump(place, head); k != Kind::Unknown) return k;
  } else {
    if (Kind k = quakeMember(place, head); k != Kind::Unknown) return k;
  }
  // A Doom picture outside a Doom WAD: in a ZIP-based port archive
  // (sprites/, graphics/, patches/) or loose.
  if (place.family == Family::Generic) {
    // Takes the first folder of the path: "SPRITES\MONSTERS" gives "SPRITES". Without a backslash,
    // find() returns npos and substr() keeps the whole folder.
    const std::string_view top = place.folder.substr(0, place.folder.find('\\'));
    if (isOneOf(top, {"SPRITES", "GRAPHICS", "PATCHES", "TEXTURES"}) && layout::isDoomPicture(head, place.size))
      return Kind::DoomPicture;
    // Raw pixels again, so the test is narrow: no extension, and exactly 64 by 64 or 128 by 128
    // bytes.
    if (top == "FLATS"sv && extensionOf(place.name).empty() && (place.size == 4096 || place.size == 16384))
      return Kind::DoomFlat;
    if (top == "SOUNDS"sv && layout::isDmxSound(head, place.size)) return Kind::DoomSound;
  }
  // Text comes last because its test is the loosest. The minimum is needed since first() must not
  // be asked for more bytes than the head has.
  if (looksLikeText(head.first(std::min<std::size_t>(head.size(), 4096)))) return Kind::Text;
  return Kind::Unknown;
}

}  // namespace vx::content
