// Directories with length-prefixed or zero-terminated names: X / X-E,
// PACKED, Kreed PAK, the 321-record PAK, ERB and FFL, through detection, the
// dispatcher, extraction and the command line.

#include <gtest/gtest.h>

#include "tests/reader_cases.hpp"

using namespace std::string_literals;

namespace vx {
namespace {

using test::Bytes;
using test::dataOf;
using Members = test::StoredMembers;
using Member = test::Stored;

// Signed, to match the running offsets the builders add it to.
std::int32_t sizeOf(const Member& m) { return static_cast<std::int32_t>(m.data.size()); }

// Record sizes without the name, and how each builder writes one record.
// `offset` is the member's absolute offset.
std::string xArchive(const Members& members, const std::string& head = "NORK") {
  // Member data first, right after the 24-byte header; the directory last.
  Bytes b;
  // Signature, 12 zero bytes, count and directory offset make the 24-byte header. The directory
  // begins where the member data ends.
  b.text(head).zeros(12).le32(members.size()).le32(static_cast<std::uint32_t>(24 + dataOf(members).size()));
  b.append(dataOf(members));
  std::int32_t offset = 24;
  for (const Member& m : members) {
    // The leading value is nonzero filler, so a reader that takes it for the name length or an
    // offset goes astray. The name length is a single byte, which limits names to 255 bytes;
    // offset and size come straight after the name.
    b.le32(0x5A5A5A5A).u8(static_cast<std::uint8_t>(m.name.size())).text(m.name).le32(offset).le32(sizeOf(m));
    offset += sizeOf(m);
  }
  return b;
}

// PACKED and Kreed PAK share their record shape; Kreed stores the offset
// 4 bytes short.
std::string lengthPrefixed(const char* signature, const Members& members, std::int32_t stored) {
  // Data starts after the 12-byte header and all records, each 12 bytes plus its name, so the
  // names must be summed before the first offset is known. Names of 17 and 11 bytes give 12 + 29 +
  // 23 = 64.
  std::int32_t offset = 12;
  for (const Member& m : members) offset += static_cast<std::int32_t>(12 + m.name.size());
  Bytes b;
  b.text(signature).le32(0x77).le32(members.size());
  for (const Member& m : members) {
    // The stored value is the true offset less the layout's shift: for data at 64, PACKED writes
    // 64 and Kreed 60.
    b.le32(m.name.size()).text(m.name).le32(sizeOf(m)).le32(offset - stored);
    offset += sizeOf(m);
  }
  return b.append(dataOf(members));
}
std::string packedArchive(const Members& members) { return lengthPrefixed("BFPK", members, 0); }
std::string kreedArchive(const Members& members) { return lengthPrefixed("PAK ", members, 4); }

// The 321-record PAK: `members` first, then records with empty names,
// stored offset 0 and size 0.
constexpr int kSwRecords = 321;
std::string swArchive(const Members& members, std::int32_t displacement) {
  // The header is 4 + 8 + 4 + 1 = 17 bytes. A record is 15 bytes plus its name, so without names
  // the data starts at 17 + 321 * 15 = 4832. At most 321 members fit; further ones would get no
  // record.
  std::int32_t offset = 17;
  for (int i = 0; i < kSwRecords; ++i) offset += 15;
  for (const Member& m : members) offset += static_cast<std::int32_t>(m.name.size());
  Bytes b;
  b.text("\x53\x72\x1A\x1B").zeros(8).le32(static_cast<std::uint32_t>(displacement)).u8(0xEE);
  for (int i = 0; i < kSwRecords; ++i) {
    if (i < static_cast<int>(members.size())) {
      const Member& m = members[static_cast<std::size_t>(i)];
      // A reader must add the displacement and 16 to get back to the absolute offset. With
      // displacement 500, data at 4900 is stored as 4384.
      b.u8(static_cast<std::uint8_t>(m.name.size())).text(m.name).le32(offset - displacement - 16).le32(sizeOf(m));
      offset += sizeOf(m);
    } else {
      // An unused record still occupies its place, as the layout has a fixed number of records and
      // no count.
      b.u8(0).le32(0).le32(0);
    }
    b.zeros(6);
  }
  return b.append(dataOf(members));
}

std::string erbArchive(const Members& members) {
  // Member data after the 12-byte header; the directory last.
  Bytes b;
  // The third field is the directory's offset, after the 12 header bytes and the data.
  b.text("KCAP").le32(0).le32(static_cast<std::uint32_t>(12 + dataOf(members).size()));
  b.append(dataOf(members));
  b.le32(members.size()).le16(0xFFFF);
  std::int32_t offset = 12;
  for (const Member& m : members) {
    // The zero byte is what ends the name. Size comes before offset here, the reverse of X and
    // FFL, and 14 further bytes must be skipped to reach the next record.
    b.text(m.name).u8(0).le32(sizeOf(m)).le32(offset).zeros(14);
    offset += sizeOf(m);
  }
  return b;
}

// `lastUnterminated`: the last name has no zero byte; with empty members
// it then runs to the end of the file.
std::string fflArchive(const Members& members, bool lastUnterminated = false) {
  // The header is 20 bytes and each record 9 plus its name: offset, size and the closing zero.
  std::int32_t offset = 20;
  for (const Member& m : members) offset += static_cast<std::int32_t>(9 + m.name.size());
  // Without its last zero the directory is one byte shorter, so the data moves forward by one.
  if (lastUnterminated && !members.empty()) offset -= 1;
  Bytes b;
  b.text("RFFL").le32(0).le32(members.size()).zeros(8);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    b.le32(offset).le32(sizeOf(m)).text(m.name);
    if (!(lastUnterminated && i + 1 == members.size())) b.u8(0);
    offset += sizeOf(m);
  }
  return b.append(dataOf(members));
}

// Plain entries of the given names; the first ones extract to the members'
// bytes.
std::vector<test::Want> plain(const std::vector<std::string>& names, const Members& members) {
  // names may be longer than members, as for the 321-record PAK. Entries past the members are
  // expected by name alone, without bytes to compare.
  std::vector<test::Want> wants;
  for (std::size_t i = 0; i < names.size(); ++i)
    wants.push_back(i < members.size() ? test::member(names[i], members[i].data) : test::Want{names[i]});
  return wants;
}

// 300 is above the 260 bytes that PACKED and ERB names keep; 255 is the longest name a one-byte
// length can state.
const std::string kLong300(300, 'n');
const std::string k255(255, 'z');

std::vector<test::ReaderCase> layoutCases() {
  std::vector<test::ReaderCase> cases;
  {
    // The longest possible name and an empty one stand before the last member, so a wrong step
    // over either would spoil the records after it.
    Members m{{"data/units.txt", "tank=1"}, {k255, "255"}, {"", "nameless"}, {"Sfx\\Boom.wav", "RIFF"}};
    cases.push_back({"X keeps its separators", "army.x", xArchive(m), TypeCode::XRts, "X/X-E",
                     plain({"DATA/UNITS.TXT", std::string(255, 'Z'), "", "SFX\\BOOM.WAV"}, m)});
    // The signature is not NORK, which leaves the extension to identify the file.
    Members e{{"map.txt", "grass"}};
    cases.push_back({"X-E is known by its extension", "army.x-e", xArchive(e, "ABCD"), TypeCode::XRts, "X/X-E",
                     plain({"MAP.TXT"}, e)});
  }
  {
    // The long name is cut to 260 bytes in the listing, but the reader has to step over all 300 to
    // find the third record. Byte 0xE7 stays a lower-case letter, so upper-casing here covers a to
    // z alone.
    Members m{{"levels/city/map.bin", "city"}, {kLong300, "long"}, {"\xE7.tga", "TGA"}};
    cases.push_back({"PACKED turns / into \\ and keeps 260 name bytes", "scrap.packed", packedArchive(m),
                     TypeCode::Packed, "PACKED",
                     plain({"LEVELS\\CITY\\MAP.BIN", std::string(260, 'N'), "з.TGA"}, m)});
  }
  {
    Members m{{"textures/wall.tga", "wall"}, {"sound\\a.wav", "aaa"}};
    cases.push_back({"Kreed PAK: members 4 bytes after the stored offset", "kreed.pak", kreedArchive(m),
                     TypeCode::PakKreed, "PAK", plain({"TEXTURES/WALL.TGA", "SOUND\\A.WAV"}, m)});
  }
  {
    Members m{{"gfx/title.pcx", "PCX!"}, {"snd/a.voc", "VOC"}};
    std::vector<std::string> names{"GFX\\TITLE.PCX", "SND\\A.VOC"};
    // Fills the list up with empty names, because unused records are listed too.
    names.resize(kSwRecords);
    // The file name has no telling extension, so the content must identify it. The nonzero
    // displacement makes extraction depend on the offset calculation.
    cases.push_back({"321-record PAK", "any.name", swArchive(m, 500), TypeCode::SWPack, "PAK", plain(names, m)});
  }
  {
    // As with PACKED, the long name is in the middle: the third record is found only if its unread
    // part is skipped up to the zero byte.
    Members m{{"scripts/ai.lua", "ai()"}, {kLong300, "long"}, {"last/one.txt", "the end"}};
    cases.push_back({"ERB: every record keeps its own name", "eg.erb", erbArchive(m), TypeCode::Erb, "ERB",
                     plain({"SCRIPTS\\AI.LUA", std::string(260, 'N'), "LAST\\ONE.TXT"}, m)});
  }
  {
    Members m{{"env/sky.rim", "sky"}, {"Avp\\Marine.snd", "marine"}};
    cases.push_back({"FFL keeps its separators", "avp.ffl", fflArchive(m), TypeCode::Ffl, "FFL",
                     plain({"ENV/SKY.RIM", "AVP\\MARINE.SND"}, m)});
    // The members are empty because data after an unterminated name would be read as part of it.
    Members empty{{"env/sky.rim", ""}, {"Avp\\Marine.snd", ""}};
    cases.push_back({"FFL: the last name ends with the file", "cut.ffl", fflArchive(empty, true), TypeCode::Ffl,
                     "FFL", plain({"ENV/SKY.RIM", "AVP\\MARINE.SND"}, empty)});
  }
  // A header with a count of zero must open as an archive without entries, not as an error. The
  // 321-record PAK has no such form, since its number of records is fixed.
  cases.push_back({"X empty", "e.x", xArchive({}), TypeCode::XRts, "X/X-E", {}});
  cases.push_back({"PACKED empty", "e.packed", packedArchive({}), TypeCode::Packed, "PACKED", {}});
  cases.push_back({"Kreed empty", "e.pak", kreedArchive({}), TypeCode::PakKreed, "PAK", {}});
  cases.push_back({"ERB empty", "e.erb", erbArchive({}), TypeCode::Erb, "ERB", {}});
  cases.push_back({"FFL empty", "e.ffl", fflArchive({}), TypeCode::Ffl, "FFL", {}});
  return cases;
}

TEST(CountedNames, ListsAndExtractsEveryLayout) {
  for (const test::ReaderCase& c : layoutCases()) test::expectReads(c);
}

TEST(CountedNames, StoredOffsetsAreShiftedWhereTheLayoutSays) {
  test::TempDir dir;
  // Kreed: stored 1000 lists 1004.
  auto kreed = Bytes().text("PAK ").le32(0).le32(1).le32(1).text("a").le32(5).le32(1000);
  // 321-record PAK with displacement 500: stored 0 lists 516.
  auto sw = swArchive({}, 500);
  // X: the offset follows a zero name length at once.
  auto x = Bytes().text("NORK").zeros(12).le32(1).le32(24).le32(0).u8(0).le32(77).le32(3);
  struct Row {
    const char* file;
    std::string bytes;
    std::int32_t offset, size;
  } rows[] = {{"k.pak", kreed, 1004, 5}, {"sw.bin", sw, 516, 0}, {"x.x", x, 77, 3}};
  // The Kreed and X rows state offsets far beyond their tiny files and still open, so listing
  // reports offsets without requiring data there.
  for (const Row& row : rows) {
    ArchiveState state;
    ASSERT_EQ(OpenArchive(state, test::writeFixture(dir.path(), row.file, row.bytes).string()).outcome,
              OpenOutcome::Shown)
        << row.file;
    // Guards back(), which must not be called on an empty list.
    ASSERT_GE(state.count(), 1) << row.file;
    // For the 321-record PAK the last entry is an unused record: 0 + 500 + 16 = 516.
    EXPECT_EQ(state.entries.back().Offset, row.offset) << row.file;
    EXPECT_EQ(state.entries.back().Size, row.size) << row.file;
  }
}

TEST(CountedNames, DamagedDirectoriesEndWithAClearError) {
  std::string sw = swArchive({}, 0);
  // Each row has the right signature, so the reader is chosen and must find the damage itself.
  // Values such as 0xFFFFFFFF and 0x80000000 cover counts and lengths that turn negative as signed
  // 32-bit numbers.
  struct Row {
    const char* what;
    const char* file;
    std::string bytes;
  } rows[] = {
      {"X count beyond the file", "a.x", Bytes().text("NORK").zeros(12).le32(0x7FFFFFFF).le32(24).zeros(13)},
      {"X directory beyond the file", "b.x", Bytes().text("NORK").zeros(12).le32(1).le32(0x10000).zeros(13)},
      {"X negative count", "c.x", Bytes().text("NORK").zeros(12).le32(0xFFFFFFFF).le32(24).zeros(13)},
      {"PACKED count beyond the file", "d.packed", Bytes().text("BFPK").le32(0).le32(1000).le32(0).zeros(8)},
      {"PACKED negative name length", "e.packed", Bytes().text("BFPK").le32(0).le32(1).le32(0x80000000).zeros(8)},
      {"PACKED name past the end", "f.packed", Bytes().text("BFPK").le32(0).le32(1).le32(0x7FFFFFF0).zeros(8)},
      {"Kreed record cut short", "g.pak", Bytes().text("PAK ").le32(0).le32(2).le32(1).text("a").zeros(8).le32(9).zeros(4)},
      {"321-record PAK shorter than its records", "h.bin", sw.substr(0, sw.size() - 1)},
      {"ERB directory outside the file", "m.erb", Bytes().text("KCAP").le32(0).le32(0x100000).le32(0).le16(0)},
      {"ERB negative directory offset", "n.erb", Bytes().text("KCAP").le32(0).le32(0xFFFFFFF0).le32(0).le16(0)},
      {"ERB count beyond the file", "i.erb", Bytes().text("KCAP").le32(0).le32(12).le32(5000).le16(0).zeros(23)},
      {"ERB record cut after its name", "j.erb", Bytes().text("KCAP").le32(0).le32(12).le32(1).le16(0).text("abc").zeros(20)},
      {"FFL count beyond the file", "k.ffl", Bytes().text("RFFL").le32(0).le32(100).zeros(8).le32(0).le32(0).u8(0)},
      {"FFL second record cut short", "l.ffl",
       Bytes().text("RFFL").le32(0).le32(2).zeros(8).le32(0).le32(0).text("first\0"s).le32(0).text("ab")},
  };
  for (const Row& row : rows) test::expectDamaged(row.what, row.file, row.bytes);
}

TEST(CountedNames, CommandLineListsAndExtractsInsideTheChosenFolder) {
  test::TempDir dir;
  // One ordinary name, one that climbs two folders and one that starts at the root. The contents
  // are 6 bytes each, which keeps the offsets below easy to follow.
  Members m{{"maps/island.map", "island"}, {"../../escape.txt", "caught"}, {"/abs/root.txt", "rooted"}};
  auto packed = test::writeFixture(dir.path(), "scrap.packed", packedArchive(m));
  auto run = test::runCli({"list", "--tsv", packed.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The header, three records of 12 bytes and names of 15, 16 and 13 bytes: 12 + 36 + 44 = 92. The
  // members then lie at 92, 98 and 104.
  const int first = 12 + 12 * 3 + 15 + 16 + 13;
  // The listing shows names as the archive has them, with the dots and the leading separator;
  // these are dropped on extraction.
  EXPECT_EQ(test::withoutContentColumn(run.out), "#\ttype=71\tlabel=PACKED\tcount=3\tarchive=" + packed.string() + "\n" +
                         "0\tMAPS\\ISLAND.MAP\t" + std::to_string(first) + "\t6\t0\t0\t0\n" +
                         "1\t..\\..\\ESCAPE.TXT\t" + std::to_string(first + 6) + "\t6\t0\t0\t0\n" +
                         "2\t\\ABS\\ROOT.TXT\t" + std::to_string(first + 12) + "\t6\t0\t0\t0\n");
  // Two levels deep, so that following ../../ would write into dir, inside the temporary folder
  // where the test can look for it.
  auto out = dir / "deep" / "out";
  run = test::runCli({"extract", packed.string(), "-o", out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test::readFile(out / "MAPS" / "ISLAND.MAP"), "island");
  EXPECT_EQ(test::readFile(out / "ESCAPE.TXT"), "caught");
  EXPECT_EQ(test::readFile(out / "ABS" / "ROOT.TXT"), "rooted");
  // Checks both places a climbing name could reach: two levels up, and one level up if just one of
  // the steps were dropped.
  EXPECT_FALSE(std::filesystem::exists(dir / "ESCAPE.TXT"));
  EXPECT_FALSE(std::filesystem::exists(dir / "deep" / "ESCAPE.TXT"));

  auto formats = test::runCli({"formats"});
  // The tabs and the closing newline make this match the row's ending exactly, and 71 is the type
  // number the listing above prints.
  EXPECT_NE(formats.out.find("71\tProcessPacked\tPACKED\t.PACKED\tScrapland\n"), std::string::npos) << formats.out;
}

}  // namespace
}  // namespace vx
