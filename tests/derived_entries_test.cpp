// Archives with derived names, sizes or offsets: BSA, RES with a 16-bit
// count, BIF, PK2 and PAK with a zero first word.

#include <gtest/gtest.h>

#include "tests/reader_cases.hpp"

using namespace std::string_literals;

namespace vx {
namespace {

using test::Bytes;
using test::ReaderCase;

// Builds small archives byte by byte, pairs each with the members a reader must give, and runs
// them through the opening, listing and extracting code. The builders feed cases(), whose list
// serves both the layout test and the test that cuts the files short; the other tests mostly write
// their own bytes. Expected offsets are counted by hand, so a changed field width or name length
// moves the offsets of the data behind it.
ReaderCase bsa() {
  // Records at 12, name positions at 28, names at 36..55, 16 bytes of
  // hashes, data start 71.
  Bytes b;
  // Each record is a size, then an offset from the data start: the second member's 4 puts it at 71
  // + 4 = 75. Its name position is 13 because the first name takes 12 characters and a zero byte.
  b.zeros(8).le32(2).le32(4).le32(0).le32(3).le32(4).le32(0).le32(13);
  b.text("meshes\\a.nif\0b.dds\0"s).zeros(16).text("NIF!").text("DDS");
  return {"BSA: names through the name table, offsets from the data start",
          "morrowind.bsa",
          b,
          TypeCode::Bsa,
          "BSA",
          {{"MESHES\\A.NIF", 71, 4, "NIF!"}, {"B.DDS", 75, 3, "DDS"}}};
}

// RES with 16-bit count and 9-byte names: the directory starts at 2.
ReaderCase hResShort() {
  Bytes b;
  // Three records of 9 + 4 bytes after the count put the data at 2 + 39 = 41. No size is stored:
  // the first is 49 - 41 = 8, and the last runs to the end of the file, 58 - 53 = 5.
  b.le16(3).padded("snd1", 9).le32(41).padded("pic", 9).le32(49).padded("notes", 9).le32(53);
  b.text("RIFFwave").text("BMxx").text("hello");
  return {"RES 16-bit count, 9-byte names: extensions from the first bytes, sizes from the next offset",
          "sounds.res",
          b,
          TypeCode::HRes,
          "RES",
          {{"SND1.WAV", 41, 8, "RIFFwave"}, {"PIC.BMP", 49, 4, "BMxx"}, {"NOTES", 53, 5, "hello"}}};
}

ReaderCase hResLong() {
  Bytes b;
  // The name fills all 34 bytes, so no zero byte ends it. The directory starts at 4 here, and 4 +
  // 34 + 4 = 42.
  b.le16(1).le16(0).padded("a_name_of_thirty-four_bytes_long!!", 34).le32(42).text("data");
  return {"RES 16-bit count, 34-byte names",
          "texts.res",
          b,
          TypeCode::HRes,
          "RES",
          {{"A_NAME_OF_THIRTY-FOUR_BYTES_LONG!!", 42, 4, "data"}}};
}

ReaderCase bif() {
  Bytes b;
  b.text("BIFFV1  ").le32(3).zeros(8);
  // Three 16-byte records from 20 on put the data at 68. The fourth word is the kind: 1 gives
  // .BMP, 62467 gives .2DA, and 1006 leaves the bare number as the name.
  b.le32(0).le32(68).le32(2).le32(1).le32(0).le32(70).le32(1).le32(1006).le32(0).le32(71).le32(3).le32(62467);
  b.text("bm").text("?").text("2da");
  return {"BIF: numbered members, extension by kind code",
          "data.bif",
          b,
          TypeCode::Bif,
          "BIF",
          {{"1.BMP", 68, 2, "bm"}, {"2", 70, 1, "?"}, {"3.2DA", 71, 3, "2da"}}};
}

ReaderCase pk2() {
  // Offsets count from 12 * 2 + 8 = 32; the directory really ends at 34.
  Bytes b;
  // A record is 13 bytes, with the size in its second word and the offset in its third: the stored
  // 2 and 5 become 32 + 2 = 34 and 32 + 5 = 37.
  b.le32(1000).le32(2).le32(0).le32(3).le32(2).u8(0).le32(0).le32(2).le32(5).u8(0).text("abcde");
  return {"PK2: numbered .TRO members, offsets from 12 bytes per record",
          "tropico.pk2",
          b,
          TypeCode::Pk2,
          "PK2",
          {{"1.TRO", 34, 3, "abc"}, {"2.TRO", 37, 2, "de"}}};
}

ReaderCase zanPak() {
  Bytes b;
  b.le32(0).le32(3);
  b.le32(11).text("..\\data\\a.x").le32(0).le32(3);
  // Dropping three bytes leaves nothing of this name, yet the member must still be listed.
  b.le32(3).text("abc").le32(3).le32(2);
  b.le32(9).text("..\\abc.d\0"s).le32(5).le32(1);
  // The stored offsets 0, 3 and 5 count from 71, just after this zero word.
  b.le32(0).text("xyzuv").text("w");
  return {"PAK with zero first word: three bytes dropped from each name",
          "zanzarah.pak",
          b,
          TypeCode::ZanPak,
          "PAK",
          {{"DATA\\A.X", 71, 3, "xyz"}, {"", 74, 2, "uv"}, {"ABC.D", 76, 1, "w"}}};
}

std::vector<ReaderCase> cases() { return {bsa(), hResShort(), hResLong(), bif(), pk2(), zanPak()}; }

TEST(DerivedEntries, ReadEveryLayout) {
  for (const ReaderCase& c : cases()) test::expectReads(c);
}

TEST(DerivedEntries, EmptyDirectories) {
  // RES has no row here because a count of zero is refused, as RefusedRes checks.
  ReaderCase rows[] = {
      {"BSA", "e.bsa", Bytes().zeros(12), TypeCode::Bsa, "BSA", {}},
      {"BIF", "e.bif", Bytes().text("BIFFV1  ").zeros(12), TypeCode::Bif, "BIF", {}},
      {"PK2", "e.pk2", Bytes().le32(1000).le32(0), TypeCode::Pk2, "PK2", {}},
      {"PAK", "e.pak", Bytes().zeros(12), TypeCode::ZanPak, "PAK", {}},
  };
  for (const auto& c : rows) test::expectReads(c);
}

TEST(DerivedEntries, RefusedRes) {
  std::string good = hResShort().bytes;
  // The first three rows hold bytes that read well as sounds.res, so the file name alone causes
  // their refusal.
  struct Row { const char* file; std::string bytes; } rows[] = {
      {"FNT_SMALL.RES", good},
      {"help.res", good},
      {"Helper.res", good},
      {"zero.res", Bytes().le16(0).le16(1).zeros(40)},
      {"count.res", Bytes().le16(10).le16(1).zeros(6)},  // 10 members, 10-byte file
  };
  test::TempDir dir;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    test::RecordingHost host;
    ArchiveState state(host);
    OpenResult result = OpenArchive(state, test::writeFixture(dir.path(), row.file, row.bytes).string());
    // A refused file still reports its detected type; only the outcome and the single message tell
    // that nothing was opened.
    EXPECT_EQ(result.code, TypeCode::HRes);
    EXPECT_EQ(result.outcome, OpenOutcome::Refused);
    EXPECT_EQ(host.messages, std::vector<std::string>{host.text(text::kUnknownFormat)});
    EXPECT_TRUE(state.entries.empty());
    EXPECT_TRUE(state.label.empty());
  }
  auto run = test::runCli({"list", "--tsv", (dir / "help.res").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.empty());
  EXPECT_NE(run.err.find(silentHost().text(text::kUnknownFormat)), std::string::npos) << run.err;
}

TEST(DerivedEntries, DamagedDirectoriesEndCleanly) {
  for (const ReaderCase& c : cases()) test::expectCutsEndCleanly(c);
  test::expectDamaged("BSA count", "d.bsa", Bytes().zeros(8).le32(0x7FFFFFFF).zeros(40));
  test::expectDamaged("BIF count", "d.bif", Bytes().text("BIFFV1  ").le32(0x80000000).zeros(40));
  test::expectDamaged("PK2 count", "d.pk2", Bytes().le32(1000).le32(100).zeros(40));
  test::expectDamaged("PAK count", "d.pak", Bytes().le32(0).le32(0x10000000).zeros(40));
  test::expectDamaged("RES count", "d.res", Bytes().le16(30).le16(1).zeros(60));
}

TEST(DerivedEntries, OffsetsThatOverflowWrapInsteadOfBreaking) {
  // A relative offset near the top of the 32-bit range: the sum wraps, and
  // extracting the member fails instead of reading somewhere.
  Bytes b;
  // The base is 12 * 1 + 8 = 20, and 20 + 0x7FFFFFFF = 0x80000013, which is -2147483629 as a
  // signed 32-bit number.
  b.le32(1000).le32(1).le32(0).le32(1).le32(0x7FFFFFFF).u8(0).text("x");
  test::ReaderCase c{"PK2 offset overflow", "o.pk2", b, TypeCode::Pk2, "PK2", {{"1.TRO", -2147483629, 1}}};
  test::expectReads(c);
  test::TempDir dir;
  ArchiveState state;
  OpenArchive(state, test::writeFixture(dir.path(), "o.pk2", b).string());
  EXPECT_FALSE(Extract(state, dir / "out", 0).ok);
}

TEST(DerivedEntries, ListedByTheCommand) {
  test::TempDir dir;
  auto path = test::writeFixture(dir.path(), "data.bif", bif().bytes);
  auto run = test::runCli({"list", "--tsv", path.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test::withoutContentColumn(run.out), "#\ttype=42\tlabel=BIF\tcount=3\tarchive=" + path.string() +
                         "\n0\t1.BMP\t68\t2\t0\t0\t0\n1\t2\t70\t1\t0\t0\t0\n2\t3.2DA\t71\t3\t0\t0\t0\n");
}

}  // namespace
}  // namespace vx
