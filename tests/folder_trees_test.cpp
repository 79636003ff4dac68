// Commandos DIR/PCK folder walks, PKR folder tables and Worms DIR chains.

#include <gtest/gtest.h>

#include "tests/reader_cases.hpp"

using namespace std::string_literals;

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Want;
using test::u32;

// The two variants share one record layout and differ in the width of the name field and in the
// tag values. A record takes width + 12 bytes, which gives 44 for DIR and 48 for PCK; the list
// offsets in the builders below are multiples of these.
struct Tags {
  std::size_t width;
  std::uint32_t file, folder, end;
};
constexpr Tags kDirTags{32, 0xCDCDCD00, 0xCDCDCD01, 0xCDCDCDFF};
constexpr Tags kPckTags{36, 0, 1, 0xFF};

// The parameters follow the stored order: name, tag, size, offset. The converted Bytes is copied
// into the returned string before the temporary goes away.
std::string record(const Tags& t, const std::string& name, std::uint32_t tag, std::uint32_t size,
                   std::uint32_t offset) {
  return Bytes().padded(name, t.width).le32(tag).le32(size).le32(offset);
}

// DIR variant, 44-byte records: DIRECTOR.FIN, folder data (its list at 176,
// holding a.txt), b.txt, end; detection finds the "DIRECTOR.FIN" name.
std::string commandosDir(const std::string& folderName = "data") {
  const Tags& t = kDirTags;
  // The folder's list follows the four records of the top list, at 4 * 44 = 176. Adding or
  // removing a record before it means changing that number.
  return record(t, "DIRECTOR.FIN", t.file, 3, 1000) + record(t, folderName, t.folder, 0, 176) +
         record(t, "b.txt", t.file, 2, 1003) + record(t, "", t.end, 0, 0) + record(t, "a.txt", t.file, 4, 1005) +
         record(t, "", t.end, 0, 0);
}

// PCK variant, 48-byte records: top.bin, outer (list at 144: inner, whose list
// at 240 holds f and a record with an unknown tag).
std::string commandosPck() {
  const Tags& t = kPckTags;
  // The list of "outer" comes after three records, at 3 * 48 = 144, and the list of "inner" after
  // five, at 5 * 48 = 240.
  return record(t, "top.bin", t.file, 1, 10) + record(t, "outer", t.folder, 0, 144) + record(t, "", t.end, 0, 0) +
         record(t, "inner", t.folder, 0, 240) + record(t, "", t.end, 0, 0) + record(t, "f", t.file, 2, 20) +
         record(t, "skipped", 7, 9, 9) + record(t, "", t.end, 0, 0);
}

// Each row gives a file and the full list of entries expected from it, in walk order: the members
// of a folder appear where its record stands, before the records that follow it.
TEST(ProcessCDir, FolderWalks) {
  const Tags& t = kDirTags;
  std::string many = record(t, "DIRECTOR.FIN", t.file, 0, 0);
  // With DIRECTOR.FIN this makes 3151 records and no end record, more than the walk takes.
  for (int i = 0; i < 3150; ++i) many += record(t, "f" + std::to_string(i), t.file, 1, u32(i));
  std::string deep = record(t, "DIRECTOR.FIN", t.file, 0, 0);
  // Record i starts at 44 * i and names 44 * (i + 1) as its list, so each folder's list begins at
  // the very next record. The 200th folder leads to "bottom", which the expected entries leave
  // out.
  for (std::uint32_t i = 1; i <= 200; ++i) deep += record(t, "abcde", t.folder, 0, 44 * (i + 1));
  deep += record(t, "bottom", t.file, 1, 1);
  // The stored name is 32 single bytes 0xE4, while the entry holds UTF-8, where each of these
  // letters takes two bytes. The expected folder name is therefore 64 bytes long.
  std::string upperD;  // ANSI upper case of a name that fills its field
  for (int i = 0; i < 32; ++i) upperD += "Д";
  // In the "loop" and "up" rows the folder points at its own record (44) or at the start of its
  // parent's list (0). The record "x" behind it must not be listed either, so these rows also fix
  // what the walk does after it meets such a folder.
  struct Row {
    const char* what;
    const char* fileName;
    std::string bytes;
    std::vector<Want> entries;
    bool keepCase = false;
  } rows[] = {
      {"DIR variant", "game.dir", commandosDir(),
       {{"DIRECTOR.FIN", 1000, 3}, {"DATA\\A.TXT", 1005, 4}, {"B.TXT", 1003, 2}}},
      {"PCK variant, nested folders, an unknown tag", "game.pck", commandosPck(),
       {{"TOP.BIN", 10, 1}, {"OUTER\\INNER\\F", 20, 2}}},
      // A folder name that does not fill its field: ASCII upper case only.
      {"folder names", "game.dir", commandosDir("\xE4" "ata"), {{"DIRECTOR.FIN", 1000, 3}, {"дATA\\A.TXT", 1005, 4},
       {"B.TXT", 1003, 2}}},
      {"names as stored", "game.dir", commandosDir("\xE4" "ata"),
       {{"DIRECTOR.FIN", 1000, 3}, {"дata\\a.txt", 1005, 4}, {"b.txt", 1003, 2}}, true},
      {"a folder name filling its field", "game.dir", commandosDir(std::string(32, '\xE4')),
       {{"DIRECTOR.FIN", 1000, 3}, {upperD + "\\A.TXT", 1005, 4}, {"B.TXT", 1003, 2}}},
      {"a folder that holds itself", "game.dir",
       record(t, "DIRECTOR.FIN", t.file, 3, 1000) + record(t, "loop", t.folder, 0, 44) + record(t, "x", t.file, 1, 1),
       {{"DIRECTOR.FIN", 1000, 3}}},
      {"a folder that holds its parent's list", "game.dir",
       record(t, "DIRECTOR.FIN", t.file, 3, 1000) + record(t, "up", t.folder, 0, 0) + record(t, "x", t.file, 1, 1),
       {{"DIRECTOR.FIN", 1000, 3}}},
      {"the end of the file before the end of the list", "game.dir",
       record(t, "DIRECTOR.FIN", t.file, 3, 1000) + record(t, "x", t.file, 1, 1) + "\xCD\xCD",
       {{"DIRECTOR.FIN", 1000, 3}, {"X", 1, 1}}},
      {"a folder outside the file", "game.dir",
       record(t, "DIRECTOR.FIN", t.file, 3, 1000) + record(t, "far", t.folder, 0, 0x7FFFFFF0) + record(t, "", t.end, 0, 0),
       {{"DIRECTOR.FIN", 1000, 3}}},
      {"folders nested beyond any game", "game.dir", deep, {{"DIRECTOR.FIN", 0, 0}}},
  };
  for (const Row& row : rows)
    test::expectReads({row.what, row.fileName, row.bytes, TypeCode::CDir, "DIR/PCK", row.entries, row.keepCase});

  test::TempDir dir;
  test::Opened o;
  o.open(test::writeFixture(dir.path(), "many.dir", many));
  // DIRECTOR.FIN is entry 0 and f0 is entry 1, so entry 3147, the last one, is f3146. The
  // assertion stops the test here on a wrong count, before back() is used.
  ASSERT_EQ(o.state.count(), 3148);  // the walk's fixed limit
  EXPECT_EQ(o.state.entries.back().Name, "F3146");
}

// `files` is written to the folder record as it stands and need not match the length of `list`,
// which is how the damaged tables are made.
struct PkrFolder {
  std::string path;
  std::int32_t files;  // as stored
  std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> list;  // name, offset, size
  std::int32_t listAt = -1;  // -1: a list of its own
};

// Folder records from 16, then each folder's own list.
std::string pkr(std::vector<PkrFolder> folders) {
  Bytes lists;
  // The header takes 16 bytes and each folder record 40. With two folders the lists start at 96;
  // if the first folder has one file, its 48-byte record puts the second list at 144.
  const std::size_t listsStart = 16 + 40 * folders.size();
  std::vector<std::uint32_t> at;
  for (const PkrFolder& f : folders) {
    // The position is noted before this folder's files are appended, so it names the first of
    // them. A `listAt` of 0 or more is stored unchanged, which lets a folder point at another's
    // list or outside the file.
    at.push_back(f.listAt >= 0 ? u32(f.listAt) : u32(listsStart + lists.size()));
    for (const auto& [name, offset, size] : f.list) lists.padded(name, 32).le32(0).le32(offset).le32(size).le32(0);
  }
  Bytes b;
  b.text("PKR2").le32(0).le32(u32(folders.size())).le32(0);
  for (std::size_t i = 0; i < folders.size(); ++i)
    b.padded(folders[i].path, 32).le32(at[i]).le32(static_cast<std::uint32_t>(folders[i].files));
  return b.str() + lists.str();
}

TEST(ProcessPkr, FolderTablesWithAFileListEach) {
  // Two folder records end at 16 + 80 = 96, where the list of "a/" starts. "b/" names the same
  // place, so the file record "x" is read once for each folder.
  std::string shared = pkr({{"a/", 1, {{"x", 1, 2}}}, {"b/", 1, {}, 16 + 80}});
  // The first row mixes cases: counts of 0 and -1 both give no members, the folder's own "/" turns
  // into "\\", and the "/" inside a file name stays.
  struct Row {
    const char* what;
    std::string bytes;
    std::vector<Want> entries;
  } rows[] = {
      {"folders and files",
       pkr({{"sounds/fx/", 2, {{"hit.wav", 100, 5}, {"sub/x.bmp", 105, 6}}},
            {"empty/", 0, {}},
            {"neg/", -1, {}},
            {"\xE0/", 1, {{"z", 111, 1}}}}),
       {{"SOUNDS\\FX\\HIT.WAV", 100, 5}, {"SOUNDS\\FX\\SUB/X.BMP", 105, 6}, {"А\\Z", 111, 1}}},
      {"two folders sharing a list", shared, {{"A\\X", 1, 2}, {"B\\X", 1, 2}}},
      {"no folders", pkr({}), {}},
  };
  for (const Row& row : rows) test::expectReads({row.what, "skater.pkr", row.bytes, TypeCode::Pkr, "PKR", row.entries});
}

TEST(ProcessPkr, CountsTheFileCannotHoldAreDamage) {
  std::vector<PkrFolder> sharing;  // a hundred folders all naming one list of fifty files
  // The list of "f/" starts right after the hundred folder records, at 16 + 40 * 100 = 4016, and
  // the other 99 folders name that position. Together they claim 5000 file records of 48 bytes,
  // 240000 bytes, from a file of 6416.
  PkrFolder first{"f/", 50, {}};
  for (int i = 0; i < 50; ++i) first.list.emplace_back("n" + std::to_string(i), 0, 1);
  sharing.push_back(first);
  for (int i = 1; i < 100; ++i) sharing.push_back({"g/", 50, {}, 16 + 40 * 100});
  std::string tooManyFolders = pkr({{"a/", 1, {{"x", 1, 2}}}});
  // The folder count sits at byte 8, after "PKR2" and one 32-bit field. Only the count is changed,
  // so the file still holds a single folder record.
  tooManyFolders.replace(8, 4, Bytes().le32(1000000).str());
  for (const std::string& bytes :
       {tooManyFolders, pkr({{"a/", 400, {{"x", 1, 2}}}}), pkr({{"a/", 1, {}, 0x7FFFFFF0}}), pkr(sharing)}) {
    // Each damaged file gets a new folder and a new state, so nothing read from one can affect the
    // next.
    test::TempDir dir;
    test::Opened o;
    EXPECT_THROW(o.open(test::writeFixture(dir.path(), "bad.pkr", bytes)), ArchiveError);
  }
}

// Chained DIR: 12 header bytes, zeros up to the records at D + 4104.
std::string wormsDir(std::uint32_t d, const std::string& records) {
  // "hello" lands at 12 + 88 = 100 and ends at 105; the zeros then fill up to 4112. That is 4104 +
  // 8, so the records are where the header says only for d = 8. Other values of `d` serve to point
  // elsewhere.
  Bytes b;
  b.text("DIR\x1A").le32(0).le32(d).zeros(88).text("hello").zeros(4104 + 8 - 105);
  return b.str() + records;
}

// A name of up to 11 characters has room for its zero in 12 bytes; a longer one gets 16. A
// 16-character name fills even that field and has no zero. `gap` adds the four bytes between
// records and is left out to end the file at the name field.
std::string wormsRecord(const std::string& name, std::uint32_t offset, std::uint32_t size, bool gap = true) {
  Bytes b;
  b.le32(offset).le32(size).padded(name, name.size() < 12 ? 12 : 16);
  if (gap) b.text("GAP!");
  return b;
}

TEST(ProcessWDir, ChainedRecordsToTheEndOfTheFile) {
  // Member bytes: "hello" at 100.
  const std::string r1 = wormsRecord("elevenchars", 100, 5), r2 = wormsRecord("twelve_chars", 100, 2);
  // The expected bytes are parts of the "hello" at 100: five bytes from 100 are "hello", two are
  // "he", and three from 102 are "llo".
  const Want eleven = test::member("ELEVENCHARS", 100, "hello"), twelve = test::member("TWELVE_CHARS", 100, "he");
  // The rows separate two kinds of short ending. A name cut by the end of the file still gives a
  // member, but a record cut inside its offset and size gives none. After a name without its zero
  // the reading stops, so the valid record behind it is not listed.
  struct Row {
    const char* what;
    std::string bytes;
    std::vector<Want> entries;
  } rows[] = {
      {"12- and 16-byte name fields", wormsDir(8, r1 + r2 + wormsRecord("abc", 102, 3)),
       {eleven, twelve, test::member("ABC", 102, "llo")}},
      {"the last record ends the file with its 12-byte name field",
       wormsDir(8, r1 + r2 + wormsRecord("abc", 102, 3, false)), {eleven, twelve, test::member("ABC", 102, "llo")}},
      {"one member, its name field the end of the file", wormsDir(8, wormsRecord("elevenchars", 100, 5, false)),
       {eleven}},
      {"the last skip passes the end", wormsDir(8, r1 + wormsRecord("twelve_chars", 100, 2, false)), {eleven, twelve}},
      {"a name cut by the end of the file", wormsDir(8, r1 + Bytes().le32(101).le32(1).text("Ab").str()),
       {eleven, test::member("AB", 101, "e")}},
      {"the end of the file inside a record's offset and size", wormsDir(8, r1 + Bytes().le32(101).text("x").str()),
       {eleven}},
      {"a name without room for its zero", wormsDir(8, r1 + wormsRecord("sixteen_chars_xx", 1, 1) + r2), {eleven}},
      {"directory beyond the file", wormsDir(100000, r1), {}},
      {"negative directory offset", wormsDir(0x80000000, r1), {}},
  };
  for (const Row& row : rows) test::expectReads({row.what, "worms.dir", row.bytes, TypeCode::WDir, "DIR", row.entries});
}

TEST(FolderTrees, CommandLineExtractsWithFolders) {
  test::TempDir dir;
  std::string archive = commandosDir();
  // The six records take 264 bytes, and zeros fill the rest up to the first member offset. "FIN"
  // then lies at 1000, "bb" at 1003 and "aaaa" at 1005, as the records say.
  archive.resize(1000, '\0');
  archive += "FINbbaaaa";
  fs::path file = test::writeFixture(dir.path(), "commandos.dir", archive);
  auto run = test::runCli({"extract", file.string(), "-o", (dir / "out").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test::readFile(dir / "out" / "DATA" / "A.TXT"), "aaaa");
  EXPECT_EQ(test::readFile(dir / "out" / "B.TXT"), "bb");
  EXPECT_EQ(test::readFile(dir / "out" / "DIRECTOR.FIN"), "FIN");
}

}  // namespace
}  // namespace vx
