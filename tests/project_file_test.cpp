// The packer project file, byte for byte.

#include <gtest/gtest.h>

#include "catalogue/dispatch.hpp"
#include "catalogue/extract.hpp"
#include "catalogue/project_file.hpp"
#include "tests/fixtures.hpp"

namespace vx {
namespace {

using test::Bytes;

// The tests build the expected bytes by hand: a tag, the archive's name after a one-byte length, a
// 32-bit member count, then a record per member. Each record holds the path on disk and the
// member's name, both after 16-bit lengths. ExtractAll has to run before WriteProjectFile, since
// the records give the names really used on disk.
std::string record(const std::string& disk, const std::string& name) {
  return Bytes().le16(static_cast<std::uint16_t>(disk.size())).text(disk)
      .le16(static_cast<std::uint16_t>(name.size())).text(name).str();
}

TEST(ProjectFile, RecordsEveryMemberAndItsCollisionName) {
  test::TempDir dir;
  auto archive = test::writeFixture(dir.path(), "duke3d.grp",
                                    test::grpArchive({{"a.txt", "1"}, {"b.txt", "22"}, {"c.txt", "333"}}));
  ArchiveState state;
  ASSERT_EQ(OpenArchive(state, archive.string()).outcome, OpenOutcome::Shown);
  std::filesystem::path folder = dir / "out";
  // This file takes the name of the second member, which is therefore extracted as B_vx.TXT.
  test::writeFixture(folder, "B.TXT", "existing");
  ASSERT_TRUE(ExtractAll(state, folder).succeeded());
  ASSERT_TRUE(WriteProjectFile(state, folder));

  EXPECT_EQ(projectFileName(state), "DUKE3D.VPP");
  std::string f = folder.string();
  // 10 is the length of DUKE3D.GRP. A backslash joins folder and name on every platform.
  std::string expected = Bytes().text("VPP\x01").u8(10).text("DUKE3D.GRP").le32(3).str() +
                         record(f + "\\A.TXT", "A.TXT") + record(f + "\\B_vx.TXT", "B.TXT") +
                         record(f + "\\C.TXT", "C.TXT");
  EXPECT_EQ(test::readFile(folder / "DUKE3D.VPP"), expected);
}

TEST(ProjectFile, NamesAndEmptyArchives) {
  struct Row { const char* archive; const char* ext; const char* file; } rows[] = {
      {"/x/duke3d.grp", ".GRP", "DUKE3D.VPP"},
      {"/x/noext", "", "VPP"},
      {"/x/game.big", ".FAT", "VPP"},  // the reader replaced the path with its data file
      {"/x/a.grp.grp", ".GRP", "A.VPP"},
  };
  for (auto r : rows) {
    ArchiveState state;
    state.archivePath = r.archive;
    state.archiveExt = r.ext;
    // Without a matching extension the result is a bare VPP with no dot; in a.grp.grp both endings
    // go.
    EXPECT_EQ(projectFileName(state), r.file) << r.archive;
  }
  ArchiveState empty;
  empty.archivePath = "/x/e.grp";
  empty.archiveExt = ".GRP";
  EXPECT_EQ(projectFileBytes(empty, "/out"), Bytes().text("VPP\x01").u8(5).text("E.GRP").le32(0).str());
}

}  // namespace
}  // namespace vx
