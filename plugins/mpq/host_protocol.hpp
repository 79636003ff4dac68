#pragma once
// The conversation between the MPQ bridge inside the program and the MPQ host
// process (`vexor-mpq-host`, host_main.cpp), which loads the MPQ plug-in
// library and makes its calls, so that a crash, a hang or a runaway
// allocation inside the library ends the host and nothing else. One stream
// socket joins the two; every message on it is a frame:
//
//   offset  width  meaning
//   0       4      payload length n
//   4       2      message kind (Kind below)
//   6       2      0
//   8       n      payload
//
// Integers are little-endian; a text in a payload is a u16 length and that
// many bytes. Every kind has a longest payload (LongestPayload); a frame
// longer than its kind allows, of an unknown kind, or with the reserved
// field set, ends the conversation.
//
// The host speaks first, once: Ready (u32 protocol version) when the library
// is loaded, or Refused (why) before it exits. After that it answers the
// bridge's requests in the order they came; the bridge may send a request
// before the answers to the ones before it have come. Each request is one
// or more of the plug-in's own calls:
//
//   request       payload                              answer
//   OpenArchive   text path; the archive's file        Opened u32 archive, or Refused text
//                 comes with the frame (SCM_RIGHTS)
//   ListingSize   u32 archive                          Count i32
//   ListFiles     u32 archive, u32 slots               Listed..., then ListEnd u8 ok, u32 records
//   ReadMember    u32 archive, i32 locale, u32 size,   Refused text, or Data... then Done
//                 text name
//   CloseArchive  u32 archive                          Done
//
// A request the host cannot carry out at all (an unknown handle, a payload
// it cannot read) is answered with Failed (why). Archive handles are numbers
// the host hands out: the bridge never sees a library pointer, and one host
// can hold several archives at once.
//
// ListFiles sends only the filled slots of the listing, a batch of records
// per Listed frame, in slot order:
//
//   u32 slot, i32 locale, u32 packed size, u32 size, u32 flags, text name
//
// (a name of at most 259 bytes without a zero byte); ListEnd then gives the
// library's result and the number of records sent.
//
// ReadMember sets the locale, opens the member, reads `size` bytes of it and
// closes it: the bytes come as Data frames of at most kBlock bytes, fewer in
// all only when the library could not read more, and Done ends them. The
// socket's own buffer paces the host: it unpacks ahead while the bridge
// writes, and the bridge sends the requests for the next small members
// while it writes one (read-ahead).
//
// When the library refuses an archive or a member, fails a listing or reads
// a member short, the host sends that answer and exits without reading
// another request: the library may have damaged the process's memory on the
// way, so the bridge ends it too and starts a new host for the next request.
//
// Writing a new archive goes through StormLib's writing functions (kinds 20
// to 29 are requests, 40 to 49 their answers). The host writes into a file
// the program made and sent with CreateArchive (SCM_RIGHTS); it never opens
// a file by a name of its own, and the program alone decides whether the
// file becomes the archive. One archive is written at a time:
//
//   request        payload                             answer
//   CreateArchive  u32 most members, u8 format         Created, or Refused text
//                  version (0 or 1); the file comes
//                  with the frame
//   AddMember      u32 index, u32 size, text name,     Added u32 index, or
//                  then MemberData frames of at most   Refused text
//                  kBlock bytes, `size` in all
//   FinishArchive  u32 members added                  Finished u32 members, or
//                                                      Refused text
//
// The host answers AddMember once all the member's bytes have come (those of
// a member the library refused are read and dropped). Closing the socket at
// any point abandons the archive.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace vx::mpqhost {

inline constexpr std::uint32_t kProtocolVersion = 2;

// The descriptor of the socket in the host process.
inline constexpr int kChannelFd = 3;

// The most bytes one Data frame carries.
inline constexpr std::uint32_t kBlock = 1 << 20;
// The longest member name a listing record holds (280-byte records, a
// 260-byte zero-terminated field).
inline constexpr std::size_t kLongestName = 259;
inline constexpr std::size_t kLongestPath = 4096;
inline constexpr std::size_t kLongestReason = 1024;
// Payload bytes of one Listed frame, at most.
inline constexpr std::uint32_t kListedBatch = 64 * 1024;
inline constexpr std::size_t kHeaderSize = 8;

enum class Kind : std::uint16_t {
  Ready = 1,
  // Requests.
  OpenArchive = 10,
  ListingSize = 11,
  ListFiles = 12,
  ReadMember = 13,
  CloseArchive = 14,
  CreateArchive = 20,
  AddMember = 21,
  MemberData = 22,
  FinishArchive = 23,
  // Answers.
  Opened = 30,
  Refused = 31,
  Count = 32,
  Listed = 33,
  ListEnd = 34,
  Data = 35,
  Done = 36,
  Failed = 37,
  Created = 40,
  Added = 41,
  Finished = 42,
};

// True for the kinds above.
bool IsKnown(std::uint16_t kind);
// The longest payload a frame of this kind may carry.
std::uint32_t LongestPayload(Kind kind);
// The kind's name, for messages.
const char* KindName(Kind kind);

// Builds one frame, field by field.
class FrameWriter {
 public:
  explicit FrameWriter(Kind kind);
  FrameWriter& u8(std::uint8_t v);
  FrameWriter& u16(std::uint16_t v);
  FrameWriter& u32(std::uint32_t v);
  FrameWriter& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  // A u16 length and the bytes (a text longer than 65535 bytes is cut).
  FrameWriter& text(std::string_view s);
  FrameWriter& bytes(const void* data, std::size_t size);
  // The frame with its header filled in.
  const std::string& finish();
  std::size_t payloadSize() const { return frame_.size() - kHeaderSize; }

 private:
  std::string frame_;
};

// A received frame. The payload buffer is kept from frame to frame, so
// receiving blocks of a member allocates once.
struct Frame {
  Kind kind = Kind::Done;
  std::uint32_t size = 0;
  std::unique_ptr<std::uint8_t[]> buffer;
  std::uint32_t capacity = 0;
  std::string_view payload() const { return {reinterpret_cast<const char*>(buffer.get()), size}; }
};

// Reads a payload field by field. A read past the end fails and makes every
// later read fail; `finished()` is true only when everything read fitted and
// nothing is left over.
class PayloadReader {
 public:
  explicit PayloadReader(std::string_view payload) : rest_(payload) {}
  std::uint8_t u8();
  std::uint32_t u32();
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  // A text of at most `longest` bytes; a longer one fails.
  std::string_view text(std::size_t longest);
  bool ok() const { return ok_; }
  bool finished() const { return ok_ && rest_.empty(); }
  bool atEnd() const { return rest_.empty(); }

 private:
  std::string_view take(std::size_t n);
  std::string_view rest_;
  bool ok_ = true;
};

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

enum class Received {
  Frame,      // a whole frame arrived
  Ended,      // the other side closed the socket (or went away)
  Malformed,  // the bytes are not a frame of this protocol
  TimedOut,   // the deadline passed first
};

// One end of the socket. Owns the descriptor.
class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  int fd() const { return fd_; }
  // Sends a whole frame; false when the other side is gone.
  bool send(std::string_view frame);
  // Sends a whole frame by `deadline`, with the descriptor `attached` (when
  // not -1) travelling with its first byte. False with `why` set otherwise.
  bool send(std::string_view frame, Deadline deadline, int attached, std::string& why);
  // Waits for the next frame until `deadline`. On anything but Frame,
  // `why` says what was wrong.
  Received receive(Frame& frame, Deadline deadline, std::string& why);
  void close();
  // The descriptor that came with the frames received last (-1 when none);
  // the caller owns it. Received descriptors not taken are closed when the
  // next one comes, and with the channel.
  int takeDescriptor();

 private:
  // Reads exactly `size` bytes; false with `status` set otherwise.
  bool readExactly(void* into, std::size_t size, Deadline deadline, Received& status, std::string& why);
  // One recvmsg(): keeps a descriptor that came with the bytes.
  ssize_t receiveSome(void* into, std::size_t size);
  int fd_;
  int received_ = -1;
};

}  // namespace vx::mpqhost
