// Extraction that loses no member, writes nowhere but in the chosen folder,
// only ever regular files, and never past a member's declared size: archives
// built the way careless and hostile ones are, and folders that other users
// tamper with while members are written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "catalogue/dispatch.hpp"
#include "catalogue/extract.hpp"
#include "catalogue/project_file.hpp"
#include "tests/fixtures.hpp"
#include "tests/packing.hpp"

namespace vx {
namespace {

using test::Blobs;
using test::Bytes;
using test::filesBelow;
using test::readFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A Quake PAK: "PACK", directory offset, directory length; the data; one
// 64-byte record per member (56-byte name, offset, size).
std::string quakePak(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string data;
  Bytes directory;
  for (const auto& [name, content] : members) {
    directory.padded(name, 56).le32(static_cast<std::uint32_t>(12 + data.size()));
    directory.le32(static_cast<std::uint32_t>(content.size()));
    data += content;
  }
  return Bytes().text("PACK").le32(static_cast<std::uint32_t>(12 + data.size()))
      .le32(static_cast<std::uint32_t>(directory.size())).text(data).text(directory.str());
}

struct Opened {
  test::RecordingHost host;
  ArchiveState state{host};
  explicit Opened(const fs::path& path) { EXPECT_EQ(OpenArchive(state, path.string()).outcome, OpenOutcome::Shown); }
};

// --- collisions -------------------------------------------------------------------

// Three members whose names all become README.TXT: each gets a file of its
// own, whether small ones are written in turn or large ones by the copy
// threads; a second run keeps the first run's files and replaces its "_vx"
// files.
TEST(Collisions, MembersOfOneNameEachGetAFileOfTheirOwn) {
  for (std::size_t size : {std::size_t{5}, std::size_t{200 * 1024}}) {
    SCOPED_TRACE(size);
    test::TempDir dir;
    const std::string content[] = {std::string(size, 'a'), std::string(size, 'b'), std::string(size, 'c')};
    Opened o(test::writeFixture(dir.path(), "same.grp",
                                test::grpArchive({{"readme.txt", content[0]}, {"README.TXT", content[1]},
                                                  {"Readme.txt", content[2]}})));
    fs::path out = dir / "out";
    const char* const names[2][3] = {{"README.TXT", "README_vx.TXT", "README_vx2.TXT"},
                                     {"README_vx.TXT", "README_vx2.TXT", "README_vx3.TXT"}};
    for (int run = 0; run < 2; ++run) {
      ExtractReport report = ExtractAll(o.state, out);
      EXPECT_EQ(report.failed, 0);
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(readFile(out / names[run][i]) == content[i]) << names[run][i];
        const std::string& recorded = o.state.entries[i].WrittenPath;
        EXPECT_EQ(recorded.empty() ? "README.TXT" : fileNamePart(recorded), names[run][i]);
      }
    }
    EXPECT_TRUE(readFile(out / "README.TXT") == content[0]);
    EXPECT_EQ(filesBelow(out).size(), 4u);
  }
}

// Hundreds of members of one name (archives built to do harm have
// thousands): each takes the next number.
TEST(Collisions, HundredsOfMembersOfOneNameAreNumberedInTurn) {
  Blobs b;
  constexpr int kMembers = 500;
  for (int i = 0; i < kMembers; ++i) b.add(std::to_string(i), "\\SAME.TXT");
  b.write();
  fs::path out = b.dir / "out";
  EXPECT_EQ(ExtractAll(b.state, out).failed, 0);
  EXPECT_EQ(filesBelow(out).size(), static_cast<std::size_t>(kMembers));
  EXPECT_EQ(readFile(out / "SAME.TXT"), "0");
  EXPECT_EQ(readFile(out / "SAME_vx.TXT"), "1");
  EXPECT_EQ(readFile(out / "SAME_vx499.TXT"), "499");
}

TEST(Collisions, FlatMembersOfOneFileNameEachGetAFileOfTheirOwn) {
  Blobs b;
  b.add("maps", "MAPS\\README.TXT");
  b.add("sounds", "SOUNDS\\README.TXT");
  b.write();
  fs::path out = b.dir / "flat";
  test::writeFixture(out, "README.TXT", "from before");
  ExtractReport report = ExtractSel(b.state, out, {0, 1});
  EXPECT_EQ(report.failed, 0);
  EXPECT_EQ(readFile(out / "README.TXT"), "maps");  // a file from before the run is replaced
  EXPECT_EQ(readFile(out / "README_vx.TXT"), "sounds");
}

// A member named like a folder that another member needs, before or after
// it: the folder keeps its name, the file takes the next free one.
TEST(Collisions, AFileAndAFolderOfOneNameBothComeOut) {
  Blobs b;
  b.add("file a", "A");
  b.add("in a", "A\\B");
  b.add("in c", "C\\D");
  b.add("file c", "C");
  b.write();
  fs::path out = b.dir / "out";
  EXPECT_EQ(ExtractAll(b.state, out).failed, 0);
  EXPECT_EQ(filesBelow(out), (std::vector<std::string>{"A/B", "A_vx", "C/D", "C_vx"}));
  EXPECT_EQ(readFile(out / "A_vx"), "file a");
  EXPECT_EQ(readFile(out / "A/B"), "in a");
  EXPECT_EQ(readFile(out / "C_vx"), "file c");
}

// GAME.PAK holding GAME.VPP: the packer project file takes another name.
TEST(Collisions, TheProjectFileTakesNoNameOfAMember) {
  test::TempDir dir;
  auto pak = test::writeFixture(dir.path(), "game.pak", quakePak({{"GAME.VPP", "member bytes"}, {"maps/e1m1.bsp", "bsp"}}));
  fs::path out = dir / "cli";
  auto run = test::runCli({"extract", pak.string(), "-o", out.string(), "--project"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile(out / "GAME.VPP"), "member bytes");
  EXPECT_EQ(readFile(out / "GAME_vx.VPP").substr(0, 4), std::string("VPP\x01"));
  EXPECT_NE(run.err.find("GAME_vx.VPP"), std::string::npos) << run.err;

  // The window's order: extract-all, then the project file.
  Opened o(pak);
  fs::path folder = dir / "window";
  ExtractAll(o.state, folder);
  std::string error;
  EXPECT_TRUE(WriteProjectFile(o.state, folder, &error)) << error;
  EXPECT_EQ(readFile(folder / "GAME.VPP"), "member bytes");
  EXPECT_EQ(readFile(folder / "GAME_vx.VPP").substr(0, 4), std::string("VPP\x01"));
}

// A name part of 241 to 255 bytes is what the file systems take: it is
// written whole; one of 256 and more, or a "_vx" name that would be, is
// shortened to 255 bytes, keeping the extension.
TEST(Collisions, LongNamesAreShortenedOnlyWhereTheFileSystemRefusesThem) {
  const std::string d250(250, 'D'), e300(300, 'E');
  Blobs b;
  b.add("first", "LONG\\" + d250 + ".TXT");
  b.add("second", "LONG\\" + d250 + ".TXT");
  b.add("third", e300 + ".WAV");
  b.write();
  fs::path out = b.dir / "out";
  EXPECT_EQ(ExtractAll(b.state, out).failed, 0);
  EXPECT_EQ(readFile(out / "LONG" / (d250 + ".TXT")), "first");
  EXPECT_EQ(readFile(out / "LONG" / (std::string(248, 'D') + "_vx.TXT")), "second");
  EXPECT_EQ(readFile(out / (std::string(251, 'E') + ".WAV")), "third");
}

TEST(Collisions, TheCommandLineSaysWhatWasRenamed) {
  test::TempDir dir;
  auto pak = test::writeFixture(dir.path(), "rename.pak",
                                quakePak({{"maps/readme.txt", "maps"}, {"sounds/readme.txt", "sounds"},
                                          {"../escape.txt", "up"}}));
  fs::path out = dir / "flat";
  auto run = test::runCli({"extract", pak.string(), "-o", out.string(), "--flat", "*README*"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("2 of 2 members written"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("renamed: SOUNDS\\README.TXT \u2192 README_vx.TXT\n"), std::string::npos) << run.err;
  EXPECT_EQ(readFile(out / "README.TXT"), "maps");
  EXPECT_EQ(readFile(out / "README_vx.TXT"), "sounds");
  run = test::runCli({"extract", pak.string(), "-o", (dir / "tree").string()});
  EXPECT_NE(run.err.find("renamed: ..\\ESCAPE.TXT \u2192 ESCAPE.TXT\n"), std::string::npos) << run.err;
}

// --- sizes --------------------------------------------------------------------------

// Packed data that decodes to more than the member's declared size: gzip
// and zlib members are their first Size bytes and nothing past them is
// written; a ZIP member fails (its CRC cannot match) and leaves no file,
// nor touches a file it would replace.
TEST(Sizes, AMemberThatDecodesPastItsSizeIsCutAtItsSize) {
  const std::string plain = test::sampleText(1 << 20);
  Blobs b;
  b.add(test::zlibPacked(plain), method::kZlib, 100, "ZLIB.BIN");
  b.add(test::gzipPacked(plain), method::kGzip, 100, "GZIP.BIN");
  b.add(test::zlibPacked(plain), method::kZlib, static_cast<std::int32_t>(plain.size()) - 1, "ONEMORE.BIN");
  b.add("fine", "FINE.TXT");
  b.write();
  fs::path out = b.dir / "out";
  ExtractReport report = ExtractAll(b.state, out);
  EXPECT_EQ(report.failed, 0);
  EXPECT_EQ(filesBelow(out), (std::vector<std::string>{"FINE.TXT", "GZIP.BIN", "ONEMORE.BIN", "ZLIB.BIN"}));
  EXPECT_EQ(readFile(out / "ZLIB.BIN"), plain.substr(0, 100));
  EXPECT_EQ(readFile(out / "GZIP.BIN"), plain.substr(0, 100));
  EXPECT_TRUE(readFile(out / "ONEMORE.BIN") == plain.substr(0, plain.size() - 1));

  test::TempDir dir;
  const std::string zip = test::libzipArchive({{"ZLIB.BIN", plain}});
  std::string claimsLess = zip;
  // The uncompressed size in the local header (offset 22) and the central
  // record (offset 24 after its signature): 100.
  auto put100 = [&claimsLess](std::size_t at) {
    claimsLess[at] = 100;
    claimsLess[at + 1] = claimsLess[at + 2] = claimsLess[at + 3] = 0;
  };
  put100(22);
  put100(claimsLess.rfind("PK\x01\x02") + 24);
  Opened o(test::writeFixture(dir.path(), "less.zip", claimsLess));
  ASSERT_EQ(o.state.count(), 1);
  ASSERT_EQ(o.state.entries[0].Size, 100);
  fs::path flat = dir / "flat";
  test::writeFixture(flat, "ZLIB.BIN", "the user's file");
  EXPECT_EQ(ExtractSel(o.state, flat, {0}).failed, 1);
  EXPECT_EQ(filesBelow(flat), std::vector<std::string>{"ZLIB.BIN"});
  EXPECT_EQ(readFile(flat / "ZLIB.BIN"), "the user's file");
}

// A thousand members sharing one packed stream: their sizes are added up
// before anything is written, and nothing is written when they do not fit.
TEST(Sizes, MembersSharingTheirDataAreWeighedBeforeAnythingIsWritten) {
  test::Tmpfs disk("size=4m");
  if (!disk.skipReason.empty()) GTEST_SKIP() << disk.skipReason;
  Blobs b;
  const std::string plain(1 << 20, 'z');
  TUps first = b.add(test::zlibPacked(plain), method::kZlib, 1 << 20, "BOMB0.BIN");
  for (int i = 1; i < 1000; ++i) {
    TUps copy = first;
    copy.Name = "BOMB" + std::to_string(i) + ".BIN";
    b.state.entries.push_back(copy);
  }
  b.write();
  ExtractReport report = ExtractAll(b.state, disk.path());
  EXPECT_EQ(report.written, 0);
  EXPECT_TRUE(filesBelow(disk.path()).empty());
  ASSERT_EQ(b.host.messages.size(), 1u);
  EXPECT_NE(b.host.messages[0].find("needs 1000 MiB"), std::string::npos) << b.host.messages[0];
  EXPECT_EQ(ExtractSel(b.state, disk.path(), {0, 1, 2, 3, 4, 5}).written, 0);
  EXPECT_TRUE(filesBelow(disk.path()).empty());
}

// --- links ----------------------------------------------------------------------------

// Replacing a file writes a new one and renames it over the old name: a
// hard link to a file elsewhere keeps that file as it was, and a member
// that fails leaves the old file whole.
TEST(Links, ReplacingAFileNeverWritesThroughAHardLink) {
  Blobs b;
  const std::string packed = test::zlibPacked(test::sampleText(100000));
  b.add("new data", "DIR\\A.TXT");
  b.add(packed.substr(0, packed.size() / 2), method::kZlib, 100000, "DIR\\BROKEN.TXT");
  b.write();
  fs::path precious = test::writeFixture(b.dir.path(), "precious", "keep me");
  fs::path flat = b.dir / "flat";
  fs::create_directories(flat);
  fs::create_hard_link(precious, flat / "A.TXT");
  test::writeFixture(flat, "BROKEN.TXT", "the old file");
  EXPECT_EQ(ExtractSel(b.state, flat, {0, 1}).failed, 1);
  EXPECT_EQ(readFile(flat / "A.TXT"), "new data");
  EXPECT_EQ(readFile(precious), "keep me");
  EXPECT_EQ(readFile(flat / "BROKEN.TXT"), "the old file");
  EXPECT_EQ(filesBelow(flat), (std::vector<std::string>{"A.TXT", "BROKEN.TXT"}));  // no file left half-written

  // A second extract-all replaces the "_vx" file of the first.
  fs::path tree = b.dir / "tree";
  test::writeFixture(tree, "DIR/A.TXT", "from the first run");
  fs::create_hard_link(precious, tree / "DIR/A_vx.TXT");
  ExtractAll(b.state, tree);
  EXPECT_EQ(readFile(tree / "DIR/A_vx.TXT"), "new data");
  EXPECT_EQ(readFile(precious), "keep me");
}

// A local user who can write in the destination swaps a folder for a link
// to a folder elsewhere, again and again, while members are written into
// it. Whatever the timing, nothing lands outside.
void swapFoldersWhileExtracting() {
  Blobs b;
  constexpr int kMembers = 600;
  for (int i = 0; i < kMembers; ++i) {
    const std::string folder = i % 3 == 0 ? "D\\" : i % 3 == 1 ? "E\\" : "D\\SUB\\";
    b.add(std::string(i % 10 == 0 ? 70 * 1024 : 700, static_cast<char>('a' + i % 26)), folder + "F" + std::to_string(i));
  }
  b.write();
  fs::path outside = b.dir / "outside";
  fs::create_directories(outside / "SUB");
  std::atomic<int> round{0};
  std::atomic<bool> stop{false};
  auto target = [&] { return b.dir / ("out" + std::to_string(round.load())); };
  std::thread attacker([&] {
    while (!stop) {
      fs::path folder = target() / "D", saved = target() / "D.saved";
      if (::rename(folder.c_str(), saved.c_str()) != 0) continue;
      ::symlink(outside.c_str(), folder.c_str());
      std::this_thread::yield();
      ::unlink(folder.c_str());
      ::rename(saved.c_str(), folder.c_str());
    }
  });
  const auto until = std::chrono::steady_clock::now() + 1s;
  int rounds = 0;
  while (std::chrono::steady_clock::now() < until || rounds == 0) {
    ExtractAll(b.state, target());
    std::error_code ec;
    fs::remove_all(target(), ec);
    ++rounds;
    ++round;
  }
  stop = true;
  attacker.join();
  EXPECT_TRUE(filesBelow(outside).empty()) << filesBelow(outside).size() << " files landed outside";
}

TEST(Links, AFolderSwappedForALinkWhileExtractingLeadsNowhere) { swapFoldersWhileExtracting(); }

TEST(Links, AFolderSwappedForALinkLeadsNowhereWithoutOpenat2Either) {
  const bool before = openat2InUse();
  useOpenat2(false);
  swapFoldersWhileExtracting();
  useOpenat2(before);
}

// --- special files ----------------------------------------------------------------------

// Opens `path` as a listening UNIX socket; the descriptor, or -1.
int socketAt(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Runs `extract` on another thread; a FIFO it opens for writing would block
// it, so after a while the FIFOs are opened for reading (which unblocks it)
// and the test fails.
template <typename Extraction>
ExtractReport withoutBlocking(Extraction extract, const std::vector<fs::path>& fifos) {
  auto running = std::async(std::launch::async, extract);
  if (running.wait_for(10s) == std::future_status::ready) return running.get();
  std::vector<int> readers;
  for (const fs::path& fifo : fifos) readers.push_back(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  ADD_FAILURE() << "extraction blocked on a FIFO";
  ExtractReport report = running.get();
  for (int fd : readers) ::close(fd);
  return report;
}

TEST(SpecialFiles, AnythingButARegularFileAtAMembersPathFailsItWithoutWaiting) {
  Blobs b;
  for (const char* name : {"PIPE.TXT", "SOCK.TXT", "DIR.TXT", "FINE.TXT"}) b.add("data", name);
  b.write();
  fs::path flat = b.dir / "flat";
  fs::create_directories(flat / "DIR.TXT");
  ASSERT_EQ(::mkfifo((flat / "PIPE.TXT").c_str(), 0644), 0);
  int sock = socketAt(flat / "SOCK.TXT");
  ASSERT_GE(sock, 0);
  ExtractReport report =
      withoutBlocking([&] { return ExtractSel(b.state, flat, {0, 1, 2, 3}); }, {flat / "PIPE.TXT"});
  ::close(sock);
  EXPECT_EQ(report.failed, 3);
  ASSERT_EQ(b.host.failures.size(), 3u);
  EXPECT_NE(b.host.failures[0].second.find("FIFO"), std::string::npos) << b.host.failures[0].second;
  EXPECT_NE(b.host.failures[1].second.find("socket"), std::string::npos) << b.host.failures[1].second;
  EXPECT_NE(b.host.failures[2].second.find("folder"), std::string::npos) << b.host.failures[2].second;
  EXPECT_EQ(readFile(flat / "FINE.TXT"), "data");

  // Extract-all writes beside what is there, under the next name that is
  // free of anything but a file from an earlier run.
  fs::path tree = b.dir / "tree";
  fs::create_directories(tree);
  for (const char* fifo : {"PIPE.TXT", "PIPE_vx.TXT"}) ASSERT_EQ(::mkfifo((tree / fifo).c_str(), 0644), 0);
  report = withoutBlocking([&] { return ExtractAll(b.state, tree); }, {tree / "PIPE.TXT", tree / "PIPE_vx.TXT"});
  EXPECT_EQ(report.failed, 0);
  EXPECT_EQ(readFile(tree / "PIPE_vx2.TXT"), "data");
  EXPECT_TRUE(fs::is_fifo(tree / "PIPE_vx.TXT"));
}

}  // namespace
}  // namespace vx
