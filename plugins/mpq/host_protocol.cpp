/*
 * Turns protocol messages into framed bytes and back, and moves them, with an optional file
 * descriptor, over a stream socket. A sender builds a frame with FrameWriter and hands the result
 * of finish() to Channel::send. On the other end Channel::receive reads the header, checks it
 * against the kKinds table, then reads the payload into a reusable Frame, whose bytes
 * PayloadReader takes apart. Descriptors arrive beside the bytes and wait in the channel until
 * takeDescriptor() is called.
 */
#include "plugins/mpq/host_protocol.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace vx::mpqhost {
namespace {

// The largest listing record: five u32 fields, the name's length and the name.
constexpr std::uint32_t kLongestRecord = 5 * 4 + 2 + kLongestName;

// `longest` counts payload bytes only, without the 8-byte header.
struct KindRow {
  Kind kind;
  const char* name;
  std::uint32_t longest;
};

// A kind without a row here counts as unknown, so receive() rejects its frames as Malformed. Each
// limit is the sum of the payload's fields: ReadMember has three 4-byte numbers, a 2-byte length
// and a name, 12 + 2 + 259 = 273.
constexpr KindRow kKinds[] = {
    {Kind::Ready, "Ready", 4},
    {Kind::OpenArchive, "OpenArchive", 2 + kLongestPath},
    {Kind::ListingSize, "ListingSize", 4},
    {Kind::ListFiles, "ListFiles", 8},
    {Kind::ReadMember, "ReadMember", 12 + 2 + kLongestName},
    {Kind::CloseArchive, "CloseArchive", 4},
    {Kind::Opened, "Opened", 4},
    {Kind::Refused, "Refused", 2 + kLongestReason},
    {Kind::Count, "Count", 4},
    {Kind::Listed, "Listed", kListedBatch + kLongestRecord},
    {Kind::ListEnd, "ListEnd", 5},
    {Kind::Data, "Data", kBlock},
    {Kind::Done, "Done", 0},
    {Kind::Failed, "Failed", 2 + kLongestReason},
    {Kind::CreateArchive, "CreateArchive", 5},
    {Kind::AddMember, "AddMember", 8 + 2 + kLongestName},
    {Kind::MemberData, "MemberData", kBlock},
    {Kind::FinishArchive, "FinishArchive", 4},
    {Kind::Created, "Created", 0},
    {Kind::Added, "Added", 4},
    {Kind::Finished, "Finished", 4},
};

const KindRow* rowOf(std::uint16_t kind) {
  for (const KindRow& row : kKinds)
    if (static_cast<std::uint16_t>(row.kind) == kind) return &row;
  return nullptr;
}

std::uint32_t le32(const std::uint8_t* p) {
  // The top byte is widened to unsigned before the shift, because shifting it by 24 as an int
  // could reach the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Milliseconds left until `deadline` for poll(): -1 for none, at least 0.
int pollTimeout(Deadline deadline) {
  if (deadline == kNoDeadline) return -1;
  // Rounding up keeps a wait from ending early: with 0.4 ms left, poll() gets 1 rather than 0,
  // which would make the caller report a timeout too soon.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
}

}  // namespace

bool IsKnown(std::uint16_t kind) { return rowOf(kind) != nullptr; }

std::uint32_t LongestPayload(Kind kind) {
  const KindRow* row = rowOf(static_cast<std::uint16_t>(kind));
  // The 0 for an unknown kind looks like the limit of a kind without payload, such as Done, so
  // receive() asks IsKnown first.
  return row ? row->longest : 0;
}

const char* KindName(Kind kind) {
  const KindRow* row = rowOf(static_cast<std::uint16_t>(kind));
  return row ? row->name : "unknown";
}

// Starts with eight zero bytes and fills in the kind. Bytes 0 to 3 wait for finish(), and bytes 6
// and 7 must stay zero or receive() refuses the frame.
FrameWriter::FrameWriter(Kind kind) : frame_(kHeaderSize, '\0') {
  auto k = static_cast<std::uint16_t>(kind);
  frame_[4] = static_cast<char>(k & 0xFF);
  frame_[5] = static_cast<char>(k >> 8);
}

FrameWriter& FrameWriter::u8(std::uint8_t v) {
  frame_ += static_cast<char>(v);
  return *this;
}

FrameWriter& FrameWriter::u16(std::uint16_t v) {
  const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  frame_.append(b, sizeof b);
  return *this;
}

FrameWriter& FrameWriter::u32(std::uint32_t v) {
  const char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
  frame_.append(b, sizeof b);
  return *this;
}

FrameWriter& FrameWriter::text(std::string_view s) {
  // The cut makes the size fit the u16 in front. The kind's own limit isn't checked here; keeping
  // within LongestPayload is up to the caller.
  s = s.substr(0, std::numeric_limits<std::uint16_t>::max());
  u16(static_cast<std::uint16_t>(s.size()));
  frame_ += s;
  return *this;
}

FrameWriter& FrameWriter::bytes(const void* data, std::size_t size) {
  frame_.append(static_cast<const char*>(data), size);
  return *this;
}

// Writes the length low byte first: 300 payload bytes give 2C 01 00 00. The reference points into
// this writer, so it must not outlive it.
const std::string& FrameWriter::finish() {
  auto n = static_cast<std::uint32_t>(payloadSize());
  for (int i = 0; i < 4; ++i) frame_[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return frame_;
}

// The returned view points into the payload, not a copy, so it is good only while the frame's
// buffer is unchanged.
std::string_view PayloadReader::take(std::size_t n) {
  if (!ok_ || n > rest_.size()) {
    ok_ = false;
    return {};
  }
  std::string_view part = rest_.substr(0, n);
  rest_.remove_prefix(n);
  return part;
}

std::uint8_t PayloadReader::u8() {
  std::string_view b = take(1);
  // A failed read also gives 0, so callers tell it from a real zero with ok() or finished().
  return b.empty() ? 0 : static_cast<std::uint8_t>(b[0]);
}

std::uint32_t PayloadReader::u32() {
  std::string_view b = take(4);
  return b.empty() ? 0 : le32(reinterpret_cast<const std::uint8_t*>(b.data()));
}

std::string_view PayloadReader::text(std::size_t longest) {
  std::string_view length = take(2);
  if (length.empty()) return {};
  // The casts to unsigned matter where char is signed: a length byte of 0x80 or more would
  // otherwise turn negative.
  std::size_t n = static_cast<std::uint8_t>(length[0]) | (static_cast<std::uint8_t>(length[1]) << 8);
  if (n > longest) {
    ok_ = false;
    return {};
  }
  return take(n);
}

Channel::~Channel() { close(); }

void Channel::close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting both members to -1 makes a second close(), or the destructor after it, do nothing.
  fd_ = -1;
  if (received_ >= 0) ::close(received_);
  received_ = -1;
}

int Channel::takeDescriptor() {
  const int fd = received_;
  received_ = -1;
  return fd;
}

// MSG_DONTWAIT keeps sendmsg() from blocking, so all waiting happens in poll() under the deadline.
// After a false return part of the frame may already be sent, leaving the stream in mid-frame. The
// caller still owns `attached`.
bool Channel::send(std::string_view frame, Deadline deadline, int attached, std::string& why) {
  while (!frame.empty()) {
    iovec part{const_cast<char*>(frame.data()), frame.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (attached >= 0) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(header), &attached, sizeof(int));
    }
    ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      int ready = ::poll(&p, 1, pollTimeout(deadline));
      if (ready == 0) {
        why = "no answer in time";
        return false;
      }
      continue;
    }
    if (n <= 0) {
      why = "the connection was closed";
      return false;
    }
    // Without this, a frame sent in several pieces would pass the descriptor again with each
    // piece.
    attached = -1;  // it went with the first byte
    frame.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Channel::send(std::string_view frame) {
  while (!frame.empty()) {
    // MSG_NOSIGNAL: a host that is gone is an answer, not a SIGPIPE.
    ssize_t n = ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    frame.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

ssize_t Channel::receiveSome(void* into, std::size_t size) {
  iovec part{into, size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
  if (n < 0) return n;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // cmsg_len includes the control header, so that is taken off before dividing by the size of
    // one descriptor.
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      // Only the last descriptor is kept; closing the one it replaces prevents a leak.
      if (received_ >= 0) ::close(received_);
      received_ = fd;
    }
  }
  return n;
}

// Asks for no more than the bytes still missing, so the start of the next frame stays in the
// socket. A size of 0 succeeds at once without polling, which lets receive() pass a null buffer
// for an empty payload.
bool Channel::readExactly(void* into, std::size_t size, Deadline deadline, Received& status, std::string& why) {
  auto* at = static_cast<std::uint8_t*>(into);
  while (size > 0) {
    pollfd p{fd_, POLLIN, 0};
    // The timeout is worked out anew on each pass, so interruptions and small pieces don't extend
    // the deadline.
    int ready = ::poll(&p, 1, pollTimeout(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      status = Received::TimedOut;
      why = "no answer in time";
      return false;
    }
    ssize_t n = ready < 0 ? -1 : receiveSome(at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      status = Received::Ended;
      why = n == 0 ? "the connection was closed" : "the connection broke";
      return false;
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// After a result other than Frame the stream may stand in mid-frame, so the next bytes can't be
// relied on to be a header.
Received Channel::receive(Frame& frame, Deadline deadline, std::string& why) {
  std::uint8_t header[kHeaderSize];
  Received status = Received::Frame;
  if (!readExactly(header, sizeof header, deadline, status, why)) return status;
  const std::uint32_t size = le32(header);
  const auto kind = static_cast<std::uint16_t>(header[4] | (header[5] << 8));
  if (header[6] != 0 || header[7] != 0) {
    why = "a frame header with its reserved field set";
    return Received::Malformed;
  }
  if (!IsKnown(kind)) {
    why = "a frame of unknown kind " + std::to_string(kind);
    return Received::Malformed;
  }
  frame.kind = static_cast<Kind>(kind);
  // Checked before allocating, so a size field from the other side can't ask for more than the
  // largest limit, kBlock. An Opened frame of 5 bytes fails here, as its limit is 4.
  if (size > LongestPayload(frame.kind)) {
    why = std::string("a ") + KindName(frame.kind) + " frame of " + std::to_string(size) + " bytes, longer than " +
          std::to_string(LongestPayload(frame.kind)) + " bytes";
    return Received::Malformed;
  }
  // The buffer only grows, and its old contents are not kept. Views from an earlier payload() must
  // not be used after the next receive().
  if (size > frame.capacity) {
    frame.buffer.reset(new std::uint8_t[size]);
    frame.capacity = size;
  }
  // Keeps payload() empty if the read below fails, instead of showing a partly filled buffer.
  frame.size = 0;
  if (!readExactly(frame.buffer.get(), size, deadline, status, why)) return status;
  frame.size = size;
  return Received::Frame;
}

}  // namespace vx::mpqhost
