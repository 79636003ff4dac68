// Sounds: DMX lumps, VOC files and PCM WAV files decoded to PCM, and PCM
// written as WAV.
//
// VOC: "Creative Voice File" 0x1A, u16 header size, u16 version, u16
// check; then blocks of u8 type and u24 length: 0 end, 1 sound (u8 rate
// divisor, u8 codec, samples), 2 more samples, 3 silence (u16 length - 1,
// u8 rate divisor), 8 the next block's rate and channels (u16 time
// constant, u8 codec, u8 stereo), 9 sound (u32 rate, u8 bits, u8 channels,
// u16 codec, 4 unused, samples). Codec 0 is unsigned 8-bit, codec 4 signed
// 16-bit; other codecs (ADPCM) are not decoded.

#include <cstring>

#include "content/content.hpp"
#include "content/layouts.hpp"

namespace vx::content {
namespace {

using layout::le16;
using layout::le32;

[[noreturn]] void fail(const std::string& why) { throw DecodeError(why); }

// More than an hour of CD-quality sound is not a game's sound effect.
constexpr std::size_t kLongestPcm = std::size_t(1) << 30;

Sound dmx(Bytes b) {
  if (b.size() < 8 || le16(b, 0) != 3) fail("not a DMX sound");
  const std::uint32_t count = le32(b, 4);
  if (count > b.size() - 8) fail("the sound claims more samples than the lump holds");
  Sound s;
  s.rate = le16(b, 2);
  if (s.rate == 0) fail("the sound has no sample rate");
  // Every sample the lump holds, the 16 at each end that the engine skips
  // included: the WAV keeps the whole lump, as the WAD tools write it.
  s.pcm.assign(b.begin() + 8, b.begin() + 8 + count);
  return s;
}

struct VocFormat {
  int rate = 0, bits = 8, channels = 1;
  bool operator==(const VocFormat&) const = default;
};

Sound voc(Bytes b) {
  if (b.size() < 26 || std::memcmp(b.data(), "Creative Voice File\x1A", 20) != 0) fail("not a VOC file");
  std::size_t at = le16(b, 20);
  Sound s;
  std::optional<VocFormat> format;
  std::optional<VocFormat> extended;  // block 8, for the next block 1
  auto adopt = [&](VocFormat f) {
    if (f.rate <= 0) fail("a VOC block has no sample rate");
    if (format && !(*format == f)) fail("the VOC file changes its sample format midway");
    format = f;
  };
  auto append = [&](std::size_t from, std::size_t length) {
    if (s.pcm.size() + length > kLongestPcm) fail("the VOC sound is too long");
    s.pcm.insert(s.pcm.end(), b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + length));
  };
  while (at < b.size()) {
    const std::uint8_t type = b[at];
    if (type == 0) break;
    if (at + 4 > b.size()) fail("a VOC block runs past the end of the file");
    const std::size_t length = b[at + 1] | (b[at + 2] << 8) | (std::size_t(b[at + 3]) << 16);
    const std::size_t body = at + 4;
    if (length > b.size() - body) fail("a VOC block runs past the end of the file");
    switch (type) {
      case 1: {
        if (length < 2) fail("a VOC sound block is too short");
        if (b[body + 1] != 0) fail("VOC sounds packed with codec " + std::to_string(b[body + 1]) + " are not decoded");
        VocFormat f;
        if (extended) {
          f = *extended;
          extended.reset();
        } else {
          f.rate = 1000000 / (256 - b[body]);
        }
        adopt(f);
        append(body + 2, length - 2);
        break;
      }
      case 2:
        if (!format) fail("VOC samples come before their format");
        append(body, length);
        break;
      case 3: {
        if (length < 3) fail("a VOC silence block is too short");
        if (!format) adopt({1000000 / (256 - b[body + 2]), 8, 1});
        const std::size_t frames = le16(b, body) + 1u;
        const std::size_t bytes = frames * static_cast<std::size_t>(format->channels * format->bits / 8);
        if (s.pcm.size() + bytes > kLongestPcm) fail("the VOC sound is too long");
        s.pcm.insert(s.pcm.end(), bytes, format->bits == 8 ? 0x80 : 0);
        break;
      }
      case 8: {
        if (length < 4) fail("a VOC block is too short");
        const int channels = b[body + 3] ? 2 : 1;
        const int constant = le16(b, body);
        extended = VocFormat{static_cast<int>(256000000 / (channels * (65536 - constant))), 8, channels};
        break;
      }
      case 9: {
        if (length < 12) fail("a VOC sound block is too short");
        VocFormat f{static_cast<int>(le32(b, body)), b[body + 4], b[body + 5]};
        const int codec = le16(b, body + 6);
        if (!((codec == 0 && f.bits == 8) || (codec == 4 && f.bits == 16)) || f.channels < 1 || f.channels > 2)
          fail("VOC sounds packed with codec " + std::to_string(codec) + " are not decoded");
        adopt(f);
        append(body + 12, length - 12);
        break;
      }
      default:
        break;  // markers, text, repeats: nothing to hear
    }
    at = body + length;
  }
  if (!format) fail("the VOC file holds no sound");
  s.rate = format->rate;
  s.bits = format->bits;
  s.channels = format->channels;
  const std::size_t frame = static_cast<std::size_t>(s.channels * s.bits / 8);
  s.pcm.resize(s.pcm.size() / frame * frame);
  return s;
}

Sound wav(Bytes b) {
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    fail("not a WAV file");
  std::size_t at = 12;
  Sound s;
  bool haveFormat = false;
  while (at + 8 <= b.size()) {
    const std::size_t length = le32(b, at + 4), body = at + 8;
    const std::size_t avail = b.size() - body;
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0) {
      if (length < 16 || length > avail) fail("the WAV format chunk is damaged");
      const int format = le16(b, body);
      s.channels = le16(b, body + 2);
      s.rate = static_cast<int>(le32(b, body + 4));
      s.bits = le16(b, body + 14);
      if ((format != 1 && format != 0xFFFE) || (s.bits != 8 && s.bits != 16) || s.channels < 1 || s.channels > 8 || s.rate <= 0)
        fail("only PCM WAV files of 8 or 16 bits are decoded");
      haveFormat = true;
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      if (!haveFormat) fail("the WAV samples come before their format");
      const std::size_t take = std::min(length, avail);
      s.pcm.assign(b.begin() + static_cast<std::ptrdiff_t>(body), b.begin() + static_cast<std::ptrdiff_t>(body + take));
      const std::size_t frame = static_cast<std::size_t>(s.channels * s.bits / 8);
      s.pcm.resize(s.pcm.size() / frame * frame);
      return s;
    }
    if (length > avail) break;
    at = body + length + (length & 1);
  }
  fail("the WAV file holds no samples");
}

void put(std::uint8_t* at, std::uint32_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) at[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

}  // namespace

Sound DecodeSound(Kind kind, Bytes b) {
  switch (kind) {
    case Kind::DoomSound: return dmx(b);
    case Kind::Voc: return voc(b);
    case Kind::Wav: return wav(b);
    default: fail(std::string("not a sound this program decodes: ") + std::string(info(kind).shown));
  }
}

std::vector<std::uint8_t> EncodeWav(const Sound& s) {
  const std::uint32_t block = static_cast<std::uint32_t>(s.channels * s.bits / 8);
  const std::uint32_t data = static_cast<std::uint32_t>(s.pcm.size());
  std::vector<std::uint8_t> out(44 + s.pcm.size() + (data & 1), 0);
  std::uint8_t* h = out.data();
  std::memcpy(h, "RIFF", 4);
  put(h + 4, 36 + data + (data & 1), 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put(h + 16, 16, 4);
  put(h + 20, 1, 2);  // PCM
  put(h + 22, static_cast<std::uint32_t>(s.channels), 2);
  put(h + 24, static_cast<std::uint32_t>(s.rate), 4);
  put(h + 28, static_cast<std::uint32_t>(s.rate) * block, 4);
  put(h + 32, block, 2);
  put(h + 34, static_cast<std::uint32_t>(s.bits), 2);
  std::memcpy(h + 36, "data", 4);
  put(h + 40, data, 4);
  if (data) std::memcpy(h + 44, s.pcm.data(), data);
  return out;
}

}  // namespace vx::content
