// Pictures to PNG (through libpng) and the conversion of a member on
// extraction.

#include <png.h>

#include <unordered_map>

#include "content/content.hpp"

namespace vx::content {

namespace {

// The io pointer is the output vector that EncodePng() registers with png_set_write_fn().
void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Has to exist although there is nothing to flush: given a null flush callback, libpng uses its
// default one, which treats the io pointer as a FILE.
void flushNothing(png_structp) {}

// libpng requires that an error callback does not return, and throwing meets that.
[[noreturn]] void pngFailed(png_structp, png_const_charp message) {
  throw DecodeError(std::string("cannot write the PNG file: ") + message);
}

// Without this callback libpng would print its warnings on standard error.
void pngWarning(png_structp, png_const_charp) {}

// The picture's colours, when there are 256 at most: the pixels as indices
// into them (every transparent pixel one entry), so that a game picture is
// written as the 8-bit indexed PNG it was, a quarter of the bytes to pack.
bool indexColours(const Picture& picture, std::vector<std::uint32_t>& colours, std::vector<std::uint8_t>& indices) {
  std::unordered_map<std::uint32_t, std::uint8_t> seen;
  indices.resize(picture.rgba.size() / 4);
  std::uint32_t last = 0;
  std::uint8_t lastIndex = 0;
  bool haveLast = false;
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const std::uint8_t* px = &picture.rgba[i * 4];
    // Red sits in the lowest byte and alpha in the highest, so 10 20 30 FF (hex) packs to
    // 0xFF302010. A pixel with alpha 0 becomes 0 whatever its colour, and no visible pixel can
    // share that value because its top byte is not 0.
    std::uint32_t colour = px[3] == 0 ? 0 : (std::uint32_t(px[0]) | (std::uint32_t(px[1]) << 8) |
                                             (std::uint32_t(px[2]) << 16) | (std::uint32_t(px[3]) << 24));
    // Neighbouring pixels often match, and a repeat of the last colour skips the hash lookup.
    if (!haveLast || colour != last) {
      auto [it, isNew] = seen.try_emplace(colour, static_cast<std::uint8_t>(colours.size()));
      if (isNew) {
        // The 257th distinct colour ends the attempt. Its index would have wrapped to 0 in the
        // cast above, but the caller uses neither list after a false result.
        if (colours.size() == 256) return false;
        colours.push_back(colour);
      }
      last = colour;
      lastIndex = it->second;
      haveLast = true;
    }
    indices[i] = lastIndex;
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const Picture& picture) {
  std::vector<std::uint8_t> out;
  std::vector<std::uint32_t> colours;
  std::vector<std::uint8_t> indices;
  const bool indexed = indexColours(picture, colours, indices);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, pngWarning);
  if (!png) throw DecodeError("cannot write the PNG file: out of memory");
  png_infop info = png_create_info_struct(png);
  // libpng's errors arrive as exceptions through pngFailed (it is built
  // with C++ unwinding in mind only through this callback).
  struct Cleanup {
    png_structp* png;
    png_infop* info;
    // Runs on every way out, including an exception from pngFailed(). It holds the addresses of
    // both pointers because png_destroy_write_struct() takes them that way and accepts a null
    // info.
    ~Cleanup() { png_destroy_write_struct(png, info); }
  } cleanup{&png, &info};
  if (!info) throw DecodeError("cannot write the PNG file: out of memory");
  png_set_write_fn(png, &out, appendBytes, flushNothing);
  const auto w = static_cast<png_uint_32>(picture.width), h = static_cast<png_uint_32>(picture.height);
  std::vector<std::uint8_t> rows;
  int rowBytes = 0;
  if (indexed) {
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> plte(colours.size());
    std::vector<png_byte> alpha(colours.size());
    bool anyAlpha = false;
    for (std::size_t k = 0; k < colours.size(); ++k) {
      plte[k] = {static_cast<png_byte>(colours[k]), static_cast<png_byte>(colours[k] >> 8),
                 static_cast<png_byte>(colours[k] >> 16)};
      alpha[k] = static_cast<png_byte>(colours[k] >> 24);
      anyAlpha = anyAlpha || alpha[k] != 255;
    }
    // libpng copies the palette and the alpha table, so both vectors may go out of scope before
    // the image is written.
    png_set_PLTE(png, info, plte.data(), static_cast<int>(plte.size()));
    if (anyAlpha) png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
    // Indices are labels and not amounts, so the differences between neighbours that PNG filters
    // store would seldom help compression.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    rowBytes = picture.width;
  } else {
    const bool alpha = picture.hasTransparency;
    png_set_IHDR(png, info, w, h, 8, alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (alpha) {
      rowBytes = picture.width * 4;
    } else {
      rowBytes = picture.width * 3;
      // Drops the alpha byte of each pixel: 4096 pixels shrink from 16384 bytes to 12288.
      rows.resize(picture.rgba.size() / 4 * 3);
      for (std::size_t i = 0, o = 0; i < picture.rgba.size(); i += 4, o += 3) {
        rows[o] = picture.rgba[i];
        rows[o + 1] = picture.rgba[i + 1];
        rows[o + 2] = picture.rgba[i + 2];
      }
    }
  }
  // `rows` is filled only for RGB output. When it is empty, RGBA rows are taken straight from the
  // picture without a copy.
  const std::uint8_t* pixels = indexed ? indices.data() : rows.empty() ? picture.rgba.data() : rows.data();
  std::vector<png_bytep> rowPointers(h);
  // Row y starts y * rowBytes into the pixels, so row 2 of an RGB picture 320 wide starts at 1920.
  // The const_cast is there because libpng's row type is not const; writing only reads the rows.
  for (png_uint_32 y = 0; y < h; ++y)
    rowPointers[y] = const_cast<png_bytep>(pixels + std::size_t(y) * static_cast<std::size_t>(rowBytes));
  // Only a starting guess, half the raw size plus 1024: an indexed 64x64 picture reserves 3072
  // bytes, and appendBytes() grows the vector when more is needed.
  out.reserve(static_cast<std::size_t>(rowBytes) * h / 2 + 1024);
  png_set_rows(png, info, rowPointers.data());
  // Writes the header, the rows and the end in one call, so every setting has to be made before
  // it.
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  return out;
}

// Planning and Convert() both branch on this result, so a kind added here must be one that the
// matching decoder accepts. Kinds that fall to the default are written unchanged.
std::string_view ConvertedExtension(Kind kind) {
  switch (kind) {
    case Kind::DoomPicture:
    case Kind::DoomFlat:
    case Kind::QuakePicture:
    case Kind::MipTexture:
    case Kind::Wad3Texture:
    case Kind::QuakeConchars:
    case Kind::BuildTiles:
    case Kind::Tga:
    case Kind::Pcx:
    case Kind::Dds:
      return ".png";
    case Kind::DoomSound:
    case Kind::Voc:
      return ".wav";
    case Kind::Mus:
      return ".mid";
    default:
      return {};
  }
}

// The palette reaches only the picture branch. A DecodeError thrown from here becomes the reason
// that ArchiveConverter::convert() reports.
std::vector<std::uint8_t> Convert(Kind kind, Bytes bytes, const Palette* palette) {
  const std::string_view to = ConvertedExtension(kind);
  if (to == ".png") return EncodePng(DecodePicture(kind, bytes, palette));
  if (to == ".wav") return EncodeWav(DecodeSound(kind, bytes));
  if (to == ".mid") return MusToMidi(bytes);
  throw DecodeError("nothing to convert: " + std::string(info(kind).shown) + " is written as it is");
}

}  // namespace vx::content
