// Writing MPQ archives through the host process: what is written lists and
// extracts again through the program's own reading, and a member at fault, a
// destination that exists or a host that stops leave nothing behind.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>

#include "catalogue/codepage.hpp"
#include "catalogue/dispatch.hpp"
#include "catalogue/extract.hpp"
#include "plugins/mpq_bridge.hpp"
#include "plugins/mpq_write.hpp"
#include "plugins/plugins.hpp"
#include "tests/fixtures.hpp"
#include "tests/mpq_fixtures.hpp"

namespace vx {
namespace {

namespace fs = std::filesystem;
using plugins::MPQ::PackSource;
using plugins::MPQ::WriteArchive;

class MpqWrite : public ::testing::Test {
 protected:
  void SetUp() override { plugins::InstallPlugins(); }

  // A member whose file in `source/` holds `content`.
  PackSource member(const std::string& name, const std::string& content) {
    const fs::path file = dir / "source" / std::to_string(contents.size());
    put(file, content);
    contents[asciiUpper(name)] = content;
    return {name, file};
  }

  // Member files are no archives: not fuzz seeds (writeFixture).
  static void put(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }

  // The names in the folder the archives are written to.
  std::vector<std::string> written() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    return names;
  }

  test::TempDir dir;
  fs::path out = [this] {
    fs::create_directories(dir / "out");
    return dir / "out";
  }();
  std::map<std::string, std::string> contents;  // by the name the reader shows
};

TEST_F(MpqWrite, WrittenMembersListAndExtractByteForByte) {
  const std::vector<PackSource> members = {
      member("readme.txt", "a short member"),
      member("empty.dat", ""),
      member("sound\\noise\\wind.wav", test::noise(300 * 1024, 7)),
      member("maps/level.map", test::noise(2 * 1024 * 1024 + 17, 8)),  // spans several blocks
      member("(listfile)", "old listfile"),                             // the library writes its own
  };
  contents.erase("(LISTFILE)");
  const fs::path archive = out / "made.mpq";
  ASSERT_EQ(WriteArchive(archive, members), "");
  EXPECT_EQ(written(), std::vector<std::string>{"made.mpq"});

  ArchiveState state;
  ASSERT_EQ(OpenArchive(state, archive.string()).outcome, OpenOutcome::Shown);
  std::map<std::string, std::int64_t> listed;
  for (const TUps& e : state.entries) listed[e.Name] = e.Size;
  ASSERT_EQ(listed.size(), contents.size() + 1) << "and the listfile";
  EXPECT_TRUE(listed.count("(LISTFILE)"));
  for (const auto& [name, content] : contents)
    EXPECT_EQ(listed[name], static_cast<std::int64_t>(content.size())) << name;

  const fs::path extracted = dir / "extracted";
  EXPECT_EQ(ExtractAll(state, extracted).failed, 0);
  EXPECT_EQ(test::readFile(extracted / "README.TXT"), contents["README.TXT"]);
  EXPECT_EQ(test::readFile(extracted / "EMPTY.DAT"), "");
  EXPECT_EQ(test::readFile(extracted / "SOUND" / "NOISE" / "WIND.WAV"), contents["SOUND\\NOISE\\WIND.WAV"]);
  EXPECT_EQ(test::readFile(extracted / "MAPS" / "LEVEL.MAP"), contents["MAPS/LEVEL.MAP"]);
}

TEST_F(MpqWrite, AMemberAtFaultOrAnExistingDestinationWritesNothing) {
  const PackSource good = member("good.txt", "fine");
  struct Case {
    const char* what;
    std::vector<PackSource> members;
    std::vector<std::string> says;
  };
  // Beyond what the format holds: a member of 4 GiB (a sparse file), and
  // one member more than the largest hash table has room for.
  const fs::path huge = dir / "source" / "huge.bin";
  put(huge, "");
  fs::resize_file(huge, std::uint64_t{1} << 32);
  const Case cases[] = {
      {"a missing file", {good, {"units\\gone.grp", dir / "nowhere.grp"}}, {"units\\gone.grp", "nowhere.grp"}},
      {"names that the archive takes as one",
       {good, member("Units\\Marine.grp", "a"), member("UNITS/MARINE.GRP", "b")},
       {"UNITS/MARINE.GRP", "another member has this name"}},
      {"every member at fault is named",
       {{std::string(260, 'n'), good.file}, good, {"", good.file}},
       {"longer than 259", "an empty member name", "members cannot"}},
      {"a folder for a file", {{"folder.dat", dir / "source"}}, {"folder.dat", "not a regular file"}},
      {"a member of 4 GiB",
       {good, {"huge.bin", huge}},
       {"huge.bin", "4294967296 bytes, more than an MPQ member holds"}},
      {"too many members",
       std::vector<PackSource>(0x80000 - 1),
       {"524287 members, more than an MPQ archive holds (524286)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string failure = WriteArchive(out / "never.mpq", c.members);
    for (const std::string& word : c.says) EXPECT_NE(failure.find(word), std::string::npos) << failure;
    EXPECT_TRUE(written().empty());
  }

  put(out / "there.mpq", "keep me");
  const std::string refused = WriteArchive(out / "there.mpq", {good});
  EXPECT_NE(refused.find("already exists"), std::string::npos) << refused;
  EXPECT_EQ(test::readFile(out / "there.mpq"), "keep me");
  EXPECT_EQ(written(), std::vector<std::string>{"there.mpq"});
}

// A host that stops or answers outside the protocol in the middle of the
// archive fails the write with the way it ended, and leaves nothing.
TEST_F(MpqWrite, AHostThatStopsFailsTheWriteAndLeavesNothing) {
  struct Case {
    const char* plan;
    const char* says;
  };
  const Case cases[] = {
      {"abort AddMember wind", "while writing the member \"sound\\wind.wav\""},
      {"abort AddMember wind", "killed by signal 6"},
      {"hang AddMember wind", "did not answer in time and was ended"},
      {"overlong AddMember wind", "member 2 acknowledged where 1 was added"},
      {"exit FinishArchive", "while writing the archive's tables: exited with status 3"},
      {"exit CreateArchive", "while creating the archive: exited with status 3"},
      // The writing host is confined as the reading one is.
      {"open AddMember wind", "killed by signal 31 (Bad system call)"},
      {"execve CreateArchive", "while creating the archive: killed by signal 31"},
  };
  const std::vector<PackSource> members = {member("first.txt", "first"),
                                           member("sound\\wind.wav", test::noise(600 * 1024, 9))};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    test::FaultyHost faulty(c.plan);
    const std::string failure = WriteArchive(out / "broken.mpq", members);
    EXPECT_NE(failure.find(c.says), std::string::npos) << failure;
    EXPECT_TRUE(written().empty());
  }
}

}  // namespace
}  // namespace vx
