// GTA DIR/IMG pairs, ripper index files and Chicken Shoot PAK archives.

#include <gtest/gtest.h>

#include "tests/reader_cases.hpp"

using namespace std::string_literals;

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Want;
using test::u32;

// Counts how often the progress display is closed, so that tests can tell exactly one closing from
// none or several.
struct ProgressHost : test::RecordingHost {
  void progressEnd() override { ++ends; }
  int ends = 0;
};

// Builds a 32-byte record. Position and length are in sectors of 2048 bytes, so sector 3 with 2
// sectors means offset 6144 and size 4096.
std::string gtaRecord(std::uint32_t sector, std::uint32_t sectors, const std::string& name) {
  return Bytes().le32(sector).le32(sectors).padded(name, 24);
}

// The records are not in the order of their data, and entries must keep the directory's order. The
// third name fills all 24 bytes and so has no terminator; its length is zero and its offset, 5 *
// 2048 = 10240, is exactly the end of the image.
const std::string kGtaDir = gtaRecord(3, 2, "car.dff") + gtaRecord(0, 1, "Readme.txt") +
                            gtaRecord(5, 0, "full_name_twenty_four_ch");

// Five sectors: README.TXT in sector 0, two sectors of zeros that belong to no member, then
// CAR.DFF in sectors 3 and 4. A wrong offset would therefore show up in the extracted content.
std::string gtaImg() {
  return std::string(2048, 'r') + std::string(2 * 2048, '\0') + std::string(2 * 2048, 'c');
}

const std::vector<Want> kGtaEntries = {
    {"CAR.DFF", 6144, 4096}, {"README.TXT", 0, 2048}, {"FULL_NAME_TWENTY_FOUR_CH", 10240, 0}};

TEST(ProcessGta, EitherFileOfThePairWithItsProgress) {
  struct Row {
    std::string dirName, imgName;
    bool chooseDir;
  } rows[] = {{"gta3.dir", "gta3.img", true}, {"GTA3.DIR", "GTA3.IMG", false}, {"Gta3.dir", "GTA3.IMG", true}};
  // The third row pairs names that differ in case, so on a case-sensitive file system the partner
  // is found only by ignoring case.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.dirName);
    test::TempDir dir;
    fs::path dirFile = test::writeFixture(dir.path(), row.dirName, kGtaDir);
    fs::path img = test::writeFixture(dir.path(), row.imgName, gtaImg());
    ProgressHost host;
    test::Opened o(host);
    o.open(row.chooseDir ? dirFile : img);
    ASSERT_EQ(o.result.outcome, OpenOutcome::Shown);
    EXPECT_EQ(o.result.code, TypeCode::Gta);
    EXPECT_EQ(o.state.label, "IMG");
    // Member data is in the image, so that becomes the archive path even when the directory file
    // was opened.
    EXPECT_EQ(o.state.archivePath, img.string());
    test::expectEntries(o.state, kGtaEntries);

    const std::string reading = host.text(text::kReadingDirectory);
    // The line is shown twice: once when reading starts and again with the result appended.
    EXPECT_EQ(host.firstLines, (std::vector<std::string>{reading, reading + "OK!"}));
    ASSERT_FALSE(host.positions.empty());
    // The bar may stand still but must not move back, and it has to finish at 100.
    EXPECT_TRUE(std::is_sorted(host.positions.begin(), host.positions.end()));
    EXPECT_EQ(host.positions.back(), 100);
    EXPECT_EQ(host.ends, 1);

    fs::path out = dir / "out";
    EXPECT_TRUE(ExtractAll(o.state, out).succeeded());
    EXPECT_EQ(test::readFile(out / "CAR.DFF"), std::string(4096, 'c'));
    EXPECT_EQ(test::readFile(out / "README.TXT"), std::string(2048, 'r'));
  }
}

TEST(ProcessGta, MissingDirectoryFileAndShortDirectories) {
  {
    test::TempDir dir;
    // The upper-case extension matters: the message is expected to name the missing partner as
    // GAME.DIR, in the same case.
    fs::path img = test::writeFixture(dir.path(), "GAME.IMG", gtaImg());
    ProgressHost host;
    test::Opened o(host);
    o.open(img);
    EXPECT_EQ(o.result.outcome, OpenOutcome::Refused);
    // The path is already set when the open is refused, though nothing is listed.
    EXPECT_EQ(o.state.archivePath, img.string());
    EXPECT_EQ(host.messages, (std::vector<std::string>{host.text(text::kMissingFileStart) +
                                                       (dir / "GAME.DIR").string() + "!"}));
    // The partner is looked for before any progress is shown, so there is no display to close
    // either.
    EXPECT_TRUE(host.firstLines.empty());
    EXPECT_EQ(host.ends, 0);
  }
  // An empty directory is a valid archive without members. Two stray bytes are less than a 32-byte
  // record and are dropped without an error.
  struct Row {
    const char* what;
    std::string directory;
    std::vector<Want> entries;
  } rows[] = {
      {"empty", "", {}},
      {"a last record cut short", gtaRecord(3, 2, "car.dff") + "\x01\x02", {kGtaEntries[0]}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir dir;
    test::writeFixture(dir.path(), "game.img", gtaImg());
    test::Opened o;
    o.open(test::writeFixture(dir.path(), "game.dir", row.directory));
    ASSERT_EQ(o.result.outcome, OpenOutcome::Shown);
    test::expectEntries(o.state, row.entries);
  }
}

// Writes the signature, the data file's name, the count and the records. Each name follows a
// single length byte, so it must stay within 255 bytes or the cast would cut its length. A record
// stores size before offset, the reverse of Want.
std::string vrfIndex(const std::string& dataName, std::uint32_t count,
                     const std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>>& records) {
  Bytes b;
  b.text("VRF\x01").u8(static_cast<std::uint8_t>(dataName.size())).text(dataName).le32(count);
  for (const auto& [name, size, offset] : records)
    b.u8(static_cast<std::uint8_t>(name.size())).text(name).le32(size).le32(offset);
  return b;
}

TEST(ProcessVrf, TheDataFileIsLookedForInTheBrowsedFolder) {
  // The numbers point into "..abcd..xyz": 4 bytes at 2 give "abcd" and 3 bytes at 8 give "xyz".
  // The second name is Cyrillic in 1251.
  const std::string index = vrfIndex("ripped.bin", 2, {{"sfx\\shot.wav", 4, 2}, {"\xEC\xF3\xE7.mid", 3, 8}});
  const std::vector<Want> entries = {{"SFX\\SHOT.WAV", 2, 4}, {"МУЗ.MID", 8, 3}};
  struct Row {
    const char* what;
    const char* dataFolder;    // below the scratch folder
    const char* dataName;
    const char* browseFolder;  // "" like the command line: the index file's own folder
  } rows[] = {
      {"beside the index", "idx", "ripped.bin", ""},
      {"beside the index, other case", "idx", "RIPPED.BIN", ""},
      {"in the browsed folder", "browsed", "ripped.bin", "browsed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir dir;
    fs::path indexFile = test::writeFixture(dir / "idx", "rip.vrf", index);
    fs::path data = test::writeFixture(dir / row.dataFolder, row.dataName, "..abcd..xyz");
    test::RecordingHost host;
    test::Opened o(host);
    // Has to be set before opening, because the data file is searched for while the index is read.
    if (*row.browseFolder) o.state.browseFolder = (dir / row.browseFolder).string();
    o.open(indexFile);
    ASSERT_EQ(o.result.outcome, OpenOutcome::Shown);
    EXPECT_EQ(o.result.code, TypeCode::Vrf);
    EXPECT_EQ(o.state.label, "VexorRipper-файл");
    // Extraction reads from the data file, so its path replaces that of the index.
    EXPECT_EQ(o.state.archivePath, data.string());
    EXPECT_TRUE(host.messages.empty());
    test::expectEntries(o.state, entries);
    fs::path out = dir / "out";
    EXPECT_TRUE(ExtractAll(o.state, out).succeeded());
    EXPECT_EQ(test::readFile(out / "SFX" / "SHOT.WAV"), "abcd");
    EXPECT_EQ(test::readFile(out / "МУЗ.MID"), "xyz");
  }
}

TEST(ProcessVrf, MissingDataFilesAndDamagedIndexes) {
  // Only the last part of a stored path is searched for, in upper case in the message, so game.dat
  // is reported missing although the stored path leads to it. In the last row the second record
  // claims a 200-byte name with 13 bytes left; it is dropped and the first record stays.
  struct Row {
    const char* what;
    std::string index;
    const char* message;  // expected message, or nullptr when none
    OpenOutcome outcome;
    std::vector<Want> entries;
  } rows[] = {
      {"data file missing", vrfIndex("gone.dat", 0, {}),
       "File GONE.DAT was not found! Open it through the File menu.", OpenOutcome::Refused, {}},
      {"a stored folder is not followed", vrfIndex("..\\data\\game.dat", 0, {}),
       "File GAME.DAT was not found! Open it through the File menu.", OpenOutcome::Refused, {}},
      {"names longer than the count allowed for",
       vrfIndex("data.bin", 2, {{"a", 1, 0}}) + Bytes().u8(200).text("cut").zeros(10).str(), nullptr, OpenOutcome::Shown,
       {{"A", 0, 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir dir;
    test::writeFixture(dir / "data", "game.dat", "x");  // beside the index's folder, never looked at
    test::writeFixture(dir / "idx", "data.bin", "x");
    test::RecordingHost host;
    test::Opened o(host);
    o.open(test::writeFixture(dir / "idx", "rip.vrf", row.index));
    EXPECT_EQ(o.result.outcome, row.outcome);
    if (row.message)
      EXPECT_EQ(host.messages, std::vector<std::string>{row.message});
    else
      EXPECT_TRUE(host.messages.empty());
    test::expectEntries(o.state, row.entries);
  }
  test::TempDir dir;
  // The data file is present so that the exception below can come only from the count.
  test::writeFixture(dir.path(), "data.bin", "x");
  test::Opened o;
  EXPECT_THROW(o.open(test::writeFixture(dir.path(), "huge.vrf", vrfIndex("data.bin", 0x7FFFFFFF, {{"a", 1, 0}}))),
               ArchiveError);
}

// A 16-byte header and 32-byte records, so two records put the first data byte at 80. The count is
// passed separately so that it can disagree with the records.
std::string chickenTable(std::uint32_t count, const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>>& records) {
  Bytes b;
  b.text("PAK"s + '\0').le32(count).zeros(8);
  for (const auto& [offset, size, name] : records) b.le32(offset).le32(size).padded(name, 24);
  return b;
}

// A 72-byte record: unlike in the table form, the name comes first and has 64 bytes.
std::string chickenScannedRecord(const std::string& name, std::uint32_t offset, std::uint32_t size) {
  return Bytes().padded(name, 64).le32(offset).le32(size);
}

// Records start at 228. The count of 99 matches no test, so a reader that relied on it would fail.
// The zero at byte 16 stands where the table form keeps its first record's offset.
std::string chickenScanned(const std::string& records) {
  return Bytes().text("PAK"s + '\0').le32(99).zeros(8).le32(0).zeros(228 - 20).text(records);
}

TEST(ProcessPakChicken, TableAndScannedDirectories) {
  // The offsets follow one another: 452 + 4 = 456 and 456 + 3 = 459, matching "DUCK", "xyz" and
  // "ab" in the data.
  const std::string r1 = chickenScannedRecord("ducks.bmp", 452, 4), r2 = chickenScannedRecord("x.wav", 456, 3),
                    r3 = chickenScannedRecord("yy", 459, 2);
  // 228 + 72 + 72 + 7 zeros + 72 + 1 zero = 452, where the members begin.
  const std::string scannedRecords = r1 + r2 + std::string(7, '\0') + r3 + std::string(1, '\0');
  // Scanning normally ends at the first member's offset. With 9999, beyond the file, it runs on
  // into the nine data bytes, too few for a 72-byte record, and must not add a fourth entry. In
  // the row with 100 zeros the file ends at 400, before 452 is reached.
  struct Row {
    const char* what;
    std::string bytes;
    std::vector<Want> entries;
  } rows[] = {
      {"table", chickenTable(2, {{80, 3, "hen.bmp"}, {83, 0, "Egg.Wav"}}) + "abc",
       {{"HEN.BMP", 80, 3}, {"EGG.WAV", 83, 0}}},
      {"table count decides", chickenTable(1, {{80, 3, "hen.bmp"}, {83, 0, "Egg.Wav"}}), {{"HEN.BMP", 80, 3}}},
      {"scanned, runs of zeros of any length", chickenScanned(scannedRecords + "DUCKxyzab"),
       {{"DUCKS.BMP", 452, 4}, {"X.WAV", 456, 3}, {"YY", 459, 2}}},
      {"scanned, the first offset never met",
       chickenScanned(chickenScannedRecord("ducks.bmp", 9999, 4) + r2 + std::string(7, '\0') + r3 + '\0' + "DUCKxyzab"),
       {{"DUCKS.BMP", 9999, 4}, {"X.WAV", 456, 3}, {"YY", 459, 2}}},
      {"scanned, zeros to the end of the file", chickenScanned(r1 + std::string(100, '\0')), {{"DUCKS.BMP", 452, 4}}},
      {"scanned, header only", chickenScanned(""), {}},
  };
  for (const Row& row : rows)
    test::expectReads({row.what, "chicken.pak", row.bytes, TypeCode::PakChicken, "PAK", row.entries});
  // Only one record is present, so even 3 is too many; the last value would be -1 if read as
  // signed.
  for (std::uint32_t count : {3u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    test::TempDir dir;
    test::Opened o;
    EXPECT_THROW(o.open(test::writeFixture(dir.path(), "c.pak", chickenTable(count, {{80, 3, "hen.bmp"}}))),
                 ArchiveError)
        << count;
  }
}

TEST(IndexFiles, CommandLine) {
  test::TempDir dir;
  fs::path dirFile = test::writeFixture(dir.path(), "gta3.dir", kGtaDir);
  fs::path img = test::writeFixture(dir.path(), "gta3.img", gtaImg());
  auto run = test::runCli({"list", "--tsv", dirFile.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // Only the heading line is compared. It names the image although the directory file was given.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
            "#\ttype=44\tlabel=IMG\tcount=3\tarchive=" + img.string());
  EXPECT_EQ(run.err, "");  // no progress bar when stderr is not a terminal

  fs::path index = test::writeFixture(dir.path(), "rip.vrf", vrfIndex("lost.bin", 0, {}));
  run = test::runCli({"list", index.string()});
  EXPECT_EQ(run.status, 1);
  // The whole of stderr is compared, so the refusal must be reported once and with nothing around
  // it.
  EXPECT_EQ(run.err, "vexor: File LOST.BIN was not found! Open it through the File menu.\n");

  auto formats = test::runCli({"formats"});
  // The newline in front ties each number to the start of a line; without it "9" would also match
  // the end of "19".
  for (const char* line : {"\n44\tProcessGta\tIMG\t.DIR; .IMG\tGrand Theft Auto 3; Grand Theft Auto: Vice City\n",
                           "\n100\tProcessVrf\tVexorRipper-файл\t", "\n45\tProcessPak_chicken\tPAK\t",
                           "\n41\tProcessRez\tREZ\t", "\n9\tProcessCDir\tDIR/PCK\t", "\n70\tProcessPrince\tBIG\t"})
    EXPECT_NE(formats.out.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace vx
