// Archives inside archives, game folders in load order, find, batches and
// the read-only mount, through the catalogue and the `vexor` command.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "catalogue/find.hpp"
#include "catalogue/game_folder.hpp"
#include "catalogue/nested_source.hpp"
#include "tests/fixtures.hpp"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

using Members = std::vector<std::pair<std::string, std::string>>;

// A Quake PAK: "PACK", directory offset, directory length; the data; one
// 64-byte record (56-byte name, offset, size) per member.
std::string pak(const Members& members) {
  // Data and directory grow side by side, because a member's offset is the 12-byte header plus the
  // data gathered before it. Members of 3, 2 and 2 bytes are at 12, 15 and 17, numbers that the
  // listing test below expects.
  std::string data, directory;
  for (const auto& [name, content] : members) {
    directory += Bytes().padded(name, 56).le32(static_cast<std::uint32_t>(12 + data.size()))
                     .le32(static_cast<std::uint32_t>(content.size())).str();
    data += content;
  }
  // The directory goes behind the data, so its offset is 12 plus the full data size; its length is
  // 64 bytes for each member.
  return Bytes().text("PACK").le32(static_cast<std::uint32_t>(12 + data.size()))
      .le32(static_cast<std::uint32_t>(directory.size())).append(data).append(directory);
}

// A Doom WAD: kind ("IWAD"/"PWAD"), lump count, directory offset; the data;
// 16-byte records (offset, size, 8-byte name).
std::string wad(const Members& lumps, const std::string& kind = "PWAD") {
  // The offset must be computed before the content is appended. For the two lumps of the nested
  // fixture, 10 and 7 bytes long, this gives 12 and 22. Lump names are cut to 8 characters.
  std::string data, directory;
  for (const auto& [name, content] : lumps) {
    directory += Bytes().le32(static_cast<std::uint32_t>(12 + data.size()))
                     .le32(static_cast<std::uint32_t>(content.size())).padded(name, 8).str();
    data += content;
  }
  return Bytes().text(kind).le32(static_cast<std::uint32_t>(lumps.size()))
      .le32(static_cast<std::uint32_t>(12 + data.size())).append(data).append(directory);
}

// mod.zip holding mod.pk3 holding maps/e1.wad (two lumps) and a text.
struct NestedFixture : ::testing::Test {
  // The members are initialised in the order they are declared, and each uses the ones above it:
  // the folder, the WAD, the PK3 around it, then the ZIP on disk. Changing the order would use a
  // member before it is built.
  test::TempDir dir;
  std::string lumps = wad({{"DEMO1", "demo bytes"}, {"ENDOOM", "the end"}});
  std::string pk3 = test::libzipArchive({{"maps/e1.wad", lumps}, {"readme.txt", "hello", false, true}});
  fs::path zip = test::writeFixture(dir.path(), "mod.zip", test::libzipArchive({{"mod.pk3", pk3}}));
  // "::" separates the file on disk from the member, and the members from each other.
  std::string chain(const std::string& tail) const { return zip.string() + "::" + tail; }
};

TEST_F(NestedFixture, ListsExtractsAndDetectsAnArchiveInsideArchives) {
  // The member as `list` prints it, "/" or "\" between folders, any case.
  for (std::string path : {"mod.pk3::maps/e1.wad", "MOD.PK3::MAPS\\E1.WAD"}) {
    auto run = test::runCli({"list", "--tsv", chain(path)});
    ASSERT_EQ(run.status, 0) << path << ": " << run.err;
    // The header repeats the source as it was typed, including its case and backslashes, while the
    // members are the same for both spellings. The column of member contents is dropped before
    // comparing.
    EXPECT_EQ(test::withoutContentColumn(run.out), "#\ttype=101\tlabel=WAD (Doom)\tcount=2\tarchive=" + chain(path) +
                           "\n0\tDEMO1\t12\t10\t0\t0\t0\n1\tENDOOM\t22\t7\t0\t0\t0\n");
  }
  // Two sources in one call give one line each, in the order given: the type number, a tab and the
  // source text.
  auto detect = test::runCli({"detect", chain("mod.pk3"), chain("mod.pk3::maps/e1.wad")});
  EXPECT_EQ(detect.status, 0) << detect.err;
  EXPECT_EQ(detect.out, "11\t" + chain("mod.pk3") + "\n101\t" + chain("mod.pk3::maps/e1.wad") + "\n");

  auto run = test::runCli({"extract", chain("mod.pk3::maps/e1.wad"), "-o", (dir / "out").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test::readFile(dir / "out/DEMO1"), "demo bytes");
  EXPECT_EQ(test::readFile(dir / "out/ENDOOM"), "the end");

  // The option is refused with status 2, while the missing member further down gives status 1; the
  // tests keep a wrong command line apart from an archive that cannot be opened.
  auto project = test::runCli({"extract", chain("mod.pk3"), "-o", (dir / "p").string(), "--project"});
  EXPECT_EQ(project.status, 2);
  EXPECT_NE(project.err.find("--project goes with an archive on disk"), std::string::npos) << project.err;

  auto missing = test::runCli({"list", chain("mod.pk3::maps/e2.wad")});
  EXPECT_EQ(missing.status, 1);
  // The message has to name the member that was looked for, since with a chain it would otherwise
  // be unclear which step failed.
  EXPECT_NE(missing.err.find("maps/e2.wad: no such member"), std::string::npos) << missing.err;
}

TEST_F(NestedFixture, TheCopiesOfInnerArchivesGoWithTheOpener) {
  test::TempDir scratch;
  // The state is declared outside the block, so it outlives the opener. The block ends the
  // opener's life at a known point, after which the scratch folder can be checked.
  ArchiveState state;
  {
    NestedOpener opener(scratch.path());
    OpenResult result = opener.open(state, ParseSourcePath(chain("mod.pk3::maps/e1.wad")));
    ASSERT_EQ(result.outcome, OpenOutcome::Shown);
    ASSERT_EQ(state.count(), 2);
    // Only the innermost copy is kept, private to this user.
    auto copies = test::filesBelow(scratch.path());
    // Opening the WAD needs a copy of mod.pk3 first and then one of e1.wad, so a count of one
    // shows that the copy in between has been removed while the opener is still alive.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(fs::status(scratch.path() / copies[0]).permissions() & fs::perms::all, fs::perms::owner_read |
                                                                                          fs::perms::owner_write);
    // The folder around the copy must be closed to other users as well, with full rights for the
    // owner and none for anyone else.
    EXPECT_EQ(fs::status((scratch.path() / copies[0]).parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
  }
  // The opener's destructor must remove the folder it made as well as the copy, so nothing at all
  // may be left.
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(SourcePaths, SplitAtEverySeparatorUnlessTheWholeNamesAFile) {
  test::TempDir dir;
  // This name holds the separator and the file exists, so the text is taken as one path without
  // members. The second source names no existing file and is split at both separators.
  const fs::path odd = test::writeFixture(dir.path(), "a::b.grp", test::grpArchive({{"x", "y"}}));
  EXPECT_EQ(ParseSourcePath(odd.string()).members.size(), 0u);
  SourcePath nested = ParseSourcePath("a.zip::b.pk3::c/d.wad");
  EXPECT_EQ(nested.file, "a.zip");
  EXPECT_EQ(nested.members, (std::vector<std::string>{"b.pk3", "c/d.wad"}));
  // text() joins the parts again and gives back the source as it was written.
  EXPECT_EQ(nested.text(), "a.zip::b.pk3::c/d.wad");
}

// Archives inside archives past the limits: too deep, too big, and a bomb
// of archives that each hold many copies of the one below.
TEST(NestedBombs, AreRefusedWithAClearMessage) {
  test::TempDir dir;
  std::string inner = test::grpArchive({{"core.txt", "x"}});
  // The innermost content is a GRP although it too is called "l.zip". After nine rounds deep.zip
  // holds eight further ZIPs and then the GRP, so the chain of nine names reaches one level past
  // the limit of 8.
  for (int level = 0; level < 9; ++level) {
    inner = test::libzipArchive({{"l.zip", inner}});
  }
  const fs::path deep = test::writeFixture(dir.path(), "deep.zip", inner);
  std::string source = deep.string();
  for (int level = 0; level < 9; ++level) source += "::l.zip";
  auto run = test::runCli({"list", source});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("nested more than 8 deep"), std::string::npos) << run.err;

  // Size: a small limit stands for the real one.
  NestingLimits small;
  // big.grp takes 12 + 4 + 16 + 5000 = 5032 bytes unpacked, well over this limit, so the refusal
  // can be tested without a huge file.
  small.bytes = 1000;
  NestedOpener opener(dir.path(), small);
  ArchiveState state;
  const std::string big = test::libzipArchive({{"big.grp", test::grpArchive({{"z", std::string(5000, 'z')}})}});
  const fs::path outer = test::writeFixture(dir.path(), "big.zip", big);
  // The exception is caught by hand because its text is checked too. If open() returns normally,
  // ADD_FAILURE() reports the copy that should have been refused.
  try {
    opener.open(state, ParseSourcePath(outer.string() + "::big.grp"));
    ADD_FAILURE() << "a copy past the limit was made";
  } catch (const NestingError& e) {
    EXPECT_NE(std::string(e.what()).find("nested archive bomb"), std::string::npos) << e.what();
  }

  // A bomb of 16 copies of 16 copies ... stops at the limit of the search,
  // says so once and exits 1.
  std::string bomb = test::grpArchive({{"leaf.txt", std::string(100, 'b')}});
  // Three rounds of 16 copies give 16 ZIPs, 256 ZIPs and 4096 GRPs below bomb.zip, 4369 archives
  // in all, though the same bytes are reused for every copy.
  for (int level = 0; level < 3; ++level) {
    std::vector<test::LzMember> copies;
    for (int i = 0; i < 16; ++i) copies.push_back({"c" + std::to_string(i) + ".zip", bomb});
    bomb = test::libzipArchive(copies);
  }
  const fs::path bombFile = test::writeFixture(dir.path(), "bomb.zip", bomb);
  FindOptions options;
  options.scratchBase = dir.path();
  // A limit of 20 archives ends the search early in that tree, so the test stays quick.
  options.limits.archives = 20;
  std::vector<std::string> problems;
  int found = 0;
  // Matches and problems arrive through separate callbacks, which lets the test count the first
  // and read the text of the second.
  FindReport report = FindMembers(ParseSourcePath(bombFile.string()), {"leaf"}, options,
                                  [&](const FoundMember&) { ++found; },
                                  [&](const std::string& p) { problems.push_back(p); });
  EXPECT_TRUE(report.limitHit);
  // Exactly one message is allowed, however many archives remain unopened. The assertion also
  // protects the access to problems[0].
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("nested archive bomb"), std::string::npos) << problems[0];
  // Each GRP holds one leaf, and some of the 20 archives are ZIPs on the way down, so fewer than
  // 20 leaves can be found.
  EXPECT_LT(found, 20);
}

TEST(LoadOrder, NumberedPaksThenIwadsThenNames) {
  // No files exist behind these names. The order must follow from the name and the IWAD flag
  // alone, and each entry has the same type.
  auto f = [](const std::string& name, bool iwad = false) { return GameFile{name, TypeCode::Pack, iwad}; };
  std::vector<GameFile> files = {f("zz.pk3"), f("pak10.pak"), f("PAK2.PAK"), f("b.wad"), f("doom.wad", true),
                                 f("A.pk3"),  f("pak0.pak"),  f("pakx.pak"), f("a2.pk3")};
  SortInLoadOrder(files);
  std::vector<std::string> names;
  for (const GameFile& g : files) names.push_back(g.path.string());
  // The numbers are compared as numbers and without regard to case, so PAK2.PAK comes before
  // pak10.pak. "pakx.pak" has no number and is sorted among the ordinary names, as is b.wad, which
  // is not marked as an IWAD.
  EXPECT_EQ(names, (std::vector<std::string>{"pak0.pak", "PAK2.PAK", "pak10.pak", "doom.wad", "A.pk3", "a2.pk3",
                                             "b.wad", "pakx.pak", "zz.pk3"}));
}

// pak0, pak1 and pak10 (loaded in that order): each later one overrides
// MAPS/E1M1.BSP; a text file beside them is no archive.
struct GameFixture : ::testing::Test {
  test::TempDir dir;
  // `game` is built from `dir` and so must be declared after it. Keeping it one level down leaves
  // room beside it for outputs that a listing of the game must not pick up.
  fs::path game = dir / "game";
  GameFixture() {
    fs::create_directories(game);
    // pak10 is written before pak1, so a reader that followed the order of creation would fail.
    // pak1 spells the map in upper case, which makes the overriding depend on a comparison that
    // ignores case.
    test::writeFixture(game, "pak0.pak", pak({{"maps/e1m1.bsp", "old"}, {"progs.dat", "p0"}, {"gfx/a.lmp", "a0"}}));
    test::writeFixture(game, "pak10.pak", pak({{"maps/e1m1.bsp", "newest"}}));
    test::writeFixture(game, "pak1.pak", pak({{"MAPS/E1M1.BSP", "newer"}, {"gfx/a.lmp", "a1"}}));
    test::writeFixture(game, "readme.txt", "not an archive");
  }
  std::string p(const std::string& name) const { return (game / name).string(); }
};

TEST_F(GameFixture, ListsEveryArchiveInLoadOrderMarkingOverriddenMembers) {
  auto run = test::runCli({"list", "--tsv", game.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // A member is "overridden" when an archive loaded later has the same name. GFX\\A.LMP in pak1
  // stays "used" because pak10 does not hold it, while the map is used only from pak10. The
  // headers of the archives come first, then the members.
  EXPECT_EQ(run.out,
            "#\ttype=6\tlabel=PAK\tcount=3\tarchive=" + p("pak0.pak") + "\n"
            "#\ttype=6\tlabel=PAK\tcount=2\tarchive=" + p("pak1.pak") + "\n"
            "#\ttype=6\tlabel=PAK\tcount=1\tarchive=" + p("pak10.pak") + "\n" +
            p("pak0.pak") + "\t0\tMAPS\\E1M1.BSP\t12\t3\t0\t0\t0\toverridden\n" +
            p("pak0.pak") + "\t1\tPROGS.DAT\t15\t2\t0\t0\t0\tused\n" +
            p("pak0.pak") + "\t2\tGFX\\A.LMP\t17\t2\t0\t0\t0\toverridden\n" +
            p("pak1.pak") + "\t0\tMAPS\\E1M1.BSP\t12\t5\t0\t0\t0\toverridden\n" +
            p("pak1.pak") + "\t1\tGFX\\A.LMP\t17\t2\t0\t0\t0\tused\n" +
            p("pak10.pak") + "\t0\tMAPS\\E1M1.BSP\t12\t6\t0\t0\t0\tused\n");
  auto json = test::runCli({"list", "--json", game.string()});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  // The count covers the members of the three archives, 3 + 2 + 1 = 6, including the overridden
  // ones. Entry 5 is therefore the single member of pak10.
  EXPECT_EQ(doc["count"], 6);
  EXPECT_EQ(doc["archives"].size(), 3u);
  EXPECT_EQ(doc["entries"][5]["archive"], p("pak10.pak"));
  EXPECT_EQ(doc["entries"][5]["overridden"], false);
  EXPECT_EQ(doc["entries"][0]["overridden"], true);
}

TEST_F(GameFixture, ExtractsTheMergedViewOrEveryArchive) {
  auto merged = test::runCli({"extract", game.string(), "-o", (dir / "merged").string(), "--merged"});
  ASSERT_EQ(merged.status, 0) << merged.err;
  // Six members have three distinct names, so the merged folder holds three files. The map comes
  // from pak10 and the picture from pak1, the last archive that has each.
  EXPECT_EQ(test::filesBelow(dir / "merged"), (std::vector<std::string>{"GFX/A.LMP", "MAPS/E1M1.BSP", "PROGS.DAT"}));
  EXPECT_EQ(test::readFile(dir / "merged/MAPS/E1M1.BSP"), "newest");
  EXPECT_EQ(test::readFile(dir / "merged/GFX/A.LMP"), "a1");

  auto all = test::runCli({"extract", game.string(), "-o", (dir / "all").string()});
  ASSERT_EQ(all.status, 0) << all.err;
  // Without --merged each archive gets a folder with its own file name, so members of the same
  // name do not overwrite each other and all six are kept.
  EXPECT_EQ(test::filesBelow(dir / "all"),
            (std::vector<std::string>{"pak0.pak/GFX/A.LMP", "pak0.pak/MAPS/E1M1.BSP", "pak0.pak/PROGS.DAT",
                                      "pak1.pak/GFX/A.LMP", "pak1.pak/MAPS/E1M1.BSP", "pak10.pak/MAPS/E1M1.BSP"}));
  EXPECT_EQ(test::readFile(dir / "all/pak0.pak/MAPS/E1M1.BSP"), "old");
  // The summary is expected on standard error, apart from what goes to standard output.
  EXPECT_NE(all.err.find("6 of 6 members of 3 archives written"), std::string::npos) << all.err;
}

TEST_F(GameFixture, BatchesExtractEachArchiveOrAllIntoOne) {
  // In the order given, not the game's: the later archive wins.
  auto one = test::runCli({"extract", p("pak10.pak"), p("pak0.pak"), "-o", (dir / "one").string(), "--into-one"});
  ASSERT_EQ(one.status, 0) << one.err;
  // pak0 is named last, so its "old" replaces the "newest" of pak10. Load order would give the
  // opposite result, which makes this the line that tells the two rules apart.
  EXPECT_EQ(test::readFile(dir / "one/MAPS/E1M1.BSP"), "old");
  EXPECT_EQ(test::filesBelow(dir / "one"), (std::vector<std::string>{"GFX/A.LMP", "MAPS/E1M1.BSP", "PROGS.DAT"}));

  auto each = test::runCli({"extract", p("pak1.pak"), p("pak10.pak"), "-o", (dir / "each").string(), "--json"});
  ASSERT_EQ(each.status, 0) << each.err;
  EXPECT_EQ(test::readFile(dir / "each/pak1.pak/MAPS/E1M1.BSP"), "newer");
  EXPECT_EQ(test::readFile(dir / "each/pak10.pak/MAPS/E1M1.BSP"), "newest");
  // Parsing the whole of standard output also proves that nothing but JSON was printed there. The
  // archives are reported in the order given, with 2 + 1 = 3 members written.
  auto doc = nlohmann::json::parse(each.out);
  EXPECT_EQ(doc["archives"][0]["archive"], p("pak1.pak"));
  EXPECT_EQ(doc["archives"][0]["written"], 2);
  EXPECT_EQ(doc["archives"][1]["written"], 1);
  EXPECT_EQ(doc["written"], 3);

  // A batch with an archive that cannot be read does the rest and says so.
  auto mixed = test::runCli({"list", "--tsv", p("pak1.pak"), p("readme.txt")});
  // One unreadable archive makes the whole run end with 1, although the listing of the other one
  // is complete.
  EXPECT_EQ(mixed.status, 1);
  EXPECT_NE(mixed.out.find(p("pak1.pak") + "\t1\tGFX\\A.LMP"), std::string::npos) << mixed.out;
}

TEST_F(GameFixture, FindsAcrossFoldersAndArchivesInsideArchives) {
  // The second folder stands beside the game folder, so a search from `dir` meets two folders and,
  // inside mod.zip, a further archive.
  fs::create_directories(dir / "mods");
  test::writeFixture(dir / "mods", "mod.zip",
                     test::libzipArchive({{"maps/e1m1.bsp", "zipped"}, {"inner.pak", pak({{"maps/e1m1.bsp", "in"}})}}));
  auto run = test::runCli({"find", dir.path().string(), "e1m1"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string mod = (dir / "mods/mod.zip").string();
  // Overriding is judged within one folder: the map in mod.zip and the one in its inner PAK are
  // both "used", although the game folder holds the same name. A pattern without wildcards matches
  // a part of the name, in any case.
  EXPECT_EQ(run.out, p("pak0.pak") + "\tMAPS\\E1M1.BSP\t3\toverridden\n" +
                         p("pak1.pak") + "\tMAPS\\E1M1.BSP\t5\toverridden\n" +
                         p("pak10.pak") + "\tMAPS\\E1M1.BSP\t6\tused\n" +
                         mod + "\tMAPS\\E1M1.BSP\t6\tused\n" +
                         mod + "::INNER.PAK\tMAPS\\E1M1.BSP\t2\tused\n");
  auto json = test::runCli({"find", "--json", game.string(), "*.lmp", "progs*"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  // The matches come in load order and, within an archive, in member order, not in the order of
  // the patterns. PROGS.DAT of pak0 is thus first although its pattern is second, followed by the
  // pictures of pak0 and pak1.
  ASSERT_EQ(doc["count"], 3);
  EXPECT_EQ(doc["matches"][0]["member"], "PROGS.DAT");
  EXPECT_EQ(doc["matches"][1]["member"], "GFX\\A.LMP");
  EXPECT_EQ(doc["matches"][1]["used"], false);
  EXPECT_EQ(doc["matches"][2]["used"], true);
}

// Why a FUSE mount cannot be made here, or nothing when it can.
std::string fuseProblem() {
  // The device is really opened, because it can exist and still be refused, as in a container.
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return "/dev/fuse cannot be opened";
  ::close(fd);
  // The helper is needed for mounting without root rights and again by unmount() below, so the
  // test is skipped if neither usual place has it.
  if (::access("/usr/bin/fusermount3", X_OK) != 0 && ::access("/bin/fusermount3", X_OK) != 0)
    return "fusermount3 is not installed";
  return {};
}

// Waiting for the helper matters: the caller looks into the folder straight afterwards. Its exit
// status is not examined here; the caller's check for an empty folder shows whether the unmount
// worked.
void unmount(const fs::path& mountpoint) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("fusermount3", "fusermount3", "-u", mountpoint.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST_F(GameFixture, MountsReadOnlyAndReadsBackWhatExtractWrites) {
  // A machine without FUSE skips the test before any of the fixtures for it are written.
  if (std::string why = fuseProblem(); !why.empty()) GTEST_SKIP() << why;
  fs::create_directories(dir / "pk3");
  std::string big;
  // The bytes vary with their position, so a block read from the wrong offset would show up in the
  // comparison. At 70000 bytes the member is longer than 64 KiB.
  for (int i = 0; i < 70000; ++i) big += static_cast<char>((i * 7919) >> 3);
  // The members cover different ways to be served: a large one, a stored one, a name that tries to
  // climb out of the folder and an explicit folder entry.
  const fs::path pk3 = test::writeFixture(dir / "pk3", "a.pk3",
                                          test::libzipArchive({{"textures/big.tga", big},
                                                               {"scripts/a.shader", "stored", false, true},
                                                               {"../evil.txt", "kept inside"},
                                                               {"sound/", "", true}}));
  struct Case {
    fs::path source;
    std::vector<std::string> extractArgs;
  };
  // One archive and a whole game folder take the same path. For the game folder the extraction
  // needs --merged, because the mount shows the merged view.
  for (const Case& c : {Case{pk3, {}}, Case{game, {"--merged"}}}) {
    SCOPED_TRACE(c.source.string());
    const fs::path mnt = dir / ("mnt-" + c.source.filename().string());
    const fs::path out = dir / ("out-" + c.source.filename().string());
    fs::create_directories(mnt);
    std::vector<std::string> extract = {"extract", c.source.string(), "-o", out.string()};
    extract.insert(extract.end(), c.extractArgs.begin(), c.extractArgs.end());
    // What extract writes is the reference for the mount, so it must succeed first. No file
    // content is spelled out again below.
    ASSERT_EQ(test::runCli(extract).status, 0);
    auto mounted = test::runCli({"mount", c.source.string(), mnt.string()});
    // The device and the helper can be present while the system still refuses the mount. That case
    // skips the test; a different error fails it at the next assertion.
    if (mounted.status != 0 && mounted.err.find("cannot mount") != std::string::npos)
      GTEST_SKIP() << "FUSE mounts are refused here: " << mounted.err;
    ASSERT_EQ(mounted.status, 0) << mounted.err;
    const auto files = test::filesBelow(out);
    // The lists must be equal in both directions: a file missing from the mount fails, and so does
    // an extra one. The contents are then compared file by file.
    EXPECT_EQ(test::filesBelow(mnt), files);
    for (const std::string& f : files) EXPECT_EQ(test::readFile(mnt / f), test::readFile(out / f)) << f;
    const int fd = ::open((mnt / files.front()).c_str(), O_WRONLY);
    EXPECT_LT(fd, 0) << "a member opened for writing";
    // An open file would keep the mount busy and make the unmount fail, so a descriptor that was
    // granted against expectation is closed first.
    if (fd >= 0) ::close(fd);
    // This must come before `dir` is destroyed, since its removal would otherwise run into the
    // mounted tree. Once unmounted, the path shows the empty folder that was created above.
    unmount(mnt);
    EXPECT_TRUE(fs::is_empty(mnt));
  }
}

}  // namespace
}  // namespace vx
