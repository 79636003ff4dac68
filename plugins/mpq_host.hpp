#pragma once
// The program's side of the MPQ host process (plugins/mpq/host_main.cpp):
// starting it, asking it the plug-in's calls, and ending it. Nothing the host
// sends is taken on trust: every answer must be of the kind the request
// expects, no longer than that kind allows, no listing record may lie beyond
// the slots the program provided, and no member may deliver more bytes than
// its size. Anything else ends the conversation (HostStopped), and the
// process is ended with it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "catalogue/mpq_listing.hpp"
#include "plugins/mpq/host_protocol.hpp"

namespace vx::plugins::MPQ {

// The conversation with the host ended: it closed the socket (it exited or
// was killed), sent something that is not an answer to the request, or did
// not answer in time.
class HostStopped : public std::runtime_error {
 public:
  enum class Cause { Ended, Malformed, TimedOut };
  HostStopped(Cause cause, const std::string& what) : std::runtime_error(what), cause(cause) {}
  Cause cause;
};

// The requests, over one socket. Every call throws HostStopped when the
// conversation cannot go on.
class HostConnection {
 public:
  explicit HostConnection(int fd) : channel_(fd) {}

  // Waits for the host to load the library: nothing when it did, else why not.
  std::optional<std::string> awaitReady(mpqhost::Deadline deadline);
  // The archive's handle, or nothing when the library cannot open it.
  std::optional<std::uint32_t> openArchive(const std::string& path, mpqhost::Deadline deadline);
  std::int32_t listingSize(std::uint32_t archive, mpqhost::Deadline deadline);
  // Fills the filled slots of `records` (zero-filled, `slots` of them); the
  // library's result.
  bool listFiles(std::uint32_t archive, MpqListRecord* records, std::int32_t slots, mpqhost::Deadline deadline);
  // Asks for a whole member; its answer is taken by takeMember, in the order
  // the requests were sent.
  void requestMember(std::uint32_t archive, std::int32_t locale, std::uint32_t size, const std::string& name);
  // Takes the answer to the oldest member request whose answer is still to
  // come, `size` being that member's size: hands its bytes to `sink` until
  // it returns false (the rest is read and dropped). Each frame must come
  // within `frameWait`.
  struct MemberAnswer {
    bool opened = false;          // false: the library cannot open the member
    std::uint64_t delivered = 0;  // bytes the sink took
    std::uint64_t sent = 0;       // bytes the host sent: fewer than `size` when it could read no more
  };
  using Sink = std::function<bool(const std::uint8_t* data, std::size_t size)>;
  MemberAnswer takeMember(std::uint64_t size, const Sink& sink, std::chrono::milliseconds frameWait);
  void closeArchive(std::uint32_t archive, mpqhost::Deadline deadline);

  // Writing one archive into `file` (an empty file open for reading and
  // writing, which goes to the host with the request): each step returns the
  // library's refusal in words, or nothing. Every send must get through by
  // its deadline.
  std::optional<std::string> createArchive(int file, std::uint32_t members, bool largeFormat,
                                           mpqhost::Deadline deadline);
  // Announces member `index` of `size` bytes; exactly `size` bytes follow
  // through sendMemberData, then memberAdded takes the host's answer.
  void beginMember(std::uint32_t index, std::uint32_t size, const std::string& name, mpqhost::Deadline deadline);
  void sendMemberData(const std::uint8_t* data, std::uint32_t size, mpqhost::Deadline deadline);
  std::optional<std::string> memberAdded(std::uint32_t index, mpqhost::Deadline deadline);
  std::optional<std::string> finishArchive(std::uint32_t members, mpqhost::Deadline deadline);

 private:
  void sendBy(std::string_view bytes, mpqhost::Deadline deadline, int attached = -1);
  // The text of a Refused frame received last.
  std::string refusal();
  void send(const mpqhost::FrameWriter& request);
  void receive(mpqhost::Deadline deadline);
  // The frame received last, which must be of kind `expected` (or Refused
  // where `refusable`); Failed and any other kind end the conversation.
  const mpqhost::Frame& expect(mpqhost::Kind expected, bool refusable = false);
  // The next answer, which must be of kind `expected` (or Refused where
  // `refusable`); Failed and any other kind end the conversation.
  const mpqhost::Frame& answer(mpqhost::Kind expected, mpqhost::Deadline deadline, bool refusable = false);
  std::uint32_t handleFrom(const mpqhost::Frame& frame);
  [[noreturn]] void malformed(const std::string& what);

  mpqhost::Channel channel_;
  mpqhost::Frame frame_;
};

// One host process.
class HostProcess {
 public:
  HostProcess() = default;
  ~HostProcess() { stop(); }
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  // Starts `program` for the plug-in `library` and waits until it has
  // loaded it. On failure nothing is left running and `why` says why.
  bool start(const std::filesystem::path& program, const std::filesystem::path& library,
             std::chrono::milliseconds wait, std::string& why);
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  HostConnection& connection() { return *connection_; }

  // Ends the host after a failed conversation and says how it ended:
  // "killed by signal 11 (Segmentation fault)", "exited with status 3", ...
  std::string stopAfter(const HostStopped& error);
  // Closes the socket and waits for the host to end (killing it when it
  // does not end promptly).
  void stop();
  // Kills the host at once and reaps it.
  void end();

 private:
  // Waits for the host to end by itself for up to `grace`, then kills it;
  // its wait status.
  int reap(std::chrono::milliseconds grace);

  pid_t pid_ = 0;
  std::unique_ptr<HostConnection> connection_;
};

// How a process ended, from its wait status.
std::string DescribeEnd(int waitStatus);

}  // namespace vx::plugins::MPQ
