// The folder tree and the member list built from an entry table.

#include <gtest/gtest.h>

#include "catalogue/language_texts.hpp"
#include "catalogue/tree.hpp"
#include "tests/fixtures.hpp"

namespace vx {
namespace {

// Answers the Russian texts, as the window does before a language is chosen.
class RussianHost : public Host {
 public:
  std::string text(int number) const override { return std::string(builtinTexts(kLanguageRussian)[number]); }
};

// Builds a state without reading an archive. A name's position in the list becomes its entry
// index, which the tests compare member lists against. Fields other than Name keep the defaults of
// TUps, and CellsOfEachColumn expects those it leaves unset to show as 0.
ArchiveState stateWith(Host& host, const std::vector<std::string>& names, const std::string& path = "/x/duke3d.grp") {
  ArchiveState state(host);
  state.archivePath = path;
  for (const std::string& name : names) {
    TUps e;
    e.Name = name;
    state.entries.push_back(e);
  }
  return state;
}

// Turns node numbers into texts in sibling order, so a test can check order and spelling without
// knowing which numbers build gave out.
std::vector<std::string> childTexts(const FolderTree& tree, int node) {
  std::vector<std::string> texts;
  for (int child : tree.children(node)) texts.push_back(tree.text(child));
  return texts;
}

TEST(FolderTree, FoldersInOrderOfFirstMentionAndMembersPerFolder) {
  RussianHost host;
  // The first name creates A and B below it; the fourth finds both again and adds no node. So
  // entries 0 and 3 land in B, 1 in A, and 2, which has no backslash, in the root.
  ArchiveState state = stateWith(host, {"A\\B\\X.TXT", "A\\Y.TXT", "Z.TXT", "A\\B\\W.BMP"});
  FolderTree tree;
  tree.build(state);
  EXPECT_EQ(tree.text(FolderTree::kRoot), "DUKE3D.GRP");  // the upper-case file name
  ASSERT_EQ(childTexts(tree, FolderTree::kRoot), std::vector<std::string>{"A"});
  int a = tree.children(FolderTree::kRoot)[0];
  ASSERT_EQ(childTexts(tree, a), std::vector<std::string>{"B"});
  int b = tree.children(a)[0];
  EXPECT_TRUE(tree.children(b).empty());
  EXPECT_EQ(tree.folder(b), "A\\B\\");
  EXPECT_EQ(tree.members(FolderTree::kRoot), std::vector<int>{2});
  EXPECT_EQ(tree.members(a), std::vector<int>{1});
  EXPECT_EQ(tree.members(b), (std::vector<int>{0, 3}));
  EXPECT_EQ(tree.FillList("A\\B\\"), (std::vector<int>{0, 3}));
  EXPECT_TRUE(tree.FillList("a\\b\\").empty());  // folders compare case-sensitively
  // The search covers direct children of the given parent: B is found below A, but the root does
  // not see it one level down.
  EXPECT_EQ(tree.IsExist("B", a), b);
  EXPECT_EQ(tree.IsExist("B", FolderTree::kRoot), FolderTree::kNone);
}

TEST(FolderTree, SegmentsDifferingInCaseAreSiblingsInOrder) {
  RussianHost host;
  // Entry 1 creates a DATA below SND, yet entry 2 still needs its own DATA below the root. Entry 5
  // reuses that one, giving it members 2 and 5, while "data" in entry 4 becomes a fourth root
  // folder.
  ArchiveState state = stateWith(host, {"Data\\1", "SND\\DATA\\2", "DATA\\3", "Data\\Sub\\4", "data\\5", "DATA\\6"});
  FolderTree tree;
  tree.build(state);
  EXPECT_EQ(childTexts(tree, FolderTree::kRoot), (std::vector<std::string>{"Data", "SND", "DATA", "data"}));
  int upper = tree.IsExist("DATA", FolderTree::kRoot);
  ASSERT_NE(upper, FolderTree::kNone);
  EXPECT_EQ(tree.members(upper), (std::vector<int>{2, 5}));
  int snd = tree.IsExist("SND", FolderTree::kRoot);
  EXPECT_EQ(childTexts(tree, snd), std::vector<std::string>{"DATA"});
  EXPECT_NE(tree.IsExist("DATA", snd), upper);  // same text, other parent
  // The row counts siblings from zero: Data is 0, SND 1, DATA 2.
  EXPECT_EQ(tree.row(upper), 2);
}

TEST(FolderTree, SegmentsShownInUtf8AndEmptyTable) {
  RussianHost host;
  ArchiveState state = stateWith(host, {"\xC7\xC2\xD3\xCA\\A.WAV"});  // "ЗВУК" in Windows-1251
  FolderTree tree;
  tree.build(state);
  ASSERT_EQ(tree.children(FolderTree::kRoot).size(), 1u);
  EXPECT_EQ(tree.text(tree.children(FolderTree::kRoot)[0]), "ЗВУК");
  // Lookup takes the stored Windows-1251 bytes, not the UTF-8 text that the node shows.
  EXPECT_EQ(tree.FillList("\xC7\xC2\xD3\xCA\\"), std::vector<int>{0});

  ArchiveState none = stateWith(host, {});
  // Building again on a used tree must drop the earlier nodes; if the folder from the first build
  // survived, the size would be 2.
  tree.build(none);
  EXPECT_EQ(tree.size(), 1);  // the root alone
  EXPECT_TRUE(tree.FillList("").empty());
}

TEST(MemberList, CellsOfEachColumn) {
  RussianHost host;
  ArchiveState state = stateWith(host, {"A\\README", "SOUND.wav", "PIC.BMP", "X\\ARCH.TAR.GZ"});
  state.entries[0].Size = 1234;
  // An offset of -1 stands for no offset and shows as <N/A>, whereas the 0 of the next entry is a
  // real position and shows as a number.
  state.entries[0].Offset = -1;
  state.entries[1].Offset = 0;
  state.entries[2].PackedSize = 77;
  state.entries[2].Offset = 2147483647;
  state.entries[3].Size = -5;
  struct Row {
    int index;
    std::vector<std::string> cells;
    int icon;
  };
  const std::vector<Row> rows = {
      {0, {"README", "1234", "0", "<N/A>", "Файл ???"}, image::kUnknown},
      {1, {"SOUND.wav", "0", "0", "0", "Файл wav"}, image::kBlank},  // icons compare case-sensitively
      {2, {"PIC.BMP", "0", "77", "2147483647", "Файл BMP"}, image::kPicture},
      {3, {"ARCH.TAR.GZ", "-5", "0", "0", "Файл GZ"}, image::kBlank},
  };
  for (const Row& row : rows) {
    for (int c = 0; c < column::kCount; ++c)
      EXPECT_EQ(memberCell(state, row.index, c), row.cells[static_cast<std::size_t>(c)]) << row.index << ":" << c;
    EXPECT_EQ(kindImage(kindWord(state.entries[static_cast<std::size_t>(row.index)].Name)), row.icon) << row.index;
  }
  EXPECT_EQ(columnCaption(host, column::kName), "Файл");
  EXPECT_EQ(columnCaption(host, column::kPacked), "Сжатый размер");
  EXPECT_EQ(columnWidth(column::kName), 170);
  EXPECT_EQ(columnWidth(column::kKind), 100);
}

TEST(MemberList, KindIcons) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"IMG", image::kPicture}, {"PCX", image::kPicture}, {"DTX", image::kPicture}, {"INI", image::kText},
      {"TXT", image::kText},    {"IWAVE", image::kSound}, {"OGG", image::kSound},   {"???", image::kUnknown},
      {"txt", image::kBlank},   {"CON", image::kBlank},   {"", image::kBlank},
  };
  for (const auto& [kind, icon] : cases) EXPECT_EQ(kindImage(kind), icon) << kind;
}

TEST(MemberList, SameKindRowsCompareExtensionsCaseSensitively) {
  RussianHost host;
  ArchiveState state = stateWith(host, {"A.BMP", "B.bmp", "C.BMP", "NOEXT", "D.TXT", "OTHER", "E.X.BMP"});
  std::vector<int> rows = {0, 1, 2, 3, 4, 5, 6};
  EXPECT_EQ(sameKindRows(state, rows, 0), (std::vector<int>{0, 2, 6}));
  EXPECT_EQ(sameKindRows(state, rows, 1), (std::vector<int>{1}));
  EXPECT_EQ(sameKindRows(state, rows, 3), (std::vector<int>{3, 5}));
  // Seven rows have positions 0 to 6, so 7 is one past the end and selects nothing.
  EXPECT_TRUE(sameKindRows(state, rows, 7).empty());
  // Rows are positions in the list, whatever entries they show.
  EXPECT_EQ(sameKindRows(state, {4, 0, 2}, 1), (std::vector<int>{1, 2}));
}

TEST(StatusBar, TextsOfTheThreePanels) {
  RussianHost host;
  test::TempDir dir;
  // The size panel asks the disk about archivePath, so a real file is needed here, although the
  // entries are set by hand.
  auto path = test::writeFixture(dir.path(), "duke3d.grp", test::grpArchive({{"A.TXT", "hello"}, {"B.TXT", ""}}));
  ArchiveState state = stateWith(host, {"A.TXT", "B.TXT"}, path.string());
  state.label = "GRP";
  StatusTexts texts = statusTexts(state);
  EXPECT_EQ(texts.label, "GRP");
  EXPECT_EQ(texts.count, "2 файлов");
  EXPECT_EQ(texts.size, "Размер архива: " + std::to_string(std::filesystem::file_size(path)) + " байт");
  // A file that is gone counts as 0 bytes instead of making statusTexts throw.
  state.archivePath = (dir / "gone.grp").string();
  EXPECT_EQ(statusTexts(state).size, "Размер архива: 0 байт");
}

}  // namespace
}  // namespace vx
