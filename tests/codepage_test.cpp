#include <gtest/gtest.h>

#include "catalogue/archive_state.hpp"
#include "catalogue/codepage.hpp"

namespace vx {
namespace {

TEST(CodePage, UpperCaseAndUtf8PerPage) {
  struct Row { int page; const char* bytes; const char* upperUtf8; } rows[] = {
      {1251, "abc\xE0\xFF\xB8\xA2\xB3\xBF\xBA", "ABCАЯЁЎІЇЄ"},  // a b c а я ё ў і ї є
      {1251, "\x9A\x9E", "ЉЋ"},                            // љ ћ
      {1252, "\xE9\xFF\x9A\xF7\xDF", "ÉŸŠ÷ß"},             // é ÿ š; ÷ and ß stay
      {1250, "\xB9\xEA\xBE", "ĄĘĽ"},                       // ą ę ľ
      {866, "\xA0\xEF\xF1", "АЯЁ"},
      {437, "\x87\x81", "ÇÜ"},                             // ç ü
  };
  for (auto r : rows) {
    const CodePage& page = CodePage::byNumber(r.page);
    EXPECT_EQ(page.toUtf8(page.ansiUpper(r.bytes)), r.upperUtf8) << r.page;
  }
  EXPECT_EQ(asciiUpper("abc\xE0z"), "ABC\xE0Z");  // only a to z
}

TEST(CodePage, RoundTripAndUnmappableCharacters) {
  const CodePage& cp1251 = CodePage::byNumber(1251);
  EXPECT_EQ(cp1251.fromUtf8("Привет.txt"), "\xCF\xF0\xE8\xE2\xE5\xF2.txt");
  EXPECT_EQ(cp1251.fromUtf8("日本"), "??");
  EXPECT_TRUE(cp1251.canHold("Ёж"));
  EXPECT_FALSE(cp1251.canHold("é"));
  EXPECT_EQ(cp1251.oem().number(), 866);
  EXPECT_EQ(CodePage::byNumber(1252).oem().number(), 437);
  EXPECT_THROW(CodePage::byNumber(65001), std::invalid_argument);
}

// A reader's rule applies unless names keep their case; "/" and "\" are no
// letters either way.
TEST(NameCase, EachRuleAndNamesAsStored) {
  ArchiveState state;
  const std::string stored = "Dir/sub\\abc\xE0";  // "а" in 1251
  EXPECT_EQ(state.nameCase(UpperCase::None)(stored), stored);
  EXPECT_EQ(state.nameCase(UpperCase::Ascii)(stored), "DIR/SUB\\ABC\xE0");
  EXPECT_EQ(state.nameCase(UpperCase::Ansi)(stored), "DIR/SUB\\ABC\xC0");
  state.setCodePage(CodePage::byNumber(1252));
  EXPECT_EQ(state.nameCase(UpperCase::Ansi)(stored), "DIR/SUB\\ABC\xC0");  // "à" -> "À"
  state.setKeepCase(true);
  for (UpperCase rule : {UpperCase::None, UpperCase::Ascii, UpperCase::Ansi})
    EXPECT_EQ(state.nameCase(rule)(stored), stored);
  state.Cls();
  EXPECT_TRUE(state.keepCase());  // a setting, not part of the archive
}

}  // namespace
}  // namespace vx
