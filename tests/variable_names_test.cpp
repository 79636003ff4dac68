// Directories with variable-length names: FAR, RFA with the FlatArchive
// header, EFB RES, CPR and the PAK indexed from its last four bytes.

#include <gtest/gtest.h>

#include "catalogue/binary_reader.hpp"
#include "tests/reader_cases.hpp"

using namespace std::string_literals;

namespace vx {
namespace {

using test::Bytes;
using test::ReaderCase;

// A record is size, two values, the second being the offset, and the name length with its name.
// The value 0xDEAD must have no effect.
ReaderCase far() {
  // Data at 16 ("iffobj"), directory at 22.
  Bytes b;
  b.text("FAR!byAZ").le32(1).le32(22).text("iffobj");
  b.le32(3).le32(3).le32(0xDEAD).le32(16).le32(10).text("Sims/a.iff");
  // A zero length has no name bytes behind it. Reading even one would shift the third record and
  // lose B.OBJ.
  b.le32(0).le32(0).le32(19).le32(0);  // an empty name: the next record follows the length
  b.le32(3).le32(0).le32(19).le32(5).text("b.obj");
  return {"FAR: length-prefixed names, an empty one",
          "objects.far",
          b,
          TypeCode::Far,
          "FAR",
          {{"SIMS/A.IFF", 16, 3, "iff"}, {"", 19, 0}, {"B.OBJ", 19, 3, "obj"}}};
}

ReaderCase rfa() {
  Bytes b;
  // The signature takes 28 bytes and the directory position 4, so data starts at 32 and its 9
  // bytes end at 41, where the count stands.
  b.text("Refractor2 FlatArchive 1.1  ").le32(41).text("ddsdata!!");
  b.le32(2);
  b.le32(13).text("bf/menu/a.dds").le32(7).le32(0xFFFFFFFF).le32(32).zeros(12);
  b.le32(5).text("x.con").le32(2).le32(12345).le32(39).zeros(12);
  return {"RFA: slashes become backslashes, the value after the size is not used",
          "menu.rfa",
          b,
          TypeCode::Rfa,
          "RFA",
          {{"BF\\MENU\\A.DDS", 32, 7, "ddsdata"}, {"X.CON", 39, 2, "!!"}}};
}

ReaderCase efbRes() {
  // Data at 80, directory at 86.
  Bytes b;
  b.text("EFB ").zeros(68).le32(2).le32(86).text("effect");
  // The second text has a length of its own, zero here and 5 in the next record. Its bytes must be
  // skipped by that length, or the offset would be read from the wrong place.
  b.le32(6).text("fx.bin").le32(0).le32(0xFFFFFFFF).le32(80).le32(2).le32(0);
  b.le32(7).text("sub\\b.x").le32(5).text("notes").le32(0).le32(82).le32(4).le32(0);
  return {"EFB RES: the second text and four more bytes are skipped",
          "effects.res",
          b,
          TypeCode::Res,
          "RES",
          {{"FX.BIN", 80, 2, "ef"}, {"SUB\\B.X", 82, 4, "fect"}}};
}

ReaderCase cpr() {
  // Records at 48, data after them.
  Bytes b;
  b.text("ASCARON_ARCHIVE V0.9").zeros(20).le32(3).le32(0);
  // Each record is 12 bytes and a name with its zero, so the data starts at 48 + 20 + 13 + 18 =
  // 99.
  std::uint32_t data = 48 + (12 + 8) + (12 + 1) + (12 + 6);
  b.le32(data).le32(3).le32(0).text("Pic.bmp\0"s);
  b.le32(data + 3).le32(1).le32(0).u8(0);
  // The byte E0 is a small Cyrillic letter in Windows-1251. The entry expects its capital, so
  // upper-casing must reach beyond ASCII.
  b.le32(data + 4).le32(2).le32(0).text("\xE0.txt\0"s);
  b.text("bmpxyz");
  auto d = static_cast<std::int32_t>(data);
  return {"CPR: zero-terminated names, ANSI upper case",
          "ships.cpr",
          b,
          TypeCode::Cpr,
          "CPR",
          {{"PIC.BMP", d, 3, "bmp"}, {"", d + 3, 1, "x"}, {"А.TXT", d + 4, 2, "yz"}}};
}

ReaderCase spak() {
  // Data at 0, directory at 10, its offset in the last four bytes.
  Bytes b;
  b.text("helloworld").le32(2);
  b.le32(0).le32(5).zeros(8).text("data\\a.txt\0"s);
  b.le32(5).le32(5).zeros(8).text("b\0"s);
  // The last four bytes hold the directory position, 10, right after "helloworld".
  b.le32(10);
  return {"PAK indexed from its last four bytes",
          "game.pak",
          b,
          TypeCode::Pak,
          "PAK",
          {{"DATA\\A.TXT", 0, 5, "hello"}, {"B", 5, 5, "world"}}};
}

std::vector<ReaderCase> cases() { return {far(), rfa(), efbRes(), cpr(), spak()}; }

TEST(VariableNames, ReadEveryLayout) {
  for (const ReaderCase& c : cases()) test::expectReads(c);
}

TEST(VariableNames, CountsOfZeroOrLessMeanNone) {
  // Counts are signed: 0xFFFFFFFF is -1 and 0x80000000 the lowest 32-bit value. Such an archive
  // still opens with its type and label, just without entries.
  ReaderCase rows[] = {
      {"FAR", "e.far", Bytes().text("FAR!byAZ").le32(1).le32(16).le32(0xFFFFFFFF), TypeCode::Far, "FAR", {}},
      {"RFA", "e.rfa", Bytes().text("Refractor2 FlatArchive 1.1  ").le32(32).le32(0), TypeCode::Rfa, "RFA", {}},
      {"RES", "e.res", Bytes().text("EFB ").zeros(68).le32(0x80000000).le32(80), TypeCode::Res, "RES", {}},
      {"CPR", "e.cpr", Bytes().text("ASCARON_ARCHIVE V0.9").zeros(20).le32(0).le32(0), TypeCode::Cpr, "CPR", {}},
      {"PAK", "e.pak", Bytes().text("junk").le32(0).le32(4), TypeCode::Pak, "PAK", {}},
  };
  for (const auto& c : rows) test::expectReads(c);
}

TEST(VariableNames, LongNamesKeepTheirFirstBytesAndTheRecordsStayInStep) {
  std::string longName(300, 'n');
  Bytes b;
  b.text("data").le32(2);
  // The name is cut to kNameBufferSize, but the reader must still consume all 300 bytes and the
  // zero, or the "next" record would be read from the middle of the name.
  b.le32(0).le32(1).zeros(8).text(longName).u8(0);
  b.le32(1).le32(3).zeros(8).text("next\0"s);
  b.le32(4);
  test::expectReads({"PAK with a 300-byte name", "long.pak", b, TypeCode::Pak, "PAK",
                     {{std::string(kNameBufferSize, 'N'), 0, 1, "d"}, {"NEXT", 1, 3, "ata"}}});
  Bytes f;
  // The directory starts right after the 16-byte header, so there is no data area; the members
  // point into the signature, "F" at 0 and "AR" at 1.
  f.text("FAR!byAZ").le32(1).le32(16).le32(2);
  f.le32(1).le32(0).le32(0).le32(300).text(longName);
  f.le32(2).le32(0).le32(1).le32(4).text("next");
  test::expectReads({"FAR with a 300-byte name", "long.far", f, TypeCode::Far, "FAR",
                     {{std::string(kNameBufferSize, 'N'), 0, 1, "F"}, {"NEXT", 1, 2, "AR"}}});
}

TEST(VariableNames, DamagedDirectoriesEndCleanly) {
  for (const ReaderCase& c : cases()) test::expectCutsEndCleanly(c);
  // The counts promise more records than the bytes can hold. Ten RES records need at least 24
  // bytes each, for example, but 100 follow.
  test::expectDamaged("FAR count", "d.far", Bytes().text("FAR!byAZ").le32(1).le32(16).le32(0x7FFFFFFF).zeros(40));
  test::expectDamaged("RFA count", "d.rfa", Bytes().text("Refractor2 FlatArchive 1.1  ").le32(32).le32(100).zeros(80));
  test::expectDamaged("RES count", "d.res", Bytes().text("EFB ").zeros(68).le32(10).le32(80).zeros(100));
  test::expectDamaged("CPR count", "d.cpr", Bytes().text("ASCARON_ARCHIVE V0.9").zeros(20).le32(0x40000000).zeros(40));
  test::expectDamaged("PAK count", "d.pak", Bytes().text("junk").le32(1000).le32(4));
}

TEST(VariableNames, ListedByTheCommand) {
  test::TempDir dir;
  // The bytes of the reader case are reused, so the command is held to the same offsets and sizes
  // as the reader.
  auto path = test::writeFixture(dir.path(), "menu.rfa", rfa().bytes);
  auto run = test::runCli({"list", "--tsv", path.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test::withoutContentColumn(run.out), "#\ttype=15\tlabel=RFA\tcount=2\tarchive=" + path.string() +
                         "\n0\tBF\\MENU\\A.DDS\t32\t7\t0\t0\t0\n1\tX.CON\t39\t2\t0\t0\t0\n");
  auto out = dir / "out";
  run = test::runCli({"extract", path.string(), "-o", out.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // Backslashes in an entry name become folders on disk, which extraction creates below the output
  // folder.
  EXPECT_EQ(test::readFile(out / "BF" / "MENU" / "A.DDS"), "ddsdata");
  EXPECT_EQ(test::readFile(out / "X.CON"), "!!");
}

}  // namespace
}  // namespace vx
