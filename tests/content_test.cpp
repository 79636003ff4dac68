// What members hold: recognition, the decoders of game pictures, sounds and
// music (fixtures built in code, hostile ones among them), PNG and WAV
// output, and conversion on extraction through the command line.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "content/archive_content.hpp"
#include "content/content.hpp"
#include "tests/fixtures.hpp"

namespace vx {
namespace {

namespace fs = std::filesystem;
using content::Kind;
using test::Bytes;

// Views the string's bytes without copying them, so the string must outlive the span. A temporary
// such as span(twoByTwoPatch()) is valid until the end of the full expression, which covers a call
// that takes it as an argument. Don't store the result of such a call.
std::span<const std::uint8_t> span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A palette whose colour i is (i, 255 - i, i / 2).
content::Palette rampPalette() {
  content::Palette p;
  for (int i = 0; i < 256; ++i) {
    // Red rises while green falls and blue runs at half speed, so swapped channels or a wrong
    // index show up in a comparison. Colour 7 is (7, 248, 3).
    p.rgb[i * 3u] = static_cast<std::uint8_t>(i);
    p.rgb[i * 3u + 1] = static_cast<std::uint8_t>(255 - i);
    p.rgb[i * 3u + 2] = static_cast<std::uint8_t>(i / 2);
  }
  return p;
}

// The opaque pixel that an index must decode to through rampPalette(); the two formulas have to
// change together. Index 9 gives (9, 246, 4, 255).
std::array<std::uint8_t, 4> rgbaOf(int index) {
  return {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(255 - index), static_cast<std::uint8_t>(index / 2),
          255};
}

// Reads one RGBA pixel from rows stored top to bottom: in a picture 2 wide, (1, 1) starts at byte
// (1 * 2 + 1) * 4 = 12. Nothing checks the range, which is why tests assert the size first where a
// wrong one is likely.
std::array<std::uint8_t, 4> pixel(const content::Picture& p, int x, int y) {
  const auto* px = &p.rgba[static_cast<std::size_t>((y * p.width + x) * 4)];
  return {px[0], px[1], px[2], px[3]};
}

// A hole is zero in its colour as well as its alpha, so a decoder that leaves the palette colour
// under a transparent pixel fails the comparison.
constexpr std::array<std::uint8_t, 4> kHole = {0, 0, 0, 0};

// A 2x2 Doom picture: column 0 holds indices 7 and 9, column 1 nothing.
std::string twoByTwoPatch() {
  // The header takes 8 bytes and the column table 8 more, which puts column 0 at 16. Its post is
  // top row 0, length 2, a pad byte, the two indices and another pad byte; 0xFF ends a column.
  // Other tests patch this 24-byte lump by position: byte 12 is the low byte of column 1's offset
  // and byte 17 the length of the post.
  return Bytes().le16(2).le16(2).le16(1).le16(2).le32(16).le32(22)  // header, column table
      .u8(0).u8(2).u8(0).u8(7).u8(9).u8(0).u8(0xFF)                   // column 0: one post of 2
      .u8(0xFF);                                                      // column 1: empty
}

// Header of a DMX sound lump of `count` samples at `rate`.
std::string dmxSound(const std::string& samples, std::uint16_t rate = 11025, std::uint32_t count = UINT32_MAX) {
  // UINT32_MAX stands for the real number of samples. Another value goes into the header as given,
  // so that a test can make the count disagree with the data.
  return Bytes().le16(3).le16(rate).le32(count == UINT32_MAX ? static_cast<std::uint32_t>(samples.size()) : count).text(samples);
}

// A WAD3 mip texture of 8x8 named `name` whose pixels are i % 4, with its
// own palette where colour k is (10k, 20k, 30k).
std::string wad3Texture(const std::string& name = "BRICK") {
  Bytes t;
  // The name and six 32-bit fields fill 16 + 24 = 40 bytes, so the first mip starts at 40. Mips of
  // 64, 16, 4 and 1 pixels follow one another at 40, 104, 120 and 124.
  const std::uint32_t base = 40, mips[4] = {base, base + 64, base + 64 + 16, base + 64 + 16 + 4};
  t.padded(name, 16).le32(8).le32(8).le32(mips[0]).le32(mips[1]).le32(mips[2]).le32(mips[3]);
  // One run of i % 4 fills the four mips, 85 bytes in total. In the 8x8 mip, pixel (3, 0) is index
  // 3 and pixel (0, 1) is i = 8, index 0.
  for (int i = 0; i < 64 + 16 + 4 + 1; ++i) t.u8(static_cast<std::uint8_t>(i % 4));
  t.le16(256);
  // The products wrap at 256 from colour 9 on, where 30 * 9 = 270. The pixels use indices 0 to 3,
  // whose colours stay exact.
  for (int k = 0; k < 256; ++k) t.u8(static_cast<std::uint8_t>(10 * k)).u8(static_cast<std::uint8_t>(20 * k)).u8(static_cast<std::uint8_t>(30 * k));
  return t.le16(0);
}

// A Build tile set of two tiles: 2x3 (indices 1..6, column by column) and
// 1x1 (index 255: a hole).
std::string artTiles() {
  // Four 32-bit fields come first, then both widths (2, 1), both heights (3, 1) and 4 bytes per
  // tile, so pixels start at 32. The hostile test relies on the first width being at byte 16.
  return Bytes().le32(1).le32(2).le32(0).le32(1).le16(2).le16(1).le16(3).le16(1).le32(0).le32(0)
      .u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u8(255);
}

// Covers the Doom formats that take their colours from outside: posts and holes of a picture, the
// size of a flat, and what PaletteFrom accepts.
TEST(ContentDecoders, DoomPictureFlatAndPalettes) {
  const content::Palette pal = rampPalette();
  content::Picture patch = content::DecodePicture(Kind::DoomPicture, span(twoByTwoPatch()), &pal);
  // These assertions stop the test on a wrong size, because pixel() below would otherwise read
  // outside the buffer.
  ASSERT_EQ(patch.width, 2);
  ASSERT_EQ(patch.height, 2);
  EXPECT_EQ(patch.leftOffset, 1);
  EXPECT_EQ(patch.topOffset, 2);
  EXPECT_EQ(pixel(patch, 0, 0), rgbaOf(7));
  EXPECT_EQ(pixel(patch, 0, 1), rgbaOf(9));
  EXPECT_EQ(pixel(patch, 1, 0), kHole);
  EXPECT_EQ(pixel(patch, 1, 1), kHole);
  EXPECT_TRUE(patch.hasTransparency);

  // A tall picture: a second post whose delta is not past the first counts from it.
  const std::string tall = Bytes().le16(1).le16(300).le32(0).le32(12)
      .u8(0).u8(1).u8(0).u8(5).u8(0).u8(254).u8(1).u8(0).u8(6).u8(0).u8(10).u8(1).u8(0).u8(8).u8(0).u8(0xFF);
  // The posts carry deltas 0, 254 and 10. Since 10 is not past 254, it is added to it and the
  // third pixel lands on row 264; read as an absolute row it would be at 10. A one-byte delta
  // needs this to reach rows beyond 254, as 255 ends the column.
  content::Picture high = content::DecodePicture(Kind::DoomPicture, span(tall), &pal);
  EXPECT_EQ(pixel(high, 0, 0), rgbaOf(5));
  EXPECT_EQ(pixel(high, 0, 254), rgbaOf(6));
  EXPECT_EQ(pixel(high, 0, 264), rgbaOf(8));

  std::string flatBytes;
  // The period of 251 doesn't divide into rows of 64, so neighbouring rows differ and a wrong row
  // length is noticed. The last pixel is 4095 % 251 = 79.
  for (int i = 0; i < 4096; ++i) flatBytes += static_cast<char>(i % 251);
  content::Picture flat = content::DecodePicture(Kind::DoomFlat, span(flatBytes), &pal);
  EXPECT_EQ(flat.width, 64);
  EXPECT_EQ(flat.height, 64);
  EXPECT_EQ(pixel(flat, 63, 0), rgbaOf(63));
  EXPECT_EQ(pixel(flat, 0, 1), rgbaOf(64));
  EXPECT_EQ(pixel(flat, 63, 63), rgbaOf(4095 % 251));
  EXPECT_FALSE(flat.hasTransparency);
  // A flat has no header, so its side follows from the byte count alone: 4096 bytes make 64x64 and
  // 16384 make 128x128.
  std::string big(128 * 128, '\x03');
  EXPECT_EQ(content::DecodePicture(Kind::DoomFlat, span(big), &pal).width, 128);

  // Pictures that need a palette refuse to guess one.
  EXPECT_THROW(content::DecodePicture(Kind::DoomPicture, span(twoByTwoPatch()), nullptr), content::DecodeError);

  // Build palettes are 6-bit: 63 becomes 255, 32 becomes 130.
  std::string dat(768, '\0');
  // Multiplying by 4 would give just 252 and 128. The expected 255 and 130 require scaling that
  // stretches 0..63 over the full 0..255.
  dat[0] = 63, dat[1] = 32;
  auto build = content::PaletteFrom(Kind::BuildPalette, span(dat));
  ASSERT_TRUE(build);
  EXPECT_EQ(build->rgb[0], 255);
  EXPECT_EQ(build->rgb[1], 130);
  // One byte short of 256 * 3 = 768 gives no palette at all, instead of one with a missing last
  // component.
  EXPECT_FALSE(content::PaletteFrom(Kind::DoomPalette, span(std::string(767, 'x'))));
}

// Separates textures that bring their own palette from pictures coloured by the caller's, and
// checks where index 255 is a hole.
TEST(ContentDecoders, QuakeAndBuildPictures) {
  const content::Palette pal = rampPalette();
  // No palette is passed, so the colours can come only from the one stored behind the mips. Index
  // 3 there is (30, 60, 90).
  content::Picture own = content::DecodePicture(Kind::Wad3Texture, span(wad3Texture()), nullptr);
  ASSERT_EQ(own.width, 8);
  EXPECT_EQ(pixel(own, 3, 0), (std::array<std::uint8_t, 4>{30, 60, 90, 255}));
  EXPECT_EQ(pixel(own, 0, 1), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  // "{" textures show index 255 as a hole; others do not.
  std::string holed = wad3Texture("{FENCE");
  // Byte 40 is the first pixel of the largest mip. The name's leading brace is what makes its
  // index 255 transparent.
  holed[40] = '\xFF';
  EXPECT_EQ(pixel(content::DecodePicture(Kind::Wad3Texture, span(holed), nullptr), 0, 0), kHole);
  // The same texture in a WAD2 takes the game's palette.
  content::Picture quake = content::DecodePicture(Kind::MipTexture, span(wad3Texture()), &pal);
  // Index 2 would be (20, 40, 60) in the palette stored with the texture; (2, 253, 1) shows that
  // the palette passed in was used.
  EXPECT_EQ(pixel(quake, 2, 0), rgbaOf(2));

  // Width 2, height 1, then the pixels. Unlike a texture, this picture has no name to mark it, and
  // its index 255 is a hole all the same.
  const std::string lmp = Bytes().le32(2).le32(1).u8(4).u8(255);
  content::Picture pic = content::DecodePicture(Kind::QuakePicture, span(lmp), &pal);
  EXPECT_EQ(pixel(pic, 0, 0), rgbaOf(4));
  EXPECT_EQ(pixel(pic, 1, 0), kHole);

  content::Picture sheet = content::DecodePicture(Kind::BuildTiles, span(artTiles()), &pal);
  // The 2x3 tile at the left, the 1x1 one after a one-pixel gap.
  EXPECT_EQ(pixel(sheet, 0, 0), rgbaOf(1));
  // Tiles are stored column by column, so the third index is at the bottom of column 0. Reading by
  // rows would put 5 there.
  EXPECT_EQ(pixel(sheet, 0, 2), rgbaOf(3));
  EXPECT_EQ(pixel(sheet, 1, 0), rgbaOf(4));
  EXPECT_EQ(pixel(sheet, 1, 2), rgbaOf(6));
  // The second tile starts at x = 2 + 1 = 3, and its single pixel is index 255.
  EXPECT_EQ(pixel(sheet, 3, 0), kHole);
}

TEST(ContentDecoders, HostilePicturesAreErrorsNotReads) {
  const content::Palette pal = rampPalette();
  // Each patched fixture differs from a valid one by a single byte, so the error can be traced to
  // that field. Offset 22 of column 1 becomes 100 in a lump of 24 bytes.
  std::string outside = twoByTwoPatch();
  outside[12] = 100;  // column 1 points past the lump
  std::string longPost = twoByTwoPatch();
  longPost[17] = 50;  // column 0's post claims 50 pixels
  std::string art = artTiles();
  // 100 columns of 3 rows need 300 bytes, while 7 pixel bytes follow the header.
  art[16] = 100;  // the first tile is wider than the file
  const struct {
    const char* what;
    Kind kind;
    std::string bytes;
  } cases[] = {
      {"a column pointing outside the lump", Kind::DoomPicture, outside},
      {"a post running past the end", Kind::DoomPicture, longPost},
      {"a column table past the end", Kind::DoomPicture, Bytes().le16(100).le16(2).le32(0).le32(16)},
      {"no header", Kind::DoomPicture, "ab"},
      {"a width of zero", Kind::DoomPicture, Bytes().le16(0).le16(5).le32(0)},
      {"a picture of 60000x60000", Kind::QuakePicture, Bytes().le32(60000).le32(60000).zeros(16)},
      {"pixels past the end", Kind::QuakePicture, Bytes().le32(4).le32(4).zeros(3)},
      {"mip pixels past the end", Kind::Wad3Texture, wad3Texture().substr(0, 60)},
      {"a tile wider than the file", Kind::BuildTiles, art},
      {"a flat of 10 bytes", Kind::DoomFlat, std::string(10, 'x')},
      {"a PCX without pixels", Kind::Pcx, Bytes().u8(10).u8(5).u8(1).u8(8).le16(0).le16(0).le16(99).le16(99).zeros(53).u8(1).le16(100).zeros(60)},
      {"a TGA without pixels", Kind::Tga, Bytes().u8(0).u8(0).u8(2).zeros(9).le16(64).le16(64).u8(24).u8(0)},
      {"a DDS without blocks", Kind::Dds, Bytes().text("DDS ").le32(124).le32(0).le32(64).le32(64).zeros(60).le32(32).le32(4).text("DXT1").zeros(40)},
  };
  for (const auto& c : cases) {
    // A palette is passed throughout, so a missing one can't be the cause of the error.
    // DecodeError is required by type: another exception fails the test too.
    EXPECT_THROW(content::DecodePicture(c.kind, span(c.bytes), &pal), content::DecodeError) << c.what;
    // Recognition does not take them for pictures of their kind either.
    content::Place place{content::Family::Doom, "X", "SPRITES", static_cast<std::int64_t>(c.bytes.size())};
    if (c.kind == Kind::DoomPicture) {
      // The place names the SPRITES folder, where a valid patch is recognised as a picture, so it
      // must be the bytes that rule this out.
      EXPECT_NE(content::Recognise(place, span(c.bytes)), Kind::DoomPicture) << c.what;
    }
  }
}

// Follows samples through decoding and WAV output and back, then checks VOC blocks and the
// translation of a MUS score into MIDI byte by byte.
TEST(ContentDecoders, SoundsAndMusic) {
  // The length is given because the samples contain a zero byte, at which a plain literal would
  // end.
  const std::string samples("\x80\x81\x7F\x00\xFF", 5);
  content::Sound dmx = content::DecodeSound(Kind::DoomSound, span(dmxSound(samples, 22050)));
  EXPECT_EQ(dmx.rate, 22050);
  EXPECT_EQ(std::string(dmx.pcm.begin(), dmx.pcm.end()), samples);
  // Samples the count leaves out are not sound; a count past the lump is damage.
  EXPECT_EQ(content::DecodeSound(Kind::DoomSound, span(dmxSound(samples + "junk", 11025, 5))).pcm.size(), 5u);
  // The header claims 6 samples and 5 are there. The case above is the opposite: a count of 5 with
  // 9 bytes present yields the first 5.
  EXPECT_THROW(content::DecodeSound(Kind::DoomSound, span(dmxSound(samples, 11025, 6))), content::DecodeError);

  // The RIFF header takes 12 bytes, the format chunk 24 and the data chunk's header 8, so samples
  // start at 44.
  const std::vector<std::uint8_t> wav = content::EncodeWav(dmx);
  const std::string w(wav.begin(), wav.end());
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  EXPECT_EQ(w.substr(36, 4), "data");
  EXPECT_EQ(w.substr(44, 5), samples);
  EXPECT_EQ(wav.size(), 44u + 6u);  // padded to an even length
  content::Sound back = content::DecodeSound(Kind::Wav, span(w));
  EXPECT_EQ(back.rate, 22050);
  // Five samples come back, not six: the pad byte must stay out of the length stored in the data
  // chunk.
  EXPECT_EQ(back.pcm, dmx.pcm);

  // VOC: a block 1 at divisor 156 (10000 Hz), a continuation, a silence of 3.
  const std::string voc = Bytes().text("Creative Voice File\x1A").le16(26).le16(0x010A).le16(0x1129)
      .u8(1).u8(4).u8(0).u8(0).u8(156).u8(0).u8(1).u8(2)
      .u8(2).u8(1).u8(0).u8(0).u8(3)
      .u8(3).u8(3).u8(0).u8(0).le16(2).u8(156)
      .u8(0);
  // The divisor gives 1000000 / (256 - 156) = 10000 Hz. Block 1's size of 4 counts divisor, codec
  // and two samples. The silence block stores its length less one, so 2 means 3 samples, written
  // as 0x80, the midpoint of unsigned 8-bit sound.
  content::Sound v = content::DecodeSound(Kind::Voc, span(voc));
  EXPECT_EQ(v.rate, 10000);
  EXPECT_EQ(v.pcm, (std::vector<std::uint8_t>{1, 2, 3, 0x80, 0x80, 0x80}));
  // The file header is 26 bytes long. Cutting at 30 keeps the type and size of the first block but
  // none of the 4 bytes it announces.
  std::string cut = voc.substr(0, 30);
  EXPECT_THROW(content::DecodeSound(Kind::Voc, span(cut)), content::DecodeError);

  // MUS: instrument 30 on channel 0, note 60 at volume 100, 70 ticks,
  // release, a pitch bend on percussion, the end.
  const std::string score = Bytes().u8(0x40).u8(0).u8(30)
      .u8(0x90).u8(0x80 | 60).u8(100).u8(70)
      .u8(0x00).u8(60)
      .u8(0x2F).u8(128)
      .u8(0x60);
  // The MUS header is 16 bytes: the score's length is at byte 4 and its start, here 16, at byte 6.
  // The damaged copies below change these two fields.
  const std::string mus = Bytes().text("MUS\x1A").le16(static_cast<std::uint16_t>(score.size())).le16(16).le16(1).le16(0).le16(0).le16(0).text(score);
  const std::vector<std::uint8_t> midi = content::MusToMidi(span(mus));
  // The tempo 0x07A120 is 500000 microseconds per quarter note; with the 70 ticks per quarter in
  // the header below, that makes 140 ticks per second. MUS channel 15 becomes MIDI channel 9,
  // hence 0xE9, and its first use is not preceded by an all-notes-off message.
  const std::vector<std::uint8_t> track = {
      0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // tempo
      0x00, 0xB0, 123, 0,                        // channel 0's first use: all notes off
      0x00, 0xC0, 30,                            // instrument
      0x00, 0x90, 60, 100,                       // note on
      0x46, 0x80, 60, 0,                         // 70 ticks later: note off
      0x00, 0xE9, 0x00, 0x40,                    // bend 128 * 64 = 8192: centre
      0x00, 0xFF, 0x2F, 0x00};
  // The file header states format 0, one track and 70 ticks per quarter. The upper three bytes of
  // the track length are fixed at zero, so this holds while the track is shorter than 256 bytes;
  // it has 30.
  std::vector<std::uint8_t> expected = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 70, 'M', 'T', 'r', 'k', 0, 0, 0,
                                        static_cast<std::uint8_t>(track.size())};
  expected.insert(expected.end(), track.begin(), track.end());
  EXPECT_EQ(midi, expected);

  std::string truncated = mus.substr(0, mus.size() - 4);
  // The length field is lowered from 12 to 8 to agree with the shorter file. What remains wrong is
  // the score itself, which stops after a release event's first byte, before its note.
  truncated[4] = static_cast<char>(score.size() - 4);
  EXPECT_THROW(content::MusToMidi(span(truncated)), content::DecodeError);
  std::string startPast = mus;
  // A start of 100 lies beyond the 28 bytes of the file.
  startPast[6] = 100;
  EXPECT_THROW(content::MusToMidi(span(startPast)), content::DecodeError);
}

// Reads a PNG back through libpng as RGBA.
content::Picture readPng(const std::vector<std::uint8_t>& bytes) {
  // The version must be set before the first libpng call. That call fills in width and height from
  // the PNG header.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) << image.message;
  // The format has to be chosen before PNG_IMAGE_SIZE, which works out the buffer size from it.
  // RGBA makes libpng expand indexed images, so both kinds of output can be compared alike.
  image.format = PNG_FORMAT_RGBA;
  content::Picture p;
  p.width = static_cast<int>(image.width);
  p.height = static_cast<int>(image.height);
  p.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows without gaps, as Picture stores them. No background is needed
  // because the format keeps alpha.
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) << image.message;
  return p;
}

TEST(ContentDecoders, PngKeepsEveryPixel) {
  // Indexed (few colours, holes) and true colour (more than 256 colours).
  content::Picture few;
  few.width = 3, few.height = 2, few.hasTransparency = true;
  // Six pixels with four distinct values, the hole among them.
  few.rgba = {1, 2, 3, 255, 0, 0, 0, 0, 1, 2, 3, 255, 9, 9, 9, 255, 0, 0, 0, 0, 200, 100, 50, 255};
  content::Picture many;
  many.width = 300, many.height = 2;
  // The pair (i % 256, i / 256) is different for each of the 600 pixels, more than a PNG palette
  // of 256 entries can hold.
  for (int i = 0; i < 600; ++i) many.rgba.insert(many.rgba.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i / 256), 7, 255});
  for (const content::Picture* p : {&few, &many}) {
    content::Picture back = readPng(content::EncodePng(*p));
    EXPECT_EQ(back.width, p->width);
    // With equal widths, equal buffers also imply equal heights.
    EXPECT_EQ(back.rgba, p->rgba);
  }
}

// One WAD directory entry and its bytes. Empty data makes a marker such as S_START.
struct Lump {
  std::string name;
  std::string data;
};

std::string wadFile(const std::vector<Lump>& lumps) {
  std::string data;
  Bytes directory;
  for (const Lump& lump : lumps) {
    // The offset is taken before the lump is appended, so it points at the lump's first byte. The
    // file header accounts for the 12: after a PLAYPAL of 768 bytes the next lump is at 780. An
    // empty lump gets the offset of whatever follows it.
    directory.le32(static_cast<std::uint32_t>(12 + data.size())).le32(static_cast<std::uint32_t>(lump.data.size())).padded(lump.name, 8);
    data += lump.data;
  }
  return Bytes().text("PWAD").le32(static_cast<std::uint32_t>(lumps.size())).le32(static_cast<std::uint32_t>(12 + data.size())).text(data).append(directory);
}

// The 768 raw bytes of the colours in rampPalette(). Both must stay the same, as pixels of
// extracted files are compared with that ramp.
std::string paletteLump() {
  std::string p;
  for (int i = 0; i < 256; ++i) p += {static_cast<char>(i), static_cast<char>(255 - i), static_cast<char>(i / 2)};
  return p;
}

// A score of three bytes: play note 60 on channel 0, without a volume byte because the note's high
// bit is clear, then the end. The length 3 in the header is written by hand and must follow
// changes to the score.
std::string musSong() {
  const std::string score = Bytes().u8(0x10).u8(60).u8(0x60);
  return Bytes().text("MUS\x1A").le16(3).le16(16).le16(1).le16(0).le16(0).le16(0).text(score);
}

// Column 0's second post runs past the lump: only decoding finds it.
std::string badPatch() {
  // The table sends column 0 to 16 and column 1 to 25, the last byte. The first post is sound, so
  // the lump is still listed as a picture and the conversion fails later, at the second post.
  return Bytes().le16(2).le16(2).le16(0).le16(0).le32(16).le32(25)
      .u8(0).u8(1).u8(0).u8(7).u8(0)  // a post of one pixel
      .u8(1).u8(200).u8(0).u8(7)      // a post of 200 in a lump of 26 bytes
      .u8(0xFF);                      // column 1: empty
}

// Runs small members through Recognise and checks which of content, name, folder and archive
// family settles the kind. Several rows repeat the same bytes in another place to isolate one of
// these.
TEST(ContentRecognition, KindsByBytesNameAndPlace) {
  using content::Family;
  // Used twice with the same name: in FLATS it is a flat, at the top level it stays unknown,
  // because 4096 equal bytes say nothing by themselves.
  const std::string flat(4096, '\x01');
  const struct {
    Family family;
    const char* folder;
    const char* name;
    std::string bytes;
    Kind kind;
  } cases[] = {
      {Family::Doom, "", "PLAYPAL", paletteLump(), Kind::DoomPalette},
      {Family::Doom, "", "COLORMAP", std::string(34 * 256, '\0'), Kind::DoomColormap},
      {Family::Doom, "", "TITLEPIC", twoByTwoPatch(), Kind::DoomPicture},
      {Family::Doom, "SPRITES", "TROOA1", twoByTwoPatch(), Kind::DoomPicture},
      {Family::Doom, "FLATS", "FLOOR0_1", flat, Kind::DoomFlat},
      {Family::Doom, "", "FLOOR0_1", flat, Kind::Unknown},  // not between F_START and F_END
      {Family::Doom, "", "DSPISTOL", dmxSound("\x80\x80"), Kind::DoomSound},
      {Family::Doom, "", "D_RUNNIN", musSong(), Kind::Mus},
      {Family::Doom, "", "D_E1M1", "MThd\0\0\0\6", Kind::Midi},
      {Family::Doom, "MAP01", "THINGS", std::string(10, '\0'), Kind::DoomMap},
      {Family::Doom, "MAP01", "MAP01", "", Kind::DoomMap},
      {Family::Doom, "", "TEXTURE1", std::string(40, '\0'), Kind::DoomTextures},
      {Family::Doom, "", "PNAMES", std::string(12, '\0'), Kind::DoomPnames},
      {Family::Doom, "", "ENDOOM", std::string(4000, '\x07'), Kind::Endoom},
      {Family::Doom, "", "DEHACKED", "Patch File for DeHackEd v3.0\n", Kind::Text},
      {Family::Doom, "", "GENMIDI", std::string("#OPL_II#") + std::string(100, '\0'), Kind::Unknown},
      {Family::Generic, "GFX", "PALETTE.LMP", paletteLump(), Kind::QuakePalette},
      {Family::Generic, "GFX", "CONBACK.LMP", Bytes().le32(2).le32(2).text("abcd"), Kind::QuakePicture},
      {Family::QuakeWad2, "", "CONCHARS", std::string(128 * 128, '\0'), Kind::QuakeConchars},
      {Family::QuakeWad2, "", "BRICK", wad3Texture(), Kind::Wad3Texture},
      {Family::HalfLifeWad3, "", "BRICK.PMM", wad3Texture().substr(0, 200), Kind::Wad3Texture},
      {Family::Generic, "", "TILES000.ART", artTiles(), Kind::BuildTiles},
      {Family::Generic, "", "PALETTE.DAT", std::string(768 + 32 * 256, '\0'), Kind::BuildPalette},
      {Family::Generic, "", "A.DAT", "\x89PNG\r\n\x1a\n....", Kind::Png},
      {Family::Generic, "", "A", "\xFF\xD8\xFF\xE0", Kind::Jpeg},
      {Family::Generic, "", "A.WAV", std::string("RIFF\0\0\0\0WAVEfmt ", 16), Kind::Wav},
      {Family::Generic, "", "A", "OggS\0\2", Kind::Ogg},
      {Family::Generic, "", "A", "Creative Voice File\x1A\x1A\0", Kind::Voc},
      {Family::Generic, "", "A.TGA", Bytes().u8(0).u8(0).u8(2).zeros(9).le16(4).le16(4).u8(32).u8(8).zeros(64), Kind::Tga},
      {Family::Generic, "", "A.TGA", std::string(40, '\0'), Kind::Unknown},
      {Family::Generic, "", "README.TXT", "hello\r\nworld\r\n", Kind::Text},
      {Family::Generic, "", "A.BIN", std::string("\x01\x02\x03\0", 4), Kind::Unknown},
  };
  for (const auto& c : cases) {
    const content::Place place{c.family, c.name, c.folder, static_cast<std::int64_t>(c.bytes.size())};
    // Comparing the words instead of the enum values makes a failure print readable kinds such as
    // doom-flat.
    EXPECT_EQ(content::info(content::Recognise(place, span(c.bytes))).word, content::info(c.kind).word)
        << c.folder << "\\" << c.name;
  }
}

// A small mod with one lump per conversion, one damaged sprite and the markers that form folders.
// GoogleTest builds the fixture anew for each test, so what one test writes is not seen by
// another. dir must stay declared before wad, whose initialiser writes into it.
struct ConvertFixture : ::testing::Test {
  test::TempDir dir;
  fs::path wad = test::writeFixture(dir.path(), "mod.wad",
                                    wadFile({{"PLAYPAL", paletteLump()},
                                             {"TITLEPIC", twoByTwoPatch()},
                                             {"DSPISTOL", dmxSound("\x80\x90\xA0")},
                                             {"D_RUNNIN", musSong()},
                                             {"S_START", ""},
                                             {"BADSA0", badPatch()},
                                             {"S_END", ""},
                                             {"F_START", ""},
                                             {"FLOOR", std::string(4096, '\x05')},
                                             {"F_END", ""}}));
};

TEST_F(ConvertFixture, ListNamesTheContentOfEveryMember) {
  auto json = test::runCli({"list", "--json", wad.string()});
  // Stops here with the error text if the command fails, since the parser would throw on output
  // that isn't JSON.
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  std::vector<std::string> kinds;
  for (const auto& e : doc["entries"]) kinds.push_back(e["content"]);
  // The kinds follow the order of the WAD directory. Empty markers are unknown, and BADSA0 counts
  // as a picture because listing does not decode its second post.
  EXPECT_EQ(kinds, (std::vector<std::string>{"doom-palette", "doom-picture", "doom-sound", "mus", "unknown",
                                             "doom-picture", "unknown", "unknown", "doom-flat", "unknown"}));
  auto tsv = test::runCli({"list", "--tsv", wad.string()});
  // TITLEPIC follows the 12-byte header and the 768-byte palette, so its offset is 780; its size
  // is 24. The newlines at both ends make the search match a whole row.
  EXPECT_NE(tsv.out.find("\n1\tTITLEPIC\t780\t24\t0\t0\t0\tdoom-picture\n"), std::string::npos) << tsv.out;
}

TEST_F(ConvertFixture, ExtractConvertsAndWritesTheRestAsTheyAre) {
  const fs::path out = dir / "out";
  auto run = test::runCli({"extract", "--convert", wad.string(), "-o", out.string(), "--json"});
  // A member that can't be converted does not make the command fail.
  EXPECT_EQ(run.status, 0) << run.err;
  // Converted members gain an extension; the palette and the empty markers keep their plain names.
  // FLATS and SPRITES come from the marker pairs around the lumps.
  EXPECT_EQ(test::filesBelow(out), (std::vector<std::string>{"DSPISTOL.wav", "D_RUNNIN.mid", "FLATS/FLOOR.png",
                                                             "F_END", "F_START", "PLAYPAL", "SPRITES/BADSA0", "S_END",
                                                             "S_START", "TITLEPIC.png"}));
  // The picture as the patch draws it, the hole included.
  const std::string png = test::readFile(out / "TITLEPIC.png");
  content::Picture title = readPng(std::vector<std::uint8_t>(png.begin(), png.end()));
  // Rows from the top: index 7 and a hole, then index 9 and a hole.
  EXPECT_EQ(title.rgba, (std::vector<std::uint8_t>{7, 248, 3, 255, 0, 0, 0, 0, 9, 246, 4, 255, 0, 0, 0, 0}));
  EXPECT_EQ(test::readFile(out / "DSPISTOL.wav").substr(44, 3), "\x80\x90\xA0");
  EXPECT_EQ(test::readFile(out / "D_RUNNIN.mid").substr(0, 4), "MThd");
  // The damaged sprite: written as it is, and listed with the reason.
  EXPECT_EQ(test::readFile(out / "SPRITES/BADSA0"), badPatch());
  auto doc = nlohmann::json::parse(run.out);
  // Asserted because the next lines index the first element. The report uses the archive's
  // backslash in names, while the file on disk lies in a real folder.
  ASSERT_EQ(doc["not_converted"].size(), 1u) << run.out;
  EXPECT_EQ(doc["not_converted"][0]["name"], "SPRITES\\BADSA0");
  // The reason must lead to the damage, the 200-pixel post in column 0.
  EXPECT_NE(doc["not_converted"][0]["reason"].get<std::string>().find("column 0"), std::string::npos);
  EXPECT_NE(run.err.find("not converted"), std::string::npos);
}

// Extracts originals and converted copies side by side, then packs the project file to show that
// the copies did not displace the originals.
TEST_F(ConvertFixture, BesideKeepsTheOriginalsAndTheProjectFileListsThem) {
  const fs::path out = dir / "out";
  auto run = test::runCli({"extract", "--convert=beside", wad.string(), "-o", out.string(), "--project"});
  EXPECT_EQ(run.status, 0) << run.err;
  for (const char* name : {"TITLEPIC", "TITLEPIC.png", "DSPISTOL", "DSPISTOL.wav", "FLATS/FLOOR", "FLATS/FLOOR.png"})
    EXPECT_TRUE(fs::exists(out / name)) << name;
  // The project file rebuilds the archive from the originals.
  const fs::path project = out / "MOD.VPP";
  ASSERT_TRUE(fs::exists(project)) << run.err;
  const fs::path rebuilt = dir / "rebuilt.wad";
  auto pack = test::runCli({"pack", project.string(), "-o", rebuilt.string()});
  ASSERT_EQ(pack.status, 0) << pack.err;
  // Equality of the whole file covers lump order, empty markers and the damaged sprite as well. A
  // PNG or WAV packed in place of its original would break it.
  EXPECT_EQ(test::readFile(rebuilt), test::readFile(wad));
  auto bad = test::runCli({"extract", "--convert=sideways", wad.string(), "-o", out.string()});
  // An unknown mode is reported as a usage error with status 2, distinct from the 0 of a run that
  // leaves members unconverted.
  EXPECT_EQ(bad.status, 2);
}

TEST_F(ConvertFixture, APwadTakesThePaletteOfAnIwadBesideIt) {
  test::TempDir other;
  // This directory holds just the palette file and the picture file, so the colours for TITLEPIC
  // can't come from the fixture's mod.wad.
  test::writeFixture(other.path(), "base.wad", wadFile({{"PLAYPAL", paletteLump()}}));
  const fs::path pwad = test::writeFixture(other.path(), "pwad.wad", wadFile({{"TITLEPIC", twoByTwoPatch()}}));
  auto run = test::runCli({"extract", "--convert", pwad.string(), "-o", (other / "out").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(other / "out/TITLEPIC.png"));
  // Alone, it has no palette: written as it is, with the reason.
  test::TempDir alone;
  // The same bytes as above in a directory without a neighbour, so the missing palette is the one
  // difference between the two runs.
  const fs::path lone = test::writeFixture(alone.path(), "pwad.wad", wadFile({{"TITLEPIC", twoByTwoPatch()}}));
  run = test::runCli({"extract", "--convert", lone.string(), "-o", (alone / "out").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(alone / "out/TITLEPIC"));
  EXPECT_NE(run.err.find("no palette"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace vx
