// The `vexor` command's contract: output formats and exit statuses.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/fixtures.hpp"

namespace vx {
namespace {

namespace fs = std::filesystem;

// Runs the command on small archives in a temporary folder and compares its exit status, standard
// output and error text with what scripts calling it would rely on. GoogleTest builds a new
// fixture for each test, so files written by one test are not seen by another. dir must stay
// declared before grp: members are initialised in that order, and grp's initialiser writes into
// the folder.
struct CliFixture : ::testing::Test {
  test::TempDir dir;
  fs::path grp = test::writeFixture(dir.path(), "duke.grp",
                                    test::grpArchive({{"game.con", "0123456789"}, {"e.voc", ""}, {"\xE7.wav", "xyz"}}));
  std::string path(const fs::path& p) const { return p.string(); }
};

// A 16-byte header and three 16-byte records put the data at 64. E.VOC is empty, so it shares
// offset 64 + 10 = 74 with the member after it.
TEST_F(CliFixture, ListTsv) {
  auto run = test::runCli({"list", "--tsv", path(grp)});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "#\ttype=5\tlabel=GRP\tcount=3\tarchive=" + path(grp) +
                         "\n"
                         "0\tGAME.CON\t64\t10\t0\t0\t0\ttext\n"
                         "1\tE.VOC\t74\t0\t0\t0\t0\tunknown\n"
                         "2\tЗ.WAV\t74\t3\t0\t0\t0\ttext\n");
  // The stored byte E7 is a Cyrillic letter in Windows-1251 and a c with cedilla in 1252, so the
  // code page decides both the letter and its upper-case form.
  auto latin = test::runCli({"list", "--tsv", "--codepage", "1252", path(grp)});
  EXPECT_NE(latin.out.find("2\tÇ.WAV\t"), std::string::npos) << latin.out;
}

TEST_F(CliFixture, ListJsonAndTable) {
  auto run = test::runCli({"list", "--json", path(grp)});
  // An assertion that stops the test here keeps the parser, which throws on invalid JSON, away
  // from the output of a failed run.
  ASSERT_EQ(run.status, 0) << run.err;
  auto doc = nlohmann::json::parse(run.out);
  EXPECT_EQ(doc["type"], 5);
  EXPECT_EQ(doc["label"], "GRP");
  EXPECT_EQ(doc["count"], 3);
  EXPECT_EQ(doc["entries"][2]["name"], "З.WAV");
  EXPECT_EQ(doc["entries"][0]["size"], 10);
  auto table = test::runCli({"list", path(grp)});
  EXPECT_EQ(table.status, 0);
  EXPECT_NE(table.out.find("GAME.CON"), std::string::npos);
}

TEST_F(CliFixture, ExtractAllFlatAndProject) {
  fs::path out = dir / "all";
  auto run = test::runCli({"extract", path(grp), "-o", path(out), "--project", "--jobs", "3"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test::readFile(out / "GAME.CON"), "0123456789");
  EXPECT_EQ(test::readFile(out / "З.WAV"), "xyz");
  EXPECT_TRUE(fs::exists(out / "DUKE.VPP"));

  fs::path flat = dir / "flat";
  // One wildcard and one exact name select two of the three members. E.VOC holds no bytes and must
  // still appear as a file.
  run = test::runCli({"extract", path(grp), "-o", path(flat), "--flat", "*.CON", "E.VOC"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(flat / "GAME.CON"));
  EXPECT_TRUE(fs::exists(flat / "E.VOC"));
  EXPECT_FALSE(fs::exists(flat / "З.WAV"));
}

// A folder given relative to where the command runs is recorded in the
// project file as the absolute folder, so the packer finds the files from
// anywhere.
TEST_F(CliFixture, TheProjectFileRecordsTheAbsoluteFolder) {
  auto run = test::runCliIn(dir.path(), {"extract", path(grp), "-o", "rel/", "--project"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The trailing slash of "rel/" must not reach the recorded path: the member's backslash is
  // expected straight after the folder name.
  EXPECT_NE(test::readFile(dir / "rel" / "DUKE.VPP").find((dir / "rel").string() + "\\GAME.CON"), std::string::npos);
  EXPECT_NE(run.err.find("written to rel"), std::string::npos) << run.err;
}

// The --json report of an extraction names what failed and why, and what
// was renamed on its way to disk.
TEST_F(CliFixture, ExtractJsonReport) {
  // The data starts at 16 + 2 * 16 = 48. UP.TXT takes the two bytes there, while LOST.DAT claims
  // 5000 bytes from 50, where the file ends.
  auto mixed = test::writeFixture(dir.path(), "mixed.grp",
                                  test::Bytes().text("KenSilverman").le32(2).padded("..\\UP.TXT", 12).le32(2)
                                      .padded("LOST.DAT", 12).le32(5000).text("up"));
  fs::path out = dir / "json";
  auto run = test::runCli({"extract", path(mixed), "-o", path(out), "--json"});
  // One failed member is enough for status 4, even though the other was written.
  EXPECT_EQ(run.status, 4) << run.err;
  auto doc = nlohmann::json::parse(run.out);
  EXPECT_EQ(doc["folder"], path(out));
  EXPECT_EQ(doc["total"], 2);
  EXPECT_EQ(doc["written"], 1);
  EXPECT_EQ(doc["cancelled"], 0);
  // The size is asserted before the first element is used, so a wrong report stops the test
  // instead of indexing a missing row.
  ASSERT_EQ(doc["failed"].size(), 1u);
  EXPECT_EQ(doc["failed"][0]["name"], "LOST.DAT");
  EXPECT_FALSE(doc["failed"][0]["reason"].get<std::string>().empty());
  ASSERT_EQ(doc["renamed"].size(), 1u);
  // The report keeps the stored name beside the path used on disk, where the parent-folder step
  // has been dropped.
  EXPECT_EQ(doc["renamed"][0]["name"], "..\\UP.TXT");
  EXPECT_EQ(doc["renamed"][0]["path"], "UP.TXT");
  EXPECT_FALSE(doc["renamed"][0]["reasons"].empty());
  EXPECT_NE(run.err.find("renamed: ..\\UP.TXT \u2192 UP.TXT"), std::string::npos) << run.err;
}

// In these rows 1 means the input was found but gives no listing, 2 a command line that cannot be
// carried out as given, 3 a file that cannot be opened, and 4 an extraction that failed on disk.
TEST_F(CliFixture, ExitStatuses) {
  auto unknown = test::writeFixture(dir.path(), "notes.txt", "just text");
  auto noReader = test::writeFixture(dir.path(), "x.tmp", "temporary");
  // The last four bytes are a little-endian count of 0x7FFFFFFF with no records after it, so the
  // signature matches but the directory cannot fit.
  auto damaged = test::writeFixture(dir.path(), "bad.grp", std::string("KenSilverman\xFF\xFF\xFF\x7F", 16));
  fs::path emptyFolder = dir / "empty";
  fs::create_directories(emptyFolder);
  fs::path blocked = dir / "blocked";
  // A regular file now occupies the path, so the output folder cannot be created there.
  test::writeFixture(dir.path(), "blocked", "a file where the folder should be");
  struct Row { std::vector<std::string> args; int status; const char* err; } rows[] = {
      {{"list", path(unknown)}, 1, "Unknown file format"},
      {{"list", path(noReader)}, 1, "type code 68"},
      {{"list", path(damaged)}, 1, "damaged"},
      {{"list", path(dir / "missing.grp")}, 3, "cannot open"},
      // A folder is a game: one without archives has nothing to list.
      {{"list", path(emptyFolder)}, 1, "no archive this program reads"},
      {{"list"}, 2, ""},
      {{"frobnicate"}, 2, ""},
      {{"list", "--codepage", "65001", path(grp)}, 2, "code page"},
      {{"extract", path(grp), "-o", path(dir / "x"), "--flat", "NOPE"}, 2, "no member matches"},
      {{"extract", path(grp), "-o", path(blocked)}, 4, "cannot create"},
      {{"extract", path(grp), "-o", path(dir / "x"), "--flat", "*", "--project"}, 2, "--project"},
      {{"extract", path(grp), "-o", path(dir / "x"), "--jobs", "0"}, 2, "--jobs"},
  };
  for (const auto& r : rows) {
    auto run = test::runCli(r.args);
    // The first and last arguments in the failure text tell which row went wrong.
    EXPECT_EQ(run.status, r.status) << r.args[0] << " " << r.args.back() << "\n" << run.err;
    EXPECT_NE(run.err.find(r.err), std::string::npos) << run.err;
  }
}

TEST_F(CliFixture, DetectAndFormats) {
  auto run = test::runCli({"detect", path(grp), path(dir / "missing")});
  // The missing path sets the status, yet the readable file before it still gets its line; the
  // output must hold nothing else.
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "5\t" + path(grp) + "\n");
  auto formats = test::runCli({"formats"});
  EXPECT_EQ(formats.status, 0);
  EXPECT_NE(formats.out.find("5\tProcessGrp\tGRP\t.GRP\tDuke Nukem 3D"), std::string::npos) << formats.out;
}

}  // namespace
}  // namespace vx
