// Doom-family WADs ("IWAD"/"PWAD"): maps, marker ranges, duplicate lump
// names, damaged directories, names as stored, and the WADs of Debian's
// freedoom, freedm and dsda-doom packages where they are installed.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "tests/reader_cases.hpp"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::member;
using test::Want;

// Builds WADs from lists of lumps and checks the names, offsets, sizes and extracted bytes that
// the reader gives for them. wadFile lays a list out as a file, and entriesOf works out the
// matching entries from the same list plus a parallel list of shown names, so the two must agree
// on the layout. cases() joins these for the reading test and the damage test, while other tests
// cover extraction of duplicate names and the command line. The last test compares installed WADs
// with a second, simpler directory parser, so the reader is not checked against itself.
struct Lump {
  std::string name;
  std::string data;
};

// Header, the lumps' bytes from offset 12 on, then the directory.
std::string wadFile(const std::vector<Lump>& lumps, const char* kind = "PWAD") {
  std::string data;
  Bytes directory;
  for (const Lump& lump : lumps) {
    // The offset is taken before the lump's bytes are appended, so it points at their start. An
    // empty lump thus shares its offset with the lump after it: lumps of 0, 2 and 0 bytes lie at
    // 12, 12 and 14.
    directory.le32(test::u32(12 + data.size())).le32(test::u32(lump.data.size())).padded(lump.name, 8);
    data += lump.data;
  }
  Bytes file;
  // The directory follows the data, so its offset is 12 plus the length of all lumps; with no
  // lumps it is 12, the end of the file.
  file.text(kind).le32(test::u32(lumps.size())).le32(test::u32(12 + data.size()));
  return file.text(data).append(directory);
}

// The entries the lumps must give, each named by `names` (the shown name of
// lump i), extracting to the lump's bytes.
std::vector<Want> entriesOf(const std::vector<Lump>& lumps, const std::vector<std::string>& names) {
  std::vector<Want> entries;
  // Repeats the layout of wadFile: the first lump at 12 and each next one right behind it. The
  // names list must be at least as long as the lumps list, since names[i] is not checked.
  std::int32_t offset = 12;
  for (std::size_t i = 0; i < lumps.size(); ++i) {
    entries.push_back(member(names[i], offset, lumps[i].data));
    offset += static_cast<std::int32_t>(lumps[i].data.size());
  }
  return entries;
}

// A marker opens a map only if map lumps follow it. E1M1 is followed by THINGS and START by
// TEXTMAP, so both open one, whatever the marker is called; E1M2 is followed by ENDOOM and stays
// an ordinary lump. A marker may hold data, as START does, and a lump inside a map may be empty,
// as REJECT is. The first THINGS has no marker before it and belongs to no map.
const std::vector<Lump> kMaps = {
    {"THINGS", "a THINGS that no marker comes before"},
    {"DEHACKED", "Patch File for DeHackEd v3.0\n"},
    {"E1M1", ""},
    {"THINGS", "things of E1M1"},
    {"LINEDEFS", "lines"},
    {"SIDEDEFS", "sides"},
    {"VERTEXES", "vertexes"},
    {"SEGS", "segs"},
    {"SSECTORS", "ssectors"},
    {"NODES", "nodes"},
    {"SECTORS", "sectors"},
    {"REJECT", ""},
    {"BLOCKMAP", "blockmap"},
    {"MAP01", ""},
    {"THINGS", "things of MAP01"},
    {"LINEDEFS", "hexen lines"},
    {"BEHAVIOR", "ACS\0"},
    {"SCRIPTS", "#include \"zcommon.acs\""},
    {"GL_MAP01", ""},
    {"GL_VERT", "gNd2"},
    {"GL_SEGS", "glsegs"},
    {"GL_SSECT", "glssect"},
    {"GL_NODES", "glnodes"},
    {"GL_PVS", ""},
    {"START", "map info in the marker"},
    {"TEXTMAP", "namespace = \"zdoom\";"},
    {"ZNODES", "XGLN"},
    {"DIALOGUE", "dialogue"},
    {"ENDMAP", ""},
    {"E1M2", "not a map: no THINGS follows"},
    {"ENDOOM", "end screen"},
};
// Entry i names lump i of kMaps, so a lump added there needs a name at the same place here. The
// marker is listed inside its own folder, as E1M1\E1M1, and GL_MAP01 gets a folder apart from
// MAP01.
const std::vector<std::string> kMapNames = {
    "THINGS", "DEHACKED",
    "E1M1\\E1M1", "E1M1\\THINGS", "E1M1\\LINEDEFS", "E1M1\\SIDEDEFS", "E1M1\\VERTEXES", "E1M1\\SEGS",
    "E1M1\\SSECTORS", "E1M1\\NODES", "E1M1\\SECTORS", "E1M1\\REJECT", "E1M1\\BLOCKMAP",
    "MAP01\\MAP01", "MAP01\\THINGS", "MAP01\\LINEDEFS", "MAP01\\BEHAVIOR", "MAP01\\SCRIPTS",
    "GL_MAP01\\GL_MAP01", "GL_MAP01\\GL_VERT", "GL_MAP01\\GL_SEGS", "GL_MAP01\\GL_SSECT", "GL_MAP01\\GL_NODES",
    "GL_MAP01\\GL_PVS",
    "START\\START", "START\\TEXTMAP", "START\\ZNODES", "START\\DIALOGUE", "START\\ENDMAP",
    "E1M2", "ENDOOM"};

// The marker pairs may nest, as F1_START does inside F_START, and the inner end must not close the
// outer range. The unmatched S_END and FF_START near the end must leave LOOSE without a folder.
const std::vector<Lump> kRanges = {
    {"PLAYPAL", "palette"},
    {"S_START", ""},
    {"TROOA1", "imp"},
    {"VILE\\1", "arch-vile frame"},
    {"S_END", ""},
    {"F_START", ""},
    {"F1_START", ""},
    {"FLOOR0_1", "flat"},
    {"F1_END", ""},
    {"F_END", ""},
    {"SS_START", ""},
    {"POSSA1", "zombie"},
    {"S_END", ""},  // either end closes either start
    {"PP_START", ""},
    {"WALL00_1", "patch"},
    {"P2_START", ""},
    {"EMPTYPAT", ""},  // an empty lump that is no marker stays in the range
    {"P2_END", ""},
    {"PP_END", ""},
    {"S_END", ""},  // an end without its start
    {"FF_START", ""},  // a start without its end opens nothing
    {"LOOSE", "loose"},
};
// Lumps between markers get the folder of their range, while the markers keep their bare names.
// The backslash separates folders in entry names, so the one stored in VILE\1 is shown as "^";
// otherwise it would look like a folder named VILE.
const std::vector<std::string> kRangeNames = {
    "PLAYPAL", "S_START", "SPRITES\\TROOA1", "SPRITES\\VILE^1", "S_END",
    "F_START", "F1_START", "FLATS\\FLOOR0_1", "F1_END", "F_END",
    "SS_START", "SPRITES\\POSSA1", "S_END",
    "PP_START", "PATCHES\\WALL00_1", "P2_START", "PATCHES\\EMPTYPAT", "P2_END", "PP_END",
    "S_END", "FF_START", "LOOSE"};

// Markers and map lumps must be recognised whatever their case. Shown names are upper case by
// default; in the case that keeps them as stored, the map folder becomes map03, but SPRITES stays
// upper case because it does not come from a lump name.
const std::vector<Lump> kLowerCase = {
    {"map03", ""}, {"things", "t"}, {"linedefs", "l"}, {"s_start", ""}, {"Trooa1", "imp"}, {"s_end", ""}};

std::vector<test::ReaderCase> cases() {
  // With a count of zero the directory offset must not matter, hence the 0x7FFFFFFF in none.wad.
  // In past.wad the directory comes before the data: two 16-byte records from 12 on put the data
  // at 44. The file ends at 45, so FAR's 100 bytes are not there; it must still be listed, with
  // extraction expected to fail, and must not keep ONE from being read.
  return {
      {"maps of the Doom, Hexen and UDMF formats and GL nodes", "maps.wad", wadFile(kMaps), TypeCode::DoomWad,
       "WAD (Doom)", entriesOf(kMaps, kMapNames)},
      {"marker ranges", "ranges.wad", wadFile(kRanges, "IWAD"), TypeCode::DoomWad, "WAD (Doom)",
       entriesOf(kRanges, kRangeNames)},
      {"names stored in lower case", "lower.wad", wadFile(kLowerCase), TypeCode::DoomWad, "WAD (Doom)",
       entriesOf(kLowerCase,
                 {"MAP03\\MAP03", "MAP03\\THINGS", "MAP03\\LINEDEFS", "S_START", "SPRITES\\TROOA1", "S_END"})},
      {"the same, names as stored", "lower.wad", wadFile(kLowerCase), TypeCode::DoomWad, "WAD (Doom)",
       entriesOf(kLowerCase, {"map03\\map03", "map03\\things", "map03\\linedefs", "s_start", "SPRITES\\Trooa1",
                              "s_end"}),
       true},
      {"no lumps", "empty.wad", wadFile({}), TypeCode::DoomWad, "WAD (Doom)", {}},
      {"no lumps, the directory offset anywhere", "none.wad", Bytes().text("IWAD").le32(0).le32(0x7FFFFFFF),
       TypeCode::DoomWad, "WAD (Doom)", {}},
      {"a map marker that ends the directory", "last.wad", wadFile({{"MAP01", ""}}), TypeCode::DoomWad,
       "WAD (Doom)", {member("MAP01", 12, "")}},
      {"a lump whose bytes lie past the end", "past.wad",
       Bytes().text("PWAD").le32(2).le32(12).le32(44).le32(1).padded("ONE", 8).le32(45).le32(100).padded("FAR", 8)
           .text("x"),
       TypeCode::DoomWad, "WAD (Doom)",
       {member("ONE", 44, "x"), Want{"FAR", 45, 100, std::nullopt, 0, method::kPlain, false}}},
  };
}

TEST(ProcessDoomWad, MapsMarkerRangesAndNames) {
  for (const test::ReaderCase& c : cases()) test::expectReads(c);
}

TEST(ProcessDoomWad, DamagedDirectories) {
  for (const test::ReaderCase& c : cases()) test::expectCutsEndCleanly(c);
  // This file is 35 bytes: 12 of header, 7 of data and one 16-byte record at offset 19. The
  // patches below change the count at byte 4 or the directory offset at byte 8. A count of 2 would
  // need 19 + 32 = 51 bytes.
  const std::string one = wadFile({{"PLAYPAL", "palette"}});
  std::string negative = one, tooMany = one, pastTheEnd = one, negativeOffset = one;
  // Read as a signed number this count is -1; the 0x80000000 below likewise turns the directory
  // offset negative.
  test::patchLe32(negative, 4, 0xFFFFFFFF);
  test::patchLe32(tooMany, 4, 2);  // a damaged count: one record more than the file holds
  test::patchLe32(pastTheEnd, 8, test::u32(one.size() + 16));
  test::patchLe32(negativeOffset, 8, 0x80000000);
  test::expectDamaged("negative lump count", "n.wad", negative);
  test::expectDamaged("a count the file cannot hold", "c.wad", tooMany);
  // At 16 bytes a record, this count gives a directory size that does not fit in 32 bits, while
  // the file has room for just one record.
  test::expectDamaged("a count of two billion", "b.wad", Bytes().text("PWAD").le32(0x7FFFFFFF).le32(12).zeros(16));
  test::expectDamaged("the directory past the end of the file", "p.wad", pastTheEnd);
  test::expectDamaged("a negative directory offset", "o.wad", negativeOffset);
}

// Two maps of one name and a lump name used twice outside maps: extracting
// everything writes every lump, the second of each name under its "_vx" name.
TEST(ProcessDoomWad, DuplicateNamesLoseNoLumpOnExtraction) {
  const std::vector<Lump> lumps = {{"PLAYPAL", "first palette"}, {"MAP01", ""}, {"THINGS", "first things"},
                                   {"MAP01", ""},                {"THINGS", "second things"},
                                   {"MAP02", ""},                {"THINGS", "other map"},
                                   {"PLAYPAL", "second palette"}};
  test::TempDir dir;
  test::Opened o;
  o.open(test::writeFixture(dir.path(), "dup.wad", wadFile(lumps)));
  ASSERT_EQ(o.result.outcome, OpenOutcome::Shown);
  // The listing keeps the repeated names as they are; only writing to disk gives the later ones
  // another name.
  test::expectEntries(o.state, entriesOf(lumps, {"PLAYPAL", "MAP01\\MAP01", "MAP01\\THINGS", "MAP01\\MAP01",
                                                 "MAP01\\THINGS", "MAP02\\MAP02", "MAP02\\THINGS", "PLAYPAL"}));
  fs::path out = dir / "out";
  ASSERT_TRUE(ExtractAll(o.state, out).succeeded());
  EXPECT_EQ(test::readFile(out / "PLAYPAL"), "first palette");
  EXPECT_EQ(test::readFile(out / "PLAYPAL_vx"), "second palette");
  EXPECT_EQ(test::readFile(out / "MAP01" / "THINGS"), "first things");
  EXPECT_EQ(test::readFile(out / "MAP01" / "THINGS_vx"), "second things");
  // Both maps are written into the one folder MAP01, so even the second, empty marker needs its
  // own file name. THINGS of MAP02 lies in another folder and keeps its name.
  EXPECT_TRUE(fs::exists(out / "MAP01" / "MAP01_vx"));
  EXPECT_EQ(test::readFile(out / "MAP02" / "THINGS"), "other map");
}

TEST(ProcessDoomWad, CommandLine) {
  test::TempDir dir;
  const std::vector<Lump> lumps = {{"MAP01", ""}, {"THINGS", "xy"}, {"F_START", ""}, {"Floor", "f"}, {"F_END", ""}};
  fs::path wad = test::writeFixture(dir.path(), "mod.wad", wadFile(lumps));
  auto run = test::runCli({"list", "--tsv", wad.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // The offsets follow from the lump sizes 0, 2, 0, 1 and 0: 12, 12, 14, 14 and 15. Without
  // --keep-case the stored "Floor" is listed as FLOOR.
  EXPECT_EQ(test::withoutContentColumn(run.out), "#\ttype=101\tlabel=WAD (Doom)\tcount=5\tarchive=" + wad.string() +
                         "\n0\tMAP01\\MAP01\t12\t0\t0\t0\t0\n1\tMAP01\\THINGS\t12\t2\t0\t0\t0\n"
                         "2\tF_START\t14\t0\t0\t0\t0\n3\tFLATS\\FLOOR\t14\t1\t0\t0\t0\n4\tF_END\t15\t0\t0\t0\t0\n");
  run = test::runCli({"extract", "--keep-case", wad.string(), "-o", (dir / "out").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test::readFile(dir / "out" / "FLATS" / "Floor"), "f");
  EXPECT_EQ(test::readFile(dir / "out" / "MAP01" / "THINGS"), "xy");
  auto formats = test::runCli({"formats"});
  // The leading line break ties the match to the start of a row, so 101 cannot match inside
  // another number.
  EXPECT_NE(formats.out.find("\n101\tProcessDoomWad\tWAD (Doom)\t.WAD\tDoom; "), std::string::npos) << formats.out;
}

// ---- the WADs of Debian's packages -----------------------------------------

// A lump as the file's own directory gives it, read here without the reader.
struct RawLump {
  std::uint32_t offset, size;
  std::string name;
};

std::uint32_t le32At(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  // Goes from the highest byte down, so 2C 01 00 00 gives 0x12C = 300. The cast to unsigned char
  // keeps bytes from 80 up from turning negative and setting the higher bits. The caller must make
  // sure that four bytes exist at this position.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

std::vector<RawLump> rawDirectory(const std::string& bytes) {
  // The count and the directory offset are used as they stand, so this parser suits only intact
  // files.
  std::vector<RawLump> lumps(le32At(bytes, 4));
  std::size_t at = le32At(bytes, 8);
  for (RawLump& lump : lumps) {
    lump.offset = le32At(bytes, at);
    lump.size = le32At(bytes, at + 4);
    std::string name = bytes.substr(at + 8, 8);
    // A shorter name ends at its first zero byte. A name that fills all eight bytes has none; find
    // then returns npos and substr keeps the whole name.
    lump.name = name.substr(0, name.find('\0'));
    at += 16;
  }
  return lumps;
}

// Every lump is listed in directory order, where the file says it lies, under
// its own name (upper case, "\" shown as "^") as the last part of the entry's
// name, and extracts to exactly its bytes.
TEST(ProcessDoomWad, TheWadsOfDebiansPackages) {
  const char* const files[] = {"/usr/share/games/doom/freedoom1.wad", "/usr/share/games/doom/freedoom2.wad",
                               "/usr/share/games/doom/freedm.wad", "/usr/share/dsda-doom/dsda-doom.wad"};
  int found = 0;
  for (const char* file : files) {
    // Any of these files may be absent; the test is skipped only when none of them is found.
    if (!fs::is_regular_file(file)) continue;
    ++found;
    SCOPED_TRACE(file);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::vector<RawLump> lumps = rawDirectory(bytes);
    test::Opened o;
    o.open(file);
    ASSERT_EQ(o.result.code, TypeCode::DoomWad);
    ASSERT_EQ(o.result.outcome, OpenOutcome::Shown);
    // This has to be an ASSERT because the loop below indexes the entries by lump number.
    ASSERT_EQ(o.state.entries.size(), lumps.size());
    for (std::size_t i = 0; i < lumps.size(); ++i) {
      const TUps& e = o.state.entries[i];
      std::string shown = asciiUpper(lumps[i].name);
      std::replace(shown.begin(), shown.end(), '\\', '^');
      // Only the last part is compared, because the folder before it comes from the reader's own
      // grouping and is not in the directory.
      EXPECT_EQ(fileNamePart(e.Name), shown) << i;
      // Entries hold signed 32-bit values, so the unsigned numbers from the file are cast before
      // comparing.
      EXPECT_EQ(e.Offset, static_cast<std::int32_t>(lumps[i].offset)) << i;
      EXPECT_EQ(e.Size, static_cast<std::int32_t>(lumps[i].size)) << i;
    }
    test::TempDir dir;
    ASSERT_TRUE(ExtractAll(o.state, dir.path()).succeeded());
    for (std::size_t i = 0; i < lumps.size(); ++i) {
      const TUps& e = o.state.entries[i];
      if (!e.WrittenPath.empty()) continue;  // a name used twice: written under another
      std::string path = e.Name;
      // Entry names separate folders with a backslash, while the path on disk needs a slash.
      std::replace(path.begin(), path.end(), '\\', '/');
      EXPECT_EQ(test::readFile(dir / path), bytes.substr(lumps[i].offset, lumps[i].size)) << e.Name;
    }
  }
  if (found == 0) GTEST_SKIP() << "none of Debian's freedoom, freedm and dsda-doom WADs is installed";
}

}  // namespace
}  // namespace vx
