// Nothing stands under a member's name unless it is the whole member: a
// member that fails on the way, a run cancelled while members are written,
// and `vexor extract` stopped by a signal leave no file cut short and no
// temporary file. Replacing a file keeps its permissions; new files follow
// the umask. Members that no method writes take no name; ZIP folder entries
// become folders.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "catalogue/dispatch.hpp"
#include "catalogue/extract.hpp"
#include "catalogue/project_file.hpp"
#include "tests/fixtures.hpp"

namespace vx {
namespace {

using test::Blobs;
using test::filesBelow;
using test::readFile;
namespace fs = std::filesystem;

// Storage methods no layout uses, given writers by the tests below.
constexpr std::uint8_t kFailsHalfWay = 240;
constexpr std::uint8_t kCancelsHalfWay = 241;

// Writes half of the member, then its source goes away (an MPQ host killed
// in the middle of a member, a disk read error).
ExtractResult failsHalfWay(const ArchiveState&, const TUps& e, OutputFile& out) {
  const std::string half(static_cast<std::size_t>(e.Size / 2), 'h');
  if (!out.write(half.data(), half.size())) return ExtractResult::failure(out.error());
  return ExtractResult::failure("the source went away");
}

// Writes half of the member, then the user cancels the run; the writer goes
// on as a decoder would.
std::atomic<bool> cancelFlag{false};
ExtractResult cancelsHalfWay(const ArchiveState&, const TUps& e, OutputFile& out) {
  const std::string half(static_cast<std::size_t>(e.Size / 2), 'c');
  if (!out.write(half.data(), half.size())) return ExtractResult::failure(out.error());
  cancelFlag = true;
  if (!out.write(half.data(), half.size())) return ExtractResult::failure(out.error());
  return {};
}

// Runs a test body with files written unnamed (O_TMPFILE) and under hidden
// names, as on file systems without unnamed files.
template <typename Body>
void bothWays(Body body) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed files" : "hidden names");
    DestinationFile::useUnnamed(unnamed);
    body();
  }
  DestinationFile::useUnnamed(true);
}

struct Opened {
  test::RecordingHost host;
  ArchiveState state{host};
  explicit Opened(const fs::path& path) { EXPECT_EQ(OpenArchive(state, path.string()).outcome, OpenOutcome::Shown); }
};

TEST(WholeMembers, AMemberThatFailsOnTheWayLeavesNoFileAndTheOldOneAsItWas) {
  SetMethodWriter(kFailsHalfWay, failsHalfWay);
  bothWays([] {
    Blobs b;
    b.add("before", "BEFORE.TXT");
    b.add("", kFailsHalfWay, 1 << 20, "CUT.BIN");
    b.add("after", "AFTER.TXT");
    b.write();
    const fs::path tree = b.dir / "tree";
    ExtractReport report = ExtractAll(b.state, tree);
    EXPECT_EQ(report.failed, 1);
    ASSERT_EQ(b.host.failures.size(), 1u);
    EXPECT_EQ(b.host.failures[0], std::make_pair(1, std::string("the source went away")));
    EXPECT_EQ(filesBelow(tree), (std::vector<std::string>{"AFTER.TXT", "BEFORE.TXT"}));

    const fs::path flat = b.dir / "flat";
    test::writeFixture(flat, "CUT.BIN", "the user's file");
    ::chmod((flat / "CUT.BIN").c_str(), 0640);
    EXPECT_EQ(ExtractSel(b.state, flat, {1, 2}).failed, 1);
    EXPECT_EQ(filesBelow(flat), (std::vector<std::string>{"AFTER.TXT", "CUT.BIN"}));
    EXPECT_EQ(readFile(flat / "CUT.BIN"), "the user's file");
    struct stat st {};
    ASSERT_EQ(::stat((flat / "CUT.BIN").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  });
}

// Cancel: no member is begun any more, the one under way stops and leaves
// no file (nor harms the file it would replace), the ones written stay.
TEST(WholeMembers, ACancelledRunLeavesTheMembersWrittenAndNothingOfTheOneUnderWay) {
  SetMethodWriter(kCancelsHalfWay, cancelsHalfWay);
  bothWays([] {
    for (int workers : {1, 4}) {
      SCOPED_TRACE(workers);
      Blobs b;
      b.add("first", "FIRST.TXT");
      b.add("", kCancelsHalfWay, 1 << 20, "CUT.BIN");
      b.add("last", "LAST.TXT");
      b.write();
      for (ExtractMode mode : {ExtractMode::Tree, ExtractMode::Flat}) {
        const fs::path out = b.dir / (mode == ExtractMode::Tree ? "tree" : "flat");
        if (mode == ExtractMode::Flat) test::writeFixture(out, "CUT.BIN", "the user's file");
        cancelFlag = false;
        ExtractionPlan plan = PlanExtraction(b.state, out, mode, {0, 1, 2});
        RunOptions options;
        options.cancel = &cancelFlag;
        options.workers = workers;
        options.projectFile = mode == ExtractMode::Tree;
        ExtractReport report = RunExtraction(b.state, plan, options);
        EXPECT_EQ(report.written, 1);
        EXPECT_EQ(report.cancelled, 2);
        EXPECT_EQ(report.failed, 0);
        EXPECT_TRUE(report.projectFile.empty()) << "a cancelled run writes no project file";
        if (mode == ExtractMode::Tree) {
          EXPECT_EQ(filesBelow(out), std::vector<std::string>{"FIRST.TXT"});
        } else {
          EXPECT_EQ(filesBelow(out), (std::vector<std::string>{"CUT.BIN", "FIRST.TXT"}));
          EXPECT_EQ(readFile(out / "CUT.BIN"), "the user's file");
        }
      }
    }
  });
}

// As cp: a replaced file keeps its permission bits (never wider, never
// narrower); a new file gets 0666 less the umask.
TEST(WholeMembers, ReplacingAFileKeepsItsPermissionsAndNewFilesFollowTheUmask) {
  const mode_t saved = ::umask(027);
  bothWays([] {
    Blobs b;
    b.add("private", "PRIVATE.TXT");
    b.add("script", "SCRIPT.SH");
    b.add("readonly", "READONLY.TXT");
    b.add("new", "NEW.TXT");
    b.write();
    const fs::path flat = b.dir / "flat";
    const std::pair<const char*, mode_t> old[] = {{"PRIVATE.TXT", 0600}, {"SCRIPT.SH", 0755}, {"READONLY.TXT", 0444}};
    for (const auto& [name, mode] : old) {
      test::writeFixture(flat, name, "old");
      ASSERT_EQ(::chmod((flat / name).c_str(), mode), 0);
    }
    EXPECT_EQ(ExtractSel(b.state, flat, {0, 1, 2, 3}).failed, 0);
    const std::pair<const char*, mode_t> expected[] = {
        {"PRIVATE.TXT", 0600}, {"SCRIPT.SH", 0755}, {"READONLY.TXT", 0444}, {"NEW.TXT", 0640}};
    for (const auto& [name, mode] : expected) {
      struct stat st {};
      ASSERT_EQ(::stat((flat / name).c_str(), &st), 0) << name;
      EXPECT_EQ(st.st_mode & 07777, mode) << name;
    }
    EXPECT_EQ(readFile(flat / "PRIVATE.TXT"), "private");
    EXPECT_EQ(filesBelow(flat).size(), 4u);
  });
  ::umask(saved);
}

TEST(WholeMembers, TheCommandLineKeepsTheModeOfAFileItReplaces) {
  test::TempDir dir;
  const fs::path archive = test::writeFixture(dir.path(), "a.grp", test::grpArchive({{"SECRET.TXT", "new"}}));
  const fs::path out = dir / "out";
  test::writeFixture(out, "SECRET.TXT", "old");
  ASSERT_EQ(::chmod((out / "SECRET.TXT").c_str(), 0600), 0);
  test::CliRun run = test::runCli({"extract", archive.string(), "-o", out.string(), "--flat", "SECRET.TXT"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile(out / "SECRET.TXT"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((out / "SECRET.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// --- vexor extract stopped by a signal -------------------------------------------

// Whether the process `pid` holds a file open below `folder` (a member being
// written, unnamed or not).
bool writesBelow(pid_t pid, const fs::path& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (!dir) return false;
  bool found = false;
  const std::string prefix = folder.string() + "/";
  while (const dirent* item = ::readdir(dir)) {
    char target[4096];
    const std::string link = fds + "/" + item->d_name;
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)).substr(0, prefix.size()) == prefix) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

TEST(StopSignals, AnExtractionStoppedBySignalLeavesOnlyWholeMembersAndSaysSo) {
  test::TempDir dir;
  // Deflated members of 24 MiB: each takes a while to inflate and write.
  const std::size_t kMemberBytes = 24 << 20;
  std::vector<test::LzMember> members;
  for (int i = 0; i < 4; ++i) members.push_back({"m" + std::to_string(i) + ".bin", std::string(kMemberBytes, 'z')});
  const fs::path archive = test::writeFixture(dir.path(), "big.pk3", test::libzipArchive(members));
  members.clear();
  const std::pair<int, int> cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& [signal, status] : cases) {
    SCOPED_TRACE(::strsignal(signal));
    const fs::path out = dir / ("out" + std::to_string(signal));
    fs::create_directories(out);
    const fs::path errors = dir / "stderr";
    pid_t pid = ::fork();
    if (pid == 0) {
      for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
      int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err < 0 || ::dup2(err, 2) < 0) ::_exit(127);
      ::execl(VEXOR_CLI, VEXOR_CLI, "extract", archive.c_str(), "-o", out.c_str(), "--jobs", "1",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // Signalled as soon as a member is being written.
    int waited = 0;
    bool seen = false;
    while (!(seen = writesBelow(pid, out)) && (waited = ::waitpid(pid, nullptr, WNOHANG)) == 0) ::usleep(200);
    ASSERT_TRUE(seen) << "the extraction ended before a member was seen being written";
    ASSERT_EQ(::kill(pid, signal), 0);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
    EXPECT_EQ(WEXITSTATUS(wstatus), status);
    // Every file there is a whole member, and nothing else is there.
    const std::vector<std::string> files = filesBelow(out);
    EXPECT_LT(files.size(), 4u);
    for (const std::string& file : files) {
      EXPECT_EQ(file.rfind('M', 0), 0u) << file;
      EXPECT_EQ(fs::file_size(out / file), kMemberBytes) << file;
    }
    const std::string err = readFile(errors);
    EXPECT_NE(err.find(std::to_string(files.size()) + " of 4 members written"), std::string::npos) << err;
    EXPECT_NE(err.find(std::to_string(4 - files.size()) + " cancelled"), std::string::npos) << err;
  }
}

// --- names -----------------------------------------------------------------------

// A member that no method writes gets no file and takes no name: the next
// member of its name gets the plain name; within one run the members after
// it still take "_vx", "_vx2", ... and never replace each other.
TEST(Names, AMemberThatWritesNothingTakesNoName) {
  Blobs b;
  b.add("????", 7, 4, "DATA\\A.TXT");  // packed in a way nothing unpacks
  b.add("one", "DATA\\A.TXT");
  b.add("????", 199, 4, "DATA\\A.TXT");  // a storage method without a writer
  b.add("two", "DATA\\A.TXT");
  b.add("three", "DATA\\A.TXT");
  b.write();
  const fs::path out = b.dir / "out";
  ExtractReport report = ExtractAll(b.state, out);
  EXPECT_EQ(report.written, 3);
  EXPECT_EQ(report.failed, 2);
  EXPECT_EQ(filesBelow(out), (std::vector<std::string>{"DATA/A.TXT", "DATA/A_vx.TXT", "DATA/A_vx2.TXT"}));
  EXPECT_EQ(readFile(out / "DATA/A.TXT"), "one");
  EXPECT_EQ(readFile(out / "DATA/A_vx.TXT"), "two");
  EXPECT_EQ(readFile(out / "DATA/A_vx2.TXT"), "three");
  EXPECT_TRUE(b.state.entries[1].WrittenPath.empty());
  // Flat, the same.
  const fs::path flat = b.dir / "flat";
  EXPECT_EQ(ExtractSel(b.state, flat, {0, 1, 2, 3}).written, 2);
  EXPECT_EQ(filesBelow(flat), (std::vector<std::string>{"A.TXT", "A_vx.TXT"}));
  EXPECT_EQ(readFile(flat / "A.TXT"), "one");
}

// ZIP folder entries become folders, empty ones too, in the names the
// members' folders get (safe, never through a link); a file of a folder's
// name takes "_vx"; the project file lists the members only.
TEST(Names, ExtractAllMakesTheFoldersAZipArchiveNames) {
  test::TempDir dir;
  const fs::path archive = test::writeFixture(
      dir.path(), "folders.pk3",
      test::libzipArchive({{"maps/", "", true},
                           {"maps/e1m1.bsp", "map"},
                           {"sounds/empty/", "", true},
                           {"../../escape/", "", true},
                           {"music", "a file of a folder's name"},
                           {"music/", "", true}}));
  Opened o(archive);
  ASSERT_EQ(o.state.count(), 2);
  const fs::path out = dir / "out";
  ExtractionPlan plan = PlanExtraction(o.state, out, ExtractMode::Tree);
  RunOptions options;
  options.projectFile = true;
  ExtractReport report = RunExtraction(o.state, plan, options);
  EXPECT_TRUE(report.succeeded()) << report.projectFileError;
  for (const char* folder : {"MAPS", "SOUNDS/EMPTY", "ESCAPE", "MUSIC"})
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(out / folder))) << folder;
  EXPECT_FALSE(fs::exists(dir / "escape"));
  EXPECT_FALSE(fs::exists(dir / "ESCAPE"));
  EXPECT_EQ(filesBelow(out), (std::vector<std::string>{"FOLDERS.VPP", "MAPS/E1M1.BSP", "MUSIC_vx"}));
  EXPECT_EQ(readFile(out / "MUSIC_vx"), "a file of a folder's name");
  // The project file: two members, no folders.
  EXPECT_NE(readFile(out / "FOLDERS.VPP").find("MAPS\\E1M1.BSP"), std::string::npos);
  EXPECT_EQ(readFile(out / "FOLDERS.VPP").find("SOUNDS"), std::string::npos);

  // A link where a folder goes is not followed, and fails that folder only.
  const fs::path linked = dir / "linked";
  fs::create_directories(linked);
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", linked / "SOUNDS");
  ExtractReport second = ExtractAll(o.state, linked);
  EXPECT_EQ(second.failed, 0);
  ASSERT_EQ(second.folderFailures.size(), 1u);
  EXPECT_EQ(second.folderFailures[0].path, "SOUNDS/EMPTY");
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  // Extracting chosen members makes no folder they do not need.
  const fs::path chosen = dir / "chosen";
  EXPECT_EQ(ExtractWithFolders(o.state, chosen, {0}).written, 1);
  EXPECT_FALSE(fs::exists(chosen / "SOUNDS"));
}

}  // namespace
}  // namespace vx
