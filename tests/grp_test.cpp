// GRP archives through the dispatcher, and what the bounded reader does with
// damaged directories.

#include <gtest/gtest.h>

using namespace std::string_literals;

#include "catalogue/binary_reader.hpp"
#include "tests/reader_cases.hpp"

namespace vx {
namespace {

using test::Bytes;

// Names go in as stored bytes and come out upper-cased as UTF-8, so the last one also proves the
// 1251 conversion.
TEST(ProcessGrp, ReadsNamesSizesAndRunningOffsets) {
  std::string twelve = "ABCDEFGHIJKL";
  // The header and each of the four records take 16 bytes, so data starts at 80. Records hold
  // sizes only, and offsets are running sums: 80, 90, 90 (the empty member adds nothing), 95.
  const std::int32_t first = 16 * 5;
  test::expectReads({"four members", "duke3d.grp",
                     test::grpArchive({{"game.con", std::string(10, 'a')},
                                       {"empty.voc", ""},
                                       {twelve, "12345"},
                                       {"\xE7\xE2\xF3\xEA.wav", "x"}}),  // Cyrillic, 1251
                     TypeCode::Grp, "GRP",
                     {test::member("GAME.CON", first, std::string(10, 'a')), test::member("EMPTY.VOC", first + 10, ""),
                      test::member(twelve, first + 10, "12345"),  // a full field has no terminator
                      test::member("ЗВУК.WAV", first + 15, "x")}});  // ANSI upper case changes Cyrillic too
}

TEST(ProcessGrp, EmptyDirectory) {
  test::expectReads({"no members", "e.grp", test::grpArchive({}), TypeCode::Grp, "GRP", {}});
}

TEST(ProcessGrp, CountsTheFileCannotHoldAreRefusedAtOnce) {
  // The file has room for one record. The counts are the largest signed 32-bit value, one that
  // turns negative when signed, and one only slightly too big.
  for (std::uint32_t count : {0x7FFFFFFFu, 0x80000000u, 3u})
    test::expectDamaged("count " + std::to_string(count), "bad.grp",
                        Bytes().text("KenSilverman").le32(count).padded("A.TXT", 12).le32(1).str());
}

TEST(ProcessGrp, ArchiveStateIsEmptiedBetweenFiles) {
  test::TempDir dir;
  test::Opened o;
  o.open(test::writeFixture(dir.path(), "a.grp", test::grpArchive({{"A", "1"}, {"B", "2"}})));
  ASSERT_EQ(o.state.count(), 2);
  // The same state is reused, so a file that no reader takes must still clear the two members and
  // the label left by the first.
  o.open(test::writeFixture(dir.path(), "b.txt", "not an archive at all"));
  EXPECT_EQ(o.result.outcome, OpenOutcome::Unknown);
  EXPECT_EQ(o.state.count(), 0);
  EXPECT_TRUE(o.state.label.empty());
}

TEST(Dispatch, UnknownFilesGetTheUnknownFormatMessage) {
  test::TempDir dir;
  test::RecordingHost host;
  ArchiveState state(host);
  OpenArchive(state, test::writeFixture(dir.path(), "x.bin", "hello").string());
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], host.text(text::kUnknownFormat));
}

TEST(Dispatch, RecognisedLayoutsWithoutReaderShowNothing) {
  test::TempDir dir;
  test::RecordingHost host;
  ArchiveState state(host);
  for (const char* name : {"a.tmp", "b.bin"}) {
    // The second file is recognised by its leading bytes, since a .bin holding "hello" is unknown
    // in the test above.
    std::string content = std::string(name) == "a.tmp" ? "whatever" : "StOR....";
    auto result = OpenArchive(state, test::writeFixture(dir.path(), name, content).string());
    EXPECT_EQ(result.outcome, OpenOutcome::NoReader) << name;
  }
  EXPECT_TRUE(host.messages.empty());
}

TEST(BinaryReader, ReadsPastTheEndGiveZerosAndAStickyFlag) {
  test::TempDir dir;
  BinaryReader r(test::writeFixture(dir.path(), "f", Bytes().le32(0x04030201).u8(0xFF).str()).string());
  EXPECT_EQ(r.size(), 5);
  EXPECT_EQ(r.le32(), 0x04030201u);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.le32(), 0xFFu);  // one byte left, three zeros
  EXPECT_FALSE(r.ok());
  // Seeking back makes reads work again but leaves the failure flag set, so a caller can check
  // once after many reads.
  r.seek(0);
  EXPECT_EQ(r.u8(), 1);
  EXPECT_FALSE(r.ok());  // sticky
  r.seek(1);
  EXPECT_EQ(r.be16(), 0x0203);
  // A seek past the end is accepted; the read then gives zeros of the full length asked for.
  r.seek(1000);
  EXPECT_EQ(r.bytes(4), std::string(4, '\0'));
}

TEST(BinaryReader, NameFields) {
  test::TempDir dir;
  std::string longName(300, 'N');
  // The s suffix keeps the zero inside the last literal; without it the text would stop at "z".
  BinaryReader r(test::writeFixture(dir.path(), "f",
                                    Bytes().padded("ab", 8).text("twelve_bytes").text(longName).text("z\0q"s).str())
                     .string());
  EXPECT_EQ(r.paddedName(8), "ab");
  EXPECT_EQ(r.paddedName(12), "twelve_bytes");
  EXPECT_EQ(r.storedName(300), std::string(kNameBufferSize, 'N'));  // the rest is skipped
  // Getting "z" here shows that storedName moved past all 300 bytes, not just those it returned.
  EXPECT_EQ(r.zeroTerminated(), "z");
  EXPECT_EQ(r.zeroTerminated(), "q");  // ends at the end of the file
  EXPECT_FALSE(r.ok());
}

TEST(BinaryReader, FitsNeverOverflows) {
  EXPECT_TRUE(fits(0, 10, 10));
  EXPECT_FALSE(fits(1, 10, 10));
  // Adding the first two arguments would overflow a signed 64-bit integer, so the check has to
  // work without that sum.
  EXPECT_FALSE(fits(5, INT64_MAX, 10));
  EXPECT_FALSE(fits(-1, 1, 10));
}

}  // namespace
}  // namespace vx
