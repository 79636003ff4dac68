#pragma once
// Byte maps of the game content layouts and the checks that recognise them.
//
// Doom picture (patch, sprite, graphic)
//   0   2   width W          4   2   left offset (signed)
//   2   2   height H         6   2   top offset (signed)
//   8   4*W column offsets, from the lump's start
//   column: posts of [top delta, length L, unused, L indices, unused] until
//   a top delta of 255. A delta not below the one before counts from it (tall
//   pictures of the ports); otherwise it is the row itself.
// DMX sound
//   0 2 format 3; 2 2 rate; 4 4 N: samples, the 16 padding bytes at each
//   end included; 8 N unsigned 8-bit samples
// Quake picture (.lmp, WAD2 'B' lumps): 0 4 width; 4 4 height; 8 W*H indices
// Mip texture (WAD2 'D', WAD3 'C')
//   0 16 name; 16 4 width; 20 4 height; 24 16 offsets of the 4 mip levels
//   (the first usually 40); WAD3 adds after the last level: 2 colour count
//   (256), 768 RGB bytes
// Build tiles (TILES###.ART)
//   0 4 version 1; 4 4 tile count (unreliable); 8 4 first tile number;
//   12 4 last tile number; then, for T = last - first + 1 tiles: T*2 widths,
//   T*2 heights, T*4 animation words; then each tile's W*H indices, column
//   by column
// PALETTE.DAT (Build): 768 bytes of 6-bit RGB, then shade tables

#include <cstdint>

#include "content/content.hpp"

namespace vx::content::layout {

inline std::uint16_t le16(Bytes b, std::size_t at) {
  return at + 2 <= b.size() ? static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)) : 0;
}
inline std::uint32_t le32(Bytes b, std::size_t at) {
  return at + 4 <= b.size() ? static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                                         (std::uint32_t(b[at + 3]) << 24))
                            : 0;
}

inline constexpr int kDmxPadding = 16;
inline constexpr std::size_t kMipHeader = 40;

bool isDmxSound(Bytes head, std::int64_t size);
bool isDoomPicture(Bytes head, std::int64_t size);
bool isQuakePicture(Bytes head, std::int64_t size);
bool isMipTexture(Bytes head, std::int64_t size);
// A mip texture followed by its own palette (WAD3).
bool mipTextureHasPalette(Bytes head, std::int64_t size);
// Where a mip texture's own palette (colour count, then 768 bytes) begins.
std::int64_t mipPaletteAt(Bytes head);
bool isTga(Bytes head, std::int64_t size);
bool isPcx(Bytes head);
bool isArt(Bytes head, std::int64_t size);

}  // namespace vx::content::layout
