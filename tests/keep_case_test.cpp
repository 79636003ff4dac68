// Names as the archive stores them: `vexor list` and `vexor extract` with and
// without --keep-case, on a ZIP archive, a Quake PACK and a GRP.

#include <gtest/gtest.h>

#include <sstream>

#include "tests/reader_cases.hpp"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// A PACK archive: the members' bytes from 12, the 64-byte records after them.
std::string packArchive(const test::StoredMembers& members) {
  // The tag, the directory position and the directory size take 4 bytes each, so the first member
  // starts at 12.
  auto offsets = test::offsetsFrom(12, members);
  Bytes records;
  // Each record is 56 bytes of padded name, then offset and size of 4 bytes each: 64 in all.
  // Records must follow the member order, because offsets[i] belongs to members[i].
  for (std::size_t i = 0; i < members.size(); ++i)
    records.padded(members[i].name, 56).le32(offsets[i]).le32(test::u32(members[i].data.size()));
  std::string data = test::dataOf(members);
  // The header gives the directory's length in bytes, not in records: two members make 128.
  return Bytes().text("PACK").le32(test::u32(12 + data.size())).le32(test::u32(records.size())).text(data)
      .append(records);
}

// The names of a `list --tsv` output, in order.
std::vector<std::string> listedNames(const std::string& tsv) {
  std::vector<std::string> names;
  std::istringstream lines(tsv);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    auto first = line.find('\t');
    // The name is the second column. In "0\tA.TXT\t3" the tabs are at 1 and 7, so 7 - 1 - 1 = 5
    // characters are taken from 2. Without a second tab the length is huge and substr stops at the
    // end of the line.
    names.push_back(line.substr(first + 1, line.find('\t', first + 1) - first - 1));
  }
  return names;
}

struct Written {
  std::string path;  // below the output folder, "/" between folders
  std::string content;
};

// The upper fields hold what is expected without --keep-case, the stored fields what is expected
// with it. Names are compared in listing order and use "\", while file paths use "/".
struct NameCaseRow {
  const char* what;
  std::string file;
  std::string bytes;
  std::vector<std::string> upperNames, storedNames;
  std::vector<Written> upperFiles, storedFiles;
};

// In the ZIP row both wall names fold to one upper-case name: the list shows it twice, and
// extraction keeps both files by adding _vx to the second. The stored spellings need a
// case-sensitive file system to stay two files. The GRP name is Windows-1251 bytes, expected back
// as UTF-8.
std::vector<NameCaseRow> rows() {
  return {
      {"ZIP: two names differing only in case are two files as stored",
       "pak0.pk3",
       test::libzipArchive({{"Textures/Wall.tga", "wall"}, {"textures/wall.tga", "lower"}, {"default.cfg", "cfg"}}),
       {"TEXTURES\\WALL.TGA", "TEXTURES\\WALL.TGA", "DEFAULT.CFG"},
       {"Textures\\Wall.tga", "textures\\wall.tga", "default.cfg"},
       {{"TEXTURES/WALL.TGA", "wall"}, {"TEXTURES/WALL_vx.TGA", "lower"}, {"DEFAULT.CFG", "cfg"}},
       {{"Textures/Wall.tga", "wall"}, {"textures/wall.tga", "lower"}, {"default.cfg", "cfg"}}},
      {"PACK: separators change either way",
       "pak0.pak",
       packArchive({{"maps/E1m1.bsp", "bsp"}, {"gfx/Pop.lmp", "pop"}}),
       {"MAPS\\E1M1.BSP", "GFX\\POP.LMP"},
       {"maps\\E1m1.bsp", "gfx\\Pop.lmp"},
       {{"MAPS/E1M1.BSP", "bsp"}, {"GFX/POP.LMP", "pop"}},
       {{"maps/E1m1.bsp", "bsp"}, {"gfx/Pop.lmp", "pop"}}},
      {"GRP: the code page's upper case, or the Cyrillic letters as stored",
       "duke3d.grp",
       test::grpArchive({{"Game.con", "con"}, {"\xE7\xE2\xF3\xEA.wav", "sound"}}),
       {"GAME.CON", "ЗВУК.WAV"},
       {"Game.con", "звук.wav"},
       {{"GAME.CON", "con"}, {"ЗВУК.WAV", "sound"}},
       {{"Game.con", "con"}, {"звук.wav", "sound"}}},
  };
}

TEST(KeepCase, ListAndExtractWithAndWithoutTheOption) {
  for (const NameCaseRow& row : rows()) {
    SCOPED_TRACE(row.what);
    test::TempDir dir;
    fs::path archive = test::writeFixture(dir.path(), row.file, row.bytes);
    for (bool keep : {false, true}) {
      SCOPED_TRACE(keep ? "--keep-case" : "upper case");
      std::vector<std::string> list = {"list", "--tsv", archive.string()};
      // Each pass gets its own folder, or files of the first would be counted in the second.
      fs::path out = dir / (keep ? "stored" : "upper");
      std::vector<std::string> extract = {"extract", archive.string(), "-o", out.string()};
      if (keep) {
        list.push_back("--keep-case");
        extract.push_back("--keep-case");
      }
      auto listed = test::runCli(list);
      ASSERT_EQ(listed.status, 0) << listed.err;
      EXPECT_EQ(listedNames(listed.out), keep ? row.storedNames : row.upperNames);
      auto extracted = test::runCli(extract);
      ASSERT_EQ(extracted.status, 0) << extracted.err;
      const std::vector<Written>& files = keep ? row.storedFiles : row.upperFiles;
      for (const Written& file : files) EXPECT_EQ(test::readFile(out / file.path), file.content) << file.path;
      // Counting the regular files catches extra output, which the content checks above cannot
      // see. Folders add 0.
      std::size_t onDisk = 0;
      for (const auto& item : fs::recursive_directory_iterator(out)) onDisk += item.is_regular_file();
      EXPECT_EQ(onDisk, files.size());
    }
  }
}

// Names chosen for --flat and written into the packer project file are the
// shown ones.
TEST(KeepCase, FlatPatternsAndTheProjectFileFollowTheShownNames) {
  test::TempDir dir;
  // The second name differs from the pattern below only in the case of its extension.
  fs::path archive =
      test::writeFixture(dir.path(), "pak0.pak", packArchive({{"maps/E1m1.bsp", "bsp"}, {"b.BSP", "b"}}));
  auto flat = test::runCli({"extract", "--keep-case", archive.string(), "-o", (dir / "flat").string(), "--flat",
                            "*.bsp"});
  ASSERT_EQ(flat.status, 0) << flat.err;
  // The maps folder is dropped from the path, but the stored case stays.
  EXPECT_EQ(test::readFile(dir / "flat" / "E1m1.bsp"), "bsp");
  EXPECT_FALSE(fs::exists(dir / "flat" / "b.BSP"));  // patterns compare case-sensitively

  auto project = test::runCli({"extract", "--keep-case", archive.string(), "-o", (dir / "all").string(), "--project"});
  ASSERT_EQ(project.status, 0) << project.err;
  // The project file's own name is upper case even with --keep-case; only the member names inside
  // keep their spelling.
  const std::string vpp = test::readFile(dir / "all" / "PAK0.VPP");
  EXPECT_NE(vpp.find("\\maps\\E1m1.bsp"), std::string::npos);
  EXPECT_EQ(vpp.find("E1M1"), std::string::npos);
}

}  // namespace
}  // namespace vx
