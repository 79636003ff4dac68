/*
 * Starts the child process that runs the MPQ library and talks to it in frames over a socket pair.
 * HostConnection builds the requests and checks the answers; HostProcess owns the child's id and
 * the connection, and turns the way the child ended into words. Answers land in the one `frame_`,
 * so a frame or payload view holds only until the next receive. Answers come in the order of the
 * requests, so a request's answer must be read to its end before the next one is taken. A broken
 * conversation is thrown as HostStopped, and its cause tells stopAfter() whether to wait for the
 * child or kill it.
 */
#include "plugins/mpq_host.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace vx::plugins::MPQ {

using mpqhost::Deadline;
using mpqhost::Frame;
using mpqhost::FrameWriter;
using mpqhost::Kind;
using mpqhost::PayloadReader;
using mpqhost::Received;

namespace {

// The host's end of the socket is moved to a descriptor above those the
// spawn rearranges (0 to 3), so that none of them can overwrite it.
constexpr int kAboveStandardDescriptors = 10;

// The cause picks the treatment in stopAfter(): a status that is neither TimedOut nor Malformed
// counts as Ended, which waits for the child's own exit status instead of killing it at once.
HostStopped stoppedBy(Received status, const std::string& why) {
  return HostStopped(status == Received::TimedOut    ? HostStopped::Cause::TimedOut
                     : status == Received::Malformed ? HostStopped::Cause::Malformed
                                                     : HostStopped::Cause::Ended,
                     why);
}

}  // namespace

// On Linux a wait status of 0x0300 gives "exited with status 3", and 11 gives "killed by signal 11
// (Segmentation fault)".
std::string DescribeEnd(int waitStatus) {
  if (WIFSIGNALED(waitStatus)) {
    const int signal = WTERMSIG(waitStatus);
    const char* name = ::strsignal(signal);
    return "killed by signal " + std::to_string(signal) + (name ? " (" + std::string(name) + ")" : std::string());
  }
  if (WIFEXITED(waitStatus)) return "exited with status " + std::to_string(WEXITSTATUS(waitStatus));
  return "ended";
}

// ---------------------------------------------------------------------------
// The conversation.

void HostConnection::malformed(const std::string& what) {
  throw HostStopped(HostStopped::Cause::Malformed, what);
}

void HostConnection::send(const FrameWriter& request) {
  // FrameWriter::finish() fills in the header; a copy keeps `request` const.
  FrameWriter frame = request;
  // This send takes no deadline, unlike sendBy(). Its failure is reported as Ended, so that
  // stopAfter() looks for the exit status of the host.
  if (!channel_.send(frame.finish())) throw HostStopped(HostStopped::Cause::Ended, "the connection was closed");
}

// Overwrites `frame_`: whatever is still needed from the previous answer must be copied out before
// this runs.
void HostConnection::receive(Deadline deadline) {
  std::string why;
  Received got = channel_.receive(frame_, deadline, why);
  if (got != Received::Frame) throw stoppedBy(got, why);
}

const Frame& HostConnection::expect(Kind expected, bool refusable) {
  if (frame_.kind == expected || (refusable && frame_.kind == Kind::Refused)) return frame_;
  // Failed is looked at before the general mismatch so that the host's own reason reaches the
  // message. Both paths throw with the cause Malformed, so the host is killed either way.
  if (frame_.kind == Kind::Failed) {
    PayloadReader in(frame_.payload());
    malformed("it could not carry out a request: " + std::string(in.text(mpqhost::kLongestReason)));
  }
  malformed(std::string("a ") + mpqhost::KindName(frame_.kind) + " frame where " + mpqhost::KindName(expected) +
            " was expected");
}

const Frame& HostConnection::answer(Kind expected, Deadline deadline, bool refusable) {
  receive(deadline);
  return expect(expected, refusable);
}

std::uint32_t HostConnection::handleFrom(const Frame& frame) {
  PayloadReader in(frame.payload());
  std::uint32_t handle = in.u32();
  if (!in.finished()) malformed("an Opened frame of " + std::to_string(frame.size) + " bytes");
  return handle;
}

// An empty result means success here, the reverse of openArchive(), where it means failure. A host
// that refuses gives its reason as the result, while one speaking another protocol version is
// treated as a broken conversation and throws.
std::optional<std::string> HostConnection::awaitReady(Deadline deadline) {
  const Frame& ready = answer(Kind::Ready, deadline, true);
  PayloadReader in(ready.payload());
  if (ready.kind == Kind::Refused) return std::string(in.text(mpqhost::kLongestReason));
  std::uint32_t version = in.u32();
  if (!in.finished() || version != mpqhost::kProtocolVersion)
    malformed("protocol version " + std::to_string(version) + ", not " + std::to_string(mpqhost::kProtocolVersion));
  return std::nullopt;
}

std::optional<std::uint32_t> HostConnection::openArchive(const std::string& path, Deadline deadline) {
  // A path over the limit is turned down before anything is opened or sent, and the caller sees
  // the same empty result as for a refusal by the library.
  if (path.size() > mpqhost::kLongestPath) return std::nullopt;
  // The host opens nothing by a name: the archive goes to it open. Not
  // blocking, so that a FIFO under the archive's name cannot hold this up.
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (file < 0) return std::nullopt;
  struct stat st {};
  // The check is made on the open descriptor, not on the path, so it holds for the very file that
  // is handed over even if the name is changed meanwhile.
  const bool regular = ::fstat(file, &st) == 0 && S_ISREG(st.st_mode);
  if (regular) {
    FrameWriter request(Kind::OpenArchive);
    try {
      sendBy(request.text(path).finish(), deadline, file);
    } catch (...) {
      ::close(file);
      throw;
    }
  }
  ::close(file);
  // Nothing was sent for a file that is not regular, so waiting for an answer would only run into
  // the deadline and cost the host.
  if (!regular) return std::nullopt;
  const Frame& opened = answer(Kind::Opened, deadline, true);
  if (opened.kind == Kind::Refused) return std::nullopt;
  return handleFrom(opened);
}

std::int32_t HostConnection::listingSize(std::uint32_t archive, Deadline deadline) {
  send(FrameWriter(Kind::ListingSize).u32(archive));
  PayloadReader in(answer(Kind::Count, deadline).payload());
  std::int32_t slots = in.i32();
  if (!in.finished()) malformed("a Count frame of " + std::to_string(frame_.size) + " bytes");
  return slots;
}

namespace {

// Takes one Listed frame's records into `records`: each in a slot after the
// one before, inside the table, with a name that fits the record.
void takeListed(std::string_view payload, MpqListRecord* records, std::uint32_t slots, std::int64_t& lastSlot,
                std::uint32_t& taken, std::string& error) {
  // `payload` may hold several records. With `slots` 5, records for slots 0 and 3 are taken;
  // another for slot 3 fails as out of order, and one for slot 5 fails as outside the table.
  PayloadReader in(payload);
  while (!in.atEnd() && error.empty()) {
    const std::uint32_t slot = in.u32();
    const std::int32_t locale = in.i32();
    // The initialisers of one declaration run from left to right, so the three fields are read in
    // the order they have in the frame.
    const std::uint32_t packedSize = in.u32(), size = in.u32(), flags = in.u32();
    std::string_view name = in.text(mpqhost::kLongestName);
    if (!in.ok())
      error = "a listing record cut short or with a name longer than " + std::to_string(mpqhost::kLongestName) +
              " bytes";
    else if (slot >= slots)
      error = "a listing record for slot " + std::to_string(slot) + " of " + std::to_string(slots);
    else if (static_cast<std::int64_t>(slot) <= lastSlot)
      error = "listing records out of slot order (" + std::to_string(slot) + " after " + std::to_string(lastSlot) + ")";
    else if (name.find('\0') != std::string_view::npos)
      error = "a member name with a zero byte inside";
    // Leaves before `records` is touched: a faulty record stores nothing, though those taken
    // before it stay in the table.
    if (!error.empty()) return;
    MpqListRecord& r = records[slot];
    r.exists = 1;
    r.locale = locale;
    r.packedSize = packedSize;
    r.size = size;
    r.flags = flags;
    std::memcpy(r.name, name.data(), name.size());
    r.name[name.size()] = '\0';
    lastSlot = slot;
    ++taken;
  }
}

}  // namespace

bool HostConnection::listFiles(std::uint32_t archive, MpqListRecord* records, std::int32_t slots, Deadline deadline) {
  // Must come before the casts below: -1 would turn into 4294967295 and let almost every slot
  // number through the range check in takeListed().
  if (slots < 0) return false;
  send(FrameWriter(Kind::ListFiles).u32(archive).u32(static_cast<std::uint32_t>(slots)));
  // One below the first slot, so that slot 0 passes the order check; 64 bits wide, so that it can
  // hold -1 as well as every 32-bit slot number.
  std::int64_t lastSlot = -1;
  std::uint32_t taken = 0;
  for (;;) {
    // The whole listing shares one deadline, unlike takeMember(), where each frame gets a fresh
    // wait.
    receive(deadline);
    if (frame_.kind == Kind::ListEnd) break;
    expect(Kind::Listed);
    std::string error;
    takeListed(frame_.payload(), records, static_cast<std::uint32_t>(slots), lastSlot, taken, error);
    if (!error.empty()) malformed(error);
  }
  PayloadReader in(frame_.payload());
  const std::uint8_t ok = in.u8();
  const std::uint32_t sent = in.u32();
  // The host's own count must equal the records taken here, so a listing that lost records on the
  // way is not passed off as complete.
  if (!in.finished() || ok > 1 || sent != taken)
    malformed("a listing end that does not match the " + std::to_string(taken) + " records sent");
  return ok == 1;
}

void HostConnection::requestMember(std::uint32_t archive, std::int32_t locale, std::uint32_t size,
                                   const std::string& name) {
  send(FrameWriter(Kind::ReadMember).u32(archive).i32(locale).u32(size).text(name));
}

HostConnection::MemberAnswer HostConnection::takeMember(std::uint64_t size, const Sink& sink,
                                                        std::chrono::milliseconds frameWait) {
  MemberAnswer got;
  receive(mpqhost::Clock::now() + frameWait);
  // Refused is accepted only as the first frame. Once data has begun, it fails expect() like any
  // other unexpected kind.
  if (frame_.kind == Kind::Refused) return got;
  got.opened = true;
  bool taking = true;
  for (;;) {
    if (frame_.kind == Kind::Done) break;
    expect(Kind::Data);
    // `got.sent` never exceeds `size`, so the subtraction cannot wrap. For a member of 100 bytes
    // with 60 sent, a frame of 41 is rejected because only 40 may still come.
    if (frame_.size > size - got.sent)
      malformed("a Data frame of " + std::to_string(frame_.size) + " bytes after " + std::to_string(got.sent) +
                " of a member of " + std::to_string(size));
    got.sent += frame_.size;
    // After the sink has returned false it is not called again, but the loop reads on to Done;
    // stopping early would leave this member's data to be taken for the next answer. The block the
    // sink turned down counts in `sent` but not in `delivered`: of two 10-byte blocks with the
    // second turned down, 20 were sent and 10 delivered.
    if (taking && frame_.size > 0) taking = sink(frame_.buffer.get(), frame_.size);
    if (taking) got.delivered += frame_.size;
    receive(mpqhost::Clock::now() + frameWait);
  }
  return got;
}

void HostConnection::closeArchive(std::uint32_t archive, Deadline deadline) {
  send(FrameWriter(Kind::CloseArchive).u32(archive));
  // The answer is taken even though it carries nothing needed here, or it would be read as the
  // answer to the next request.
  answer(Kind::Done, deadline);
}

void HostConnection::sendBy(std::string_view bytes, Deadline deadline, int attached) {
  std::string why;
  // The timeout is recognised by the exact text the channel puts in `why`. If that wording
  // changes, this comparison must change with it, or a timeout is treated as Ended.
  if (!channel_.send(bytes, deadline, attached, why))
    throw HostStopped(why == "no answer in time" ? HostStopped::Cause::TimedOut : HostStopped::Cause::Ended, why);
}

// Reads `frame_`, so call it right after answer() has returned a Refused frame and before anything
// else is received.
std::string HostConnection::refusal() {
  PayloadReader in(frame_.payload());
  std::string why(in.text(mpqhost::kLongestReason));
  if (!in.finished()) malformed("a Refused frame of " + std::to_string(frame_.size) + " bytes");
  return why;
}

std::optional<std::string> HostConnection::createArchive(int file, std::uint32_t members, bool largeFormat,
                                                         Deadline deadline) {
  FrameWriter request(Kind::CreateArchive);
  sendBy(request.u32(members).u8(largeFormat ? 1 : 0).finish(), deadline, file);
  const Frame& created = answer(Kind::Created, deadline, true);
  if (created.kind == Kind::Refused) return refusal();
  if (created.size != 0) malformed("a Created frame of " + std::to_string(created.size) + " bytes");
  return std::nullopt;
}

// Does not wait for an answer, so several members can be sent before memberAdded() is called for
// the first of them.
void HostConnection::beginMember(std::uint32_t index, std::uint32_t size, const std::string& name,
                                 Deadline deadline) {
  FrameWriter request(Kind::AddMember);
  sendBy(request.u32(index).u32(size).text(name).finish(), deadline);
}

void HostConnection::sendMemberData(const std::uint8_t* data, std::uint32_t size, Deadline deadline) {
  // The header on its own, so that the bytes go from the caller's buffer.
  FrameWriter header(Kind::MemberData);
  std::string frame = header.finish();
  // The first four header bytes hold the payload length, lowest byte first: a size of 0x00012345
  // is written as 45 23 01 00. Nothing else may be sent between this header and the data, since
  // the host would take it as part of the member.
  for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
  sendBy(frame, deadline);
  sendBy({reinterpret_cast<const char*>(data), size}, deadline);
}

std::optional<std::string> HostConnection::memberAdded(std::uint32_t index, Deadline deadline) {
  const Frame& added = answer(Kind::Added, deadline, true);
  if (added.kind == Kind::Refused) return refusal();
  PayloadReader in(added.payload());
  const std::uint32_t acknowledged = in.u32();
  // Members may be sent ahead of their answers, so the echoed index proves that this answer
  // belongs to the member the caller is asking about.
  if (!in.finished() || acknowledged != index)
    malformed("member " + std::to_string(acknowledged) + " acknowledged where " + std::to_string(index) +
              " was added");
  return std::nullopt;
}

std::optional<std::string> HostConnection::finishArchive(std::uint32_t members, Deadline deadline) {
  FrameWriter request(Kind::FinishArchive);
  sendBy(request.u32(members).finish(), deadline);
  const Frame& finished = answer(Kind::Finished, deadline, true);
  if (finished.kind == Kind::Refused) return refusal();
  PayloadReader in(finished.payload());
  const std::uint32_t written = in.u32();
  if (!in.finished() || written != members)
    malformed("an archive of " + std::to_string(written) + " members finished where " + std::to_string(members) +
              " were added");
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The process.

bool HostProcess::start(const std::filesystem::path& program, const std::filesystem::path& library,
                        std::chrono::milliseconds wait, std::string& why) {
  // A host left from an earlier start is ended first; otherwise its process id would be
  // overwritten below and it could not be reaped.
  stop();
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    why = std::string("cannot make a socket for the MPQ host: ") + std::strerror(errno);
    return false;
  }
  // Room for two blocks in the socket, where the system allows it, so that
  // the host need not wait for this side to take one before it unpacks the
  // next.
  const int room = 2 * mpqhost::kBlock;
  ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  const int hostEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kAboveStandardDescriptors);
  ::close(ends[1]);
  // The connection takes over this end of the socket before the check below, so that the early
  // returns close it.
  auto connection = std::make_unique<HostConnection>(ends[0]);
  if (hostEnd < 0) {
    why = std::string("cannot make a socket for the MPQ host: ") + std::strerror(errno);
    return false;
  }

  // Standard input from /dev/null, standard output to standard error (the
  // program's own output may be a listing), the socket on descriptor 3, and
  // no other descriptor of the program. Signals as a fresh process has them:
  // the window may block or ignore some in its threads.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, hostEnd, mpqhost::kChannelFd);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, mpqhost::kChannelFd + 1);
  ::posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string programText = program.string(), libraryText = library.string();
  char* argv[] = {programText.data(), libraryText.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so `errno` is not consulted. This process's copy
  // of `hostEnd` is closed afterwards, as an open copy here would keep the socket from showing as
  // closed when the host dies.
  const int error = ::posix_spawn(&pid, programText.c_str(), &actions, &attributes, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  ::close(hostEnd);
  if (error != 0) {
    why = "cannot start the MPQ host " + programText + ": " + std::strerror(error);
    return false;
  }
  // Both are stored before the wait for Ready, because stop() and stopAfter() need them to end a
  // host that refuses or breaks off.
  pid_ = pid;
  connection_ = std::move(connection);
  try {
    if (auto refused = connection_->awaitReady(mpqhost::Clock::now() + wait)) {
      why = *refused;
      stop();
      return false;
    }
  } catch (const HostStopped& stopped) {
    why = "the MPQ host " + programText + " did not start: " + stopAfter(stopped);
    return false;
  }
  return true;
}

int HostProcess::reap(std::chrono::milliseconds grace) {
  int status = 0;
  const auto until = mpqhost::Clock::now() + grace;
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    // An error other than an interruption means there is no such child to wait for, so polling on
    // would be pointless.
    if (done == pid_ || (done < 0 && errno != EINTR)) break;
    if (mpqhost::Clock::now() >= until) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(pause);
    // The pause doubles from 100 microseconds to at most 20 milliseconds, so a quick exit is
    // noticed at once and a slow one costs little polling.
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
  // Once reaped, the id may be given to another process. Clearing it keeps later calls from
  // signalling that one and makes running() false.
  pid_ = 0;
  return status;
}

// The text is made for the end of a sentence, such as "did not start: " in start(). A host that
// closed the socket but lives on past the two seconds is killed by reap() and described as killed
// by signal 9.
std::string HostProcess::stopAfter(const HostStopped& error) {
  connection_.reset();
  if (pid_ <= 0) return error.what();
  switch (error.cause) {
    case HostStopped::Cause::Ended:
      // It closed the socket by ending: give it a moment to be reaped.
      return DescribeEnd(reap(std::chrono::seconds(2)));
    case HostStopped::Cause::Malformed:
      ::kill(pid_, SIGKILL);
      reap(std::chrono::seconds(2));
      return std::string("it sent a malformed answer (") + error.what() + ") and was ended";
    case HostStopped::Cause::TimedOut:
      ::kill(pid_, SIGKILL);
      reap(std::chrono::seconds(2));
      return "it did not answer in time and was ended";
  }
  return error.what();
}

void HostProcess::end() {
  connection_.reset();
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  reap(std::chrono::seconds(2));
}

void HostProcess::stop() {
  // Closing the socket ends the host's loop; one busy inside the library is
  // killed after a short grace.
  connection_.reset();
  // A second call finds no process id and does nothing, so the destructor may follow an explicit
  // stop().
  if (pid_ > 0) reap(std::chrono::milliseconds(500));
}

}  // namespace vx::plugins::MPQ
