// Names and messages on the terminal and in the tab-separated listing:
// control characters and bytes that are not UTF-8 never come out raw, and the
// tab-separated form reads back to the very bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/terminal_text.hpp"
#include "tests/fixtures.hpp"

namespace vx {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Reads a tab-separated field back by the rule the README gives: "\x" and
// two of 0-9 A-F are one byte, every other backslash is itself.
std::string readTsvField(const std::string& field) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  auto value = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  std::string bytes;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] == 'x' && hex(field[i + 2]) &&
        hex(field[i + 3])) {
      bytes += static_cast<char>(value(field[i + 2]) * 16 + value(field[i + 3]));
      i += 3;
    } else {
      bytes += field[i];
    }
  }
  return bytes;
}

TEST(TerminalText, ControlCharactersAndStrayBytesAreEscapedAndTheFieldReadsBack) {
  struct Case {
    const char* what;
    std::string text, terminal, tsv;
  };
  const Case cases[] = {
      {"a name with folders", "MAPS\\E1M1.BSP", "MAPS\\E1M1.BSP", "MAPS\\E1M1.BSP"},
      {"Cyrillic and a no-break space", "ЗВУК\\ЖУК\xC2\xA0.WAV", "ЗВУК\\ЖУК\xC2\xA0.WAV", "ЗВУК\\ЖУК\xC2\xA0.WAV"},
      {"two separators in a row", "A\\\\B", "A\\\\B", "A\\\\B"},
      {"a screen-clearing sequence", "\x1B[2J\x1B[H", "\\x1B[2J\\x1B[H", "\\x1B[2J\\x1B[H"},
      {"a window title sequence", "\x1B]0;owned\x07", "\\x1B]0;owned\\x07", "\\x1B]0;owned\\x07"},
      {"tab, line feed, carriage return", "A\tB\nC\rD", "A\\tB\\nC\\rD", "A\\x09B\\x0AC\\x0DD"},
      {"other controls and DEL", "\x01x\x1F\x7F", "\\x01x\\x1F\\x7F", "\\x01x\\x1F\\x7F"},
      {"a C1 control (CSI)", "a\xC2\x9B" "2Jb", "a\\xC2\\x9B" "2Jb", "a\\xC2\\x9B" "2Jb"},
      {"bytes that are not UTF-8", "\xFF\xFE.TXT", "\\xFF\\xFE.TXT", "\\xFF\\xFE.TXT"},
      {"a sequence cut short", "END\xD0", "END\\xD0", "END\\xD0"},
      {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF", "\\xC0\\xAF"},
      {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80", "\\xED\\xA0\\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", "\\xF4\\x90\\x80\\x80"},
      {"a folder that reads like an escape", "DIR\\x41.TXT", "DIR\\x41.TXT", "DIR\\x5Cx41.TXT"},
      {"lower-case hex is no escape", "DIR\\xfa.TXT", "DIR\\xfa.TXT", "DIR\\xfa.TXT"},
      {"a separator before a control", "A\\\x1B", "A\\\\x1B", "A\\\\x1B"},
      {"an escape's own text", "\\x1B", "\\x1B", "\\x5Cx1B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cli::ForTerminal(c.text), c.terminal);
    EXPECT_EQ(cli::ForTsv(c.text), c.tsv);
    EXPECT_EQ(readTsvField(cli::ForTsv(c.text)), c.text);
    for (unsigned char b : cli::ForTsv(c.text) + cli::ForTerminal(c.text)) EXPECT_TRUE(b >= 0x20 && b != 0x7F);
  }
}

// ---------------------------------------------------------------------------
// The command line, over an archive whose names and file name are hostile.

struct HostileNames : ::testing::Test {
  test::TempDir dir;
  // GRP names are 12-byte fields in ANSI upper case; 0xE7 is "з" in code
  // page 1251, "З" upper-cased.
  std::vector<std::pair<std::string, std::string>> members = {
      {"\x1B[2J\x1B[HOK", "1"},
      {"A\tB\nC\rD", "22"},
      {"X\x7F\x01.TXT", "333"},
      {"\xE7\x1B]0;T\x07", "4444"},
  };
  fs::path archive = test::writeFixture(dir.path(), "ev\til\n\xFF.grp", test::grpArchive(members));
  std::string shownArchive = (dir.path() / "ev\\til\\n\\xFF.grp").string();
  std::string tsvArchive = (dir.path() / "ev\\x09il\\x0A\\xFF.grp").string();
};

// True when no control character but the line ends is in `output` (DEL
// too, unless `delAllowed`: JSON strings may hold it as it is).
bool noRawControls(const std::string& output, bool delAllowed = false) {
  return std::none_of(output.begin(), output.end(), [&](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && c != '\n') || (b == 0x7F && !delAllowed);
  });
}

TEST_F(HostileNames, ListTsvKeepsOneLinePerMemberAndReadsBack) {
  auto run = test::runCli({"list", "--tsv", archive.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test::withoutContentColumn(run.out), "#\ttype=5\tlabel=GRP\tcount=4\tarchive=" + tsvArchive +
                         "\n"
                         "0\t\\x1B[2J\\x1B[HOK\t80\t1\t0\t0\t0\n"
                         "1\tA\\x09B\\x0AC\\x0DD\t81\t2\t0\t0\t0\n"
                         "2\tX\\x7F\\x01.TXT\t83\t3\t0\t0\t0\n"
                         "3\tЗ\\x1B]0;T\\x07\t86\t4\t0\t0\t0\n");
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 5);
  EXPECT_EQ(readTsvField(tsvArchive), archive.string());
}

TEST_F(HostileNames, ListTableAndJson) {
  auto table = test::runCli({"list", archive.string()});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(noRawControls(table.out)) << table.out;
  EXPECT_EQ(table.out.substr(0, table.out.find('\n')),
            shownArchive + ": GRP archive (type code 5), 4 members");
  for (const char* shown : {"  \\x1B[2J\\x1B[HOK\n", "  A\\tB\\nC\\rD\n", "  X\\x7F\\x01.TXT\n", "  З\\x1B]0;T\\x07\n"})
    EXPECT_NE(table.out.find(shown), std::string::npos) << shown;

  // JSON escapes controls itself; the file name that is not UTF-8 keeps the
  // document valid (the stray byte becomes U+FFFD).
  auto json = test::runCli({"list", "--json", archive.string()});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(noRawControls(json.out, true));
  auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["entries"][1]["name"], "A\tB\nC\rD");
  EXPECT_EQ(doc["entries"][3]["name"], "З\x1B]0;T\x07");
  EXPECT_EQ(doc["archive"], (dir.path() / "ev\til\n\xEF\xBF\xBD.grp").string());
}

TEST_F(HostileNames, FailureLinesOnStandardErrorAreEscaped) {
  // The last member's bytes are cut off: it fails, and its name is quoted.
  std::string bytes = test::grpArchive(members);
  bytes.resize(bytes.size() - 2);
  fs::path cut = test::writeFixture(dir.path(), "cut\x1B[1A.grp", bytes);
  auto run = test::runCli({"extract", cut.string(), "-o", (dir / "out\x1B[K").string()});
  EXPECT_EQ(run.status, 4);
  EXPECT_TRUE(noRawControls(run.err)) << run.err;
  EXPECT_EQ(run.err.rfind("vexor: З\\x1B]0;T\\x07: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("members written to " + (dir.path() / "out\\x1B[K").string() + "; 1 failed\n"),
            std::string::npos)
      << run.err;
  // Every error line quotes the file the way the table shows it.
  auto missing = test::runCli({"list", (dir / "gone\x1B[2J.grp").string()});
  EXPECT_EQ(missing.status, 3);
  EXPECT_TRUE(noRawControls(missing.err)) << missing.err;
  EXPECT_NE(missing.err.find("gone\\x1B[2J.grp"), std::string::npos) << missing.err;
}

TEST_F(HostileNames, FlatSelectionTakesNamesAsListPrintsThem) {
  const fs::path out = dir / "flat";
  auto run = test::runCli({"extract", archive.string(), "-o", out.string(), "--flat", "A\\tB\\nC\\rD", "X\\x7F*"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> written;
  for (const auto& file : fs::directory_iterator(out)) written.push_back(test::readFile(file.path()));
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"22", "333"}));
}

}  // namespace
}  // namespace vx
