// Pictures: the layout checks that recognition uses and the decoders to
// RGBA. Every size and offset is checked against the bytes there are
// before it is used.

#include <squish.h>

#include <algorithm>
#include <cstring>

#include "content/content.hpp"
#include "content/layouts.hpp"

namespace vx::content {
namespace layout {
namespace {

bool sideOk(std::int64_t side) { return side >= 1 && side <= kLargestSide; }
// The sides are checked before the product is taken, so two 32-bit sizes read from a file cannot
// overflow the multiplication.
bool areaOk(std::int64_t w, std::int64_t h) { return sideOk(w) && sideOk(h) && w * h <= kMostPixels; }

}  // namespace

bool isDmxSound(Bytes head, std::int64_t size) {
  if (size < 8 || head.size() < 8 || le16(head, 0) != 3) return false;
  const std::uint16_t rate = le16(head, 2);
  const std::uint32_t samples = le32(head, 4);
  // Format 3 alone is a weak sign, so the sample count must also fit the lump and, with 72 added,
  // reach half its size. In a lump of 1000 bytes, counts from 428 to 992 pass.
  return rate >= 1000 && samples <= static_cast<std::uint64_t>(size - 8) && samples + 8 + 64 >= static_cast<std::uint64_t>(size) / 2;
}

// The layout has no signature, so the size, the column table and the first post of each column
// must all be plausible. `size` is the length of the whole lump and `head` may be just its
// beginning: offsets are judged against `size`, bytes are read from `head`.
bool isDoomPicture(Bytes head, std::int64_t size) {
  if (size < 12 || head.size() < 12) return false;
  const std::int64_t w = le16(head, 0), h = le16(head, 2);
  if (!areaOk(w, h)) return false;
  const std::int64_t table = 8 + 4 * w;
  if (table > size) return false;
  // The loop also stops where `head` ends, so a short head leaves the later columns unchecked
  // instead of rejecting the lump.
  for (std::int64_t x = 0; x < w && 8 + 4 * x + 4 <= static_cast<std::int64_t>(head.size()); ++x) {
    const std::int64_t at = le32(head, static_cast<std::size_t>(8 + 4 * x));
    if (at < table || at >= size) return false;
    if (at < static_cast<std::int64_t>(head.size())) {
      // The column's first post must fit, or the column must end at once.
      const std::uint8_t top = head[static_cast<std::size_t>(at)];
      if (top != 0xFF) {
        if (at + 3 > size) return false;
        // This comes to at + 3 + L <= size: the post's indices must fit, but the unused byte after
        // them may be missing.
        if (at + 1 < static_cast<std::int64_t>(head.size()) &&
            at + 4 + head[static_cast<std::size_t>(at + 1)] > size + 1)
          return false;
      }
    }
  }
  return true;
}

bool isQuakePicture(Bytes head, std::int64_t size) {
  if (size < 9 || head.size() < 8) return false;
  const std::int64_t w = le32(head, 0), h = le32(head, 4);
  if (!areaOk(w, h)) return false;
  const std::int64_t need = 8 + w * h;
  // Up to 31 bytes of padding may follow the pixels. A 64x64 picture needs 8 + 4096 bytes, so
  // lumps of 4104 to 4135 bytes pass.
  return need <= size && size - need < 32;
}

bool isMipTexture(Bytes head, std::int64_t size) {
  if (size < static_cast<std::int64_t>(kMipHeader) || head.size() < kMipHeader) return false;
  const std::int64_t w = le32(head, 16), h = le32(head, 20);
  // Sides must be multiples of 8 so that the fourth level, an eighth of each side, comes out
  // whole; mipPaletteAt relies on this division.
  if (!areaOk(w, h) || w % 8 != 0 || h % 8 != 0) return false;
  const std::int64_t first = le32(head, 24);
  // Just the first level has to fit, since it is the one mipTexture draws; the offsets of the
  // smaller levels are not tested here.
  if (first < static_cast<std::int64_t>(kMipHeader) || first + w * h > size) return false;
  // The name is text up to its zero.
  for (std::size_t i = 0; i < 16 && head[i] != 0; ++i)
    if (head[i] < 0x20) return false;
  return true;
}

// The palette follows the fourth level. For a 64x64 texture whose levels start at 40, that level
// is at 40 + 4096 + 1024 + 256 = 5416 and holds 8x8 bytes, so the result is 5480. Nothing is
// checked here: the offset may lie outside the lump until mipTextureHasPalette has accepted it.
std::int64_t mipPaletteAt(Bytes head) {
  const std::int64_t w = le32(head, 16), h = le32(head, 20);
  const std::int64_t last = le32(head, 36);
  return last + (w / 8) * (h / 8);
}

bool mipTextureHasPalette(Bytes head, std::int64_t size) {
  const std::int64_t at = mipPaletteAt(head);
  // A head too short for the offsets reads as zeros through le32, which puts the palette at 0 and
  // ends here. That lets PaletteFrom call this without checking the layout first.
  if (at < static_cast<std::int64_t>(kMipHeader) || at + 2 + 768 > size) return false;
  // The colour count must lie within `head` to be read, so a head that ends before it gives false
  // even when the lump has a palette.
  return at + 2 <= static_cast<std::int64_t>(head.size()) && le16(head, static_cast<std::size_t>(at)) == 256;
}

// TGA has no signature at its start, so the test is that the map type, picture type, pixel depth
// and size all hold values the format uses.
bool isTga(Bytes head, std::int64_t size) {
  if (size < 18 || head.size() < 18) return false;
  const std::uint8_t mapType = head[1], type = head[2], bits = head[16];
  if (mapType > 1) return false;
  if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) return false;
  if (bits != 8 && bits != 15 && bits != 16 && bits != 24 && bits != 32) return false;
  return areaOk(le16(head, 12), le16(head, 14));
}

// This accepts more than pcx() decodes: pictures of 1, 2 or 4 bits are recognised as PCX here and
// then refused there with a message naming their depth.
bool isPcx(Bytes head) {
  if (head.size() < 128 || head[0] != 0x0A || head[1] > 5 || head[2] > 1) return false;
  const std::uint8_t bits = head[3], planes = head[65];
  if (!((bits == 8 && (planes == 1 || planes == 3 || planes == 4)) || (bits == 1 && planes <= 4) || bits == 4 || bits == 2))
    return false;
  // The corners are inclusive, hence the 1: from 0 to 319 is 320 pixels. The subtraction is signed
  // and wide, so swapped corners give a size below 1, which areaOk rejects.
  const std::int64_t w = std::int64_t(le16(head, 8)) - le16(head, 4) + 1;
  const std::int64_t h = std::int64_t(le16(head, 10)) - le16(head, 6) + 1;
  return areaOk(w, h);
}

bool isArt(Bytes head, std::int64_t size) {
  if (size < 16 || head.size() < 16 || le32(head, 0) != 1) return false;
  const std::int64_t first = le32(head, 8), last = le32(head, 12);
  // The limit on the range keeps the table size below small; 8 bytes a tile are the width, the
  // height and the animation word.
  if (last < first || last - first >= 65536) return false;
  return 16 + (last - first + 1) * 8 <= size;
}

}  // namespace layout

namespace {

using layout::le16;
using layout::le32;

// Decoders report bad input by this exception and never return a half-drawn picture.
[[noreturn]] void fail(const std::string& why) { throw DecodeError(why); }

// Makes a picture of zero bytes, which is transparent black, so whatever a decoder leaves
// unwritten shows as a hole. Decoders take their size through here before drawing, which bounds
// both the memory used and the later arithmetic on w * h.
Picture blank(std::int64_t w, std::int64_t h) {
  if (w < 1 || h < 1 || w > kLargestSide || h > kLargestSide || w * h > kMostPixels)
    fail("a picture of " + std::to_string(w) + "x" + std::to_string(h) + " pixels is beyond what the program shows");
  Picture p;
  p.width = static_cast<int>(w);
  p.height = static_cast<int>(h);
  p.rgba.assign(static_cast<std::size_t>(w * h * 4), 0);
  return p;
}

// The caller must keep x and y inside the picture; there is no check here. The pixel becomes
// opaque, so holes are made by not calling this.
void put(Picture& p, std::int64_t x, std::int64_t y, const Palette& pal, std::uint8_t index) {
  std::uint8_t* px = &p.rgba[static_cast<std::size_t>((y * p.width + x) * 4)];
  px[0] = pal.rgb[index * 3u];
  px[1] = pal.rgb[index * 3u + 1];
  px[2] = pal.rgb[index * 3u + 2];
  px[3] = 255;
}

// Indexed pixels, row by row; `transparent` (0..255) marks no pixel.
Picture indexed(Bytes pixels, std::int64_t w, std::int64_t h, const Palette& pal, int transparent = -1) {
  // The size is validated first, so w * h below cannot overflow. Bytes beyond w * h are ignored.
  Picture p = blank(w, h);
  if (static_cast<std::int64_t>(pixels.size()) < w * h) fail("the picture's pixels run past the end of the member");
  for (std::int64_t i = 0; i < w * h; ++i) {
    const std::uint8_t index = pixels[static_cast<std::size_t>(i)];
    // The default of -1 equals no byte, so a picture without a hole index draws every pixel. A
    // skipped pixel keeps the zero alpha from blank().
    if (index == transparent) {
      p.hasTransparency = true;
      continue;
    }
    put(p, i % w, i / w, pal, index);
  }
  return p;
}

// Turns a missing palette into a DecodeError at the point where one is needed, so the decoders can
// take a reference.
const Palette& needPalette(const Palette* palette) {
  if (!palette) fail("no palette for this picture: none in the archive or beside it");
  return *palette;
}

// Walks the posts of each column and draws them over a transparent picture; rows that no post
// covers stay holes. Unlike isDoomPicture, which samples the first posts, this checks every post
// before reading it.
Picture doomPicture(Bytes b, const Palette& pal) {
  const std::int64_t size = static_cast<std::int64_t>(b.size());
  if (size < 8) fail("too short for a Doom picture");
  const std::int64_t w = le16(b, 0), h = le16(b, 2);
  Picture p = blank(w, h);
  p.leftOffset = static_cast<std::int16_t>(le16(b, 4));
  p.topOffset = static_cast<std::int16_t>(le16(b, 6));
  if (8 + 4 * w > size) fail("the column table runs past the end of the picture");
  std::int64_t drawn = 0;
  for (std::int64_t x = 0; x < w; ++x) {
    std::int64_t at = le32(b, static_cast<std::size_t>(8 + 4 * x));
    if (at >= size) fail("column " + std::to_string(x) + " points outside the picture");
    int lastTop = -1;
    for (;;) {
      // Checked again on each turn because the step past a post can land at or beyond the end when
      // the closing 255 is missing.
      if (at >= size) fail("column " + std::to_string(x) + " runs past the end of the picture");
      int top = b[static_cast<std::size_t>(at)];
      if (top == 0xFF) break;
      if (at + 3 > size) fail("column " + std::to_string(x) + " runs past the end of the picture");
      const int length = b[static_cast<std::size_t>(at + 1)];
      if (at + 3 + length > size) fail("column " + std::to_string(x) + " runs past the end of the picture");
      // Tall pictures: a delta not past the last one counts from it.
      if (top <= lastTop) top += lastTop;
      // The resolved row is kept, not the raw byte, so relative deltas add up: 254, 100, 100 give
      // rows 254, 354 and 454.
      lastTop = top;
      for (int i = 0; i < length; ++i) {
        const std::int64_t y = top + i;
        // Rows below the picture are cut off, but the step below still uses the full length, so
        // the next post is found in the right place.
        if (y >= h) break;
        put(p, x, y, pal, b[static_cast<std::size_t>(at + 3 + i)]);
        ++drawn;
      }
      // Four bytes surround the indices: the delta, the length and the two unused ones.
      at += length + 4;
    }
  }
  p.hasTransparency = drawn < w * h;
  return p;
}

// A flat has no header, so its shape comes from its length. Squares with sides of 64, 128 and so
// on up to 4096 are recognised: 16384 bytes are 128x128. Other lengths are 64 wide, so 4160 bytes
// give 64x65, and a remainder short of a row is dropped.
Picture doomFlat(Bytes b, const Palette& pal) {
  const std::int64_t size = static_cast<std::int64_t>(b.size());
  std::int64_t w = 64;
  for (std::int64_t side = 64; side <= 4096; side *= 2)
    if (side * side == size) w = side;
  if (size < w) fail("too short for a flat");
  return indexed(b, w, size / w, pal);
}

// One row for each table of 256 entries, so 8704 bytes give 34 rows. Fewer than 256 bytes give no
// rows, which blank() refuses.
Picture colormap(Bytes b, const Palette& pal) {
  const std::int64_t rows = static_cast<std::int64_t>(b.size()) / 256;
  return indexed(b, 256, rows, pal);
}

Picture quakePicture(Bytes b, const Palette& pal) {
  if (b.size() < 8) fail("too short for a Quake picture");
  const std::int64_t w = le32(b, 0), h = le32(b, 4);
  // The sides come as 32-bit numbers, so they must be bounded before the product in the next
  // check.
  if (w < 1 || h < 1 || w > kLargestSide || h > kLargestSide) fail("the picture's size is impossible");
  if (8 + w * h > static_cast<std::int64_t>(b.size())) fail("the picture's pixels run past the end of the member");
  // Index 255 is the hole in these pictures.
  return indexed(b.subspan(8), w, h, pal, 255);
}

// Draws the largest level. With `ownPalette` the colours come from the texture itself and `given`
// may be null; otherwise `given` is needed.
Picture mipTexture(Bytes b, const Palette* given, bool ownPalette) {
  if (!layout::isMipTexture(b, static_cast<std::int64_t>(b.size()))) fail("not a mip texture whose pixels are all there");
  const std::int64_t w = le32(b, 16), h = le32(b, 20), first = le32(b, 24);
  // Declared at this level because `pal` may point to it until the pixels are drawn.
  Palette own;
  const Palette* pal = given;
  if (ownPalette) {
    if (!layout::mipTextureHasPalette(b, static_cast<std::int64_t>(b.size()))) fail("the texture's own palette is missing");
    // The 2 steps over the colour count to the first RGB byte.
    const std::size_t at = static_cast<std::size_t>(layout::mipPaletteAt(b)) + 2;
    std::memcpy(own.rgb.data(), b.data() + at, 768);
    pal = &own;
  }
  // Half-Life: textures named "{..." show index 255 as a hole.
  const int transparent = ownPalette && b[0] == '{' ? 255 : -1;
  return indexed(b.subspan(static_cast<std::size_t>(first)), w, h, needPalette(pal), transparent);
}

// Draws all the tiles of the set on one sheet. The first pass places the tiles and finds the
// sheet's size, the second draws them, since the picture cannot be made before its size is known.
Picture buildTiles(Bytes b, const Palette& pal) {
  const std::int64_t size = static_cast<std::int64_t>(b.size());
  if (!layout::isArt(b, size)) fail("not a Build tile set");
  const std::int64_t count = std::int64_t(le32(b, 12)) - le32(b, 8) + 1;
  // The tables follow one another, so each start depends on the count. For 256 tiles the heights
  // begin at 528, the animation words at 1040 and the pixels at 2064.
  const std::int64_t widths = 16, heights = widths + 2 * count, data = heights + 2 * count + 4 * count;
  if (data > size) fail("the tile table runs past the end of the file");
  // Tiles are laid out in rows of a sheet at most 1024 pixels wide (wider
  // when a tile is), one pixel apart.
  struct Placed { std::int64_t w, h, at, x, y; };
  std::vector<Placed> tiles;
  std::int64_t at = data, x = 0, y = 0, rowHeight = 0, sheetW = 1024, sheetH = 0;
  for (std::int64_t t = 0; t < count; ++t) {
    const std::int64_t w = le16(b, static_cast<std::size_t>(widths + 2 * t)), h = le16(b, static_cast<std::size_t>(heights + 2 * t));
    // An empty tile number has no pixels in the file and gets no place on the sheet.
    if (w == 0 || h == 0) continue;
    // Comparing with what is left keeps `at` from ever passing the end, so the drawing loop below
    // can read without checks.
    if (w * h > size - at) fail("tile " + std::to_string(t) + " runs past the end of the file");
    // Widening comes before the wrap test, so a tile wider than the sheet still fits on a row of
    // its own. Tiles already placed stay where they are.
    sheetW = std::max(sheetW, w);
    // A tile 1000 wide leaves x at 1001, so one 30 wide would reach 1031 and goes to the next row.
    if (x > 0 && x + w > sheetW) {
      x = 0;
      y += rowHeight + 1;
      rowHeight = 0;
    }
    tiles.push_back({w, h, at, x, y});
    at += w * h;
    x += w + 1;
    rowHeight = std::max(rowHeight, h);
    sheetH = std::max(sheetH, y + h);
    if (sheetH > kLargestSide) fail("the tiles make a sheet beyond what the program shows");
  }
  if (tiles.empty()) fail("the tile set holds no tiles");
  Picture p = blank(sheetW, sheetH);
  // The gaps between tiles are never drawn, so the sheet has holes whatever the tiles contain.
  p.hasTransparency = true;
  for (const Placed& t : tiles)
    for (std::int64_t tx = 0; tx < t.w; ++tx)
      for (std::int64_t ty = 0; ty < t.h; ++ty) {
        // Pixels are stored column by column, so a step of one column is t.h bytes.
        const std::uint8_t index = b[static_cast<std::size_t>(t.at + tx * t.h + ty)];
        if (index != 255) put(p, t.x + tx, t.y + ty, pal, index);
      }
  return p;
}

// Unpacks all the scan lines into `raw` first, then turns them into pixels. One line holds
// `planes` runs of lineBytes bytes, one after the other, and lineBytes may exceed the width
// because of padding.
Picture pcx(Bytes b) {
  if (!layout::isPcx(b)) fail("not a PCX picture this program reads");
  const std::int64_t w = std::int64_t(le16(b, 8)) - le16(b, 4) + 1, h = std::int64_t(le16(b, 10)) - le16(b, 6) + 1;
  const int bits = b[3], planes = b[65];
  const std::int64_t lineBytes = le16(b, 66);
  if (bits != 8 || (planes != 1 && planes != 3 && planes != 4)) fail("PCX pictures of " + std::to_string(bits) + " bits in " + std::to_string(planes) + " planes are not read yet");
  if (lineBytes < w) fail("the PCX line length is shorter than the picture");
  const std::int64_t scan = lineBytes * planes;
  // Bounds the buffer below, whose size depends on the file's line length and not just on the
  // picture's size.
  if (scan * h > kMostPixels * 4) fail("the PCX picture is too large");
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(scan * h));
  std::size_t at = 128, out = 0;
  while (out < raw.size() && at < b.size()) {
    std::uint8_t c = b[at++];
    std::size_t run = 1;
    // With encoding 1, two high bits mark a run: C5 0A stands for five bytes of 0A. A literal byte
    // of C0 or more therefore has to be stored as a run of one. With encoding 0 the bytes are
    // taken as they are.
    if ((c & 0xC0) == 0xC0 && b[2] == 1) {
      run = c & 0x3F;
      if (at >= b.size()) break;
      c = b[at++];
    }
    while (run-- && out < raw.size()) raw[out++] = c;
  }
  if (out < raw.size()) fail("the PCX pixels end early");
  Picture p = blank(w, h);
  if (planes == 1) {
    // The 256-colour palette is the last 768 bytes of the file, with a marker byte of 0C just
    // before it.
    if (b.size() < 769 || b[b.size() - 769] != 0x0C) fail("the PCX palette is missing");
    Palette pal;
    std::memcpy(pal.rgb.data(), b.data() + b.size() - 768, 768);
    for (std::int64_t y = 0; y < h; ++y)
      for (std::int64_t x = 0; x < w; ++x) put(p, x, y, pal, raw[static_cast<std::size_t>(y * lineBytes + x)]);
    return p;
  }
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      std::uint8_t* px = &p.rgba[static_cast<std::size_t>((y * w + x) * 4)];
      // With lineBytes 320 and 3 planes a line is 960 bytes, so blue (plane 2) of pixel (5, 1) is
      // at 960 + 640 + 5 = 1605. A fourth plane fills the alpha.
      for (int c = 0; c < planes; ++c) px[c] = raw[static_cast<std::size_t>(y * scan + c * lineBytes + x)];
      if (planes == 3) px[3] = 255;
      if (px[3] == 0) p.hasTransparency = true;
    }
  return p;
}

// One TGA pixel of `bytes` bytes (15/16-bit: 5-5-5) to RGBA.
void tgaPixel(const std::uint8_t* s, int bytes, bool gray, std::uint8_t* px) {
  if (gray) {
    px[0] = px[1] = px[2] = s[0];
    px[3] = 255;
  } else if (bytes == 2) {
    const int v = s[0] | (s[1] << 8);
    // Scales 0-31 to 0-255 with the ends kept exact: 31 gives 255 and 16 gives 131. The top bit of
    // the 16 is not used as alpha.
    px[0] = static_cast<std::uint8_t>(((v >> 10) & 31) * 255 / 31);
    px[1] = static_cast<std::uint8_t>(((v >> 5) & 31) * 255 / 31);
    px[2] = static_cast<std::uint8_t>((v & 31) * 255 / 31);
    px[3] = 255;
  } else {
    // TGA stores blue first, so the bytes are swapped into RGB order.
    px[0] = s[2];
    px[1] = s[1];
    px[2] = s[0];
    px[3] = bytes == 4 ? s[3] : 255;
  }
}

Picture tga(Bytes b) {
  if (!layout::isTga(b, static_cast<std::int64_t>(b.size()))) fail("not a TGA picture this program reads");
  const int type = b[2], bits = b[16], descriptor = b[17];
  const std::int64_t w = le16(b, 12), h = le16(b, 14);
  // The run-length types are the plain ones plus 8 (9, 10, 11), so the low three bits name the
  // kind of pixel in both.
  const bool mapped = (type & 7) == 1, gray = (type & 7) == 3, rle = type >= 9;
  const int pixelBytes = (bits + 7) / 8;
  // The pixels, or the colour map, start after the 18-byte header and an identification field
  // whose length is the first byte.
  std::size_t at = 18 + b[0];
  std::vector<std::uint8_t> map;
  if (b[1] == 1) {
    const std::int64_t first = le16(b, 3), length = le16(b, 5), entryBits = b[7];
    const int entryBytes = (entryBits + 7) / 8;
    if (entryBytes < 2 || entryBytes > 4) fail("the TGA colour map has entries of " + std::to_string(entryBits) + " bits");
    if (at + length * entryBytes > b.size()) fail("the TGA colour map runs past the end of the file");
    // The map is addressed by the pixel's index, not by its place in the file. With a first entry
    // of 16 and 240 entries it holds 256 colours, and indices 0 to 15 stay transparent.
    map.assign(static_cast<std::size_t>((first + length) * 4), 0);
    for (std::int64_t i = 0; i < length; ++i) tgaPixel(b.data() + at + i * entryBytes, entryBytes, false, &map[static_cast<std::size_t>((first + i) * 4)]);
    // A map is stepped over even when the picture does not use it, since the pixels come after it.
    at += static_cast<std::size_t>(length * entryBytes);
  }
  if (mapped && map.empty()) fail("the TGA picture has no colour map");
  Picture p = blank(w, h);
  const std::int64_t total = w * h;
  auto store = [&](std::int64_t i, const std::uint8_t* s) {
    std::int64_t x = i % w, y = i / w;
    // The file's order of rows and columns is undone here, so the reading loop can count pixels
    // from 0. Without bit 0x20 the first row stored is the bottom one: in a picture 200 high it
    // goes to y = 199.
    if (!(descriptor & 0x20)) y = h - 1 - y;
    if (descriptor & 0x10) x = w - 1 - x;
    std::uint8_t* px = &p.rgba[static_cast<std::size_t>((y * w + x) * 4)];
    if (mapped) {
      const std::size_t index = pixelBytes == 2 ? le16(Bytes(s, 2), 0) : s[0];
      // An index past the map leaves the pixel transparent instead of reading outside the map.
      if (index * 4 + 4 <= map.size()) std::memcpy(px, &map[index * 4], 4);
    } else {
      tgaPixel(s, pixelBytes, gray, px);
    }
  };
  std::int64_t i = 0;
  // Gives the next pixel's bytes after checking that they are there; it does not move `at`, so the
  // caller must.
  auto pixelAt = [&]() {
    if (at + pixelBytes > b.size()) fail("the TGA pixels run past the end of the file");
    return b.data() + at;
  };
  while (i < total) {
    if (!rle) {
      store(i++, pixelAt());
      at += pixelBytes;
      continue;
    }
    if (at >= b.size()) break;
    const std::uint8_t head = b[at++];
    // The low seven bits hold the count less one, so a packet covers 1 to 128 pixels. The high bit
    // tells whether one pixel is repeated or that many follow.
    const std::int64_t run = (head & 0x7F) + 1;
    if (head & 0x80) {
      const std::uint8_t* s = pixelAt();
      // Stopping at `total` cuts a packet that runs past the last pixel, so store() never gets a
      // position outside the picture.
      for (std::int64_t k = 0; k < run && i < total; ++k) store(i++, s);
      at += pixelBytes;
    } else {
      for (std::int64_t k = 0; k < run && i < total; ++k) {
        store(i++, pixelAt());
        at += pixelBytes;
      }
    }
  }
  if (i < total) fail("the TGA pixels run past the end of the file");
  // Only fully transparent pixels count; partial alpha alone does not set the flag.
  for (std::size_t k = 3; k < p.rgba.size(); k += 4)
    if (p.rgba[k] == 0) p.hasTransparency = true;
  return p;
}

// The first character goes in the lowest byte, to match what le32 reads from the file.
std::uint32_t fourCc(const char* s) {
  return std::uint32_t(std::uint8_t(s[0])) | (std::uint32_t(std::uint8_t(s[1])) << 8) |
         (std::uint32_t(std::uint8_t(s[2])) << 16) | (std::uint32_t(std::uint8_t(s[3])) << 24);
}

int maskShift(std::uint32_t mask) {
  int shift = 0;
  // The test for zero ends the loop for an empty mask, which has no set bit to find.
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// Takes one colour out of a packed pixel and scales it to 0-255. With the mask F800 the shift is
// 11 and the maximum 31, so a field of 16 gives 131. An empty mask returns before the division by
// a maximum of zero.
std::uint8_t channel(std::uint32_t v, std::uint32_t mask) {
  if (!mask) return 0;
  const int shift = maskShift(mask);
  const std::uint32_t max = mask >> shift;
  return static_cast<std::uint8_t>(((v & mask) >> shift) * 255 / max);
}

// Decodes the first, largest image; smaller levels after it are ignored. The pixels start at 128:
// the 4-byte signature and the 124-byte header.
Picture dds(Bytes b) {
  if (b.size() < 128 || le32(b, 4) != 124) fail("not a DDS texture");
  const std::int64_t h = le32(b, 12), w = le32(b, 16);
  const std::uint32_t pfFlags = le32(b, 80), cc = le32(b, 84);
  // This limits w and h before they are narrowed to int for squish.
  Picture p = blank(w, h);
  const Bytes data = b.subspan(128);
  // Flag 0x4 marks block-compressed data named by the four-character code; 0x40, below, marks
  // plain pixels described by masks.
  if (pfFlags & 0x4) {
    int flags = 0;
    if (cc == fourCc("DXT1")) flags = squish::kDxt1;
    else if (cc == fourCc("DXT2") || cc == fourCc("DXT3")) flags = squish::kDxt3;
    else if (cc == fourCc("DXT4") || cc == fourCc("DXT5")) flags = squish::kDxt5;
    else if (cc == fourCc("ATI1") || cc == fourCc("BC4U")) flags = squish::kBc4;
    else if (cc == fourCc("ATI2") || cc == fourCc("BC5U")) flags = squish::kBc5;
    else fail("DDS textures packed as '" + std::string(reinterpret_cast<const char*>(b.data() + 84), 4) + "' are not read");
    const int need = squish::GetStorageRequirements(static_cast<int>(w), static_cast<int>(h), flags);
    if (static_cast<std::int64_t>(data.size()) < need) fail("the DDS blocks run past the end of the file");
    squish::DecompressImage(p.rgba.data(), static_cast<int>(w), static_cast<int>(h), data.data(), flags);
    if (flags == squish::kBc4 || flags == squish::kBc5)
      for (std::size_t k = 0; k < p.rgba.size(); k += 4) {
        // BC4 has a single channel, which is spread to all three colours to show as grey. BC5
        // keeps its two channels as they are. Neither stores alpha, so both are made opaque.
        if (flags == squish::kBc4) p.rgba[k + 1] = p.rgba[k + 2] = p.rgba[k];
        p.rgba[k + 3] = 255;
      }
  } else if (pfFlags & 0x40) {
    const int bits = static_cast<int>(le32(b, 88));
    if (bits != 16 && bits != 24 && bits != 32) fail("DDS textures of " + std::to_string(bits) + " bits per pixel are not read");
    const std::uint32_t rMask = le32(b, 92), gMask = le32(b, 96), bMask = le32(b, 100);
    const std::uint32_t aMask = (pfFlags & 0x1) ? le32(b, 104) : 0;
    const std::int64_t bytes = bits / 8;
    if (static_cast<std::int64_t>(data.size()) < w * h * bytes) fail("the DDS pixels run past the end of the file");
    for (std::int64_t i = 0; i < w * h; ++i) {
      std::uint32_t v = 0;
      // Puts the pixel together with its low byte first, as the masks expect. Rows are read as
      // following each other without padding.
      for (int k = 0; k < bytes; ++k) v |= std::uint32_t(data[static_cast<std::size_t>(i * bytes + k)]) << (8 * k);
      std::uint8_t* px = &p.rgba[static_cast<std::size_t>(i * 4)];
      px[0] = channel(v, rMask);
      px[1] = channel(v, gMask);
      px[2] = channel(v, bMask);
      // Without an alpha mask the pixel is opaque; channel() would give 0 for an empty mask and
      // hide the picture.
      px[3] = aMask ? channel(v, aMask) : 255;
    }
  } else {
    fail("DDS textures of this pixel format are not read");
  }
  for (std::size_t k = 3; k < p.rgba.size(); k += 4)
    if (p.rgba[k] == 0) p.hasTransparency = true;
  return p;
}

}  // namespace

// These are the kinds for which DecodePicture fails without a palette. Wad3Texture is left out
// because it carries its own. A kind added here also needs an entry in PaletteKindsFor.
bool NeedsPalette(Kind kind) {
  switch (kind) {
    case Kind::DoomPicture:
    case Kind::DoomFlat:
    case Kind::DoomColormap:
    case Kind::QuakePicture:
    case Kind::MipTexture:
    case Kind::QuakeConchars:
    case Kind::BuildTiles:
      return true;
    default:
      return false;
  }
}

std::vector<Kind> PaletteKindsFor(Kind kind) {
  switch (kind) {
    case Kind::DoomPicture:
    case Kind::DoomFlat:
    case Kind::DoomColormap:
      return {Kind::DoomPalette};
    case Kind::QuakePicture:
    case Kind::MipTexture:
    case Kind::QuakeConchars:
      return {Kind::QuakePalette};
    case Kind::BuildTiles:
      return {Kind::BuildPalette};
    default:
      return {};
  }
}

// Returns nothing, instead of throwing, when the bytes hold no palette, so a caller can go on to
// another candidate. Of a lump with several palettes the first is taken.
std::optional<Palette> PaletteFrom(Kind kind, Bytes b) {
  Palette pal;
  switch (kind) {
    case Kind::DoomPalette:
    case Kind::QuakePalette:
      if (b.size() < 768) return std::nullopt;
      std::memcpy(pal.rgb.data(), b.data(), 768);
      return pal;
    case Kind::BuildPalette:
      if (b.size() < 768) return std::nullopt;
      for (std::size_t i = 0; i < 768; ++i) {
        const std::uint8_t v = b[i] & 63;
        // Widens 6 bits to 8 by repeating the top two bits below, so 63 becomes 255 and 32 becomes
        // 130; a plain shift would stop at 252.
        pal.rgb[i] = static_cast<std::uint8_t>((v << 2) | (v >> 4));
      }
      return pal;
    case Kind::Wad3Texture:
      if (!layout::mipTextureHasPalette(b, static_cast<std::int64_t>(b.size()))) return std::nullopt;
      std::memcpy(pal.rgb.data(), b.data() + layout::mipPaletteAt(b) + 2, 768);
      return pal;
    default:
      return std::nullopt;
  }
}

// `palette` may be null for kinds that bring their own colours. MipTexture passes it on unchecked
// because mipTexture() tests it after choosing the palette.
Picture DecodePicture(Kind kind, Bytes b, const Palette* palette) {
  switch (kind) {
    case Kind::DoomPicture: return doomPicture(b, needPalette(palette));
    case Kind::DoomFlat: return doomFlat(b, needPalette(palette));
    case Kind::DoomColormap: return colormap(b, needPalette(palette));
    case Kind::DoomPalette:
    case Kind::QuakePalette:
    case Kind::BuildPalette: {
      // A palette shows as a 16x16 grid of its colours, 8 pixels each.
      std::optional<Palette> pal = PaletteFrom(kind, b);
      if (!pal) fail("too short for a palette");
      Picture p = blank(128, 128);
      // Each step of 8 pixels moves one colour on, and each step of 8 rows moves 16: pixel (8, 0)
      // shows colour 1 and (127, 127) colour 255.
      for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) put(p, x, y, *pal, static_cast<std::uint8_t>((y / 8) * 16 + x / 8));
      return p;
    }
    case Kind::QuakePicture: return quakePicture(b, needPalette(palette));
    case Kind::MipTexture: return mipTexture(b, palette, false);
    case Kind::Wad3Texture: return mipTexture(b, palette, true);
    case Kind::QuakeConchars:
      // The character sheet is 128x128 raw indices, sometimes behind a picture header. The 8
      // header bytes are skipped when the member is long enough to have them and begins with a
      // width of 128. Index 0 is the hole here, not 255.
      return indexed(b.subspan(b.size() >= 128 * 128 + 8 && le32(b, 0) == 128 ? 8 : 0), 128, 128, needPalette(palette), 0);
    case Kind::BuildTiles: return buildTiles(b, needPalette(palette));
    case Kind::Pcx: return pcx(b);
    case Kind::Tga: return tga(b);
    case Kind::Dds: return dds(b);
    default: fail(std::string("not a picture this program decodes: ") + std::string(info(kind).shown));
  }
}

}  // namespace vx::content
