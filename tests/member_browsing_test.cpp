// Finding and ordering members in a large list: the filter's text and
// patterns, the folders that hold matches, the orders of each column and
// readable sizes.

#include <gtest/gtest.h>

#include "catalogue/language_texts.hpp"
#include "catalogue/member_filter.hpp"
#include "catalogue/member_order.hpp"
#include "catalogue/tree.hpp"

namespace vx {
namespace {

class TextsOf : public Host {
 public:
  explicit TextsOf(int language) : language_(language) {}
  std::string text(int number) const override { return std::string(builtinTexts(language_)[number]); }

 private:
  int language_;
};

ArchiveState stateWith(const std::vector<std::string>& names, Host& host = silentHost()) {
  ArchiveState state(host);
  state.archivePath = "/x/game.pak";
  for (const std::string& name : names) {
    TUps e;
    e.Name = name;
    state.entries.push_back(e);
  }
  return state;
}

// A nested archive with matches in several folders ("\xC7\xC2\xD3\xCA" is
// "ЗВУК" in Windows-1251).
const std::vector<std::string> kNested = {
    "README.TXT",          "MAPS\\E1M1.BSP",  "MAPS\\E1M2.BSP",        "SOUND\\AMBIENCE\\WIND.WAV",
    "SOUND\\DOOR.wav",     "SOUND\\MAP.TXT",  "TEXTURES\\WALL.PCX",    "\xC7\xC2\xD3\xCA\\\xE2\xEE\xE9.WAV",
    "DATA\\MAPS\\INFO.TXT", "E1M1.BAK",
};

TEST(MemberFilter, TextsAndPatterns) {
  ArchiveState state = stateWith(kNested);
  struct Case {
    const char* typed;
    std::vector<int> found;
  };
  const Case cases[] = {
      {"", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"map", {1, 2, 5, 8}},                      // anywhere in the whole name, any case
      {"sound\\", {3, 4, 5}},                     // folders are part of the name
      {"sound/", {3, 4, 5}},                      // "/" stands for "\"
      {"*.wav", {3, 4, 7}},                       // a pattern without "\" takes the file name
      {"e?m*", {1, 2, 9}},
      {"maps\\*", {1, 2}},                        // with "\" the whole name from its start
      {"*\\maps\\*", {8}},
      {"*\\*\\*", {3, 8}},                        // "*" crosses folders
      {"звук", {7}},                              // Cyrillic folds through the code page
      {"*ВОЙ*", {7}},
      {"WIND.WAV?", {}},
      {"日本", {}},                               // no byte in this code page: nothing
      {"?", {}},                                  // one character: no file name is that short
      {"*", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FilterMembers(state, MemberPattern(c.typed, state.codePage())), c.found) << c.typed;
  EXPECT_TRUE(MemberPattern("*.wav", state.codePage()).isGlob());
  EXPECT_FALSE(MemberPattern("wav", state.codePage()).isGlob());
}

TEST(MemberFilter, FoldersHoldingMatches) {
  ArchiveState state = stateWith(kNested);
  FolderTree tree;
  tree.build(state);
  std::vector<int> matches = FilterMembers(state, MemberPattern("*.TXT", state.codePage()));
  ASSERT_EQ(matches, (std::vector<int>{0, 5, 8}));
  std::vector<int> counts = MatchesPerNode(tree, matches);
  auto countOf = [&](const char* folder) { return counts[static_cast<std::size_t>(tree.nodeOfFolder(folder))]; };
  EXPECT_EQ(countOf(""), 3);  // the root holds every match
  EXPECT_EQ(countOf("SOUND\\"), 1);
  EXPECT_EQ(countOf("SOUND\\AMBIENCE\\"), 0);
  EXPECT_EQ(countOf("DATA\\"), 1);  // through its subfolder
  EXPECT_EQ(countOf("DATA\\MAPS\\"), 1);
  EXPECT_EQ(countOf("MAPS\\"), 0);
  EXPECT_EQ(MatchesWithin(tree, matches, FolderTree::kRoot), matches);
  EXPECT_EQ(MatchesWithin(tree, matches, tree.nodeOfFolder("DATA\\")), std::vector<int>{8});
  EXPECT_TRUE(MatchesWithin(tree, matches, tree.nodeOfFolder("MAPS\\")).empty());
}

TEST(MemberOrder, NaturalOrderIgnoringCase) {
  const CodePage& page = CodePage::defaultPage();
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"MAP2.BSP", "map10.bsp", -1}, {"map10", "MAP9", 1},        {"A.TXT", "a.txt", 0},
      {"M01", "M1", 0},              {"M0", "M", 1},              {"M007X", "M7Y", -1},
      {"A\\Z.TXT", "A.TXT", -1},     {"AB", "A", 1},              {"", "A", -1},
      {"\xE0", "\xC1", -1},          // а before Б
      {"99999999999999999999", "100000000000000000000", -1},  // numbers longer than any integer
  };
  for (const Case& c : cases) {
    int got = CompareNatural(c.a, c.b, page);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " / " << c.b;
  }
}

TEST(MemberOrder, EveryColumnAndBackToTheArchiveOrder) {
  ArchiveState state = stateWith({"b10.WAV", "B9.txt", "A\\C.PCX", "a.bmp", "NOEXT"});
  const std::int32_t sizes[] = {300, 20, 20, 1000, 5};
  const std::int32_t packed[] = {0, 7, 3, 0, 1};
  const std::int32_t offsets[] = {50, -1, 10, 0, 40};
  for (std::size_t i = 0; i < state.entries.size(); ++i) {
    state.entries[i].Size = sizes[i];
    state.entries[i].PackedSize = packed[i];
    state.entries[i].Offset = offsets[i];
  }
  struct Case {
    MemberOrder order;
    std::vector<int> rows;
  };
  const Case cases[] = {
      {{column::kName, false}, {2, 3, 1, 0, 4}},
      {{column::kName, true}, {4, 0, 1, 3, 2}},
      {{column::kSize, false}, {4, 1, 2, 0, 3}},  // equal sizes keep the archive's order
      {{column::kSize, true}, {3, 0, 1, 2, 4}},
      {{column::kPacked, false}, {0, 3, 4, 2, 1}},
      {{column::kOffset, false}, {1, 3, 2, 4, 0}},  // no offset first
      {{column::kKind, false}, {4, 3, 2, 1, 0}},    // "" < BMP < PCX < txt < WAV
      {{MemberOrder::kArchiveOrder, false}, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    std::vector<int> rows = {3, 0, 4, 2, 1};
    SortMembers(state, rows, c.order);
    EXPECT_EQ(rows, c.rows) << c.order.column << (c.order.descending ? " descending" : "");
  }
}

TEST(MemberList, ReadableSizesInEachLanguage) {
  TextsOf english(kLanguageEnglish), russian(kLanguageRussian);
  struct Case {
    std::int64_t bytes;
    const char* english;
    const char* russian;
  };
  const Case cases[] = {
      {0, "0 B", "0 Б"},
      {1023, "1023 B", "1023 Б"},
      {1024, "1.0 KiB", "1,0 КиБ"},
      {1468006, "1.4 MiB", "1,4 МиБ"},
      {10188, "9.9 KiB", "9,9 КиБ"},
      {10189, "10 KiB", "10 КиБ"},      // 9.95 KiB: whole numbers from 10 on
      {1047552, "1023 KiB", "1023 КиБ"},
      {1048063, "1023 KiB", "1023 КиБ"},
      {1048064, "1.0 MiB", "1,0 МиБ"},  // 1023.5 KiB rounds up into the next unit
      {2147483647, "2.0 GiB", "2,0 ГиБ"},
      {-5, "-5 B", "-5 Б"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadableSize(c.bytes, english), c.english) << c.bytes;
    EXPECT_EQ(ReadableSize(c.bytes, russian), c.russian) << c.bytes;
  }
  ArchiveState state = stateWith({"SOUND\\A.WAV"}, english);
  state.entries[0].Size = 1468006;
  state.entries[0].PackedSize = 2048;
  EXPECT_EQ(memberCell(state, 0, column::kSize, {.sizesInBytes = false}), "1.4 MiB");
  EXPECT_EQ(memberCell(state, 0, column::kPacked, {.sizesInBytes = false}), "2.0 KiB");
  EXPECT_EQ(memberCell(state, 0, column::kSize), "1468006");
  EXPECT_EQ(memberCell(state, 0, column::kName, {.wholeName = true}), "SOUND\\A.WAV");
  EXPECT_EQ(memberCell(state, 0, column::kName), "A.WAV");
  EXPECT_EQ(columnCaption(english, column::kPacked), "Packed size");
  EXPECT_EQ(columnCaption(russian, column::kPacked), "Сжатый размер");
}

}  // namespace
}  // namespace vx
