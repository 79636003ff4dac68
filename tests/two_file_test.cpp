// Two-file archives (FAT/BIG, RFH/RFD) and directories read to an end
// position (M4B, SSA, BF, sectioned RES).

#include <gtest/gtest.h>

#include "catalogue/companion.hpp"
#include "tests/packing.hpp"
#include "tests/reader_cases.hpp"

using namespace std::string_literals;

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Want;
using test::u32;

// .FAT record: not read, offset, size, not read, name length with its zero, name.
std::string fatRecord(std::uint32_t offset, std::uint32_t size, const std::string& name) {
  // The two filler values differ from each other and from any expected number, so a reader that
  // took the wrong field would show it in the entries. The name length includes the zero: "b.txt"
  // is stored with 6.
  return Bytes().le32(0xAAAAAAAA).le32(offset).le32(size).le32(0xBBBBBBBB).le32(u32(name.size() + 1)).text(name).u8(0);
}

// .RFH record: name length with its zero, 8 bytes, stored packed size, size,
// stored offset, name.
std::string rfhRecord(std::uint32_t packed, std::uint32_t size, std::uint32_t offset, const std::string& name) {
  // The packed size and offset are the stored ones: they cover the 4 bytes in front of the zlib
  // stream, which the reader has to take off again.
  return Bytes().le32(u32(name.size() + 1)).zeros(8).le32(packed).le32(size).le32(offset).text(name).u8(0);
}

// One archive as the bytes of its two files, with what reading the directory and then extracting
// the data must give.
struct PairFixture {
  std::string directory, data;
  std::vector<Want> entries;
  std::vector<std::pair<std::string, std::string>> extracted;  // disk path below the folder, content
};

PairFixture fatBig() {
  PairFixture f;
  // The data is one run of bytes, "hello" at 0 to 4 and "abc" at 5 to 7. Slashes in the stored
  // names become backslashes in the entries.
  f.directory = fatRecord(0, 5, "data/a.b") + fatRecord(5, 3, "b.txt");
  f.data = "helloabc";
  f.entries = {{"DATA\\A.B", 0, 5}, {"B.TXT", 5, 3}};
  f.extracted = {{"DATA/A.B", "hello"}, {"B.TXT", "abc"}};
  return f;
}

PairFixture rfhRfd() {
  PairFixture f;
  const std::string boom = "boom boom boom boom", menu(3000, 'm');
  const std::string z1 = test::zlibPacked(boom), z2 = test::zlibPacked(menu);
  // The data file starts with 100 bytes of its own; each member has 4 bytes
  // before its zlib stream.
  f.data = Bytes().zeros(100).le32(u32(boom.size())).text(z1).le32(u32(menu.size())).text(z2);
  // The second member begins after the leading 100 bytes, the first member's 4-byte prefix and its
  // stream. This is the stored offset, so it points at the prefix and not at the stream.
  const std::uint32_t second = u32(100 + 4 + z1.size());
  f.directory = rfhRecord(u32(z1.size() + 4), u32(boom.size()), 100, "sound/boom.wav") +
                rfhRecord(u32(z2.size() + 4), u32(menu.size()), second, "UI\\menu.pcx");
  // The reader moves each offset past the prefix and shortens the packed size to match: stored
  // offset 100 becomes 104, and z1.size() + 4 becomes z1.size(). Unlike the FAT names, these keep
  // their forward slash.
  f.entries = {{"SOUND/BOOM.WAV", 104, int(boom.size()), std::nullopt, int(z1.size()), method::kZlib},
               {"UI\\MENU.PCX", int(second + 4), int(menu.size()), std::nullopt, int(z2.size()), method::kZlib}};
  f.extracted = {{"SOUND/BOOM.WAV", boom}, {"UI/MENU.PCX", menu}};
  return f;
}

TEST(TwoFileArchives, EitherFileOfThePairGivesTheSameEntriesAndTheDataFile) {
  struct Row {
    const char* what;
    // A function instead of a ready fixture, so that each row builds its own bytes when it runs.
    PairFixture (*fixture)();
    std::string directoryName, dataName;
    // Chooses which of the two files is opened. The expected result is the same for both,
    // including archivePath.
    bool chooseDirectory;
    TypeCode code;
    const char* label;
  } rows[] = {
      {"FAT chosen", fatBig, "game.fat", "game.big", true, TypeCode::Prince, "BIG"},
      {"BIG chosen", fatBig, "GAME.FAT", "GAME.BIG", false, TypeCode::Prince, "BIG"},
      {"companion differs in case", fatBig, "game.fat", "GAME.Big", true, TypeCode::Prince, "BIG"},
      {"RFH chosen", rfhRfd, "sound.rfh", "sound.rfd", true, TypeCode::Emperor, "RFD"},
      {"RFD chosen, RFH upper case", rfhRfd, "SOUND.RFH", "sound.rfd", false, TypeCode::Emperor, "RFD"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new folder for each row keeps the pairs apart; otherwise game.big and GAME.BIG from
    // different rows could both match one search.
    test::TempDir dir;
    PairFixture f = row.fixture();
    fs::path directory = test::writeFixture(dir.path(), row.directoryName, f.directory);
    fs::path data = test::writeFixture(dir.path(), row.dataName, f.data);
    test::RecordingHost host;
    test::Opened o(host);
    o.open(row.chooseDirectory ? directory : data);
    ASSERT_EQ(o.result.outcome, OpenOutcome::Shown);
    EXPECT_EQ(o.result.code, row.code);
    EXPECT_EQ(o.state.label, row.label);
    EXPECT_EQ(o.state.archivePath, data.string());  // extraction reads the data file
    EXPECT_TRUE(host.messages.empty());
    test::expectEntries(o.state, f.entries);

    fs::path out = dir / "out";
    ExtractReport report = ExtractAll(o.state, out);
    EXPECT_TRUE(report.succeeded());
    // Comparing content on disk also proves the offsets and, for RFD, the unpacking: a wrong start
    // would spoil the zlib stream.
    for (const auto& [path, content] : f.extracted) EXPECT_EQ(test::readFile(out / path), content) << path;
  }
}

TEST(TwoFileArchives, AMissingCompanionIsNamedAndNothingIsRead) {
  struct Row {
    // The missing name keeps the stem as chosen and gets its extension in upper case, so game.big
    // asks for game.FAT.
    std::string chosen, missing;
  } rows[] = {
      {"GAME.FAT", "GAME.BIG"},
      {"game.big", "game.FAT"},
      {"x.rfd", "x.RFH"},
      {"x.RFH", "x.RFD"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.chosen);
    test::TempDir dir;
    // The content is a FAT record even for the RFD and RFH rows. It does not matter, because the
    // search for the companion fails before any record is read.
    fs::path chosen = test::writeFixture(dir.path(), row.chosen, fatRecord(0, 1, "a"));
    test::RecordingHost host;
    test::Opened o(host);
    o.open(chosen);
    EXPECT_EQ(o.result.outcome, OpenOutcome::Refused);
    EXPECT_EQ(o.state.count(), 0);
    // The path stays on the chosen file, since there is no data file to switch to.
    EXPECT_EQ(o.state.archivePath, chosen.string());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], host.text(text::kMissingFileStart) + (dir / row.missing).string() + "!");
  }
}

TEST(Companion, ExactNameFirstThenTheOneEntryThatMatchesIgnoringCase) {
  test::TempDir dir;
  // The exact and twin pairs need a file system that tells names apart by case; elsewhere the
  // second write would replace the first and the ambiguous row would lose its meaning.
  for (const char* name : {"exact.DAT", "exact.dat", "lower.dat", "twin.dat", "TWIN.DAT"})
    test::writeFixture(dir.path(), name, "x");
  // A folder with a fitting name must not be taken for a companion file.
  fs::create_directory(dir / "folder.dat");
  struct Row {
    // The wanted text has to be a plain name inside the folder. The row starting with "../" leads
    // back to an existing lower.dat and is still expected to find nothing.
    std::string wanted;
    const char* found;  // nullptr: none
  } rows[] = {
      {"exact.DAT", "exact.DAT"}, {"LOWER.DAT", "lower.dat"}, {"twin.dat", "twin.dat"},
      {"Twin.Dat", nullptr},  // two candidates, neither exact
      {"FOLDER.DAT", nullptr}, {"missing.dat", nullptr}, {"../" + dir.path().filename().string() + "/lower.dat", nullptr},
      {"", nullptr},
  };
  for (const Row& row : rows) {
    auto found = findCompanion(dir.path().string(), row.wanted);
    if (!row.found)
      EXPECT_FALSE(found) << row.wanted << " gave " << found.value_or("");
    else
      EXPECT_EQ(found.value_or("(none)"), (dir / row.found).string()) << row.wanted;
  }
}


// The length has no terminating zero in it, so the size field follows the last letter of the name
// directly.
std::string m4bRecord(const std::string& name, std::uint32_t size, std::uint32_t offset) {
  return Bytes().le32(u32(name.size())).text(name).le32(size).le32(offset);
}

// The end is a position counted from the start of the file, so it includes these 4 bytes: records
// of 21 and 13 bytes give 38.
std::string m4b(std::uint32_t end, const std::string& records) { return Bytes().le32(end).text(records); }

// The stored width is that of the padded field, not of the name. "Art\\x.tga" takes 9 of 16 bytes,
// and the padding must not appear in the entry; "abcde" fills its field completely. The constant
// between offset and size appears in no expected entry.
std::string ssaRecord(const std::string& name, std::size_t width, std::uint32_t offset, std::uint32_t size) {
  return Bytes().le32(u32(width)).padded(name, width).le32(offset).le32(0x12345678).le32(size);
}

// Here the directory length counts from the end of the 16-byte header. A length of 3 ends inside
// the first record, yet both records are expected: an end that falls on no record boundary does
// not stop the reading, the end of the file does.
std::string ssa(std::uint32_t directoryLength, const std::string& records) {
  return Bytes().text("rass").zeros(8).le32(directoryLength).text(records);
}

// Offsets count from the data area, which begins after the 4-byte length and the directory. With a
// directory of 100 bytes, stored offsets 0 and 5 become 104 and 109.
std::string bfRecord(std::uint32_t packed, std::uint32_t offset, std::uint32_t size, const std::string& name) {
  return Bytes().le32(packed).le32(offset).le32(size).zeros(8).text(name).u8(0);
}

// Directories read to an end position: the file name picks the layout.
std::vector<test::ReaderCase> endRows() {
  const std::string m1 = m4bRecord("tex/a.dds", 10, 100), m2 = m4bRecord("b", 0, 110);
  const std::string s1 = ssaRecord("Art\\x.tga", 16, 40, 7), s2 = ssaRecord("abcde", 5, 47, 3);
  // 30 + 70 bytes of records: the directory length is 100, the data area
  // starts at 104.
  const std::string b1 = bfRecord(5, 0, 5, "gfx/a.bin"), b2 = bfRecord(3, 5, 9, "music/" + std::string(39, 'm') + ".ogg");
  const std::string bDir = b1 + b2;
  // Damage ends the reading but keeps the records before it: a length cut short, a length of -5
  // (0xFFFFFFFB) or a name longer than the file drops just that record. The member's own range is
  // not checked, so a BF directory length of 0x7FFFFFF0 gives the offset 0x7FFFFFF4, far beyond
  // the file.
  return {
      {"M4B", "a.m4b", m4b(u32(4 + m1.size() + m2.size()), m1 + m2), TypeCode::M4b, "M4B",
       {{"TEX\\A.DDS", 100, 10}, {"B", 110, 0}}},
      {"M4B end never met, a record cut short", "a.m4b", m4b(2000, m1 + m2 + "\x05\0"s), TypeCode::M4b, "M4B",
       {{"TEX\\A.DDS", 100, 10}, {"B", 110, 0}}},
      {"M4B negative name length", "a.m4b", m4b(2000, m1 + Bytes().le32(0xFFFFFFFB).zeros(30).str()), TypeCode::M4b, "M4B",
       {{"TEX\\A.DDS", 100, 10}}},
      {"M4B name longer than the file", "a.m4b", m4b(2000, m1 + Bytes().le32(0x7FFFFFFF).text("x").str()),
       TypeCode::M4b, "M4B", {{"TEX\\A.DDS", 100, 10}}},
      {"M4B empty directory", "a.m4b", m4b(4, ""), TypeCode::M4b, "M4B", {}},
      {"SSA", "a.ssa", ssa(u32(s1.size() + s2.size()), s1 + s2), TypeCode::Ssa, "SSA",
       {{"ART\\X.TGA", 40, 7, std::nullopt, 7}, {"ABCDE", 47, 3, std::nullopt, 3}}},
      {"SSA end overshot", "a.ssa", ssa(3, s1 + s2), TypeCode::Ssa, "SSA",
       {{"ART\\X.TGA", 40, 7, std::nullopt, 7}, {"ABCDE", 47, 3, std::nullopt, 3}}},
      {"BF", "a.bf", Bytes().le32(u32(bDir.size())).text(bDir).text("helloBFdata").str(), TypeCode::Bf, "BF",
       {{"GFX\\A.BIN", 104, 5, std::nullopt, 5}, {"MUSIC\\" + std::string(39, 'M') + ".OGG", 109, 9, std::nullopt, 3}}},
      {"BF last name ends at the end of the file", "a.bf",
       Bytes().le32(u32(b1.size() + 22)).text(b1).le32(1).le32(2).le32(3).zeros(8).text("tail").str(), TypeCode::Bf, "BF",
       {{"GFX\\A.BIN", int(b1.size()) + 26, 5, std::nullopt, 5}, {"TAIL", int(b1.size()) + 28, 3, std::nullopt, 1}}},
      {"BF directory length beyond the file", "a.bf", Bytes().le32(0x7FFFFFF0).text(b1).str(), TypeCode::Bf, "BF",
       {{"GFX\\A.BIN", 0x7FFFFFF4, 5, std::nullopt, 5}}},
  };
}

TEST(EndPositionDirectories, RecordsUpToTheEndPosition) {
  for (const test::ReaderCase& row : endRows()) test::expectReads(row);
}

// File name, type and label are the same for these cases, so a row holds just the bytes and the
// expected entries.
struct SectionRow {
  const char* what;
  std::string bytes;
  std::vector<Want> entries;
};

std::vector<SectionRow> sectionRows() {
  std::vector<SectionRow> rows;
  {
    Bytes b;
    b.text("PALETTES 2").u8(0);
    // Positions are taken while the bytes are built, so the expected offsets follow along when a
    // section before them changes. This one is 11: ten characters and a zero.
    int p1 = int(b.size());
    b.text("abc").u8(0);
    int p2 = int(b.size());
    b.text("de").u8(0);
    // A heading with FILES in it switches to named members: a text, a 4-byte size, then the data.
    // The number after the name is not the size; the entry has 4 bytes, not 7.
    b.text("FILES 1").u8(0).text("logo.bmp 7").u8(0).le32(4);
    int p3 = int(b.size());
    b.text("LOGO");
    // The member name is cut at its last space, so "a b c" gives "A B".
    b.text("PROFILES 1").u8(0).text("a b c").u8(0).le32(2);  // "FILES" inside a word
    int p4 = int(b.size());
    b.text("xy");
    // None of these four headings yields a member: one has no count, the others have a negative, a
    // zero and an unreadable one. The walk must go straight on to the next heading.
    b.text("COLORS").u8(0).text("EMPTY -3").u8(0).text("NONE 0").u8(0).text("WORDS x9").u8(0);
    // A plus sign is accepted in a count, so this section has one string.
    b.text("signed +1").u8(0);
    int p5 = int(b.size());
    b.text("t").u8(0);
    rows.push_back({"sections of both kinds",
                    b,
                    {{"PALETTES\\1.TXT", p1, 3},
                     {"PALETTES\\2.TXT", p2, 2},
                     {"FILES\\LOGO.BMP", p3, 4},
                     {"PROFILES\\A B", p4, 2},
                     {"SIGNED\\1.TXT", p5, 1}}});
  }
  rows.push_back({"a string cut by the end of the file", Bytes().text("PALETTES 1").u8(0).text("abc"),
                  {{"PALETTES\\1.TXT", 11, 3}}});
  // The walk ends with the bytes, not with the count, so two billion announced strings cost no
  // more than the one present.
  rows.push_back({"a count far beyond the strings present",
                  Bytes().text("PALETTES 2000000000").u8(0).text("a").u8(0),
                  {{"PALETTES\\1.TXT", 20, 1}}});
  // The size 0xFFFFFFF0 reads as -16. The walk stops there for good: the complete PALETTES section
  // after it gives no entry.
  rows.push_back({"a negative member size ends the walk",
                  Bytes().text("COLORS FILES 3").u8(0).text("a").u8(0).le32(1).text("A").text("b").u8(0)
                      .le32(0xFFFFFFF0).text("PALETTES 1").u8(0).text("z").u8(0),
                  {{"COLORS FILES\\A", 21, 1}}});
  // The size is reported as stored, 1000, although two bytes remain. The second announced member
  // has no bytes left and is dropped.
  rows.push_back({"a member running past the end of the file",
                  Bytes().text("PALETTES FILES 2").u8(0).text("x 1").u8(0).le32(1000).text("ab"),
                  {{"PALETTES FILES\\X", 25, 1000}}});
  return rows;
}

TEST(SectionedRes, SectionsToTheEndOfTheFile) {
  for (const SectionRow& row : sectionRows())
    test::expectReads({row.what, "pal.res", row.bytes, TypeCode::DRes, "RES", row.entries});
}

// Names as stored: the section and member names keep their case; the
// numbered text members keep the program's own ".TXT".
TEST(SectionedRes, NamesAsStored) {
  // The headings and strings take 11, 4, 10 and 11 bytes and the size field 4, which puts "BM" at
  // 40.
  const std::string bytes = Bytes().text("PALETTes 1").u8(0).text("abc").u8(0).text("MyFILES 1").u8(0)
                                .text("Logo.bmp 4").u8(0).le32(2).text("BM");
  test::expectReads({"sections, names as stored", "pal.res", bytes, TypeCode::DRes, "RES",
                     {test::at("PALETTes\\1.TXT", 11, 3), test::member("MyFILES\\Logo.bmp", 40, "BM")}, true});
}

TEST(TwoFileArchives, CommandLineListsTheDataFileAndNamesAMissingCompanion) {
  test::TempDir dir;
  PairFixture f = fatBig();
  fs::path fat = test::writeFixture(dir.path(), "game.fat", f.directory);
  // The names differ in case on purpose: the listing must give the path as it is on disk,
  // GAME.BIG, and not one derived from game.fat.
  fs::path big = test::writeFixture(dir.path(), "GAME.BIG", f.data);
  auto run = test::runCli({"list", "--tsv", fat.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test::withoutContentColumn(run.out), "#\ttype=70\tlabel=BIG\tcount=2\tarchive=" + big.string() +
                         "\n0\tDATA\\A.B\t0\t5\t0\t0\t0\n1\tB.TXT\t5\t3\t0\t0\t0\n");

  // With its companion removed, the same FAT file must fail with status 1 and leave standard
  // output empty, so that a script reading the table gets no partial one.
  fs::remove(big);
  run = test::runCli({"list", "--tsv", fat.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The name reported is the one searched for, the stem of game.fat with an upper-case extension,
  // not that of the deleted file.
  EXPECT_EQ(run.err, "vexor: File not found: " + (dir / "game.BIG").string() + "!\n");
}

}  // namespace
}  // namespace vx
