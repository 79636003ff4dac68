// The MPQ library in its own process: the conversation's frames, a host
// that crashes, exits, hangs, lies or allocates without end, and members
// that claim more than their archive can hold. The misbehaving host is this
// project's host built with test faults (VEXOR_MPQ_HOST_FAULT, see
// plugins/mpq/host_main.cpp).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "catalogue/dispatch.hpp"
#include "catalogue/error.hpp"
#include "catalogue/extract.hpp"
#include "catalogue/safe_path.hpp"
#include "plugins/mpq_bridge.hpp"
#include "plugins/mpq_host.hpp"
#include "plugins/plugins.hpp"
#include "tests/fixtures.hpp"
#include "tests/mpq_fixtures.hpp"

namespace vx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mpqhost::FrameWriter;
using mpqhost::Kind;
using plugins::MPQ::HostConnection;
using plugins::MPQ::HostStopped;

// ---------------------------------------------------------------------------
// The program's side of the conversation, against a host played by the test.

std::string header(std::uint32_t length, std::uint16_t kind, std::uint16_t reserved = 0) {
  // Lays out the eight header bytes by hand: a little-endian 32-bit length, a 16-bit kind and a
  // 16-bit reserved field. The length leaves out the header itself, so header(3, 32) + "abc" is
  // one whole frame. Nothing ties the stated length to the bytes a case puts after it, which is
  // how the cut and overlong frames are made.
  return test::Bytes().le32(length).le16(kind).le16(reserved).str();
}

std::string frame(FrameWriter writer) { return writer.finish(); }

// Slot and name vary, the numbers between them are fixed. The 1 and the 2 come back as packedSize
// and size, and the test of records landing in their slots checks for exactly these values.
std::string listed(std::uint32_t slot, const std::string& name) {
  return frame(FrameWriter(Kind::Listed).u32(slot).i32(0).u32(1).u32(2).u32(0).text(name));
}

// With the leading 1, listFiles returns true. The count has to equal the number of Listed frames
// sent before it: listEnd(2) after a single record is refused as malformed.
std::string listEnd(std::uint32_t records) { return frame(FrameWriter(Kind::ListEnd).u8(1).u32(records)); }

// Two ends of one socket pair: the program's side works on the first, the test plays the host on
// the second. What the host says waits in the socket until it is read, so a short answer can be
// queued before the program makes its request, and no second thread is needed.
struct Conversation {
  // Nothing can go on without both ends, and a constructor cannot use the ASSERT_ macros, so
  // failure is thrown. SOCK_CLOEXEC keeps the ends out of programs started later; a stray copy of
  // the host's end would hold the socket open after hostSays has closed it.
  Conversation() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
    program = std::make_unique<HostConnection>(ends[0]);
    host = ends[1];
  }
  // The number is -1 once hostSays has closed the host's end. Closing the old number again could
  // hit an unrelated descriptor that has been given the same number since.
  ~Conversation() {
    if (host >= 0) ::close(host);
  }
  // What the host says, then (optionally) the host goes away.
  void hostSays(const std::string& bytes, bool thenEnds) {
    // MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE, which would end
    // the whole test program. A failed assertion leaves this function only; the test that called
    // it goes on.
    ASSERT_EQ(::send(host, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    if (thenEnds) {
      ::close(host);
      host = -1;
    }
  }
  std::unique_ptr<HostConnection> program;
  int host = -1;
};

enum class Call { Ready, OpenArchive, ListingSize, ListFiles, ReadMember, CreateArchive, AddMember, FinishArchive };

// Runs the program's side of one request; the host is to be found out.
void call(Call c, HostConnection& program, std::vector<MpqListRecord>& records) {
  // One absolute deadline covers all steps of a request, so the three calls of AddMember have 300
  // ms together. takeMember differs and is given a duration. The cases that expect TimedOut wait
  // this long, so a larger value slows the test down.
  const auto soon = mpqhost::Clock::now() + 300ms;
  switch (c) {
    case Call::Ready:
      program.awaitReady(soon);
      break;
    case Call::OpenArchive:
      // Any regular file: it goes to the host open.
      program.openArchive("/proc/self/exe", soon);
      break;
    case Call::ListingSize:
      program.listingSize(1, soon);
      break;
    case Call::ListFiles:
      program.listFiles(1, records.data(), static_cast<std::int32_t>(records.size()), soon);
      break;
    case Call::ReadMember:
      // Asking for a member and taking its bytes are separate steps. Both are told the size, 10,
      // and the answer is measured against it: 7 bytes are accepted, 4 more would make 11 and end
      // the conversation. The sink accepts what it is given and keeps nothing.
      program.requestMember(1, 0, 10, "a.txt");
      program.takeMember(10, [](const std::uint8_t*, std::size_t) { return true; }, 300ms);
      break;
    case Call::CreateArchive:
      program.createArchive(-1, 2, false, soon);
      break;
    case Call::AddMember:
      // A member is added in this order: announce it with its size of 3, send those bytes, wait
      // for the acknowledgement. The index 0 passed to memberAdded is what the Added frame is
      // compared with, so an answer that names member 1 is refused.
      program.beginMember(0, 3, "a.txt", soon);
      program.sendMemberData(reinterpret_cast<const std::uint8_t*>("abc"), 3, soon);
      program.memberAdded(0, soon);
      break;
    case Call::FinishArchive:
      program.finishArchive(2, soon);
      break;
  }
}

TEST(MpqHostFrames, AnswersThatAreNotTheProtocolEndTheConversation) {
  using Cause = HostStopped::Cause;
  struct Case {
    const char* what;
    Call call;
    std::string bytes;
    bool thenEnds;
    Cause cause;
    const char* says;
  };
  // One character more than fits: a record's name field has 260 bytes and one of them is the
  // terminator, so 259 is the longest name accepted.
  const std::string tooLongName(260, 'n');
  // The raw headers give the kinds as numbers: 30 is Opened, 32 is Count and 35 is Data, as the
  // expected messages show. The two overlong Data cases send a header and no payload, with the
  // socket left open; Malformed instead of TimedOut shows that the length is judged before the
  // payload is awaited.
  const Case cases[] = {
      {"a frame of an unknown kind", Call::OpenArchive, header(0, 99), false, Cause::Malformed, "unknown kind 99"},
      {"the reserved field set", Call::OpenArchive, header(4, 30, 1) + "\1\0\0\0", false, Cause::Malformed,
       "reserved"},
      {"a Data frame longer than any block", Call::ReadMember, header(mpqhost::kBlock + 1, 35), false,
       Cause::Malformed, "longer than 1048576"},
      {"a length of four gigabytes", Call::ReadMember, header(0xFFFFFFFF, 35), false, Cause::Malformed,
       "longer than"},
      {"a Count of three bytes", Call::ListingSize, header(3, 32) + "abc", false, Cause::Malformed, "Count frame"},
      {"an Opened with bytes left over", Call::OpenArchive, header(5, 30) + "abcde", false, Cause::Malformed,
       "Opened frame"},
      {"an answer of another kind", Call::OpenArchive, frame(FrameWriter(Kind::Data).u32(7)), false,
       Cause::Malformed, "Data frame where Opened was expected"},
      {"the host could not carry out the request", Call::ListingSize,
       frame(FrameWriter(Kind::Failed).text("no such archive")), false, Cause::Malformed, "no such archive"},
      {"another protocol version (the one before archives came open)", Call::Ready,
       frame(FrameWriter(Kind::Ready).u32(1)), false, Cause::Malformed, "protocol version 1, not"},
      {"a header cut short", Call::OpenArchive, header(4, 30).substr(0, 5), true, Cause::Ended, "closed"},
      {"a payload cut short", Call::OpenArchive, header(4, 30) + "\1\0", true, Cause::Ended, "closed"},
      {"nothing at all", Call::ListingSize, "", false, Cause::TimedOut, "in time"},
      {"a listing record beyond the slots", Call::ListFiles, listed(8, "a.txt") + listEnd(1), false,
       Cause::Malformed, "slot 8 of 8"},
      {"listing records out of slot order", Call::ListFiles, listed(5, "a.txt") + listed(5, "b.txt") + listEnd(2),
       false, Cause::Malformed, "out of slot order"},
      {"a listed name longer than a record holds", Call::ListFiles, listed(1, tooLongName) + listEnd(1), false,
       Cause::Malformed, "longer than 259"},
      {"a listed name with a zero byte", Call::ListFiles, listed(1, std::string("a\0b", 3)) + listEnd(1), false,
       Cause::Malformed, "zero byte"},
      {"a listing end that miscounts", Call::ListFiles, listed(1, "a.txt") + listEnd(2), false, Cause::Malformed,
       "listing end"},
      {"a listing record cut short", Call::ListFiles, frame(FrameWriter(Kind::Listed).u32(1).u32(0)) + listEnd(0),
       false, Cause::Malformed, "cut short"},
      {"more bytes than the member holds", Call::ReadMember,
       frame(FrameWriter(Kind::Data).bytes("0123456", 7)) + frame(FrameWriter(Kind::Data).bytes("789A", 4)), false,
       Cause::Malformed, "a Data frame of 4 bytes after 7 of a member of 10"},
      {"a member's bytes that never end", Call::ReadMember, frame(FrameWriter(Kind::Data).bytes("0123", 4)), false,
       Cause::TimedOut, "in time"},
      {"a Created frame with bytes", Call::CreateArchive, frame(FrameWriter(Kind::Created).u32(1)), false,
       Cause::Malformed, "Created frame of 4 bytes"},
      {"another member acknowledged", Call::AddMember, frame(FrameWriter(Kind::Added).u32(1)), false,
       Cause::Malformed, "member 1 acknowledged where 0 was added"},
      {"an archive finished with other members", Call::FinishArchive, frame(FrameWriter(Kind::Finished).u32(3)),
       false, Cause::Malformed, "3 members finished where 2 were added"},
      {"a member's answer that never comes", Call::AddMember, "", false, Cause::TimedOut, "in time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Conversation talk;
    talk.hostSays(c.bytes, c.thenEnds);
    std::vector<MpqListRecord> records(8);
    try {
      call(c.call, *talk.program, records);
      ADD_FAILURE() << "taken as an answer";
    } catch (const HostStopped& stopped) {
      EXPECT_EQ(stopped.cause, c.cause);
      EXPECT_NE(std::string(stopped.what()).find(c.says), std::string::npos) << stopped.what();
    }
  }
}

TEST(MpqHostFrames, ListedRecordsLandInTheirSlotsAndMembersArriveInOrder) {
  Conversation talk;
  // The record for slot 6 has an empty name: a slot is in use because a Listed frame came for it,
  // not because it has a name. The six slots without a frame must keep exists at zero.
  talk.hostSays(listed(1, "units\\marine.grp") + listed(6, "") + listEnd(2), false);
  std::vector<MpqListRecord> records(8);
  ASSERT_TRUE(talk.program->listFiles(1, records.data(), 8, mpqhost::Clock::now() + 1s));
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].exists != 0, i == 1 || i == 6) << i;
  EXPECT_STREQ(records[1].name, "units\\marine.grp");
  EXPECT_EQ(records[1].size, 2u);
  EXPECT_EQ(records[1].packedSize, 1u);

  // A member of one and a half blocks that the library reads only a block
  // and 100 bytes of, the one after it refused, and one of no bytes.
  std::string second(100, 'b');
  // More than a megabyte may not fit in the socket's buffer, so a send from the test's own thread
  // could block before takeMember begins to read. The thread uses talk and second by reference and
  // must be joined before they go. An ASSERT_ placed between here and join could return with the
  // thread still joinable, which ends the program.
  std::thread host([&] {
    talk.hostSays(frame(FrameWriter(Kind::Data).bytes(std::string(mpqhost::kBlock, 'a').data(), mpqhost::kBlock)) +
                      frame(FrameWriter(Kind::Data).bytes(second.data(), second.size())) +
                      frame(FrameWriter(Kind::Done)) + frame(FrameWriter(Kind::Refused).text("not there")) +
                      frame(FrameWriter(Kind::Done)),
                  false);
  });
  // The three members share this sink, so got being equal to the first member's bytes also shows
  // that the refused and the empty member delivered nothing.
  std::string got;
  auto sink = [&](const std::uint8_t* data, std::size_t n) {
    got.append(reinterpret_cast<const char*>(data), n);
    return true;
  };
  // The size passed is the claim, 1572864 bytes; the host delivers 1048676 and then says Done.
  // Coming up short this way is no protocol error: the result tells how much came, and the
  // conversation goes on with the next member.
  auto first = talk.program->takeMember(mpqhost::kBlock + mpqhost::kBlock / 2, sink, 1s);
  // Refused finishes its member by itself, with no Done behind it. The Done that comes next in the
  // stream belongs to the empty member, so reading one frame too many here would shift the answers
  // that follow.
  auto refused = talk.program->takeMember(5, sink, 1s);
  auto empty = talk.program->takeMember(0, sink, 1s);
  host.join();
  EXPECT_TRUE(first.opened);
  EXPECT_EQ(first.sent, mpqhost::kBlock + 100);
  EXPECT_EQ(first.delivered, mpqhost::kBlock + 100);
  EXPECT_EQ(got, std::string(mpqhost::kBlock, 'a') + second);
  EXPECT_FALSE(refused.opened);
  EXPECT_TRUE(empty.opened);
  EXPECT_EQ(empty.sent, 0u);
}

// ---------------------------------------------------------------------------
// The host process.

class MpqHost : public ::testing::Test {
 protected:
  void SetUp() override { plugins::InstallPlugins(); }
  // The transport is a setting of the whole process, so a test that switched to InProcess must not
  // pass it on to the next one.
  void TearDown() override {
    plugins::MPQ::UseTransport(plugins::MPQ::Transport::ChildProcess);
  }

  fs::path makeArchive(const std::string& name, const std::vector<test::MpqMember>& members) {
    return test::writeFixture(dir.path(), name, maker.archive(members));
  }

  int indexOf(const ArchiveState& state, const std::string& name) {
    for (int i = 0; i < state.count(); ++i)
      if (state.entries[static_cast<std::size_t>(i)].Name == name) return i;
    ADD_FAILURE() << name << " is not listed";
    return -1;
  }

  test::TempDir dir;
  test::StormMaker maker;
};

// noise gives the same bytes for the same size and seed, so a test can call this again to learn
// what a member should hold. The middle member is three blocks and 5 bytes, 3145733 in all, so its
// answer spans several Data frames, and its name has the word that the fault plans look for.
std::vector<test::MpqMember> threeMembers() {
  return {{"first.txt", "the first member"},
          {"maps\\crash.bin", test::noise(3 * mpqhost::kBlock + 5, 4)},
          {"last.txt", test::noise(70000, 5)}};
}

TEST_F(MpqHost, ListsAndExtractsByteForByteAsTheLibraryDoesInProcess) {
  std::vector<test::MpqMember> members = threeMembers();
  members.push_back({"sound\\stored.wav", test::noise(5000, 6), test::kLocaleGerman, false});
  members.push_back({"empty.dat", ""});
  const fs::path path = test::writeFixture(dir.path(), "same.mpq", maker.archive(members, test::kCreateListfile, 64));

  struct Outcome {
    std::vector<MpqListRecord> records;
    EntryTable entries;
    pid_t host;
  };
  // Runs one transport from start to end, with EXPECT_ because ASSERT_ cannot leave a lambda that
  // returns a value. The bridge is called directly first, to get at the raw records and the
  // process id; then the program's own open and extraction run over the same path.
  auto run = [&](plugins::MPQ::Transport transport, const fs::path& out) {
    plugins::MPQ::UseTransport(transport);
    Outcome o;
    EXPECT_TRUE(plugins::MPQ::OpenArchive(path.string()));
    // The count must come before the listing, because ListFiles is given a bare pointer and no
    // length. resize zeroes the new records, so slots without a member are alike in both runs and
    // memcmp can compare the records whole.
    o.records.resize(static_cast<std::size_t>(plugins::MPQ::ListingSize()));
    EXPECT_TRUE(plugins::MPQ::ListFiles(o.records.data()));
    o.host = plugins::MPQ::HostProcessId();
    ArchiveState state;
    EXPECT_EQ(OpenArchive(state, path.string()).outcome, OpenOutcome::Shown);
    EXPECT_EQ(ExtractAll(state, out).failed, 0);
    o.entries = state.entries;
    return o;
  };
  Outcome inside = run(plugins::MPQ::Transport::InProcess, dir / "inside");
  Outcome child = run(plugins::MPQ::Transport::ChildProcess, dir / "child");
  EXPECT_EQ(inside.host, 0);
  EXPECT_NE(child.host, 0);
  EXPECT_NE(child.host, ::getpid());
  ASSERT_EQ(inside.records.size(), child.records.size());
  EXPECT_GE(child.records.size(), 64u);
  EXPECT_EQ(std::memcmp(inside.records.data(), child.records.data(), child.records.size() * sizeof(MpqListRecord)),
            0);
  ASSERT_EQ(inside.entries.size(), members.size() + 1);  // and the list file
  // Counted so that an empty output folder cannot pass: the loop alone would then compare nothing
  // and succeed.
  int compared = 0;
  for (const auto& file : fs::recursive_directory_iterator(dir / "inside")) {
    if (!file.is_regular_file()) continue;
    const fs::path relative = file.path().lexically_relative(dir / "inside");
    EXPECT_EQ(test::readFile(file.path()), test::readFile(dir / "child" / relative)) << relative;
    ++compared;
  }
  EXPECT_EQ(compared, static_cast<int>(members.size()) + 1);
  EXPECT_EQ(test::readFile(dir / "child" / "MAPS" / "CRASH.BIN"), members[1].content);
}

// A host that ends or goes astray in the middle of a member fails that
// member with the way it ended; the next member starts a new host and comes
// out whole.
TEST_F(MpqHost, AHostThatStopsInAMemberFailsThatMemberOnly) {
  // A plan is an action, the request it strikes and a part of the member's name; says is a part of
  // the failure text that has to follow from it.
  struct Case {
    const char* plan;
    const char* says;
  };
  const Case cases[] = {
      {"abort ReadMember crash", "killed by signal 6"},
      {"exit ReadMember crash", "exited with status 3"},
      {"hang ReadMember crash", "did not answer in time and was ended"},
      {"overlong ReadMember crash", "malformed answer (a Data frame of 1 bytes after 3145733 of a member of 3145733)"},
      // Without the memory limit the allocation would succeed and the
      // member come out whole.
      {"allocate ReadMember crash", "killed by signal 6"},
      // What the host's confinement forbids ends it (SIGSYS).
      {"open ReadMember crash", "killed by signal 31"},
      {"execve ReadMember crash", "killed by signal 31"},
  };
  const fs::path path = makeArchive("crash.mpq", threeMembers());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    // In force before the archive is opened, and still when a new host takes over after the
    // failure. That host runs under the same plan, but the member left for it is last.txt, whose
    // name the plan does not match, so it does its work.
    test::FaultyHost faulty(c.plan);
    test::RecordingHost host;
    ArchiveState state(host);
    ASSERT_EQ(OpenArchive(state, path.string()).outcome, OpenOutcome::Shown);
    const pid_t first = plugins::MPQ::HostProcessId();
    const fs::path out = dir / "out";
    fs::remove_all(out);
    ExtractReport report = ExtractAll(state, out);
    EXPECT_EQ(report.failed, 1);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0].first, indexOf(state, "MAPS\\CRASH.BIN"));
    const std::string& reason = host.failures[0].second;
    EXPECT_EQ(reason.rfind("the MPQ library stopped while reading this member: ", 0), 0u) << reason;
    EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
    EXPECT_EQ(test::readFile(out / "FIRST.TXT"), "the first member");
    EXPECT_EQ(test::readFile(out / "LAST.TXT"), threeMembers()[2].content);
    EXPECT_NE(plugins::MPQ::HostProcessId(), first) << "a new host read the last member";
    // A child that has ended but has not been waited for keeps its entry in /proc, so the missing
    // entry shows that the host was reaped as well as stopped.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first))) << "the stopped host was reaped";
  }
}

// Small members are asked for while the one before is written: a member read
// ahead keeps its own failure, and members chosen out of order, or after one
// that failed before it was written, still come out whole.
TEST_F(MpqHost, MembersReadAheadKeepTheirOwnFailuresAndBytes) {
  std::vector<test::MpqMember> members;
  // Sizes run from 3097 for a.txt to 3104 for h.txt, since 'a' is 97, and the seed changes with
  // them. Bytes delivered under the wrong name therefore cannot pass for the right ones.
  for (char c = 'a'; c <= 'h'; ++c) members.push_back({std::string(1, c) + ".txt", test::noise(3000 + c, c)});
  members.push_back({"boom.txt", "never read"});
  const fs::path path = makeArchive("ahead.mpq", members);
  auto contentOf = [&](const std::string& name) {
    for (const auto& m : members)
      if (asciiUpper(m.name) == name) return m.content;
    return std::string("?");
  };
  {
    // The host aborts at boom.txt, perhaps while answers for other members are still outstanding.
    // Those members must not share the failure: one entry fails, and the eight others have to come
    // out with their full bytes.
    test::FaultyHost faulty("abort ReadMember boom");
    test::RecordingHost host;
    ArchiveState state(host);
    ASSERT_EQ(OpenArchive(state, path.string()).outcome, OpenOutcome::Shown);
    const fs::path out = dir / "all";
    EXPECT_EQ(ExtractAll(state, out).failed, 1);
    ASSERT_EQ(host.failures.size(), 1u);
    EXPECT_EQ(host.failures[0].first, indexOf(state, "BOOM.TXT"));
    EXPECT_NE(host.failures[0].second.find("killed by signal 6"), std::string::npos) << host.failures[0].second;
    for (const TUps& e : state.entries) {
      if (e.Name != "BOOM.TXT" && e.Name != "(LISTFILE)") {
        EXPECT_EQ(test::readFile(out / e.Name), contentOf(e.Name));
      }
    }
  }
  ArchiveState state;
  ASSERT_EQ(OpenArchive(state, path.string()).outcome, OpenOutcome::Shown);
  const std::vector<int> chosen = {indexOf(state, "G.TXT"), indexOf(state, "B.TXT"), indexOf(state, "E.TXT"),
                                   indexOf(state, "F.TXT")};
  const fs::path flat = dir / "flat";
  fs::create_directories(flat);
  EXPECT_EQ(ExtractSel(state, flat, chosen).failed, 0);
  for (const char* name : {"G.TXT", "B.TXT", "E.TXT", "F.TXT"}) EXPECT_EQ(test::readFile(flat / name), contentOf(name));
  // One member's file cannot be made: the answer read ahead for it is
  // dropped, and the next member gets its own bytes.
  const fs::path blocked = dir / "blocked";
  fs::create_directories(blocked / "C.TXT" / "in the way");
  const int c = indexOf(state, "C.TXT");
  // C.TXT comes first and has to fail, then its neighbour has to succeed. The neighbour is the
  // entry after it, or the one before when C.TXT is the last, because its place in the table is
  // not known beforehand.
  for (int i : {c, c + 1 < state.count() ? c + 1 : c - 1}) {
    ExtractResult result = Extract(state, blocked / state.entries[static_cast<std::size_t>(i)].Name, i);
    EXPECT_EQ(result.ok, i != c) << result.reason;
  }
  const std::string next = state.entries[static_cast<std::size_t>(c + 1 < state.count() ? c + 1 : c - 1)].Name;
  if (next != "(LISTFILE)") {
    EXPECT_EQ(test::readFile(blocked / next), contentOf(next));
  }
}

TEST_F(MpqHost, AHostThatStopsWhileOpeningOrListingFailsTheArchiveWithAMessage) {
  struct Case {
    const char* plan;
    const char* says;
    bool throughCommandLine;  // which waits 30 s for a host that hangs
  };
  const Case cases[] = {
      {"abort ListFiles", "the MPQ library stopped while listing the archive: killed by signal 6", true},
      {"hang OpenArchive", "the MPQ library stopped while opening the archive: it did not answer in time", false},
  };
  const fs::path path = makeArchive("list.mpq", threeMembers());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    {
      // The inner scope ends the fault plan before the last open of the loop. The command line
      // runs inside it too, because that process starts a host of its own, which has to be a
      // faulty one.
      test::FaultyHost faulty(c.plan);
      ArchiveState state;
      try {
        // A host that stops here is reported by an ArchiveError with a message, not by the outcome
        // Refused, so the user learns that the library stopped and how.
        OpenArchive(state, path.string());
        ADD_FAILURE() << "the archive was listed";
      } catch (const ArchiveError& error) {
        EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
      }
      if (c.throughCommandLine) {
        auto run = test::runCli({"list", path.string()});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(path.string() + ": " + c.says), std::string::npos) << run.err;
      }
    }
    // The next archive is listed by a host that behaves.
    ArchiveState state;
    ASSERT_EQ(OpenArchive(state, path.string()).outcome, OpenOutcome::Shown);
    EXPECT_EQ(state.count(), 4);
  }
}

// The host confines itself before it reads an archive: no new privileges,
// a seccomp filter, and only the descriptors it was given.
TEST_F(MpqHost, TheHostIsConfinedWhileItServesAnArchive) {
  const fs::path path = makeArchive("confined.mpq", threeMembers());
  ArchiveState state;
  ASSERT_EQ(OpenArchive(state, path.string()).outcome, OpenOutcome::Shown);
  const pid_t host = plugins::MPQ::HostProcessId();
  ASSERT_GT(host, 0);
  const std::string status = test::readFile("/proc/" + std::to_string(host) + "/status");
  // Seccomp mode 2 is a filter, where 1 would be strict mode. The newlines around each text make
  // the match cover the whole line, so a longer value does not pass.
  EXPECT_NE(status.find("\nNoNewPrivs:\t1\n"), std::string::npos) << status;
  EXPECT_NE(status.find("\nSeccomp:\t2\n"), std::string::npos) << status;
  // Standard input, output and error, the socket, and the archive it was
  // sent: it opened nothing by a name.
  std::vector<std::string> open;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(host) + "/fd")) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(fd.path(), ec);
    if (target == path) open.push_back(fd.path().filename().string());
  }
  EXPECT_FALSE(open.empty()) << "the archive is held open";
  const fs::path destination = dir / "last.txt";
  ExtractResult result = Extract(state, destination, indexOf(state, "LAST.TXT"));
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(test::readFile(destination), threeMembers()[2].content);
  // The unchanged process id shows that the member was read by the very host whose confinement was
  // just checked, not by a second one.
  EXPECT_EQ(plugins::MPQ::HostProcessId(), host);
}

// When the library fails on a member (a sector table that claims more
// sectors than the member's block holds, a member it decrypts to garbage),
// the host that served it is ended; the members after it come from a new
// host, whole.
TEST_F(MpqHost, AfterTheLibraryFailsOnAMemberAFreshHostServesTheNext) {
  // apply tells whether the member's entry was found, so a fixture that no longer fits fails at
  // the assertion instead of running the test on an undamaged archive.
  struct Case {
    const char* damage;
    std::function<bool(test::MpqBlockTable&)> apply;
  };
  const std::string damaged = test::noise(70000, 8);
  const Case cases[] = {
      {"more sectors than the block holds", [](test::MpqBlockTable& t) { return t.setSize(70000, 140000); }},
      {"encrypted under no key", [](test::MpqBlockTable& t) { return t.addFlags(70000, 0x00010000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    // The block table is searched by the size it records, so the members need sizes of their own:
    // 16, 70000, 9000 and 22 here. A second member of 70000 bytes would leave open which one gets
    // damaged.
    std::string bytes = maker.archive({{"first.txt", "the first member"},
                                       {"damaged.bin", damaged},
                                       {"last.txt", test::noise(9000, 5)},
                                       {"later.txt", "read after the failure"}});
    {
      test::MpqBlockTable table(bytes);
      ASSERT_TRUE(c.apply(table));
    }
    const fs::path path = test::writeFixture(dir.path(), "damaged.mpq", bytes);
    ArchiveState state;
    ASSERT_EQ(OpenArchive(state, path.string()).outcome, OpenOutcome::Shown);
    const pid_t first = plugins::MPQ::HostProcessId();
    ASSERT_GT(first, 0);
    const int bad = indexOf(state, "DAMAGED.BIN");
    const fs::path out = dir / "out";
    fs::remove_all(out);
    fs::create_directories(out);
    EXPECT_FALSE(Extract(state, out / "DAMAGED.BIN", bad).ok);
    // The host is already gone when the failed Extract returns; nothing else was asked for in
    // between. The next extraction is what brings up another one.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first))) << "the host that failed was ended";
    ExtractResult next = Extract(state, out / "LATER.TXT", indexOf(state, "LATER.TXT"));
    ASSERT_TRUE(next.ok) << next.reason;
    EXPECT_EQ(test::readFile(out / "LATER.TXT"), "read after the failure");
    const pid_t second = plugins::MPQ::HostProcessId();
    EXPECT_NE(second, first);
    // All of them at once, members read ahead and out of order: only the
    // damaged member fails, each failure ends its host, and the rest come
    // out whole.
    fs::remove_all(out);
    ExtractReport report = ExtractAll(state, out);
    EXPECT_EQ(report.failed, 1) << report.failures.back().reason;
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(report.failures[0].index, bad);
    EXPECT_EQ(test::readFile(out / "FIRST.TXT"), "the first member");
    EXPECT_EQ(test::readFile(out / "LAST.TXT"), test::noise(9000, 5));
    EXPECT_EQ(test::readFile(out / "LATER.TXT"), "read after the failure");
    EXPECT_NE(plugins::MPQ::HostProcessId(), second);
  }
}

TEST_F(MpqHost, AKilledHostFailsTheNextRequestAndTheOneAfterStartsANewHost) {
  const fs::path path = makeArchive("killed.mpq", threeMembers());
  ArchiveState state;
  ASSERT_EQ(OpenArchive(state, path.string()).outcome, OpenOutcome::Shown);
  const pid_t host = plugins::MPQ::HostProcessId();
  ASSERT_GT(host, 0);
  ASSERT_EQ(::kill(host, SIGKILL), 0);
  // The program finds out that its host is dead through this request, which fails instead of being
  // repeated quietly in a new host. No file is left behind, and the same request made a second
  // time succeeds.
  const fs::path destination = dir / "first.txt";
  ExtractResult result = Extract(state, destination, indexOf(state, "FIRST.TXT"));
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.reason.find("stopped while reading this member: killed by signal 9"), std::string::npos)
      << result.reason;
  EXPECT_FALSE(fs::exists(destination));
  result = Extract(state, destination, indexOf(state, "FIRST.TXT"));
  EXPECT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(test::readFile(destination), "the first member");
  EXPECT_NE(plugins::MPQ::HostProcessId(), host);
}

TEST_F(MpqHost, AMissingHostProgramIsReported) {
  test::TempDir onlyLibrary;
  // The folder gets the library but no host program, so loading can get past the library and has
  // to stop at the host, whose name must then appear in the reported problem.
  fs::create_symlink(plugins::MPQ::LibraryPath(), onlyLibrary / "sfmpq.so");
  test::EnvironmentOverride folder("VEXOR_PLUGIN_DIR", onlyLibrary.path().string());
  plugins::MPQ::Unload();
  EXPECT_FALSE(plugins::MPQ::Load());
  EXPECT_NE(plugins::MPQ::LoadProblem().find("vexor-mpq-host"), std::string::npos) << plugins::MPQ::LoadProblem();
  EXPECT_EQ(plugins::MPQ::HostProcessId(), 0);
}

// A member whose claimed size an archive of its size cannot hold is refused
// before the library (which allocates by that size) is asked for it.
TEST_F(MpqHost, MembersClaimingMoreThanTheArchiveCanHoldAreRefused) {
  std::string bytes = maker.archive({{"readme.txt", "short"}, {"video\\intro.smk", test::noise(777, 7), 0, false}});
  {
    test::MpqBlockTable table(bytes);
    ASSERT_TRUE(table.setSize(777, 1440000000u));
  }
  const fs::path path = test::writeFixture(dir.path(), "claims.mpq", bytes);
  const std::int64_t largest = plugins::MPQ::LargestMemberIn(static_cast<std::int64_t>(bytes.size()));
  ASSERT_LT(largest, 1440000000);
  // The bound is checked whichever transport is in use, so the reason has to be the same, word for
  // word, with a host process and without one.
  for (auto transport : {plugins::MPQ::Transport::ChildProcess, plugins::MPQ::Transport::InProcess}) {
    plugins::MPQ::UseTransport(transport);
    ArchiveState state;
    ASSERT_EQ(OpenArchive(state, path.string()).outcome, OpenOutcome::Shown);
    const int claims = indexOf(state, "VIDEO\\INTRO.SMK");
    ASSERT_EQ(state.entries[static_cast<std::size_t>(claims)].Size, 1440000000);
    const fs::path destination = dir / "intro.smk";
    fs::remove(destination);
    ExtractResult result = Extract(state, destination, claims);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.reason, "the archive claims 1440000000 bytes for this member, more than an MPQ archive of " +
                                 std::to_string(bytes.size()) + " bytes can hold (at most " +
                                 std::to_string(largest) + ")");
    EXPECT_FALSE(fs::exists(destination));

    // One byte within the bound goes to the library, which delivers what
    // there is; one byte beyond it does not.
    TUps& entry = state.entries[static_cast<std::size_t>(claims)];
    // Extract takes the claimed size from the entry, so editing the entry moves the claim to
    // either side of the bound. The casts lose nothing: largest is below 1440000000, and so is far
    // from the end of the 32-bit range.
    entry.Size = static_cast<std::int32_t>(largest);
    result = Extract(state, destination, claims);
    EXPECT_NE(result.reason.find("the MPQ library could read only"), std::string::npos) << result.reason;
    entry.Size = static_cast<std::int32_t>(largest + 1);
    result = Extract(state, destination, claims);
    EXPECT_NE(result.reason.find("more than an MPQ archive"), std::string::npos) << result.reason;
    EXPECT_TRUE(Extract(state, destination, indexOf(state, "README.TXT")).ok);
  }
}

// A member without a name, stored in one unit, claiming 1.44 GB: the
// library reads its first bytes to guess a name and allocates the claimed
// size for that. The host's memory limit makes that allocation fail; the
// archive is still listed and the member refused.
TEST_F(MpqHost, AnUnnamedMemberClaimingGigabytesIsListedAndRefused) {
  std::string bytes = maker.archive({{"intro.smk", test::noise(777, 7), 0, false}}, 0);
  {
    test::MpqBlockTable table(bytes);
    // The flag has to be added before the size is changed: entries are found by their size, and
    // after the next line this one no longer has 777.
    ASSERT_TRUE(table.addFlags(777, 0x01000000));  // one unit, no sectors
    ASSERT_TRUE(table.setSize(777, 1440000000u));
    ASSERT_TRUE(table.setSize(11, 0));  // an empty list file: "intro.smk\r\n" is not read
  }
  const fs::path path = test::writeFixture(dir.path(), "unnamed.mpq", bytes);
  ArchiveState state;
  ASSERT_EQ(OpenArchive(state, path.string()).outcome, OpenOutcome::Shown);
  // With the list file emptied the name intro.smk is not known to the listing, so the member is
  // looked for by the size it claims.
  int claims = -1;
  for (int i = 0; i < state.count(); ++i)
    if (state.entries[static_cast<std::size_t>(i)].Size == 1440000000) claims = i;
  ASSERT_GE(claims, 0);
  ExtractReport report = ExtractAll(state, dir / "out");
  EXPECT_EQ(report.failed, 1);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_EQ(report.failures[0].index, claims);
  EXPECT_NE(report.failures[0].reason.find("more than an MPQ archive"), std::string::npos) << report.failures[0].reason;
}

}  // namespace
}  // namespace vx
