// The packer against interruptions, files that change while they are
// packed, links and special files among the members, and replaced archives.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <zip.h>

#include "catalogue/file_io.hpp"
#include "packer/packer.hpp"
#include "packer/pending_archive.hpp"
#include "plugins/plugins.hpp"
#include "tests/fixtures.hpp"
#include "tests/mpq_fixtures.hpp"
#include "tests/reader_cases.hpp"

namespace vx {
namespace {

namespace fs = std::filesystem;

// A project file in `folder` whose members are files of that folder
// (relative names, "/" between parts, become "\" in the records).
fs::path projectIn(const fs::path& folder, const std::string& archive, const std::vector<std::string>& names) {
  test::Bytes b;
  b.text("VPP").u8(1).u8(static_cast<std::uint8_t>(archive.size())).text(archive).le32(test::u32(names.size()));
  for (std::string name : names) {
    std::replace(name.begin(), name.end(), '/', '\\');
    const std::string disk = folder.string() + "\\" + name;
    b.le16(static_cast<std::uint16_t>(disk.size())).text(disk).le16(static_cast<std::uint16_t>(name.size())).text(name);
  }
  return test::writeFixture(folder, "MOD.VPP", b.str());
}

// Every name in `folder`, hidden ones included, sorted.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

packer::PackReport pack(const fs::path& project, const fs::path& output, const std::string& layout,
                        bool force = false, packer::PackProgress progress = {}) {
  packer::PackRequest request;
  request.projectFile = project;
  request.output = output;
  request.layout = layout;
  request.force = force;
  request.progress = std::move(progress);
  return packer::Pack(request);
}

std::string problemsOf(const packer::PackReport& report) {
  std::string all = report.error;
  for (const auto& p : report.problems) all += "\n" + p.name + ": " + p.problem;
  return all;
}

// The targets of the descriptors the process `pid` holds open.
std::vector<std::string> openFiles(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code gone;
    const fs::path target = fs::read_symlink(item.path(), gone);
    if (!gone) targets.push_back(target.string());
  }
  return targets;
}

bool startsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// `vexor pack` stopped by a signal while it writes a member into a ZIP
// archive (libzip's path) or a GRP: the destination's folder holds nothing
// new while it writes, and nothing after, whatever the signal.
TEST(PackSafety, AnInterruptedPackLeavesNoFile) {
  test::TempDir dir;
  fs::create_directories(dir / "mod");
  fs::create_directories(dir / "out");
  std::vector<std::string> names;
  const std::string bytes = test::noise(16 << 20, 7);
  for (int i = 0; i < 4; ++i) {
    names.push_back("M" + std::to_string(i) + ".BIN");
    test::writeFixture(dir / "mod", names.back(), bytes);
  }
  const fs::path project = projectIn(dir / "mod", "MOD.ZIP", names);
  const std::string outFolder = (dir / "out").string() + "/";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl(VEXOR_CLI, VEXOR_CLI, "pack", project.c_str(), "-o", (dir / "out" / "NEW.ZIP").c_str(), nullptr);
      ::_exit(127);
    }
    // Wait until it holds a file in the destination's folder and a member
    // file open: it is writing that member.
    std::vector<std::string> whileWriting;
    int status = 0;
    bool ended = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ended && std::chrono::steady_clock::now() < giveUp) {
      const auto open = openFiles(pid);
      const bool archive = std::any_of(open.begin(), open.end(), [&](const std::string& t) { return startsWith(t, outFolder); });
      const bool member = std::any_of(open.begin(), open.end(), [&](const std::string& t) {
        return startsWith(t, (dir / "mod" / "M").string());
      });
      if (archive && member) {
        whileWriting = namesIn(dir / "out");
        ::kill(pid, signal);
        break;
      }
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(ended) << "the pack ended before it was seen writing";
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(whileWriting, std::vector<std::string>{});
    EXPECT_EQ(namesIn(dir / "out"), std::vector<std::string>{});
  }
}

// Where the file system makes no unnamed files, the archive is written
// under a hidden name, which a signal removes before the signal does what
// it did before: the program's own handler runs, an ignored signal stays
// ignored. The handler is there only while the hidden file is.
volatile sig_atomic_t handled = 0;
void countSignal(int) { handled = handled + 1; }

TEST(PackSafety, AHiddenArchiveFileGoesOnASignal) {
  struct Restore {
    ~Restore() { packer::PendingArchive::useUnnamed(true); }
  } restore;
  packer::PendingArchive::useUnnamed(false);
  test::TempDir dir;
  for (const bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "ignored" : "handled");
    struct sigaction mine {}, was {};
    mine.sa_handler = ignored ? SIG_IGN : countSignal;
    ASSERT_EQ(::sigaction(SIGTERM, &mine, &was), 0);
    handled = 0;
    {
      packer::PendingArchive archive;
      ASSERT_EQ(archive.make(dir / "NEW.GRP"), "");
      ASSERT_EQ(namesIn(dir.path()).size(), 1u);
      ::raise(SIGTERM);
      EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{});
      EXPECT_EQ(handled, ignored ? 0 : 1);
      EXPECT_EQ(archive.commit(false), "the archive's file was removed before it was put in place");
    }
    struct sigaction now {};
    ::sigaction(SIGTERM, &was, &now);
    EXPECT_EQ(now.sa_handler, mine.sa_handler);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{});
  }
  // Packed that way, the archive is there and nothing else.
  test::writeFixture(dir / "mod", "A", "a");
  const fs::path project = projectIn(dir / "mod", "MOD.GRP", {"A"});
  for (const char* layout : {"GRP", "ZIP"}) {
    const auto report = pack(project, dir / "out.arc", layout);
    ASSERT_TRUE(report.ok()) << layout << ": " << problemsOf(report);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"mod", "out.arc"})) << layout;
    fs::remove(dir / "out.arc");
  }
}

// A member whose file changes size after it was checked fails the pack,
// named, in every layout: it is never stored cut short (ZIP stored the
// first bytes of a grown file) nor with bytes of another size.
TEST(PackSafety, AFileChangedWhilePackingFailsItsMember) {
  test::TempDir dir;
  const std::string first((1 << 20) + 1, 'a');  // progress is told after it
  for (const char* layout : {"GRP", "PAK", "ZIP"}) {
    for (const std::size_t now : {std::size_t{200}, std::size_t{50}, std::size_t{3 << 20}}) {
      SCOPED_TRACE(std::string(layout) + ", B now " + std::to_string(now) + " bytes");
      test::writeFixture(dir / "mod", "A", first);
      test::writeFixture(dir / "mod", "B", std::string(100, 'b'));
      const fs::path project = projectIn(dir / "mod", "MOD.GRP", {"A", "B"});
      bool changed = false;
      const auto report = pack(project, dir / "out.arc", layout, false, [&](std::int64_t, std::int64_t) {
        if (!changed) test::writeFixture(dir / "mod", "B", std::string(now, 'B'));
        changed = true;
      });
      ASSERT_TRUE(changed);
      EXPECT_EQ(report.failure, packer::PackFailure::Write);
      EXPECT_NE(report.error.find("the member \"B\" (" + (dir / "mod" / "B").string() + ") cannot be packed: its file "),
                std::string::npos)
          << report.error;
      EXPECT_FALSE(fs::exists(dir / "out.arc"));
    }
  }
}

// Member files are opened below the folder the packer reads from, one part
// at a time: a link to a file or a folder elsewhere is not followed, and
// only regular files are packed, with the kernel's openat2 and without it.
TEST(PackSafety, LinksAndSpecialFilesAreNotPacked) {
  test::TempDir dir;
  test::writeFixture(dir / "private", "secret", "the user's own");
  test::writeFixture(dir / "mod", "A.TXT", "a");
  fs::create_symlink(dir / "private" / "secret", dir / "mod" / "README.TXT");
  fs::create_symlink(dir / "private", dir / "mod" / "SUB");
  fs::create_directories(dir / "mod" / "REAL");
  fs::create_symlink(dir / "private" / "secret", dir / "mod" / "REAL" / "DEEP.TXT");
  ASSERT_EQ(::mkfifo((dir / "mod" / "PIPE").c_str(), 0600), 0);
  fs::create_directories(dir / "mod" / "FOLDER");
  const fs::path project = projectIn(dir / "mod", "MOD.PAK", {"A.TXT", "README.TXT", "SUB/secret", "REAL/DEEP.TXT", "PIPE", "FOLDER"});
  const std::string mod = (dir / "mod").string();
  const bool kernelHasIt = openat2InUse();
  for (const bool useIt : {true, false}) {
    if (useIt && !kernelHasIt) continue;
    SCOPED_TRACE(useIt ? "openat2" : "openat");
    useOpenat2(useIt);
    const auto report = pack(project, dir / "out.pak", "PAK");
    useOpenat2(kernelHasIt);
    std::vector<std::string> problems;
    for (const auto& p : report.problems) problems.push_back(p.name + ": " + p.problem);
    EXPECT_EQ(problems, (std::vector<std::string>{
                            "README.TXT: its file " + mod + "/README.TXT is a symbolic link, which is not followed",
                            "SUB\\secret: its file " + mod + "/SUB/secret cannot be reached: the folder " + mod +
                                "/SUB is a symbolic link, which is not followed",
                            "REAL\\DEEP.TXT: its file " + mod + "/REAL/DEEP.TXT is a symbolic link, which is not followed",
                            "PIPE: its file " + mod + "/PIPE is a FIFO, not a regular file",
                            "FOLDER: its file " + mod + "/FOLDER is a folder, not a regular file",
                        }));
    EXPECT_FALSE(fs::exists(dir / "out.pak"));
  }
}

// `pack --force` gives the new archive the permissions of the one it
// replaces; a new archive gets those of any new file (0666 less the umask).
TEST(PackSafety, AReplacedArchiveKeepsItsPermissions) {
  plugins::InstallPlugins();
  test::TempDir dir;
  test::writeFixture(dir / "mod", "A", "a");
  const fs::path project = projectIn(dir / "mod", "MOD.GRP", {"A"});
  struct Umask {
    mode_t was = ::umask(027);
    ~Umask() { ::umask(was); }
  } umask;
  for (const char* layout : {"GRP", "ZIP", "MPQ"}) {
    SCOPED_TRACE(layout);
    const fs::path archive = dir / "out.arc";
    ASSERT_TRUE(pack(project, archive, layout).ok());
    EXPECT_EQ(fs::status(archive).permissions(), fs::perms(0640));
    for (const fs::perms mode : {fs::perms(0600), fs::perms(0604), fs::perms(0755)}) {
      fs::permissions(archive, mode);
      const auto report = pack(project, archive, layout, true);
      ASSERT_TRUE(report.ok()) << problemsOf(report);
      EXPECT_EQ(fs::status(archive).permissions(), mode);
    }
    fs::remove(archive);
  }
}

// A project file of (disk path, member name) records.
fs::path projectOf(const fs::path& file, const std::string& archive,
                   const std::vector<std::pair<std::string, std::string>>& records) {
  test::Bytes b;
  b.text("VPP").u8(1).u8(static_cast<std::uint8_t>(archive.size())).text(archive).le32(test::u32(records.size()));
  for (const auto& [disk, name] : records)
    b.le16(static_cast<std::uint16_t>(disk.size())).text(disk).le16(static_cast<std::uint16_t>(name.size())).text(name);
  return test::writeFixture(file.parent_path(), file.filename().string(), b.str());
}

// A project file handed over by someone else must not pull in the user's
// files: a recorded folder that is not the project file's folder nor below
// it (links resolved) is read only when the user says so, or the user names
// the folder the files are in.
TEST(PackSafety, ARecordedFolderElsewhereIsReadOnlyWhenTheUserSaysSo) {
  test::TempDir dir;
  test::writeFixture(dir / "private", "secret.txt", "the user's own");
  test::writeFixture(dir / "copy", "secret.txt", "a copy");
  test::writeFixture(dir / "mod" / "sub", "secret.txt", "below");
  fs::create_symlink(dir / "private", dir / "mod" / "link");
  const std::string mod = (dir / "mod").string();
  struct Case {
    std::string folder;  // recorded
    fs::path from;
    bool useRecorded;
    std::string packed;  // the member's bytes; empty: refused
  } cases[] = {
      {(dir / "private").string(), {}, false, ""},
      {mod + "/link", {}, false, ""},
      {(dir / "private").string(), {}, true, "the user's own"},
      {(dir / "private").string(), dir / "copy", false, "a copy"},
      {mod + "/sub", {}, false, "below"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + (c.useRecorded ? " --use-recorded-folder" : "") + " --from " + c.from.string());
    const fs::path project = projectOf(dir / "mod" / "MOD.VPP", "MOD.GRP", {{c.folder + "\\secret.txt", "SECRET.TXT"}});
    packer::PackRequest request;
    request.projectFile = project;
    request.output = dir / "out.grp";
    request.from = c.from;
    request.useRecordedFolder = c.useRecorded;
    const auto report = packer::Pack(request);
    if (c.packed.empty()) {
      EXPECT_EQ(report.failure, packer::PackFailure::ForeignFolder) << problemsOf(report);
      EXPECT_EQ(fs::canonical(report.foreignFolder), fs::canonical(dir / "private"));
      EXPECT_FALSE(fs::exists(dir / "out.grp"));
      continue;
    }
    ASSERT_TRUE(report.ok()) << problemsOf(report);
    EXPECT_EQ(test::readFile(dir / "out.grp"), test::grpArchive({{"SECRET.TXT", c.packed}}));
    fs::remove(dir / "out.grp");
  }
  // The command line names the folder and the options that read from it.
  const fs::path project = projectOf(dir / "mod" / "MOD.VPP", "MOD.GRP", {{(dir / "private").string() + "\\secret.txt", "S"}});
  const auto refused = test::runCli({"pack", project.string(), "-o", (dir / "out.grp").string()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("reads its members from " + (dir / "private").string() + ", which is not its own folder " +
                             mod + " nor below it"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("--use-recorded-folder reads them from " + (dir / "private").string() + ", --from DIR"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(dir / "out.grp"));
  const auto used = test::runCli({"pack", project.string(), "-o", (dir / "out.grp").string(), "--use-recorded-folder"});
  EXPECT_EQ(used.status, 0) << used.err;

  // A file of /proc claims 0 bytes and holds more: it fails, it is not
  // packed empty.
  const fs::path proc = projectOf(dir / "mod" / "PROC.VPP", "PROC.GRP", {{"/proc/self\\status", "STATUS"}});
  packer::PackRequest request;
  request.projectFile = proc;
  request.output = dir / "proc.grp";
  request.useRecordedFolder = true;
  const auto report = packer::Pack(request);
  EXPECT_EQ(report.failure, packer::PackFailure::Write);
  EXPECT_NE(report.error.find("its file grew while it was packed"), std::string::npos) << report.error;
  EXPECT_FALSE(fs::exists(dir / "proc.grp"));
}

// No layout is written with a name that extraction would not put where it
// says, and ZIP gets no folder entry carrying data: each such member is
// named with the reason, and nothing is written.
TEST(PackSafety, NamesThatLeadOutOfTheFolderAreRefused) {
  plugins::InstallPlugins();
  test::TempDir dir;
  test::writeFixture(dir / "mod", "A.TXT", "a");
  test::writeFixture(dir / "mod", "maps", "5 b's");
  test::writeFixture(dir / "mod", "empty", "");
  const std::string mod = (dir / "mod").string();
  const fs::path project = projectOf(dir / "mod" / "MOD.VPP", "MOD.ZIP",
                                     {{mod + "\\A.TXT", "A.TXT"},
                                      {mod + "\\A.TXT", "/etc/cron.d/evil"},
                                      {mod + "\\A.TXT", "../../../../tmp/slip.txt"},
                                      {mod + "\\A.TXT", "C:/boot.ini"},
                                      {mod + "\\A.TXT", "//server/share/x"},
                                      {mod + "\\A.TXT", "maps\\..\\..\\x"},
                                      {mod + "\\A.TXT", "maps\\..x\\ok.."},
                                      {mod + "\\maps", "maps\\"},
                                      {mod + "\\empty", "folder\\"}});
  const std::string absolute = "its name begins with a folder separator: an absolute path, which an archive must not hold";
  const std::string climbs = "its name has a \"..\" part, which leads out of the folder it is extracted into";
  for (const char* layout : {"ZIP", "PAK", "MPQ"}) {
    SCOPED_TRACE(layout);
    const auto report = pack(project, dir / "out.arc", layout);
    std::vector<std::string> problems;
    for (const auto& p : report.problems) problems.push_back(p.name + ": " + p.problem);
    std::vector<std::string> expected{
        "/etc/cron.d/evil: " + absolute,
        "../../../../tmp/slip.txt: " + climbs,
        "C:/boot.ini: its name begins with a drive (C:), which an archive must not hold",
        "//server/share/x: " + absolute,
        "maps\\..\\..\\x: " + climbs,
    };
    if (std::string(layout) == "ZIP")
      expected.push_back(
          "maps\\: its name ends in a folder separator, which makes it a folder in a ZIP archive, and its file holds "
          "5 bytes");
    EXPECT_EQ(problems, expected);
    EXPECT_FALSE(fs::exists(dir / "out.arc"));
  }
}

}  // namespace
}  // namespace vx
