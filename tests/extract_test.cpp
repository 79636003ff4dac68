// Extraction by storage method, the two extraction loops, and the rule that
// no member name leads outside the chosen folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "catalogue/extract.hpp"
#include "catalogue/safe_path.hpp"
#include "tests/fixtures.hpp"
#include "tests/packing.hpp"

namespace vx {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

// Multiplying by 7 alone would repeat every 256 bytes; the i / 251 term shifts the sequence, so
// byte 256 is 1 where byte 0 is 0. A block written twice or at the wrong place then shows up in
// the comparison.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

std::string zlibStream(const std::string& plain) { return test::zlibPacked(plain); }

using test::Blobs;

TEST(Extract, EachStorageMethodWritesTheMembersBytes) {
  Blobs b;
  std::string big = pattern(120000), odd = pattern(49999);
  b.add("plain", method::kPlain, 5, "P");
  b.add("", method::kPlain, 0, "EMPTY");
  // kXor78 flips each byte with 0x78: 0x78 becomes 0 and 0x19 becomes 0x61, the letter 'a'.
  b.add("\x78\x78\x78\x19", method::kXor78, 4, "X");
  b.add(zlibStream(big), method::kZlib, 120000, "Z");
  b.add(zlibStream(odd), method::kZlib, 49999, "Z2");
  b.add(test::gzipPacked(big), method::kGzip, 120000, "G");
  // Unlike EMPTY, this member has packed bytes to read, a complete zlib stream that decodes to
  // nothing.
  b.add(zlibStream(""), method::kZlib, 0, "Z0");
  b.write();
  fs::create_directories(b.dir / "out");
  // The fourth text needs its length given: built from the literal alone, the string would end at
  // the first zero byte and be empty.
  const std::string expected[] = {"plain", "", std::string("\0\0\0a", 4), big, odd, big, ""};
  for (int i = 0; i < b.state.count(); ++i) {
    auto result = Extract(b.state, b.out(std::to_string(i)), i);
    EXPECT_TRUE(result.ok) << i << ": " << result.reason;
    EXPECT_EQ(test::readFile(b.out(std::to_string(i))), expected[i]) << i;
  }
}

// Neither 7 nor 200 has a writer. Both members aim at the same path, so a file left by the first
// would also be seen in the second pass.
TEST(Extract, UnknownMethodsWriteNothingAndFail) {
  Blobs b;
  b.add("data", 7, 4, "SEVEN");
  b.add("data", 200, 4, "ODD");
  b.write();
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(Extract(b.state, b.out("x"), i).ok);
    EXPECT_FALSE(fs::exists(b.out("x")));
  }
}

// A member that cannot be decoded whole fails with the reason and leaves no
// file: nothing stands under a member's name unless it is the whole member.
TEST(Extract, DamageIsReportedAndLeavesNoFile) {
  Blobs b;
  std::string plain = pattern(200000);
  std::string packed = zlibStream(plain);
  std::string damaged = packed;
  // Inverting the bits changes each of the 64 bytes for certain. They lie in the middle of the
  // stream, so its header and first half stay intact and the damage is met only after decoding has
  // begun.
  for (std::size_t i = packed.size() / 2; i < packed.size() / 2 + 64; ++i) damaged[i] = static_cast<char>(~damaged[i]);
  b.add(damaged, method::kZlib, 200000, "DAMAGED");
  b.add(packed.substr(0, packed.size() / 3), method::kZlib, 200000, "SHORTPACKED");
  // The stream is sound but yields 3 bytes where 10 are declared; producing too few bytes is a
  // failure even without a decoding error.
  b.add(zlibStream("abc"), method::kZlib, 10, "CLAIMSMORE");
  // add() gives back a reference to the entry, so a field can be spoiled after the member is
  // stored. An offset of 1 GiB lies far beyond the few hundred kilobytes added here.
  b.add("12345", method::kPlain, 5, "TRUNCATED").Offset = 1 << 30;
  b.add("12345", method::kPlain, 5, "NOPOSITION").Offset = -5;
  b.add("12345", method::kXor78, 5, "NOPOSITION").Offset = -5;
  b.add(packed, method::kGzip, 200000, "").PackedSize = 3;  // smaller than the gzip frame
  b.write();
  fs::create_directories(b.dir / "out");
  for (int i = 0; i < b.state.count(); ++i) {
    auto result = Extract(b.state, b.out("m"), i);
    EXPECT_FALSE(result.ok) << i;
    EXPECT_FALSE(result.reason.empty()) << i;
    // The whole folder is listed, not just "m", so a partly written file under a temporary name
    // would be caught too.
    EXPECT_TRUE(test::filesBelow(b.dir / "out").empty()) << i;
  }
  // Replacing: the old file stays as it was.
  test::writeFixture(b.dir / "out", "old", "the old file");
  // The same members now aim at a file that exists. Its bytes must survive each failure, which
  // rules out truncating or removing it before the new content is complete.
  for (int i = 0; i < b.state.count(); ++i) {
    EXPECT_FALSE(Extract(b.state, b.out("old"), i).ok) << i;
    EXPECT_EQ(test::filesBelow(b.dir / "out"), std::vector<std::string>{"old"}) << i;
    EXPECT_EQ(test::readFile(b.out("old")), "the old file") << i;
  }
}

// Packed data that goes on past the member's size: the member is its first
// Size bytes, and nothing past them is written.
TEST(Extract, PackedDataLongerThanTheSizeGivesExactlyTheSize) {
  Blobs b;
  const std::string plain = pattern(300000);
  // The sizes cover a cut early in the data, a cut one byte before the end (299999 of 300000) and
  // a declared size of zero, which must succeed with an empty file although the stream holds data.
  struct Row { std::uint8_t method; std::string packed; std::int32_t size; } rows[] = {
      {method::kZlib, zlibStream(plain), 100},
      {method::kZlib, zlibStream(plain), 299999},
      {method::kZlib, zlibStream(plain), 0},
      {method::kGzip, test::gzipPacked(plain), 100},
      {method::kGzip, test::gzipPacked(plain), 120000},
  };
  for (const Row& r : rows) b.add(r.packed, r.method, r.size, "M");
  b.write();
  fs::create_directories(b.dir / "out");
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    auto result = Extract(b.state, b.out("m" + std::to_string(i)), static_cast<int>(i));
    EXPECT_TRUE(result.ok) << i << ": " << result.reason;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing hundreds of thousands of bytes.
    EXPECT_TRUE(test::readFile(b.out("m" + std::to_string(i))) == plain.substr(0, static_cast<std::size_t>(rows[i].size)))
        << i;
  }
}

TEST(Extract, ChecksumAfterTheLastByteIsNotJudged) {
  // A gzip member's CRC lies where a zlib stream keeps its Adler-32; success
  // is the number of bytes produced.
  Blobs b;
  std::string packed = zlibStream("hello, world");
  // The last byte of a zlib stream belongs to its Adler-32, so this makes the checksum wrong while
  // the compressed data still decodes to all 12 bytes.
  packed[packed.size() - 1] ^= 0x55;
  b.add(packed, method::kZlib, 12, "A");
  b.write();
  fs::create_directories(b.dir / "out");
  EXPECT_TRUE(Extract(b.state, b.out("a"), 0).ok);
  EXPECT_EQ(test::readFile(b.out("a")), "hello, world");
}

TEST(RoundedPercent, HalvesGoToTheEvenNeighbour) {
  // 1 of 8 is 12.5 and goes down to 12, 3 of 8 is 37.5 and goes up to 38; likewise 0.5 gives 0 and
  // 1.5 gives 2. Thirds are no halves and round to the nearest number.
  struct Row { int done, total, percent; } rows[] = {
      {1, 8, 12}, {3, 8, 38}, {5, 8, 62}, {7, 8, 88}, {1, 3, 33}, {2, 3, 67}, {3, 3, 100}, {1, 200, 0}, {3, 200, 2},
  };
  for (auto r : rows) EXPECT_EQ(RoundedPercent(r.done, r.total), r.percent) << r.done << "/" << r.total;
}

TEST(ExtractAll, KeepsFoldersAndRenamesCollisionsWithVx) {
  Blobs b;
  b.add("one", 0, 3, "DATA\\A.TXT");
  b.add("two", 0, 3, "DATA\\SUB\\B");
  b.add("three", 0, 5, "C.TXT");
  b.write();
  fs::path folder = b.dir / "out";
  fs::create_directories(folder / "DATA");
  test::writeFixture(folder, "DATA/A.TXT", "old");

  ExtractReport report = ExtractAll(b.state, folder);
  EXPECT_EQ(report.total, 3);
  EXPECT_EQ(report.failed, 0);
  EXPECT_EQ(test::readFile(folder / "DATA/A.TXT"), "old");
  EXPECT_EQ(test::readFile(folder / "DATA/A_vx.TXT"), "one");
  EXPECT_EQ(test::readFile(folder / "DATA/SUB/B"), "two");
  EXPECT_EQ(test::readFile(folder / "C.TXT"), "three");
  // WrittenPath is recorded only for a member that had to take another name. It joins the folder
  // as given to the member's name with its backslashes kept, so it is not a path to open directly.
  EXPECT_EQ(b.state.entries[0].WrittenPath, folder.string() + "\\DATA\\A_vx.TXT");
  EXPECT_TRUE(b.state.entries[2].WrittenPath.empty());
  EXPECT_EQ(b.host.firstLines, std::vector<std::string>{b.host.text(text::kExtracting)});
  EXPECT_EQ(b.host.positions, (std::vector<int>{33, 67, 100}));

  // A second run: every name exists now, so all go to _vx names, and the
  // earlier _vx file is replaced.
  test::writeFixture(folder, "DATA/A_vx.TXT", "stale");
  // DATA/A.TXT still holds "old" and is again left alone. B exists from the first run, and having
  // no extension it gets "_vx" at its very end.
  ExtractAll(b.state, folder);
  EXPECT_EQ(test::readFile(folder / "DATA/A_vx.TXT"), "one");
  EXPECT_EQ(test::readFile(folder / "DATA/SUB/B_vx"), "two");
  EXPECT_EQ(b.state.entries[1].WrittenPath, folder.string() + "\\DATA\\SUB\\B_vx");
}

TEST(ExtractAll, ProgressOfEightMembers) {
  Blobs b;
  for (int i = 0; i < 8; ++i) b.add("x", 0, 1, "F" + std::to_string(i));
  b.write();
  ExtractAll(b.state, b.dir / "out");
  // One report per member, with halves rounded to even: 12.5 gives 12, 37.5 gives 38, 62.5 gives
  // 62 and 87.5 gives 88.
  EXPECT_EQ(b.host.positions, (std::vector<int>{12, 25, 38, 50, 62, 75, 88, 100}));
}

TEST(ExtractAll, FailuresAreCountedAndTheLoopGoesOn) {
  Blobs b;
  b.add("abc", 0, 3, "OK1");
  b.add("abc", 9, 3, "BADMETHOD");
  b.add("abc", 0, 3, "FILE\\INSIDE");  // FILE is made a file below
  b.add("abc", 0, 3, "OK2");
  b.write();
  fs::path folder = b.dir / "out";
  test::writeFixture(folder, "FILE", "i am a file");
  ExtractReport report = ExtractAll(b.state, folder);
  EXPECT_EQ(report.failed, 2);
  ASSERT_EQ(b.host.failures.size(), 2u);
  // The first value of each recorded failure is the member's index in the table: 1 for the unknown
  // method, 2 for the member whose folder cannot be made because a file has its name.
  EXPECT_EQ(b.host.failures[0].first, 1);
  EXPECT_EQ(b.host.failures[1].first, 2);
  EXPECT_EQ(test::readFile(folder / "OK2"), "abc");
}

// Members of the methods decoded here are written several at a time; what
// the user sees must still be what one member after another gives: names
// claimed in table order, failures and progress reported in table order,
// every byte in place.
TEST(ExtractAll, ManyMembersWrittenTogetherBehaveAsOneAfterAnother) {
  constexpr int kMembers = 80;
  enum Kind { kPlainKind, kPastTheEnd, kXored, kZlibbed, kNoWriter };
  // The first matching test decides the kind. Below 80, members 5, 22, 39, 56 and 73 run past the
  // end, and 11, 40 and 69 have no writer, which makes eight failures.
  auto kindOf = [](int i) {
    return i % 17 == 5 ? kPastTheEnd : i % 23 == 7 ? kXored : i % 13 == 3 ? kZlibbed : i % 29 == 11 ? kNoWriter
                                                                                                      : kPlainKind;
  };
  // Members of 64 KiB and more are handed to other threads, smaller ones
  // written in turn; names of both kinds alternate.
  auto contentOf = [](int i) {
    std::string bytes = "member " + std::to_string(i);
    // i / 2 gives both members of a pair the same size class: 0 and 1 are large, 2 and 3 small, 4
    // and 5 large. Adding i makes each large member's length different.
    if ((i / 2) % 2 == 0) bytes.resize(64 * 1024 + static_cast<std::size_t>(i), static_cast<char>('a' + i % 26));
    return bytes;
  };
  Blobs b;
  std::vector<int> expectedFailures;
  for (int i = 0; i < kMembers; ++i) {
    const int n = i / 2;  // members 2n and 2n + 1 share a name
    const std::string name = "D" + std::to_string(n % 3) + "\\M" + std::to_string(n) + ".BIN";
    const std::string bytes = contentOf(i);
    const auto size = static_cast<std::int32_t>(bytes.size());
    switch (kindOf(i)) {
      case kPlainKind: b.add(bytes, method::kPlain, size, name); break;
      // The declared size is 64 MiB while all members together hold only a few, so the data ends
      // before the member does.
      case kPastTheEnd: b.add(bytes, method::kPlain, 1 << 26, name); break;
      case kZlibbed: b.add(zlibStream(bytes), method::kZlib, size, name); break;
      case kNoWriter: b.add(bytes, 9, size, name); break;
      case kXored: {
        std::string xored = bytes;
        // XOR with the same value undoes itself, so storing the flipped bytes makes extraction
        // give back contentOf(i).
        for (char& c : xored) c = static_cast<char>(c ^ 0x78);
        b.add(xored, method::kXor78, size, name);
        break;
      }
    }
    if (kindOf(i) == kPastTheEnd || kindOf(i) == kNoWriter) expectedFailures.push_back(i);
  }
  b.write();
  fs::path folder = b.dir / "out";
  ExtractReport report = ExtractAll(b.state, folder);

  EXPECT_EQ(report.failed, static_cast<int>(expectedFailures.size()));
  std::vector<int> failed;
  for (const auto& f : b.host.failures) failed.push_back(f.first);
  // The expected list was filled in ascending order, so comparing whole vectors checks the order
  // of the reports as well as their members.
  EXPECT_EQ(failed, expectedFailures);
  std::vector<int> positions;
  for (int i = 1; i <= kMembers; ++i) positions.push_back(RoundedPercent(i, kMembers));
  EXPECT_EQ(b.host.positions, positions);
  for (int i = 0; i < kMembers; ++i) {
    if (kindOf(i) == kPastTheEnd || kindOf(i) == kNoWriter) continue;
    const int n = i / 2;
    // The second member of a name goes to the "_vx" name: the first took
    // its own, whether or not it could be written, unless no method writes
    // it (such a member takes no name).
    const bool second = i % 2 == 1 && kindOf(i - 1) != kNoWriter;
    const std::string fileName = "M" + std::to_string(n) + (second ? "_vx" : "") + ".BIN";
    const fs::path written = folder / ("D" + std::to_string(n % 3)) / fileName;
    EXPECT_EQ(test::readFile(written), contentOf(i)) << written;
    EXPECT_EQ(b.state.entries[static_cast<std::size_t>(i)].WrittenPath.empty(), !second) << i;
  }
}

TEST(ExtractAll, DestinationThatCannotBeWritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Blobs b;
  b.add("abc", 0, 3, "A");
  b.write();
  fs::path folder = b.dir / "locked";
  fs::create_directories(folder);
  // Without the owner's write permission the folder can be listed and entered, but no file can be
  // created in it.
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(ExtractAll(b.state, folder).failed, 1);
}

TEST(ExtractAll, FullDiskIsAFailure) {
  Blobs b;
  b.add("abc", 0, 3, "A");
  b.write();
  // On Linux /dev/full answers each write with "no space left on device". Whether the path is
  // refused beforehand or the write fails, the result must not be ok.
  EXPECT_FALSE(Extract(b.state, "/dev/full", 0).ok);
}

TEST(ExtractSel, WritesFlatAndReplaces) {
  Blobs b;
  b.add("one", 0, 3, "DATA\\A.TXT");
  b.add("two", 0, 3, "OTHER\\B.TXT");
  b.add("ten", 0, 3, "C");
  b.write();
  fs::path folder = b.dir / "out";
  test::writeFixture(folder, "A.TXT", "old");
  // Only the chosen indexes are written, so C stays out and the percentages count two members, not
  // three. Folder parts are dropped, and the earlier A.TXT is replaced where ExtractAll would pick
  // a "_vx" name.
  ExtractReport report = ExtractSel(b.state, folder, {0, 1});
  EXPECT_EQ(report.total, 2);
  EXPECT_EQ(report.failed, 0);
  EXPECT_EQ(test::readFile(folder / "A.TXT"), "one");
  EXPECT_EQ(test::readFile(folder / "B.TXT"), "two");
  EXPECT_FALSE(fs::exists(folder / "C"));
  EXPECT_FALSE(fs::exists(folder / "DATA"));
  EXPECT_EQ(b.host.positions, (std::vector<int>{50, 100}));
}

TEST(SafePath, NamesNeverLeaveTheChosenFolder) {
  // Both slashes separate parts. Empty, "." and ".." parts are dropped, not resolved, so
  // "A/../../B" gives A/B. A leading drive letter goes, but other colons stay. When nothing
  // remains, the name is built from the index passed in, here 7.
  struct Row { const char* name; const char* expected; } rows[] = {
      {"A\\B\\C.TXT", "A/B/C.TXT"},
      {"..\\..\\etc\\passwd", "etc/passwd"},
      {"\\ROOT.TXT", "ROOT.TXT"},
      {"/abs/path", "abs/path"},
      {"C:\\WINDOWS\\X.DLL", "WINDOWS/X.DLL"},
      {"c:evil", "evil"},
      {"A\\\\B//.\\C", "A/B/C"},
      {"A/../../B", "A/B"},
      {"..", "unnamed_7"},
      {"", "unnamed_7"},
      {"\\\\", "unnamed_7"},
      {"NAME:WITH:COLONS", "NAME:WITH:COLONS"},
  };
  fs::path folder = "/chosen";
  for (auto r : rows) {
    EXPECT_EQ(SafeMemberPath(folder, r.name, 7), folder / r.expected) << r.name;
    // The flat path keeps only the last part of the cleaned name: "A\\B\\C.TXT" becomes C.TXT
    // directly in the folder.
    EXPECT_EQ(SafeFlatPath(folder, r.name, 7), folder / fs::path(r.expected).filename()) << r.name;
  }
}

TEST(ExtractAll, HostileNamesStayInside) {
  Blobs b;
  b.add("evil", 0, 4, "..\\..\\ESCAPED.TXT");
  b.add("root", 0, 4, "\\\\ROOT.TXT");
  b.write();
  // Two levels below the temporary folder, so the member's two ".." steps would end in b.dir,
  // where the checks below can see an escaped file, as they can one level up.
  fs::path folder = b.dir / "deep/out";
  ExtractAll(b.state, folder);
  EXPECT_EQ(test::readFile(folder / "ESCAPED.TXT"), "evil");
  EXPECT_EQ(test::readFile(folder / "ROOT.TXT"), "root");
  EXPECT_FALSE(fs::exists(b.dir / "ESCAPED.TXT"));
  EXPECT_FALSE(fs::exists(b.dir / "deep/ESCAPED.TXT"));
}

TEST(ExtractAll, APlantedLinkIsNotFollowed) {
  Blobs b;
  b.add("data", 0, 4, "LINK");
  b.write();
  fs::path folder = b.dir / "out";
  fs::create_directories(folder);
  // The link's target does not exist, so writing through the link would create it. The link itself
  // still counts as a taken name, which sends the member to LINK_vx.
  fs::create_symlink(b.dir / "target", folder / "LINK");
  ExtractAll(b.state, folder);
  EXPECT_FALSE(fs::exists(b.dir / "target"));
  EXPECT_EQ(test::readFile(folder / "LINK_vx"), "data");
}

}  // namespace
}  // namespace vx
