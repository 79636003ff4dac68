// Hostile and damaged archives: counts that claim billions of members, member
// names that try to leave the chosen folder, and disks that refuse to take
// what is extracted.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "catalogue/dispatch.hpp"
#include "catalogue/error.hpp"
#include "catalogue/extract.hpp"
#include "catalogue/safe_path.hpp"
#include "tests/fixtures.hpp"

using namespace std::string_literals;

namespace vx {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

// Still positive as a signed 32-bit number, so a test for negative counts alone would let it
// through. Multiplied by a 16-byte GRP record it gives 32,000,000,000, which no longer fits in 32
// bits.
constexpr std::uint32_t kTwoBillion = 2000000000;

// A header whose count claims two billion members, in a file of 1 KiB.
struct ClaimRow {
  const char* what;
  // The extension matters as well as the content: the VIV and BIG rows both start with "BIGF" but
  // keep their count in different places and byte orders.
  const char* file;
  std::string header;
};

// The header must not exceed 1024 bytes. A longer one would wrap the unsigned subtraction and make
// the string constructor throw.
std::string oneKiB(const std::string& header) { return header + std::string(1024 - header.size(), '\0'); }

TEST(HostileCounts, TwoBillionMembersInOneKiBAreRefusedAtOnce) {
  const std::uint32_t n = kTwoBillion;
  // Each row puts n where that format keeps its member count and fills the fields before it with
  // values that lead the reader to it. MPQ has two rows because its hash table and block table are
  // counted separately.
  const ClaimRow rows[] = {
      {"GRP", "a.grp", Bytes().text("KenSilverman").le32(n)},
      {"VIV", "a.viv", Bytes().text("BIGF").le32(1024).be32(n)},
      {"BIG", "a.big", Bytes().text("BIGF").le32(n).le32(0)},
      {"WAD", "a.wad", Bytes().text("WAD2").le32(n).le32(12)},
      {"X", "a.x", Bytes().text("NORK").zeros(12).le32(n).le32(24)},
      {"PACKED", "a.packed", Bytes().text("BFPK").le32(0).le32(n).le32(0)},
      {"ERB", "a.erb", Bytes().text("KCAP").le32(0).le32(12).le32(n)},
      {"FFL", "a.ffl", Bytes().text("RFFL").le32(0).le32(n)},
      {"BSA", "a.bsa", Bytes().zeros(8).le32(n)},
      {"BIF", "a.bif", Bytes().text("BIFFV1  ").le32(n)},
      {"BKF", "a.bkf", Bytes().le32(n)},
      {"VID", "a.vid", Bytes().le32(n)},
      {"GOB", "a.gob", Bytes().text("GOB\n").le32(8).le32(n)},
      {"GA30", "a.dat", Bytes().text("GA30").zeros(4).le32(n)},
      {"MIX", "a.mix", Bytes().text("MIX1").le32(12).le32(0).le32(n)},
      {"SCW", "a.scw", Bytes().text("COTS").zeros(20).le32(n)},
      {"DAVE", "a.dat", Bytes().text("DAVE").le32(n)},
      {"BOX", "a.box", Bytes().text("LEMBOX").le32(n)},
      {"BFS", "a.bfs", Bytes().text("bfs1").le32(0).le32(0x1183).le32(n).le32(20)},
      {"EZD", "a.ezd", Bytes().text("ezd\xFF").le32(n)},
      {"MAS", "a.mas", Bytes().text("CUBEMAS4.10\0"s).le32(0).le32(n).le32(0)},
      {"DPK", "a.dpk", Bytes().text("DPK4").zeros(8).le32(n).le32(16)},
      {"H4R", "a.h4r", Bytes().text("H4R\x05").le32(0).le32(n)},
      {"FAR", "a.far", Bytes().text("FAR!byAZ").le32(1).le32(16).le32(n)},
      {"CPR", "a.cpr", Bytes().text("ASCARON_ARCHIVE V0.9").zeros(20).le32(n)},
      {"EFB RES", "a.res", Bytes().text("EFB ").zeros(68).le32(n).le32(80)},
      {"MPQ hash table", "a.mpq",
       Bytes().text("MPQ\x1A").le32(32).le32(1024).le16(0).le16(3).le32(32).le32(32).le32(n).le32(1)},
      {"MPQ block table", "a.mpq",
       Bytes().text("MPQ\x1A").le32(32).le32(1024).le16(0).le16(3).le32(32).le32(32).le32(1).le32(n)},
  };
  test::TempDir dir;
  for (const ClaimRow& r : rows) {
    SCOPED_TRACE(r.what);
    auto path = test::writeFixture(dir.path(), r.file, oneKiB(r.header));
    test::RecordingHost host;
    ArchiveState state(host);
    auto started = std::chrono::steady_clock::now();
    // Two endings pass: an ArchiveError, or a normal return that is Refused with the MPQ type. A
    // reader that returns normally for another format fails the code check even if it lists
    // nothing.
    try {
      OpenResult result = OpenArchive(state, path.string());
      // The MPQ plug-in refuses such a header before its library sees it;
      // the window and the command line then say the file is not an MPQ.
      EXPECT_EQ(result.outcome, OpenOutcome::Refused) << "shown with " << state.count() << " members";
      EXPECT_EQ(result.code, TypeCode::Mpq);
    } catch (const ArchiveError& e) {
      std::string why = e.what();
      EXPECT_NE(why.find("damaged"), std::string::npos) << why;
      // The message has to quote the claimed count, which also shows that the reader got as far as
      // the count field and did not fail on something earlier.
      EXPECT_NE(why.find(std::to_string(n)), std::string::npos) << why;
    }
    // A reader that loops or allocates by the claimed count would run far longer, even if it gave
    // up in the end.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    // Holds on both paths: entries must not be left half filled when the reader throws.
    EXPECT_TRUE(state.entries.empty());
  }
}

// --- names ----------------------------------------------------------------

TEST(SafePath, ControlCharactersAndOverlongSegments) {
  const std::string longStem(300, 'a');
  // The 300 one-byte letters already exceed the limit, so the cut falls before the first two-byte
  // character.
  const std::string cyrillic = std::string(300, 'b') + "\xD0\x96\xD0\x96\xD0\x96";  // two-byte characters
  // The first name is written as two literals because a hex escape takes in every hex digit after
  // it, and \x01 would swallow the B. Backslashes in names become folder separators, and each
  // control character, 0x7F included, becomes one underscore. A short extension survives
  // shortening: the stem gives up four bytes for ".WAV". A 40-letter one is cut off with the rest.
  struct Row {
    std::string name;
    std::string expected;
  } rows[] = {
      {"A\x01"
       "B\\C\x1F.TXT",
       "A_B/C_.TXT"},
      {"TAB\tNAME\x7F", "TAB_NAME_"},
      {"NEW\nLINE\\X", "NEW_LINE/X"},
      {longStem + ".WAV", std::string(kLongestSegment - 4, 'a') + ".WAV"},
      {"DIR" + longStem + "\\F", "DIR" + std::string(kLongestSegment - 3, 'a') + "/F"},
      {longStem + "." + std::string(40, 'e'), std::string(kLongestSegment, 'a')},  // the "extension" is no extension
  };
  fs::path folder = "/chosen";
  for (const Row& r : rows) {
    EXPECT_EQ(SafeMemberPath(folder, r.name, 3), folder / r.expected);
    // The limit counts bytes, not characters, and applies to each path segment separately.
    for (const auto& part : fs::path(r.expected)) EXPECT_LE(part.native().size(), kLongestSegment);
  }
  // Shortening never splits a character.
  auto segments = safeSegments(std::string(kLongestSegment - 1, 'x') + "\xD0\x96\xD0\x96");
  ASSERT_EQ(segments.size(), 1u);
  // One byte is left after the x's and the next character needs two, so the segment ends one byte
  // short of the limit instead of holding half a character.
  EXPECT_EQ(segments[0], std::string(kLongestSegment - 1, 'x'));
  segments = safeSegments(cyrillic);
  EXPECT_EQ(segments[0], std::string(kLongestSegment, 'b'));
}

using test::Blobs;
using test::filesBelow;

TEST(ExtractAll, EveryHostileNameLandsInsideTheFolder) {
  Blobs b;
  // Covers absolute paths, climbing with "..", drive letters with either slash, names made only of
  // dots, control characters and an overlong name.
  const std::string names[] = {"/etc/ABS.TXT", "..\\..\\UP.TXT", "C:\\DRIVE.TXT",    "d:/SLASH\\MIX/NAME.TXT",
                               "..\\..",       "./.\\.",         "CTRL\x01\x1B.TXT", std::string(300, 'L') + ".TXT"};
  for (const std::string& name : names) b.add("data", name);
  b.write();
  // The folder sits one level down in "inner" so that the last check can look at its parent for
  // stray files.
  fs::path folder = b.dir / "inner/out";
  ExtractReport report = ExtractAll(b.state, folder);
  EXPECT_EQ(report.failed, 0);
  // Roots, drive letters and dot segments are dropped and the rest of the path is kept. The names
  // at indexes 4 and 5 have nothing left, so they are called unnamed_ plus their index, which also
  // keeps them from colliding.
  std::vector<std::string> expected = {
      "etc/ABS.TXT", "UP.TXT",    "DRIVE.TXT",  "SLASH/MIX/NAME.TXT",
      "unnamed_4",   "unnamed_5", "CTRL__.TXT", std::string(kLongestSegment - 4, 'L') + ".TXT"};
  // The comparison is by position, so this list must be in the sorted order that filesBelow
  // returns.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(filesBelow(folder), expected);
  EXPECT_EQ(filesBelow(b.dir.path() / "inner").size(), expected.size());  // nothing beside the folder
}

// A folder inside the chosen one that is a link to somewhere else (planted
// before extraction) is never written through, nor is a link where a file
// goes.
TEST(ExtractAll, LinksOnTheWayAreNotFollowed) {
  Blobs b;
  b.add("one", "LINKED\\A.TXT");
  b.add("two", "LINKED\\DEEPER\\B.TXT");
  b.add("three", "REAL\\C.TXT");
  b.write();
  fs::path folder = b.dir / "out";
  fs::path outside = b.dir / "outside";
  fs::create_directories(folder);
  fs::create_directories(outside);
  // The link has to exist before extraction starts, so that the extractor meets it as a folder
  // already in place.
  fs::create_directory_symlink(outside, folder / "LINKED");
  ExtractReport report = ExtractAll(b.state, folder);
  // Both members below LINKED fail, the one directly in it and the one that would need a new
  // folder DEEPER. The member below REAL does not suffer from their failure.
  EXPECT_EQ(report.failed, 2);
  ASSERT_EQ(b.host.failures.size(), 2u);
  EXPECT_NE(b.host.failures[0].second.find("symbolic link"), std::string::npos) << b.host.failures[0].second;
  // Being empty also rules out a DEEPER folder created through the link before the failure.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(test::readFile(folder / "REAL/C.TXT"), "three");
}

TEST(ExtractSel, ALinkWhereTheFileGoesIsNotFollowed) {
  Blobs b;
  b.add("data", "DIR\\VICTIM");
  b.write();
  fs::path folder = b.dir / "flat";
  fs::create_directories(folder);
  test::writeFixture(b.dir.path(), "precious", "keep me");
  // ExtractSel writes flat, so DIR is dropped and the member's target is exactly this link.
  // Opening it for writing in the usual way would overwrite "precious".
  fs::create_symlink(b.dir / "precious", folder / "VICTIM");
  EXPECT_EQ(ExtractSel(b.state, folder, {0}).failed, 1);
  EXPECT_EQ(test::readFile(b.dir / "precious"), "keep me");
}

// A path past the system's limit fails on its own; the others are written.
TEST(ExtractAll, PathsTooLongFailCleanly) {
  Blobs b;
  std::string deep;
  // Each segment is exactly as long as allowed, so shortening leaves them alone and only the path
  // as a whole is too long.
  for (int i = 0; i < 20; ++i) deep += std::string(kLongestSegment, 'd') + "\\";
  b.add("deep", deep + "X.TXT");
  b.add("fine", "FINE.TXT");
  b.write();
  fs::path folder = b.dir / "out";
  ExtractReport report = ExtractAll(b.state, folder);
  EXPECT_EQ(report.failed, 1);
  ASSERT_EQ(b.host.failures.size(), 1u);
  EXPECT_NE(b.host.failures[0].second.find("too long"), std::string::npos) << b.host.failures[0].second;
  EXPECT_EQ(test::readFile(folder / "FINE.TXT"), "fine");
  // The same folder is used again, so FINE.TXT from the first run is already there and must not
  // count as a failure.
  EXPECT_EQ(ExtractSel(b.state, folder, {0, 1}).failed, 0);  // flat: only the last segment counts
}

// --- disk trouble -----------------------------------------------------------

using test::Tmpfs;

TEST(DiskTrouble, ReadOnlyDestinationFailsEveryMember) {
  Tmpfs disk("size=64k");
  // Remounting can itself set skipReason, which is why it is tested again on the next line instead
  // of once for both steps.
  if (disk.skipReason.empty()) disk.remountReadOnly();
  if (!disk.skipReason.empty()) GTEST_SKIP() << disk.skipReason;
  Blobs b;
  b.add("abc", "A.TXT");
  b.add("def", "SUB\\B.TXT");
  b.write();
  EXPECT_EQ(ExtractAll(b.state, disk.path()).failed, 2);
  EXPECT_EQ(ExtractSel(b.state, disk.path(), {0, 1}).failed, 2);
  // Holds the failures of both calls, four in all, because the host keeps collecting.
  for (const auto& failure : b.host.failures)
    EXPECT_NE(failure.second.find("Read-only"), std::string::npos) << failure.second;
}

// Members that add up to more than the free space: nothing is written
// unless the caller goes on anyway; then a disk that fills up fails the
// members that do not fit, one by one.
TEST(DiskTrouble, FullDiskFailsTheMembersThatDoNotFit) {
  Tmpfs disk("size=64k");
  if (!disk.skipReason.empty()) GTEST_SKIP() << disk.skipReason;
  Blobs b;
  b.add("small", "SMALL.TXT");
  b.add(std::string(256 * 1024, 'x'), "BIG.BIN");
  b.write();
  // The space check comes before any writing, so even SMALL.TXT, which would fit, is not written.
  ExtractReport refused = ExtractAll(b.state, disk.path());
  EXPECT_TRUE(refused.notEnoughSpace);
  EXPECT_EQ(refused.written, 0);
  EXPECT_TRUE(filesBelow(disk.path()).empty());
  ASSERT_EQ(b.host.messages.size(), 1u);
  // The members add up to 262,149 bytes; the five bytes above 256 KiB do not show in the message.
  EXPECT_NE(b.host.messages[0].find("needs 256 KiB"), std::string::npos) << b.host.messages[0];

  // Planning and running are separate steps here, so the caller can see that the plan does not fit
  // and still run it with ignoreSpace.
  ExtractionPlan plan = PlanExtraction(b.state, disk.path(), ExtractMode::Tree);
  EXPECT_FALSE(plan.fitsOnDisk());
  RunOptions goOn;
  goOn.ignoreSpace = true;
  ExtractReport report = RunExtraction(b.state, plan, goOn);
  EXPECT_EQ(report.failed, 1);
  ASSERT_EQ(b.host.failures.size(), 1u);
  // The first part of a failure is the member's index, the second the reason; BIG.BIN was added
  // second and so has index 1.
  EXPECT_EQ(b.host.failures[0].first, 1);
  EXPECT_NE(b.host.failures[0].second.find("No space"), std::string::npos) << b.host.failures[0].second;
  EXPECT_EQ(test::readFile(disk.path() / "SMALL.TXT"), "small");
  EXPECT_EQ(filesBelow(disk.path()), std::vector<std::string>{"SMALL.TXT"});  // no partial file of BIG.BIN
}

// The archive changes between listing and extraction.
TEST(DiskTrouble, ArchiveThatShrinksOrVanishes) {
  for (bool vanish : {false, true}) {
    SCOPED_TRACE(vanish ? "vanished" : "shrunk");
    test::TempDir dir;
    // The header and two records take 48 bytes, so A.TXT lies at 48 to 52 and B.TXT starts at 53.
    // Cutting at 55 leaves A.TXT whole and B.TXT with two of its six bytes.
    auto path = test::writeFixture(dir.path(), "game.grp", test::grpArchive({{"A.TXT", "first"}, {"B.TXT", "second"}}));
    test::RecordingHost host;
    ArchiveState state(host);
    // The listing must be complete before the file is changed: the cut uses the offset found here,
    // and extraction then works from entries that no longer match the file.
    ASSERT_EQ(OpenArchive(state, path.string()).outcome, OpenOutcome::Shown);
    if (vanish)
      fs::remove(path);
    else
      fs::resize_file(path, static_cast<std::uintmax_t>(state.entries[1].Offset) + 2);
    ExtractReport report = ExtractAll(state, dir / "out");
    EXPECT_EQ(report.failed, vanish ? 2 : 1);
    // Only the presence of a reason is checked, since the wording differs between a missing and a
    // shortened file.
    for (const auto& failure : host.failures) EXPECT_FALSE(failure.second.empty());
  }
}

TEST(DiskTrouble, TheCommandLineRefusesWhatDoesNotFitUnlessForced) {
  Tmpfs disk("size=64k");
  if (!disk.skipReason.empty()) GTEST_SKIP() << disk.skipReason;
  test::TempDir dir;
  auto path = test::writeFixture(dir.path(), "full.grp",
                                 test::grpArchive({{"A.TXT", "a"}, {"B.BIN", std::string(256 * 1024, 'b')}}));
  auto run = test::runCli({"extract", path.string(), "-o", disk.path().string()});
  // Status 1 means the command stopped before writing; the forced run below ends with 4 because
  // some members were written and others failed.
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("needs 256 KiB"), std::string::npos) << run.err;
  // The refusal has to name the option that overrides it.
  EXPECT_NE(run.err.find("--force"), std::string::npos) << run.err;
  EXPECT_TRUE(filesBelow(disk.path()).empty());
  run = test::runCli({"extract", path.string(), "-o", disk.path().string(), "--force"});
  EXPECT_EQ(run.status, 4) << run.err;
  EXPECT_NE(run.err.find("B.BIN"), std::string::npos) << run.err;
  EXPECT_EQ(test::readFile(disk.path() / "A.TXT"), "a");
}

}  // namespace
}  // namespace vx
