// libFuzzer target for the content decoders: the first byte picks the kind
// the rest is decoded as (and the place recognition is asked about); every
// decoder must either decode or raise DecodeError, never read outside the
// input or allocate without bound.

#include <cstddef>
#include <cstdint>

#include "content/content.hpp"

using namespace vx::content;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto kinds = allKinds();
  const Kind kind = kinds[data[0] % kinds.size()].kind;
  const Bytes bytes(data + 1, size - 1);
  Palette palette;
  for (std::size_t i = 0; i < palette.rgb.size(); ++i) palette.rgb[i] = static_cast<std::uint8_t>(i * 7);
  static constexpr Place kPlaces[] = {
      {Family::Doom, "TITLEPIC", "", 0},        {Family::Doom, "TROOA1", "SPRITES", 0},
      {Family::Doom, "FLOOR0_1", "FLATS", 0},   {Family::QuakeWad2, "CONCHARS", "", 0},
      {Family::HalfLifeWad3, "BRICK.PMM", "", 0}, {Family::Generic, "TILES000.ART", "", 0},
      {Family::Generic, "CONBACK.LMP", "GFX", 0}, {Family::Generic, "A.TGA", "", 0},
      {Family::Generic, "A.PCX", "", 0},
  };
  for (Place place : kPlaces) {
    place.size = static_cast<std::int64_t>(bytes.size());
    (void)Recognise(place, bytes);
  }
  try {
    switch (info(kind).category) {
      case Category::Picture:
      case Category::Palette: {
        Picture p = DecodePicture(kind, bytes, &palette);
        if (static_cast<std::int64_t>(p.width) * p.height <= 256 * 256) (void)EncodePng(p);
        break;
      }
      case Category::Sound:
        (void)EncodeWav(DecodeSound(kind, bytes));
        break;
      case Category::Music:
        (void)MusToMidi(bytes);
        break;
      default:
        (void)PaletteFrom(Kind::Wad3Texture, bytes);
        break;
    }
  } catch (const DecodeError&) {
  }
  return 0;
}
