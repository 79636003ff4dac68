// Directories of fixed-width records (PACK, GOB, SYN, ZFS, GA30 DAT, PFF,
// SLF): every layout through the dispatcher, with members extracted byte for
// byte, the damaged directories the readers must refuse, and the command line.

#include <gtest/gtest.h>

#include "tests/reader_cases.hpp"

using namespace std::string_literals;

namespace vx {
namespace {

using test::ReaderCase;
using test::Bytes;
using test::member;
using test::StoredMembers;
using test::unread;

// Besides counts, pack() takes it for the directory length and pff() for the directory offset,
// meaning "work out the true value". The negative SYN count is written as 0xFFFFFFFF - 1, that is
// -2, to keep clear of it.
constexpr std::uint32_t kAllRecords = 0xFFFFFFFF;  // count: as many as there are members

// Changes what the file declares, not how many records the builder writes.
std::uint32_t countOf(const StoredMembers& m, std::uint32_t count) {
  return count == kAllRecords ? static_cast<std::uint32_t>(m.size()) : count;
}

// "PACK", directory offset, directory length; data; 64-byte records.
std::string pack(const StoredMembers& m, std::uint32_t length = kAllRecords) {
  // The data comes directly after the 12-byte header, so the offsets do not depend on the number
  // of records.
  auto offsets = test::offsetsFrom(12, m);
  Bytes b;
  b.text("PACK").le32(static_cast<std::uint32_t>(12 + test::dataOf(m).size()));
  // The length counts bytes, not records. A length of 130 covers 130 / 64 = 2 whole records, and
  // the 2 bytes left over are ignored.
  b.le32(length == kAllRecords ? static_cast<std::uint32_t>(64 * m.size()) : length).text(test::dataOf(m));
  for (std::size_t i = 0; i < m.size(); ++i) b.padded(m[i].name, 56).le32(offsets[i]).le32(m[i].data.size());
  return b.str();
}

// "GOB\n", directory offset; data; count and 21-byte records.
std::string gob(const StoredMembers& m, std::uint32_t count = kAllRecords) {
  auto offsets = test::offsetsFrom(8, m);
  Bytes b;
  // The stored offset points at the count, not at the first record, which begins 4 bytes later.
  b.text("GOB\n").le32(static_cast<std::uint32_t>(8 + test::dataOf(m).size())).text(test::dataOf(m));
  b.le32(countOf(m, count));
  // 4 + 4 + 13 = 21 bytes, with the name last, so a full name field runs straight into the next
  // record's offset.
  for (std::size_t i = 0; i < m.size(); ++i) b.le32(offsets[i]).le32(m[i].data.size()).padded(m[i].name, 13);
  return b.str();
}

// "FNYS", count, records from 16 (name 24, offset, size), data.
std::string syn(const StoredMembers& m, std::uint32_t count = kAllRecords) {
  // The header is 4 + 4 + 8 = 16 bytes and a record 24 + 4 + 4 = 32, so one member starts at 48.
  auto offsets = test::offsetsFrom(16 + 32 * m.size(), m);
  Bytes b;
  b.text("FNYS").le32(countOf(m, count)).text(unread(8));
  for (std::size_t i = 0; i < m.size(); ++i) b.padded(m[i].name, 24).le32(offsets[i]).le32(m[i].data.size());
  return b.text(test::dataOf(m)).str();
}

// "ZFS3", count at 12, records from 32 (name 16, offset, 4, size, 8), data.
std::string zfs(const StoredMembers& m, std::uint32_t count = kAllRecords) {
  // The header is 4 + 8 + 4 + 16 = 32 bytes and a record 16 + 4 + 4 + 4 + 8 = 36. The unread bytes
  // between offset and size catch a reader that takes the two as neighbours.
  auto offsets = test::offsetsFrom(32 + 36 * m.size(), m);
  Bytes b;
  b.text("ZFS3").text(unread(8)).le32(countOf(m, count)).text(unread(16));
  for (std::size_t i = 0; i < m.size(); ++i)
    b.padded(m[i].name, 16).le32(offsets[i]).text(unread(4)).le32(m[i].data.size()).text(unread(8));
  return b.text(test::dataOf(m)).str();
}

// "GA30", count at 8, records from 20 (size, offset, name 68), data.
std::string ga30(const StoredMembers& m, std::uint32_t count = kAllRecords) {
  // The header is 4 + 4 + 4 + 8 = 20 bytes and a record 4 + 4 + 68 = 76, so one member starts at
  // 96.
  auto offsets = test::offsetsFrom(20 + 76 * m.size(), m);
  Bytes b;
  b.text("GA30").text(unread(4)).le32(countOf(m, count)).text(unread(8));
  for (std::size_t i = 0; i < m.size(); ++i) b.le32(m[i].data.size()).le32(offsets[i]).padded(m[i].name, 68);
  return b.text(test::dataOf(m)).str();
}

// Header 20, "PFF3", count, record width, directory offset; data; records.
std::string pff(const StoredMembers& m, std::uint32_t width, std::uint32_t directory = kAllRecords) {
  auto offsets = test::offsetsFrom(20, m);
  std::string data = test::dataOf(m);
  Bytes b;
  b.le32(20).text("PFF3").le32(static_cast<std::uint32_t>(m.size())).le32(width);
  // The directory follows the data, so its true place is 20 plus the data's length. A caller may
  // give another value to point it outside the file.
  b.le32(directory == kAllRecords ? static_cast<std::uint32_t>(20 + data.size()) : directory).text(data);
  for (std::size_t i = 0; i < m.size(); ++i) {
    b.text(unread(4)).le32(offsets[i]).le32(m[i].data.size()).text(unread(4)).padded(m[i].name, 16);
    // The fields above make 32 bytes and this adds the last 4 of a 36-byte record. It happens for
    // each width but 32, so a file declaring 48 still holds records 36 bytes apart, as the reader
    // is expected to take them.
    if (width != 32) b.text(unread(4));
  }
  return b.str();
}

// Library name and path (256 bytes each), count at 512; data; 280-byte
// records ending the file.
std::string slf(const StoredMembers& m, std::uint32_t count = kAllRecords) {
  // The two names, the count and 16 unread bytes: 532 in all.
  constexpr std::size_t kDataStart = 512 + 4 + 16;
  auto offsets = test::offsetsFrom(kDataStart, m);
  Bytes b;
  // No field tells where the directory is. It has to be found from the end of the file, as its
  // size less 280 for each record counted, so nothing may be written after the records.
  b.padded("Data.Slf", 256).padded("data\\", 256).le32(countOf(m, count)).text(unread(16)).text(test::dataOf(m));
  for (std::size_t i = 0; i < m.size(); ++i)
    b.padded(m[i].name, 256).le32(offsets[i]).le32(m[i].data.size()).text(unread(16));
  return b.str();
}

const std::string kZe = "\xE7\xE2\xF3\xEA";  // lower-case Cyrillic in 1251: "звук"
const std::string kZeShown = "звук";
// Which of the two spellings a case expects tells how its format raises letters: GOB and GA30
// change a to z only and keep the small Cyrillic ones, while SYN and ZFS raise these too.
const std::string kZeUpper = "ЗВУК";

TEST(FixedWidthReaders, ReadEveryLayout) {
  // 6 + 50 = 56 letters. This and the next three names fill the name fields of PACK, GOB, SYN and
  // GA30 exactly, so the reader finds no padding after them.
  std::string name56 = "sound/" + std::string(50, 'w');
  std::string name13 = "abcdefghijklm";
  std::string name24 = std::string(20, 'q') + ".wav";
  std::string name68 = std::string(64, 'g') + ".tga";
  StoredMembers ten;
  std::vector<test::Want> tenWanted;
  for (int i = 0; i < 10; ++i) {
    // Member i has i bytes, so the first is empty and the sizes sum to 45. In the SLF file the
    // directory then starts at 532 + 45 = 577, which is also the file's 3377 bytes less 2800.
    ten.push_back({"tilecache\\t" + std::to_string(i) + ".sti", std::string(static_cast<std::size_t>(i), static_cast<char>('a' + i))});
    tenWanted.push_back(member("TILECACHE\\T" + std::to_string(i) + ".STI", ten.back().data));
  }
  // The final true in a row asks for names as stored: letter case is kept, but PACK's slashes
  // still become backslashes and the bytes are still decoded from code page 1251.
  const ReaderCase cases[] = {
      {"PACK: slashes become backslashes, a full name field is taken whole",
       "pak0.pak",
       pack({{"maps/e1m1.bsp", "bsp bytes"}, {"progs/Player.mdl", "mdl"}, {name56, "w"}, {"empty.txt", ""}}),
       TypeCode::Pack,
       "PAK",
       {member("MAPS\\E1M1.BSP", "bsp bytes"), member("PROGS\\PLAYER.MDL", "mdl"),
        member("SOUND\\" + std::string(50, 'W'), "w"), member("EMPTY.TXT", "")}},
      {"PACK: a directory length of 130 lists two whole records",
       "partial.pak",
       pack({{"a.wav", "1"}, {"b.wav", "22"}, {"c.wav", "333"}}, 130),
       TypeCode::Pack,
       "PAK",
       {member("A.WAV", "1"), member("B.WAV", "22")}},
      {"PACK: an empty directory", "empty.pak", pack({}), TypeCode::Pack, "PAK", {}},
      {"PACK, names as stored: separators still change",
       "pak0.pak",
       pack({{"maps/E1m1.bsp", "bsp bytes"}, {"progs/Player.mdl", "mdl"}}),
       TypeCode::Pack,
       "PAK",
       {member("maps\\E1m1.bsp", "bsp bytes"), member("progs\\Player.mdl", "mdl")},
       true},
      {"SYN, names as stored: no code page upper case either", "truck.syn", syn({{kZe + ".wav", "sound"}}),
       TypeCode::Syn, "SYN", {member(kZeShown + ".wav", "sound")}, true},
      {"GOB: an 8.3 name and a 13-letter field without a zero byte; a to z only",
       "dark.gob",
       gob({{"secbase.lev", "level"}, {name13, "13"}, {kZe + ".bm", "pic"}}),
       TypeCode::Gob,
       "GOB",
       {member("SECBASE.LEV", "level"), member("ABCDEFGHIJKLM", "13"), member(kZeShown + ".BM", "pic")}},
      {"SYN: names upper-cased by the code page",
       "truck.syn",
       syn({{kZe + ".wav", "sound"}, {name24, "24"}}),
       TypeCode::Syn,
       "SYN",
       {member(kZeUpper + ".WAV", "sound"), member(std::string(20, 'Q') + ".WAV", "24")}},
      {"SYN: a negative count means no members", "neg.syn", syn({{"a", "b"}}, 0xFFFFFFFF - 1), TypeCode::Syn,
       "SYN", {}},
      {"ZFS: unread bytes inside the record are passed over",
       "i76.zfs",
       zfs({{kZe + ".map", "map data"}, {"sixteen_letters_", "16"}, {"car.vcf", ""}}),
       TypeCode::Zfs,
       "ZFS",
       {member(kZeUpper + ".MAP", "map data"), member("SIXTEEN_LETTERS_", "16"), member("CAR.VCF", "")}},
      {"GA30 DAT: size comes before offset; a to z only",
       "game.dat",
       ga30({{kZe + ".txt", "first member"}, {name68, "2nd"}}),
       TypeCode::Mdat,
       "DAT",
       {member(kZeShown + ".TXT", "first member"), member(std::string(64, 'G') + ".TGA", "2nd")}},
      {"PFF: width 32",
       "df.pff",
       pff({{"map.bms", "map"}, {"sixteen.letters_", "sixteen"}}, 32),
       TypeCode::Pff,
       "PFF",
       {member("MAP.BMS", "map"), member("SIXTEEN.LETTERS_", "sixteen")}},
      {"PFF: width 36",
       "df2.pff",
       pff({{"map.bms", "map"}, {"tex.pcx", "texture"}, {"x", ""}}, 36),
       TypeCode::Pff,
       "PFF",
       {member("MAP.BMS", "map"), member("TEX.PCX", "texture"), member("X", "")}},
      {"PFF: any other width reads as 36",
       "df3.pff",
       pff({{"a.wav", "aa"}, {"b.wav", "bbb"}}, 48),
       TypeCode::Pff,
       "PFF",
       {member("A.WAV", "aa"), member("B.WAV", "bbb")}},
      {"SLF: the directory ends the file (10 members: 2800 bytes)", "data.slf", slf(ten), TypeCode::Slf, "SLF",
       tenWanted},
      {"SLF: recognised by the library name whatever the file's own extension", "maps.bin",
       slf({{"a.dat", "a"}}), TypeCode::Slf, "SLF", {member("A.DAT", "a")}},
      {"SLF: an empty library", "e.slf", slf({}), TypeCode::Slf, "SLF", {}},
  };
  for (const ReaderCase& c : cases) test::expectReads(c);
}

TEST(FixedWidthReaders, DirectoriesTheFileCannotHoldAreRefused) {
  StoredMembers one = {{"a.txt", "abc"}};
  std::string shortPack = pack(one);
  // The directory begins at 12 + 3 = 15 and needs 64 bytes, up to 79, but the file now ends at 78.
  shortPack.resize(shortPack.size() - 1);  // the last record lacks a byte
  // Offsets such as 0xFFFFFFF0 are -16 when read as signed, so a check against the file's end
  // alone would let them through. The SLF count asks for 280000 bytes of a file of 815, which
  // would put the directory's start before the file. The ZFS row needs 32 + 72 = 104 bytes and has
  // 71.
  struct Row {
    const char* what;
    const char* fileName;
    std::string bytes;
  } rows[] = {
      {"PACK directory offset past the end", "a.pak", Bytes().text("PACK").le32(4096).le32(64).str()},
      {"PACK negative directory offset", "b.pak", Bytes().text("PACK").le32(0xFFFFFFF0).le32(64).zeros(64).str()},
      {"PACK last record cut short", "c.pak", shortPack},
      {"GOB count beyond the file", "a.gob", gob(one, 0x7FFFFFFF)},
      {"SYN count beyond the file", "a.syn", syn(one, 0x10000)},
      {"ZFS directory runs past the end", "a.zfs", zfs(one, 2)},
      {"GA30 count beyond the file", "a.dat", ga30(one, 0x80000000 - 1)},
      {"PFF directory offset past the end", "a.pff", pff(one, 32, 1 << 20)},
      {"PFF negative directory offset", "b.pff", pff(one, 36, 0xFFFFFF00)},
      {"SLF directory longer than the file", "a.slf", slf(one, 1000)},
  };
  for (const Row& row : rows) test::expectDamaged(row.what, row.fileName, row.bytes);
}

TEST(FixedWidthReaders, CommandLineListsAndExtracts) {
  test::TempDir dir;
  // The second name tries to climb two folders, and the third member is empty.
  auto path = test::writeFixture(dir.path(), "pak0.pak",
                                 pack({{"maps/e1m1.bsp", "bsp"}, {"../../escape.cfg", "bind"}, {"gfx/Pop.lmp", ""}}));
  auto list = test::runCli({"list", "--tsv", path.string()});
  EXPECT_EQ(list.status, 0) << list.err;
  // The listing shows the climbing name as it is, with its dots; they are dropped only on
  // extraction. The offsets 12, 15 and 19 follow from the sizes 3 and 4.
  EXPECT_EQ(test::withoutContentColumn(list.out), "#\ttype=6\tlabel=PAK\tcount=3\tarchive=" + path.string() +
                          "\n"
                          "0\tMAPS\\E1M1.BSP\t12\t3\t0\t0\t0\n"
                          "1\t..\\..\\ESCAPE.CFG\t15\t4\t0\t0\t0\n"
                          "2\tGFX\\POP.LMP\t19\t0\t0\t0\t0\n");
  auto out = dir / "out";
  auto extract = test::runCli({"extract", path.string(), "-o", out.string()});
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(test::readFile(out / "MAPS" / "E1M1.BSP"), "bsp");
  EXPECT_EQ(test::readFile(out / "ESCAPE.CFG"), "bind");  // the name cannot climb out of the folder
  // Two steps up from "out" lead to the parent of the temporary folder, so that is where the file
  // would land if the dots were obeyed.
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "ESCAPE.CFG"));
  // A member of no bytes must still give a file.
  EXPECT_TRUE(std::filesystem::exists(out / "GFX" / "POP.LMP"));

  auto formats = test::runCli({"formats"});
  // The type number here is the one the listing above gives for the same format, 6.
  EXPECT_NE(formats.out.find("6\tProcessPak\tPAK\t.PAK\tQuake;"), std::string::npos) << formats.out;
  EXPECT_NE(formats.out.find("13\tProcessSlf\tSLF\t.SLF\tJagged Alliance"), std::string::npos);
}

}  // namespace
}  // namespace vx
