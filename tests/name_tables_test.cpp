// Directories with separate name tables: MIX, SCW, MC2 DAT, Etherlords RES
// and BOX.

#include <gtest/gtest.h>

#include "tests/reader_cases.hpp"

using namespace std::string_literals;

namespace vx {
namespace {

using test::Bytes;
using test::ReaderCase;

// The name table repeats nothing from the records, so names and records pair up by position: the
// third record, of size 0, takes the third name, whose length byte is 0.
ReaderCase mix() {
  // Data at 12, file table at 23, name table at 63.
  Bytes b;
  b.text("MIX1").le32(23).le32(63).text("hello").text("world!");
  // A count, then 12 bytes a record with offset and size last: 23 + 4 + 3 * 12 = 63, where the
  // names must start.
  b.le32(3).le32(0xAAAA).le32(12).le32(5).le32(0xBBBB).le32(17).le32(6).le32(0).le32(23).le32(0);
  // The length byte covers the padding too: "a.w3d" is 5 bytes in a field of 8, and the expected
  // name ends before the padding.
  b.le32(0xCCCC).u8(10).text("readme.txt").u8(8).padded("a.w3d", 8).u8(0);
  return {"MIX: names by order, padded fields, an empty name",
          "always.mix",
          b,
          TypeCode::Mix,
          "MIX",
          {{"README.TXT", 12, 5, "hello"}, {"A.W3D", 17, 6, "world!"}, {"", 23, 0}}};
}

ReaderCase scw() {
  // Records at 44, names at 76 ("title" then "Menu"), data at 87. The first
  // record points at the second name: names follow their name offsets.
  Bytes b;
  b.text("COTS").zeros(20).le32(2).zeros(16);
  // Each 16-byte record starts with name offset, data offset and size. "title" takes 6 bytes from
  // 76, so "Menu" is at 82; pairing names by order would swap the two.
  b.le32(82).le32(87).le32(3).le32(0).le32(76).le32(90).le32(4).le32(0);
  // The s suffix keeps the zero bytes inside the literal; without it the text would end at the
  // first one and the offsets above would be wrong.
  b.text("title\0Menu\0"s).text("abc").text("defg");
  return {"SCW: names through name offsets, with .??? appended",
          "level.scw",
          b,
          TypeCode::Scw,
          "SCW",
          {{"MENU.???", 87, 3, "abc"}, {"TITLE.???", 90, 4, "defg"}}};
}

ReaderCase mc2Dat() {
  // Records at 2048, name area at 2048 + 32, data at 2105.
  Bytes b;
  b.text("DAVE").le32(2).le32(32).zeros(2048 - 12);
  // Name offsets count from the name area, data offsets from the start of the file. The first name
  // is 17 bytes and a terminator, so the second is at 18; both take 25, and 2080 + 25 = 2105.
  b.le32(0).le32(2105).le32(4).le32(0).le32(18).le32(2109).le32(2).le32(0);
  b.text("music/track01.ogg\0readme\0"s).text("AAAA").text("BB");
  return {"MC2 DAT: slashes become backslashes",
          "music.dat",
          b,
          TypeCode::MC2Dat,
          "DAT",
          {{"MUSIC\\TRACK01.OGG", 2105, 4, "AAAA"}, {"README", 2109, 2, "BB"}}};
}

// Etherlords RES of two members "Hero.bmp" ("01234") and "x.txt" ("zz"):
// records at 12, then the name table, then the data.
enum class Ether { A, B, C };

// A nonzero firstOffsetField replaces the first record's data offset; 0 stands for the real one.
ReaderCase etherRes(Ether variant, std::uint32_t firstOffsetField = 0) {
  const std::uint32_t recordSize = variant == Ether::A ? 22 : 18;
  // The names carry no terminators, so the data follows after 8 + 5 = 13 bytes: at 69 for variant
  // A, at 61 for B and C.
  const std::uint32_t names = 12 + 2 * recordSize, data = names + 13;
  struct M { std::uint32_t size, offset, packed; std::uint16_t nameLength; std::uint32_t nameOffset; };
  M members[] = {{5, firstOffsetField ? firstOffsetField : data, 3, 8, 0}, {2, data + 5, 1, 5, 8}};
  Bytes b;
  b.le32(variant == Ether::A ? 0x019CE23C : 0x019CE23D).le32(2).le32(12);
  for (const M& m : members) {
    switch (variant) {
      case Ether::A: b.le32(0x11111111).le32(m.size).le32(m.offset).le32(0x22222222).le16(m.nameLength).le32(m.nameOffset); break;
      // B and C share signature and record size. Here -1 is at byte 8 of the record, where C has
      // the name length and the low half of the offset.
      case Ether::B: b.le32(m.size).le32(m.nameOffset).le32(0xFFFFFFFF).le16(m.nameLength).le32(m.offset); break;
      case Ether::C: b.le32(m.packed).le32(m.size).le16(m.nameLength).le32(m.offset).le32(m.nameOffset); break;
    }
  }
  b.text("Hero.bmpx.txt").text("01234").text("zz");
  const char* what[] = {"Etherlords RES, variant A", "Etherlords RES, variant B", "Etherlords RES, variant C"};
  // Only variant C's records hold a packed size, so the others are expected to show 0.
  std::int32_t packed0 = variant == Ether::C ? 3 : 0, packed1 = variant == Ether::C ? 1 : 0;
  auto firstOffset = static_cast<std::int32_t>(members[0].offset);
  std::optional<std::string> firstContent;
  // With a replaced offset the first member's bytes are not where its record points, so no content
  // is expected for it.
  if (!firstOffsetField) firstContent = "01234";
  return {what[static_cast<int>(variant)],
          "units.res",
          b,
          TypeCode::EtherRes,
          "RES",
          {{"HERO.BMP", firstOffset, 5, firstContent, packed0},
           {"X.TXT", static_cast<std::int32_t>(data + 5), 2, "zz", packed1}}};
}

ReaderCase box() {
  Bytes b;
  b.text("LEMBOX").le32(3).le32(0);
  // The first literal is split because A to F would otherwise be read as more digits of \x02. "Q"
  // is shorter than the two dropped bytes and gives an empty name.
  b.le32(10).text("\x01\x02" "ABCDEFGH").le32(10).text("\0\0lem.wav\0"s).le32(1).text("Q");
  // The offsets and the sizes still to come are each 4 bytes and three values: 47 + 32 = 79.
  std::uint32_t data = static_cast<std::uint32_t>(b.size()) + 4 + 12 + 4 + 12;
  b.le32(0).le32(data).le32(data + 3).le32(data + 3).le32(0).le32(3).le32(0).le32(1);
  b.text("boxwav");
  auto d = static_cast<std::int32_t>(data);
  return {"BOX: the first two bytes of each name field are dropped",
          "level1.box",
          b,
          TypeCode::Box,
          "BOX",
          {{"ABCDEFGH", d, 3, "box"}, {"LEM.WAV", d + 3, 0, ""}, {"", d + 3, 1}}};
}

std::vector<ReaderCase> cases() {
  return {mix(), scw(), mc2Dat(), etherRes(Ether::A), etherRes(Ether::B), etherRes(Ether::C), box()};
}

TEST(NameTables, ReadEveryLayout) {
  for (const ReaderCase& c : cases()) test::expectReads(c);
}

TEST(NameTables, NamesAsStoredKeepTheProgramsOwnExtension) {
  // Entries follow record order, so "Menu" stays first.
  ReaderCase c = scw();
  c.what += ", names as stored";
  c.keepCase = true;
  c.entries[0].name = "Menu.???";
  c.entries[1].name = "title.???";
  test::expectReads(c);
}

TEST(NameTables, EtherlordsVariantAWhateverTheFirstRecordHolds) {
  // With signature 3C the value at T + 8 is the first record's offset; -1
  // there does not switch to variant B.
  test::expectReads(etherRes(Ether::A, 0xFFFFFFFF));
}

TEST(NameTables, EmptyDirectories) {
  ReaderCase rows[] = {
      {"MIX", "e.mix", Bytes().text("MIX1").le32(12).le32(16).le32(0).le32(0), TypeCode::Mix, "MIX", {}},
      {"SCW", "e.scw", Bytes().text("COTS").zeros(40), TypeCode::Scw, "SCW", {}},
      {"DAT", "e.dat", Bytes().text("DAVE").zeros(2044), TypeCode::MC2Dat, "DAT", {}},
      {"RES", "e.res", Bytes().le32(0x019CE23D).le32(0).le32(12), TypeCode::EtherRes, "RES", {}},
      {"BOX", "e.box", Bytes().text("LEMBOX").zeros(16), TypeCode::Box, "BOX", {}},
  };
  // Each header is complete with a count of 0. The RES file ends at byte 12, where its records
  // would begin, so there is no first record to tell the variant by.
  for (const auto& c : rows) test::expectReads(c);
}

TEST(NameTables, DamagedDirectoriesEndCleanly) {
  for (const ReaderCase& c : cases()) test::expectCutsEndCleanly(c);
  test::expectDamaged("MIX count", "d.mix", Bytes().text("MIX1").le32(12).le32(0).le32(0x10000000));
  // In 32 bits, 0x7FFFFFFF records of 16 bytes wrap round to -16, so a size check on the wrapped
  // product could pass.
  test::expectDamaged("SCW count", "d.scw", Bytes().text("COTS").zeros(20).le32(0x7FFFFFFF).zeros(16));
  test::expectDamaged("DAT negative count", "d.dat", Bytes().text("DAVE").le32(0xFFFFFFFF).zeros(2048));
  test::expectDamaged("RES count", "d.res", Bytes().le32(0x019CE23C).le32(1000).le32(12).zeros(100));
  // Here 0x40000000 values of 4 bytes wrap to exactly 0.
  test::expectDamaged("BOX count", "d.box", Bytes().text("LEMBOX").le32(0x40000000).zeros(20));
}

TEST(NameTables, NameOffsetsOutsideTheFileGiveEmptyNames) {
  Bytes b;
  b.text("COTS").zeros(20).le32(2).zeros(16);
  // The second name offset is negative when read as signed, the first is large and positive. Both
  // entries must still be listed, with just the appended extension.
  b.le32(0x7FFFFFF0).le32(0).le32(0).le32(0).le32(0x80000000).le32(0).le32(0).le32(0);
  test::expectReads({"SCW names beyond the file", "far.scw", b, TypeCode::Scw, "SCW",
                     {{".???", 0, 0}, {".???", 0, 0}}});
}

TEST(NameTables, ListedByTheCommand) {
  test::TempDir dir;
  auto path = test::writeFixture(dir.path(), "music.dat", mc2Dat().bytes);
  auto run = test::runCli({"list", "--tsv", path.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test::withoutContentColumn(run.out), "#\ttype=55\tlabel=DAT\tcount=2\tarchive=" + path.string() +
                         "\n0\tMUSIC\\TRACK01.OGG\t2105\t4\t0\t0\t0\n1\tREADME\t2109\t2\t0\t0\t0\n");
  auto out = dir / "out";
  run = test::runCli({"extract", path.string(), "-o", out.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // The backslash in the listed name becomes a folder on extraction.
  EXPECT_EQ(test::readFile(out / "MUSIC" / "TRACK01.OGG"), "AAAA");
  EXPECT_EQ(test::readFile(out / "README"), "BB");
}

}  // namespace
}  // namespace vx
