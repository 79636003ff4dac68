// MUS music (the Doom engine's own score format) to a standard MIDI file.
//
//   0   4   "MUS" 0x1A
//   4   2   score length          6   2   score start
//   8   2   primary channels      10  2   secondary channels
//   12  2   instrument count      14  2   unused
//   16  2*n instrument numbers
//   score: events of one descriptor byte (bit 7: a delay follows the
//   event; bits 4-6: the event; bits 0-3: the channel) and its data:
//     0 release note (note)             1 play note (note, bit 7: volume follows)
//     2 pitch bend (0-255, 128 centre)  3 system event (controller 10-14)
//     4 controller (number, value; 0 is the instrument)
//     5 end of measure                  6 end of the score
//   a delay is a number in 7-bit groups, high bit set while more follow,
//   in ticks of 1/140 s.
// MUS channel 15 is percussion (MIDI channel 9); the others take MIDI
// channels in order of first use, skipping 9.

#include <algorithm>
#include <array>
#include <cstring>

#include "content/content.hpp"
#include "content/layouts.hpp"

namespace vx::content {
namespace {

using layout::le16;

[[noreturn]] void fail(const std::string& why) { throw DecodeError(why); }

constexpr std::size_t kLargestMidi = std::size_t(16) << 20;
constexpr std::uint8_t kControllers[] = {0, 0, 1, 7, 10, 11, 91, 93, 64, 67};
constexpr std::uint8_t kSystemEvents[] = {120, 123, 126, 127, 121};

class Track {
 public:
  void delay(std::uint32_t ticks) { pending_ += ticks; }
  void event(std::initializer_list<std::uint8_t> bytes) {
    writeNumber(pending_);
    pending_ = 0;
    data_.insert(data_.end(), bytes);
    if (data_.size() > kLargestMidi) fail("the MUS score makes a MIDI file beyond what the program writes");
  }
  std::vector<std::uint8_t>& data() { return data_; }

 private:
  void writeNumber(std::uint32_t v) {
    std::uint8_t groups[5];
    int n = 0;
    groups[n++] = v & 0x7F;
    while (v >>= 7) groups[n++] = static_cast<std::uint8_t>((v & 0x7F) | 0x80);
    while (n) data_.push_back(groups[--n]);
  }
  std::vector<std::uint8_t> data_;
  std::uint32_t pending_ = 0;
};

}  // namespace

std::vector<std::uint8_t> MusToMidi(Bytes mus) {
  if (mus.size() < 16 || std::memcmp(mus.data(), "MUS\x1A", 4) != 0) fail("not MUS music");
  const std::size_t length = le16(mus, 4), start = le16(mus, 6);
  if (start > mus.size()) fail("the MUS score starts past the end of the lump");
  // Some editors write a wrong length: the score ends where the lump does.
  const std::size_t end = std::min(mus.size(), start + (length ? length : mus.size()));
  std::array<int, 16> midiChannel;
  midiChannel.fill(-1);
  std::array<std::uint8_t, 16> volume;
  volume.fill(127);
  int nextChannel = 0;
  Track track;
  track.event({0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});  // 500,000 us a quarter: 70 ticks of 1/140 s
  auto channelOf = [&](int mus) {
    if (mus == 15) return 9;
    if (midiChannel[static_cast<std::size_t>(mus)] < 0) {
      if (nextChannel == 9) ++nextChannel;
      midiChannel[static_cast<std::size_t>(mus)] = nextChannel++ & 15;
      // A channel's first use silences it: some scores count on it.
      track.event({static_cast<std::uint8_t>(0xB0 | midiChannel[static_cast<std::size_t>(mus)]), 123, 0});
    }
    return midiChannel[static_cast<std::size_t>(mus)];
  };
  std::size_t at = start;
  auto next = [&]() -> std::uint8_t {
    if (at >= end) fail("the MUS score ends in the middle of an event");
    return mus[at++];
  };
  bool ended = false;
  while (!ended && at < end) {
    const std::uint8_t descriptor = next();
    const int type = (descriptor >> 4) & 7, mc = descriptor & 15;
    switch (type) {
      case 0: {
        const int ch = channelOf(mc);
        track.event({static_cast<std::uint8_t>(0x80 | ch), static_cast<std::uint8_t>(next() & 0x7F), 0});
        break;
      }
      case 1: {
        const int ch = channelOf(mc);
        const std::uint8_t note = next();
        if (note & 0x80) volume[static_cast<std::size_t>(mc)] = std::min<std::uint8_t>(next() & 0x7F, 127);
        track.event({static_cast<std::uint8_t>(0x90 | ch), static_cast<std::uint8_t>(note & 0x7F), volume[static_cast<std::size_t>(mc)]});
        break;
      }
      case 2: {
        const int ch = channelOf(mc);
        const int bend = next() * 64;
        track.event({static_cast<std::uint8_t>(0xE0 | ch), static_cast<std::uint8_t>(bend & 0x7F), static_cast<std::uint8_t>(bend >> 7)});
        break;
      }
      case 3: {
        const int ch = channelOf(mc);
        const std::uint8_t controller = next();
        if (controller >= 10 && controller <= 14)
          track.event({static_cast<std::uint8_t>(0xB0 | ch), kSystemEvents[controller - 10], 0});
        break;
      }
      case 4: {
        const int ch = channelOf(mc);
        const std::uint8_t controller = next();
        const std::uint8_t value = std::min<std::uint8_t>(next(), 127);
        if (controller == 0)
          track.event({static_cast<std::uint8_t>(0xC0 | ch), value});
        else if (controller < std::size(kControllers))
          track.event({static_cast<std::uint8_t>(0xB0 | ch), kControllers[controller], value});
        break;
      }
      case 5:
        break;
      case 6:
        ended = true;
        break;
      default:
        fail("the MUS score holds an event of unknown type " + std::to_string(type));
    }
    if ((descriptor & 0x80) && !ended) {
      std::uint32_t ticks = 0;
      for (int groups = 0;; ++groups) {
        if (groups == 5) fail("a MUS delay is longer than any song");
        const std::uint8_t b = next();
        ticks = (ticks << 7) | (b & 0x7F);
        if (!(b & 0x80)) break;
      }
      track.delay(ticks);
    }
  }
  track.event({0xFF, 0x2F, 0x00});
  const auto& body = track.data();
  static constexpr std::uint8_t kHeader[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 70, 'M', 'T', 'r', 'k'};
  std::vector<std::uint8_t> midi(sizeof kHeader + 4 + body.size());
  std::copy(std::begin(kHeader), std::end(kHeader), midi.begin());
  const auto size = static_cast<std::uint32_t>(body.size());
  for (int k = 0; k < 4; ++k) midi[sizeof kHeader + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(size >> (24 - 8 * k));
  std::copy(body.begin(), body.end(), midi.begin() + sizeof kHeader + 4);
  return midi;
}

}  // namespace vx::content
