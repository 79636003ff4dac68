// The packer: archives rebuilt from the project file that extracting
// everything writes, byte for byte where the layout is canonical.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include <zip.h>

#include "catalogue/extract.hpp"
#include "packer/packer.hpp"
#include "plugins/plugins.hpp"
#include "tests/mpq_fixtures.hpp"
#include "tests/reader_cases.hpp"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::StoredMembers;

// ---- canonical archives: members back to back in directory order ----

std::string grpOf(const StoredMembers& members) {
  // The header is 16 bytes and each record another 16: a 12-byte name and a size, but no offset. A
  // reader finds a member only by adding up the sizes before it, so the data has to follow in
  // directory order. With two members the data starts at 48.
  Bytes b;
  b.text("KenSilverman").le32(test::u32(members.size()));
  for (const auto& m : members) b.padded(m.name, 12).le32(test::u32(m.data.size()));
  return b.str() + test::dataOf(members);
}

// The directory comes after the data, so its position is 12 plus the data size, and it takes 64
// bytes a member. For the three Quake members in the table below, of 300, 5 and 4 bytes, the
// offsets are 12, 312 and 317 and the directory starts at 321.
std::string packOf(const StoredMembers& members) {
  const std::string data = test::dataOf(members);
  Bytes b;
  b.text("PACK").le32(test::u32(12 + data.size())).le32(test::u32(64 * members.size())).append(data);
  auto offsets = test::offsetsFrom(12, members);
  for (std::size_t i = 0; i < members.size(); ++i)
    b.padded(members[i].name, 56).le32(offsets[i]).le32(test::u32(members[i].data.size()));
  return b.str();
}

// Names end in the type byte after a "|": "CONCHARS|D".
std::string wad2Of(const StoredMembers& members) {
  const std::string data = test::dataOf(members);
  Bytes b;
  b.text("WAD2").le32(test::u32(members.size())).le32(test::u32(12 + data.size())).append(data);
  auto offsets = test::offsetsFrom(12, members);
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string& name = members[i].name;
    // The size is written twice, once for the stored and once for the plain length, and the two
    // are equal because nothing is packed here.
    const auto size = test::u32(members[i].data.size());
    b.le32(offsets[i]).le32(size).le32(size).u8(static_cast<std::uint8_t>(name.back())).zeros(3);
    // Cuts off the separator and the type byte, so a name must have at least two characters:
    // "conchars|D" gives the type 'D' and the name "conchars". A 16-byte name fills its field and
    // has no zero after it.
    b.padded(name.substr(0, name.size() - 2), 16);
  }
  return b.str();
}

// Records are 16 bytes with the name in the last 8. An empty member such as S_START still takes a
// record, and its offset equals that of the member after it, so an offset alone does not identify
// a member.
std::string doomOf(const StoredMembers& members) {
  const std::string data = test::dataOf(members);
  Bytes b;
  b.text("PWAD").le32(test::u32(members.size())).le32(test::u32(12 + data.size())).append(data);
  auto offsets = test::offsetsFrom(12, members);
  for (std::size_t i = 0; i < members.size(); ++i)
    b.le32(offsets[i]).le32(test::u32(members[i].data.size())).padded(members[i].name, 8);
  return b.str();
}

// Takes the members by value, so the caller's table keeps its mixed case. For WAD2 the type byte
// is part of the string and is upper-cased too; the types in the table are capitals already, so
// they come through unchanged.
StoredMembers upperNames(StoredMembers members) {
  for (auto& m : members) m.name = asciiUpper(m.name);
  return members;
}

// A missing file gives a marker instead of a read error, so a comparison against expected bytes
// fails with a readable message.
std::string fileBytes(const fs::path& path) { return fs::exists(path) ? test::readFile(path) : std::string("<none>"); }

// Extract-all of `archive` into `folder` with the project file; its path.
fs::path extractWithProject(const fs::path& archive, const fs::path& folder, bool keepCase) {
  test::Opened o;
  o.state.setKeepCase(keepCase);
  o.open(archive);
  // The checks here are EXPECT and not ASSERT because gtest's ASSERT macros return without a
  // value, which a function that returns a path cannot do.
  EXPECT_EQ(o.result.outcome, OpenOutcome::Shown) << archive;
  ExtractionPlan plan = PlanExtraction(o.state, folder, ExtractMode::Tree);
  RunOptions options;
  options.projectFile = true;
  options.ignoreSpace = true;
  ExtractReport report = RunExtraction(o.state, plan, options);
  EXPECT_TRUE(report.succeeded()) << archive;
  return report.projectFile;
}

// An empty layout leaves the choice to the packer, and without force an existing output file is
// refused. Tests that pack twice into one folder therefore use a different output name each time.
packer::PackReport pack(const fs::path& project, const fs::path& output, const std::string& layout = {},
                        bool force = false) {
  packer::PackRequest request;
  request.projectFile = project;
  request.output = output;
  request.layout = layout;
  request.force = force;
  return packer::Pack(request);
}

// Joins the general error and the problems of single members into one text for failure messages; a
// report may carry either.
std::string problemsOf(const packer::PackReport& report) {
  std::string all = report.error;
  for (const auto& p : report.problems) all += "\n" + p.name + ": " + p.problem;
  return all;
}

// Names, sizes and extracted bytes of an archive, as the program lists them.
std::vector<std::string> contentsOf(const fs::path& archive, const fs::path& scratch) {
  // Opens and extracts the archive in one go, then gives one line per entry in listing order, such
  // as "readme.txt 5 hello". Each call needs a scratch folder of its own, or files left by an
  // earlier extraction could stand in for ones that this one did not write.
  test::Opened o;
  o.open(archive);
  EXPECT_EQ(o.result.outcome, OpenOutcome::Shown) << archive;
  EXPECT_TRUE(ExtractAll(o.state, scratch).succeeded());
  std::vector<std::string> lines;
  for (const TUps& e : o.state.entries) {
    std::string path = o.state.nameUtf8(e);
    // Listed names use backslashes between folders while the extracted tree has real folders. Only
    // the path used for reading is changed; the line keeps the name as listed.
    std::replace(path.begin(), path.end(), '\\', '/');
    lines.push_back(o.state.nameUtf8(e) + " " + std::to_string(e.Size) + " " + fileBytes(scratch / path));
  }
  return lines;
}

// Every layout comes back byte for byte with the original at hand, whatever
// the listing's letter case; without it, stored names (mixed case) come back
// byte for byte, and the upper-cased listing gives upper-cased names.
struct RoundTrip {
  const char* what;
  const char* file;
  // Makes both the input archive and the expected result, so a case needs no stored archive bytes
  // of its own.
  std::string (*build)(const StoredMembers&);
  StoredMembers members;
};

// The members sit on the edges of each layout: "twelve.bytes" and "sixteen_bytes_nm" fill their
// name fields exactly, and some members are empty. In the Doom case THINGS occurs twice and
// PLAYPAL and "playpal" become equal in upper case, so a name alone does not identify a member,
// and "vile\1" has a backslash that is part of the name and not a folder.
const RoundTrip kRoundTrips[] = {
    {"GRP", "duke.grp", grpOf, {{"Game.con", "define x 1\n"}, {"readme.txt", "hello"}, {"EMPTY.DAT", ""}, {"twelve.bytes", "12"}}},
    {"Quake PACK", "pak0.pak", packOf,
     {{"maps/e1m1.bsp", std::string(300, 'M')}, {"progs.dat", "progs"}, {"sound/doors/Door1.wav", "RIFF"}}},
    {"WAD2", "gfx.wad", wad2Of,
     {{"conchars|D", "chars"}, {"Pause|B", "qpic"}, {"sixteen_bytes_nm|D", "16"}, {"snd|C", "pmm"}}},
    {"Doom PWAD", "mod.wad", doomOf,
     {{"map01", ""},
      {"THINGS", "things"},
      {"linedefs", "lines"},
      {"S_START", ""},
      {"vile\\1", "frame"},
      {"S_END", ""},
      {"PLAYPAL", "pal1"},
      {"playpal", "pal2"},
      {"e1m1", ""},
      {"THINGS", "things of e1m1"}}},
};

TEST(Packer, CanonicalArchivesComeBackByteForByte) {
  for (const RoundTrip& t : kRoundTrips) {
    SCOPED_TRACE(t.what);
    for (bool keepCase : {true, false}) {
      SCOPED_TRACE(keepCase ? "names as stored" : "names upper-cased");
      // A fresh folder for each pass keeps the files of the other letter case out of this one.
      test::TempDir dir;
      const fs::path archive = test::writeFixture(dir / "in", t.file, t.build(t.members));
      const fs::path project = extractWithProject(archive, dir / "out", keepCase);
      // The original archive still exists at this point, so even the upper-cased project has to
      // give the stored mixed-case names back. The output name has no extension and no layout is
      // passed, so the layout has to come from somewhere other than the output path.
      const auto like = pack(project, dir / "like");
      ASSERT_TRUE(like.ok()) << problemsOf(like);
      EXPECT_EQ(fileBytes(dir / "like"), t.build(t.members));
      // From here on the packer has only the project file and the extracted members. The removal
      // has to come after the first pack, which relies on the original.
      fs::remove(archive);
      const auto report = pack(project, dir / "packed");
      ASSERT_TRUE(report.ok()) << problemsOf(report);
      // With the original gone, the letter case of the listing decides the names: "Game.con" stays
      // as it is when case was kept and becomes "GAME.CON" otherwise.
      const std::string expected = keepCase ? t.build(t.members) : t.build(upperNames(t.members));
      EXPECT_EQ(fileBytes(dir / "packed"), expected);
    }
  }
}

// Layouts that are not rebuilt byte for byte list the same names and sizes
// and extract the same bytes; ZIP names outside ASCII come back in the
// archive code page, whether the OEM page holds them or not.
TEST(Packer, ZipAndBigfListAndExtractTheSame) {
  const std::string cyrillic = "textures/\xD1\x81\xD1\x82\xD0\xB5\xD0\xBD\xD0\xB0.tga";  // стена, in OEM 866
  // The literal is split because a hexadecimal escape takes in all the hex digits that follow it:
  // in one piece, the "a" of "a.txt" would be read as part of the last escape.
  const std::string quote = "docs/\xE2\x80\x9E" "a.txt";                                 // „ is not in OEM 866
  struct Case {
    const char* file;
    std::string bytes;
    const char* layout;
  } cases[] = {
      {"base.pk3",
       test::libzipArchive({{"maps/e1m1.bsp", std::string(5000, 'z')}, {cyrillic, "wall"}, {quote, "q"}, {"empty", ""}}),
       "ZIP"},
      {"cars.viv",
       [] {
         StoredMembers members{{"car.fce", "fce data"}, {"art/dash.qfs", "qfs"}, {"", "unnamed"}};
         std::size_t directory = 16;
         // A record is a 4-byte offset, a 4-byte size and the name with its closing zero, hence 9
         // plus the name length. The three names of 7, 12 and 0 characters give 16 + 16 + 21 + 9 =
         // 62 as the start of the data.
         for (const auto& m : members) directory += 9 + m.name.size();
         const std::string data = test::dataOf(members);
         Bytes b;
         // Only the total file size is little-endian; the count, the data start and the record
         // fields are big-endian. The total is 62 + 18 = 80 here.
         b.text("BIGF").le32(test::u32(directory + data.size())).be32(test::u32(members.size())).be32(test::u32(directory));
         auto offsets = test::offsetsFrom(directory, members);
         for (std::size_t i = 0; i < members.size(); ++i)
           b.be32(offsets[i]).be32(test::u32(members[i].data.size())).text(members[i].name).u8(0);
         return b.str() + data;
       }(),
       "BIGF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    test::TempDir dir;
    const fs::path archive = test::writeFixture(dir / "in", c.file, c.bytes);
    const fs::path project = extractWithProject(archive, dir / "out", true);
    // Has to be read before the original is removed, as it is the only record of what the archive
    // listed.
    const auto expected = contentsOf(archive, dir / "first");
    fs::remove(archive);  // written by the layout's rules, not kept from the original
    const auto report = pack(project, dir / c.file);
    ASSERT_TRUE(report.ok()) << problemsOf(report);
    EXPECT_EQ(report.layout, c.layout);
    // Compares whole lists, so the order of the members has to survive as well as their names,
    // sizes and bytes.
    EXPECT_EQ(contentsOf(dir / c.file, dir / "again"), expected);
  }
}

// An MPQ archive comes back through the MPQ library in its helper process:
// the same members, names, sizes and bytes; the listfile is the new
// archive's own.
TEST(Packer, MpqArchivesListAndExtractTheSame) {
  plugins::InstallPlugins();
  test::StormMaker maker;
  test::TempDir dir;
  const fs::path archive = test::writeFixture(
      dir / "in", "patch.mpq",
      maker.archive({{"units\\human\\footman.mdx", test::noise(70000, 3)}, {"readme.txt", "read me"}, {"empty.dat", ""}}));
  const fs::path project = extractWithProject(archive, dir / "out", true);
  const auto report = pack(project, dir / "patch.mpq");
  ASSERT_TRUE(report.ok()) << problemsOf(report);
  EXPECT_EQ(report.layout, "MPQ");
  EXPECT_EQ(report.members, 3);  // the library's own files are not counted
  auto withoutListfile = [](std::vector<std::string> lines) {
    // The line is upper-cased before the test so that the listfile is found in either letter case.
    // The space in the prefix is the one contentsOf puts before the size, so a longer name that
    // merely begins with "(listfile)" stays in. Searching with rfind from position 0 can match
    // only at the start of the line.
    std::erase_if(lines, [](const std::string& line) { return asciiUpper(line).rfind("(LISTFILE) ", 0) == 0; });
    // Sorting takes the order of the members out of the comparison, unlike in the ZIP and BIGF
    // test.
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const auto packed = withoutListfile(contentsOf(dir / "patch.mpq", dir / "again"));
  // Without this check two empty lists would count as equal.
  EXPECT_EQ(packed.size(), 3u);
  EXPECT_EQ(packed, withoutListfile(contentsOf(archive, dir / "first")));
}

TEST(Packer, AChangedFileBringsItsNewBytes) {
  test::TempDir dir;
  const StoredMembers members{{"A.TXT", "old"}, {"B.TXT", "bee"}};
  const fs::path project = extractWithProject(test::writeFixture(dir / "in", "x.grp", grpOf(members)), dir / "out", false);
  // The new text has 17 bytes instead of 3, so the size of A.TXT has to be taken anew from the
  // disk and B.TXT has to move from offset 51 to 65. The original archive is still there with the
  // old bytes, and the file on disk has to win over it.
  test::writeFixture(dir / "out", "A.TXT", "a longer new text");
  ASSERT_TRUE(pack(project, dir / "new.grp").ok());
  EXPECT_EQ(fileBytes(dir / "new.grp"), grpOf({{"A.TXT", "a longer new text"}, {"B.TXT", "bee"}}));
}

std::vector<std::string> problemList(const packer::PackReport& report, const fs::path& folder) {
  std::vector<std::string> list;
  for (const auto& p : report.problems) {
    std::string problem = p.problem;
    // Puts "DIR" in place of the temporary folder, so the expected texts do not depend on where
    // the test runs.
    if (auto at = problem.find(folder.string()); at != std::string::npos) problem.replace(at, folder.string().size(), "DIR");
    list.push_back(p.name + ": " + problem);
  }
  return list;
}

// Every member that cannot go in is named, and nothing is written.
TEST(Packer, MembersThatCannotGoInAreAllNamedAndNothingIsWritten) {
  test::TempDir dir;
  // The two names are 55 and 56 bytes long, on either side of what the packer accepts for this
  // layout. The fixture can hold the longer one because packOf pads to 56 bytes and needs no
  // closing zero.
  const std::string n55 = "sound/" + std::string(49, 'n'), n56 = "sound/" + std::string(50, 'n');
  const StoredMembers members{{"maps/e1m1.bsp", "bsp"}, {"progs.dat", "p"}, {"thirteen.byte", "13"}, {n55, "55"}, {n56, "56"}};
  const fs::path project = extractWithProject(test::writeFixture(dir / "in", "pak0.pak", packOf(members)), dir / "out", true);
  fs::remove(dir / "out" / "progs.dat");
  // Taken after progs.dat is removed, so that later comparisons show only what packing itself left
  // behind.
  const auto before = test::filesBelow(dir.path());

  // The layout is named explicitly and goes ahead of the .pak archive's own. All five members
  // fail, each with one problem: the long names under "sound" are reported for their folder and
  // not for their length as well.
  const auto asGrp = pack(project, dir / "new.grp", "grp");
  EXPECT_EQ(asGrp.failure, packer::PackFailure::Members);
  const std::string folders = ": its name has folders, which the layout cannot hold";
  EXPECT_EQ(problemList(asGrp, dir / "out"),
            (std::vector<std::string>{"maps\\e1m1.bsp" + folders, "progs.dat: its file DIR/progs.dat is missing",
                                      "thirteen.byte: its name is 13 bytes long; the layout holds 12",
                                      "sound\\" + n55.substr(6) + folders, "sound\\" + n56.substr(6) + folders}));

  // Without a named layout this comes out as PAK, which takes folders, so only the missing file
  // and the 56-byte name remain. The 55-byte name and "thirteen.byte" now fit.
  const auto asPack = pack(project, dir / "new.pak");
  EXPECT_EQ(asPack.layout, "PAK");
  EXPECT_EQ(problemList(asPack, dir / "out"),
            (std::vector<std::string>{"progs.dat: its file DIR/progs.dat is missing",
                                      "sound\\" + n56.substr(6) + ": its name is 56 bytes long; the layout holds 55"}));
  EXPECT_EQ(test::filesBelow(dir.path()), before);

  // The command line has to report the same two problems, count them against all five members and
  // leave the folder untouched.
  auto cli = test::runCli({"pack", project.string(), "-o", (dir / "new.pak").string()});
  EXPECT_EQ(cli.status, 1);
  EXPECT_NE(cli.err.find("Nothing was packed: 2 of 5 members cannot be packed:\nvexor:   progs.dat: its file"), std::string::npos)
      << cli.err;
  EXPECT_EQ(test::filesBelow(dir.path()), before);
}

// Without -o the archive goes beside the project file under the recorded
// name, and replaces a file there only with --force.
// Cancel, heard before the first member or once the last is written, leaves
// the archive that stood at the destination as it was and no file beside it.
TEST(Packer, CancelLeavesTheOldArchiveAndNothingElse) {
  test::TempDir dir;
  const fs::path project =
      extractWithProject(test::writeFixture(dir / "in", "duke.grp", grpOf({{"A", "1"}, {"B", "22"}})), dir / "out", false);
  for (const char* layout : {"grp", "zip", "mpq"}) {
    for (const bool duringWrite : {false, true}) {
      SCOPED_TRACE(std::string(layout) + (duringWrite ? " during the write" : " before it"));
      // Written anew on each pass, so a pass that damaged the file cannot affect the next one.
      test::writeFixture(dir / "out", "old.arc", "old");
      const auto before = test::filesBelow(dir.path());
      // For the first case the flag is already set when packing starts. For the second it starts
      // clear and the progress callback sets it, so the cancel arrives while the archive is being
      // written.
      std::atomic<bool> cancel{!duringWrite};
      packer::PackRequest request;
      request.projectFile = project;
      request.output = dir / "out" / "old.arc";
      request.layout = layout;
      // Needed because the output exists: without force the packer would refuse it for that
      // reason, and the cancel would not be what is tested.
      request.force = true;
      request.cancel = &cancel;
      request.progress = [&cancel](std::int64_t, std::int64_t) { cancel = true; };
      const packer::PackReport report = packer::Pack(request);
      EXPECT_EQ(report.failure, packer::PackFailure::Cancelled) << report.error;
      // The file list shows that no partly written file stayed behind. It holds only names, so the
      // old contents are checked separately.
      EXPECT_EQ(test::filesBelow(dir.path()), before);
      EXPECT_EQ(fileBytes(dir / "out" / "old.arc"), "old");
    }
  }
}

TEST(Packer, ReplacesAnExistingArchiveOnlyWhenForced) {
  test::TempDir dir;
  const fs::path project =
      extractWithProject(test::writeFixture(dir / "in", "duke.grp", grpOf({{"A", "1"}})), dir / "out", false);
  // The project takes the archive's name with the extension .VPP, upper-cased here because the
  // letter case was not kept. It is an ASSERT because the rest of the test builds on these names.
  ASSERT_EQ(project.filename(), "DUKE.VPP");
  // With the original gone, its bytes cannot be the source of what the commands below write.
  fs::remove(dir / "in" / "duke.grp");
  auto first = test::runCli({"pack", project.string()});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.err.find("layout GRP (the extension .GRP)"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("members are read from the recorded folder " + (dir / "out").string()), std::string::npos);
  EXPECT_EQ(fileBytes(dir / "out" / "DUKE.GRP"), grpOf({{"A", "1"}}));

  // Changing the member makes the two outcomes differ: after the refusal the archive must still
  // hold "1", and after the forced run "changed".
  test::writeFixture(dir / "out", "A", "changed");
  auto refused = test::runCli({"pack", project.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("exists; --force replaces it"), std::string::npos) << refused.err;
  EXPECT_EQ(fileBytes(dir / "out" / "DUKE.GRP"), grpOf({{"A", "1"}}));

  auto forced = test::runCli({"pack", project.string(), "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(fileBytes(dir / "out" / "DUKE.GRP"), grpOf({{"A", "changed"}}));
  // The exact list also shows that replacing the archive left no temporary file next to it.
  EXPECT_EQ(test::filesBelow(dir / "out"), (std::vector<std::string>{"A", "DUKE.GRP", "DUKE.VPP"}));

  auto formats = test::runCli({"formats"});
  EXPECT_NE(formats.out.find("\tDuke Nukem 3D; Redneck Rampage; Shadow Warrior\tpack: GRP\n"), std::string::npos);
  EXPECT_NE(formats.out.find("\tpack: IWAD, PWAD\n"), std::string::npos);
}

// Builds a project file by hand: "VPP", the byte 1, the archive name after a one-byte length, a
// 32-bit count, then for each member its disk path and its name, each after a 16-bit length. For
// "X.GRP" the name is at offset 5, the count at 10 and the first record at 14. The archive name
// must stay below 256 bytes, or its length is cut to the low byte.
std::string projectBytes(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& records) {
  Bytes b;
  b.text("VPP").u8(1).u8(static_cast<std::uint8_t>(archive.size())).text(archive).le32(test::u32(records.size()));
  for (const auto& [disk, name] : records) b.le16(static_cast<std::uint16_t>(disk.size())).text(disk).le16(static_cast<std::uint16_t>(name.size())).text(name);
  return b.str();
}

// A recorded folder that is gone (moved, or a Windows path): the files are
// looked up below the project file's folder. A disk path never leads out.
TEST(Packer, FilesOfAMovedOrForeignFolderAreFoundBesideTheProject) {
  test::TempDir dir;
  test::writeFixture(dir.path(), "A.TXT", "a");
  test::writeFixture(dir.path(), "SUB/B.TXT", "b");
  // The name on disk differs from the member name C.TXT, which shows that the disk path finds the
  // file and the recorded name goes into the archive.
  test::writeFixture(dir.path(), "C_vx.TXT", "c");
  const fs::path project = test::writeFixture(
      dir.path(), "X.VPP",
      projectBytes("X.GRP", {{"C:\\games\\x\\A.TXT", "A.TXT"}, {"C:\\games\\x\\SUB\\B.TXT", "B.TXT"},
                             {"C:\\games\\x\\C_vx.TXT", "C.TXT"}}));
  const auto report = pack(project, dir / "x.grp");
  ASSERT_TRUE(report.ok()) << problemsOf(report);
  EXPECT_EQ(report.diskRule, "the recorded folder C:\\games\\x does not exist; members are read relative to the "
                             "project file's folder " + dir.path().string());
  EXPECT_EQ(fileBytes(dir / "x.grp"), grpOf({{"A.TXT", "a"}, {"B.TXT", "b"}, {"C.TXT", "c"}}));

  // The first record is fine and gives no problem. The other two have to be refused by their paths
  // alone: an A.TXT does lie beside the project, yet the path on D: must not be matched to it.
  const fs::path escaping = test::writeFixture(
      dir.path(), "Y.VPP",
      projectBytes("Y.GRP", {{"C:\\x\\A.TXT", "A.TXT"}, {"C:\\x\\..\\..\\etc\\passwd", "P"}, {"D:\\other\\A.TXT", "Q"}}));
  const auto refused = pack(escaping, dir / "y.grp");
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(refused.problems.size(), 2u) << problemsOf(refused);
  EXPECT_EQ(refused.problems[0].problem, "its disk path climbs out of its folder (\"..\")");
  EXPECT_EQ(refused.problems[1].problem, "its disk path D:\\other\\A.TXT lies outside the recorded folder");
}

// Damage gives a clear error, and no table larger than the file justifies.
TEST(Packer, DamagedProjectFilesAreRefusedWithTheReason) {
  // These 25 bytes are the base of the cases: count at 10, path length at 14, the six-byte path at
  // 16, name length at 22 and the name at 24.
  const std::string good = projectBytes("X.GRP", {{"C:\\x\\A", "A"}});
  std::string hugeCount = good, negative = good, longPath = good;
  test::patchLe32(hugeCount, 10, 0x7FFFFFFF);
  test::patchLe32(negative, 10, 0xFFFFFFFF);
  // Sets the high byte of the little-endian path length, so 6 becomes 0x7F06, which is the 32518
  // in the expected message.
  longPath[15] = '\x7F';
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"SIGN.VPP", "VPP\x02" + good.substr(4), "is not a packer project file"},
      {"NAME.VPP", good.substr(0, 7), "the archive name of 5 bytes at offset 5 runs past the end"},
      {"COUNT.VPP", good.substr(0, 12), "it ends before the member count"},
      {"HUGE.VPP", hugeCount, "it claims 2147483647 members, but the rest of the file can hold at most 2"},
      {"NEGATIVE.VPP", negative, "it claims -1 members"},
      {"PATH.VPP", longPath, "the disk path of member record 1 of 1 of 32518 bytes"},
      {"SHORT.VPP", good.substr(0, good.size() - 1), "the name of member record 1 of 1 of 1 bytes"},
      {"TRAILING.VPP", good + "xyz", "3 bytes follow the last of its 1 member records"},
  };
  // The limit of 2 in the HUGE case comes from the file itself: 11 bytes follow the count, and a
  // record takes at least 4 for its two lengths. NAME and COUNT cut the file inside a field, and
  // SHORT drops the single byte of the last name.
  test::TempDir dir;
  for (const Case& c : cases) {
    const auto report = pack(test::writeFixture(dir.path(), c.name, c.bytes), dir / "out.grp");
    EXPECT_EQ(report.failure, packer::PackFailure::Damaged) << c.name;
    EXPECT_NE(report.error.find(c.says), std::string::npos) << c.name << ": " << report.error;
  }
  auto cli = test::runCli({"pack", (dir / "HUGE.VPP").string()});
  EXPECT_EQ(cli.status, 1);
  // A project file that does not exist gives status 3, apart from the 1 for one that is damaged.
  auto missing = test::runCli({"pack", (dir / "NONE.VPP").string()});
  EXPECT_EQ(missing.status, 3);
}

// A project without members gives an archive without members, in every
// layout but MPQ, which refuses it.
TEST(Packer, EveryLayoutWritesAnArchiveWithoutMembers) {
  plugins::InstallPlugins();
  test::TempDir dir;
  const fs::path project = test::writeFixture(dir.path(), "EMPTY.VPP", projectBytes("EMPTY.GRP", {}));
  // Goes through the packer's own list of writers, so a newly added layout is tested here without
  // a change.
  for (const packer::ArchiveWriter* writer : packer::allWriters()) {
    const std::string layout(writer->layout());
    const fs::path archive = dir / ("empty." + layout);
    const auto report = pack(project, archive, layout);
    if (layout == "MPQ") {  // the library writes no tables for an empty archive
      EXPECT_FALSE(report.ok());
      EXPECT_FALSE(fs::exists(archive));
      continue;
    }
    ASSERT_TRUE(report.ok()) << layout << ": " << report.error;
    if (layout == "ZIP") {  // detection knows ZIP archives by their first member
      int error = 0;
      zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
      ASSERT_NE(za, nullptr);
      EXPECT_EQ(zip_get_num_entries(za, 0), 0);
      zip_close(za);
      continue;
    }
    test::Opened o;
    o.open(archive);
    // The archive is opened again by detection, which has to find the writer's type code although
    // there are no members to go by.
    EXPECT_EQ(o.result.code, writer->code()) << layout;
    EXPECT_EQ(o.result.outcome, OpenOutcome::Shown) << layout;
    EXPECT_TRUE(o.state.entries.empty()) << layout;
  }
}

// Debian's quakespasm package ships a PACK of its own.
TEST(Packer, QuakespasmsPakComesBackByteForByte) {
  fs::path pak;
  for (const char* place : {"/usr/share/games/quake/quakespasm.pak", "/usr/share/games/quakespasm/quakespasm.pak"})
    if (fs::is_regular_file(place)) pak = place;
  // The package is optional on a test machine, so its absence skips the test and does not fail it.
  if (pak.empty()) GTEST_SKIP() << "Debian's quakespasm is not installed";
  test::TempDir dir;
  const fs::path project = extractWithProject(pak, dir / "out", true);
  const auto report = pack(project, dir / "quakespasm.pak");
  ASSERT_TRUE(report.ok()) << problemsOf(report);
  // Compares with == inside EXPECT_TRUE so that a mismatch does not print both archives in full.
  EXPECT_TRUE(fileBytes(dir / "quakespasm.pak") == test::readFile(pak));
}

}  // namespace
}  // namespace vx
