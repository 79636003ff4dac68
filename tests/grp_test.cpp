// GRP archives through the dispatcher, and what the bounded reader does with
// damaged directories.

#include <gtest/gtest.h>

#include <chrono>

using namespace std::string_literals;

#include "catalogue/binary_reader.hpp"
#include "catalogue/dispatch.hpp"
#include "catalogue/error.hpp"
#include "tests/fixtures.hpp"

namespace vx {
namespace {

using test::Bytes;

struct Opened {
  ArchiveState state;
  OpenResult result;
};

void open(Opened& o, const std::filesystem::path& path) { o.result = OpenArchive(o.state, path.string()); }

TEST(ProcessGrp, ReadsNamesSizesAndRunningOffsets) {
  test::TempDir dir;
  std::string twelve = "ABCDEFGHIJKL";
  auto path = test::writeFixture(dir.path(), "duke3d.grp",
                                 test::grpArchive({{"game.con", std::string(10, 'a')},
                                                   {"empty.voc", ""},
                                                   {twelve, "12345"},
                                                   {"\xE7\xE2\xF3\xEA.wav", "x"}}));  // Cyrillic, 1251
  Opened o;
  open(o, path);
  ASSERT_EQ(o.result.outcome, OpenOutcome::Shown);
  EXPECT_EQ(o.result.code, TypeCode::Grp);
  EXPECT_EQ(o.state.label, "GRP");
  ASSERT_EQ(o.state.count(), 4);
  const auto& e = o.state.entries;
  EXPECT_EQ(e[0].Name, "GAME.CON");
  EXPECT_EQ(e[1].Name, "EMPTY.VOC");
  EXPECT_EQ(e[2].Name, twelve);  // a full field has no terminator
  EXPECT_EQ(o.state.nameUtf8(e[3]), "ЗВУК.WAV");  // ANSI upper case changes Cyrillic too
  std::int32_t first = 16 * 5;
  EXPECT_EQ(e[0].Offset, first);
  EXPECT_EQ(e[1].Offset, first + 10);
  EXPECT_EQ(e[2].Offset, first + 10);
  EXPECT_EQ(e[3].Offset, first + 15);
  EXPECT_EQ(e[2].Size, 5);
  for (const TUps& t : e) {
    EXPECT_EQ(t.Method, 0);
    EXPECT_EQ(t.PackedSize, 0);
    EXPECT_TRUE(t.WrittenPath.empty());
  }
}

TEST(ProcessGrp, EmptyDirectory) {
  test::TempDir dir;
  Opened o;
  open(o, test::writeFixture(dir.path(), "e.grp", test::grpArchive({})));
  EXPECT_EQ(o.result.outcome, OpenOutcome::Shown);
  EXPECT_EQ(o.state.count(), 0);
}

TEST(ProcessGrp, CountsTheFileCannotHoldAreRefusedAtOnce) {
  test::TempDir dir;
  for (std::uint32_t count : {0x7FFFFFFFu, 0x80000000u, 3u}) {
    auto path = test::writeFixture(dir.path(), "bad.grp",
                                   Bytes().text("KenSilverman").le32(count).padded("A.TXT", 12).le32(1).str());
    Opened o;
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(open(o, path), ArchiveError) << count;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  }
}

TEST(ProcessGrp, ArchiveStateIsEmptiedBetweenFiles) {
  test::TempDir dir;
  Opened o;
  open(o, test::writeFixture(dir.path(), "a.grp", test::grpArchive({{"A", "1"}, {"B", "2"}})));
  ASSERT_EQ(o.state.count(), 2);
  open(o, test::writeFixture(dir.path(), "b.txt", "not an archive at all"));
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
  r.seek(0);
  EXPECT_EQ(r.u8(), 1);
  EXPECT_FALSE(r.ok());  // sticky
  r.seek(1);
  EXPECT_EQ(r.be16(), 0x0203);
  r.seek(1000);
  EXPECT_EQ(r.bytes(4), std::string(4, '\0'));
}

TEST(BinaryReader, NameFields) {
  test::TempDir dir;
  std::string longName(300, 'N');
  BinaryReader r(test::writeFixture(dir.path(), "f",
                                    Bytes().padded("ab", 8).text("twelve_bytes").text(longName).text("z\0q"s).str())
                     .string());
  EXPECT_EQ(r.paddedName(8), "ab");
  EXPECT_EQ(r.paddedName(12), "twelve_bytes");
  EXPECT_EQ(r.storedName(300), std::string(kNameBufferSize, 'N'));  // the rest is skipped
  EXPECT_EQ(r.zeroTerminated(), "z");
  EXPECT_EQ(r.zeroTerminated(), "q");  // ends at the end of the file
  EXPECT_FALSE(r.ok());
}

TEST(BinaryReader, FitsNeverOverflows) {
  EXPECT_TRUE(fits(0, 10, 10));
  EXPECT_FALSE(fits(1, 10, 10));
  EXPECT_FALSE(fits(5, INT64_MAX, 10));
  EXPECT_FALSE(fits(-1, 1, 10));
}

}  // namespace
}  // namespace vx
