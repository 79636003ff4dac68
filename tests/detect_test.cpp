// The detection chain: every test row, and the orders where signatures and
// extension rules overlap.

#include <gtest/gtest.h>

#include "catalogue/detect.hpp"
#include "catalogue/error.hpp"
#include "catalogue/language_texts.hpp"
#include "tests/fixtures.hpp"

namespace vx {
namespace {

using namespace std::string_literals;

// Checks how a file's first bytes and its extension lead to a type code, and how that choice is
// put into words. Tables of rows drive most of it: probeOf turns a row's bytes into a probe,
// DetectType or ExplainDetection decides, and the result is compared with the row. The explaining
// test walks the detection table a second time, so the two functions cannot drift apart on a
// listed row. The last test goes through an ArchiveState and real files instead, to cover how the
// probe is filled.
struct Case {
  const char* what;
  std::string start;  // the probe's first bytes; the rest is zeros
  std::string ext;
  int code;
};

std::array<std::uint8_t, kProbeSize> probeOf(const std::string& start) {
  std::array<std::uint8_t, kProbeSize> probe{};
  for (std::size_t i = 0; i < start.size() && i < probe.size(); ++i) probe[i] = static_cast<std::uint8_t>(start[i]);
  return probe;
}

// Code 0 means that no test holds. Rows with an empty extension leave the decision to the bytes,
// and rows with an empty start leave it to the extension. Where both could match, the row fixes
// the order: "PACK" gives 9 with .PCK but 6 with .PAK, and "PWAD" gives 101 with .WAD but 20 with
// .PAK. "PAK by extension" starts with "ABCD" because a zero word would give 35 instead of 20.
// Literals that contain zero bytes need the s suffix, or the string would stop at the first zero.
const Case kCases[] = {
    {"slf name test, any case", "data\\Sounds.slf\0"s, ".BIN", 13},
    {"slf name test, 1251 letters", "\xEC\xE0\xEF.sLf\0"s, "", 13},
    {"slf name without a zero byte", std::string(256, 'a') , ".SLF", 0},
    {"DIRECTOR.FIN anywhere", std::string(200, 'x') + "DIRECTOR.FIN", ".XYZ", 9},
    {"any .PCK file", "PACK", ".PCK", 9},
    {"Centauri", "Centauri Production Resource File 3.00\n\n\0"s, "", 69},
    {"Centauri without its line feeds", "Centauri Production Resource File 3.00\n\0"s, "", 0},
    {"Refractor", "Refractor2 FlatArchive 1.1  ", "", 15},
    {"Ascaron", "ASCARON_ARCHIVE V0.9", "", 17},
    {"Moorhuhn XS", "MHX XS V1.0\0"s, "", 25},
    {"Moorhuhn 3", "MH3 V1.0 \0\0\0"s, "", 25},
    {"Moorhuhn W", "MH-W V1.0\0\0\0"s, "", 25},
    {"GRP", "KenSilverman", ".PAK", 5},
    {"MAS", "CUBEMAS4.10\0"s, "", 58},
    {"WW2", "\x10\0\0\0\x01\0\0\0\x01\0\0\0"s, "", 34},
    {"DRS", "Copyright ", "", 16},
    {"H2O", "LIQDLH2O", "", 57},
    {"BIF", "BIFFV1  ", "", 42},
    {"PFF3", "\x14\0\0\0PFF3"s, "", 2},
    {"FAR", "FAR!byAZ", "", 14},
    {"SAD", "LiOnHeAd", "", 21},
    {"REZ", "\r\nRezMgr", "", 41},
    {"XCR", "xcr File", "", 27},
    {"MPQ before every 4-byte test", "MPQ\x1A\x20\0\0\0"s, ".PAK", 50},
    {"MPQ with another header size", "MPQ\x1A\x2C\0\0\0"s, "", 0},
    {"PALETT", "PALETT", "", 60},
    {"COLORS", "COLORS", "", 60},
    {"GSC", "GSCfmt", "", 29},
    {"BOX", "LEMBOX", "", 49},
    {"PAK space before PACK", "PAK ", "", 52},
    {"LOD", "LOD\0"s, "", 54},
    {"MIX", "MIX1", "", 63},
    {"BIGF", "BIGF", "", 1},
    {"BIG4", "BIG4", "", 1},
    {"H4R", "H4R\x05", "", 37},
    {"SYN", "FNYS", "", 4},
    {"EFB", "EFB ", "", 22},
    {"FFL", "RFFL", "", 48},
    {"Etherlords RES 3D", "\x3D\xE2\x9C\x01", ".RES", 51},
    {"Etherlords RES 3C", "\x3C\xE2\x9C\x01", ".RES", 51},
    {"Etherlords mark without .RES goes on", "\x3D\xE2\x9C\x01", ".DAT", 23},
    {"zero word .PAK", "\0\0\0\0"s, ".PAK", 35},
    {"zero word elsewhere goes on", "\0\0\0\0"s, ".BKF", 33},
    {"PACK beats .PAK", "PACK", ".PAK", 6},
    {"DAVE", "DAVE", "", 55},
    {"PK2", "\xE8\x03\0\0"s, "", 43},
    {"GOB", "GOB\n", "", 7},
    {"TRC", "TRC\x1A", "", 8},
    {"ZFS", "ZFS3", "", 10},
    {"PKR", "PKR2", "", 12},
    {"ZIP", "PK\x03\x04", ".PK3", 11},
    {"GA30", "GA30", "", 19},
    {"EZD", "ezd\xFF", "", 47},
    {"VRF", "VRF\x01", "", 100},
    {"SCW", "COTS", "", 56},
    {"ILFF", "ILFF", "", 28},
    {"SSA", "rass", "", 62},
    {"DPK", "DPK4", "", 64},
    {"SW pack", "Sr\x1A\x1B", "", 66},
    {"PACKED", "BFPK", "", 71},
    {"ERB", "KCAP", "", 72},
    {"X", "NORK", "", 73},
    {"BFS", "bfs1", "", 75},
    {"Chicken PAK", "PAK\0"s, "", 45},
    {"WAD", "WAD2", "", 18},
    {"DIR after 4-byte tests", "DIRE", "", 3},
    {"CE 0A 89 51", "\xCE\x0A\x89\x51", "", 76},
    {"StOR", "StOR", "", 77},
    {"Nascar DAT", "\x01\x02\x05\0"s, ".DAT", 32},
    {"other DAT", "\x01\x02\x06\0"s, ".DAT", 23},
    {"BF", "ABCD", ".BF", 61},
    {"BF beginning BIG 00", "BIG\0"s, ".BF", 0},
    {"BKF", "", ".BKF", 33},
    {"PAK by extension", "ABCD", ".PAK", 20},
    {"PBO", "", ".PBO", 26},
    {"TMP", "", ".TMP", 68},
    {"SND", "", ".SND", 30},
    {"VID", "", ".VID", 31},
    {"POD", "", ".POD", 24},
    {"RES by extension", "", ".RES", 36},
    {"RSS", "", ".RSS", 67},
    {"BSA", "", ".BSA", 40},
    {"X-E", "", ".X-E", 73},
    {"M4B", "", ".M4B", 74},
    {"DIR by extension", "", ".DIR", 44},
    {"IMG", "", ".IMG", 44},
    {"RFD", "", ".RFD", 53},
    {"RFH", "", ".RFH", 53},
    {"BIG", "", ".BIG", 70},
    {"FAT", "", ".FAT", 70},
    {"RFA", "", ".RFA", 38},
    {"Doom-family IWAD after every test of the chain", "IWAD", ".WAD", 101},
    {"Doom-family PWAD", "PWAD", "", 101},
    {"a PWAD the chain's extension rules take", "PWAD", ".PAK", 20},
    {"a PWAD named .DAT", "PWAD", ".DAT", 23},
    {"WAD2 stays a Quake WAD", "WAD2", ".WAD", 18},
    {"lower-case iwad is not the signature", "iwad", ".WAD", 0},
    {"lower-case extension is not compared", "", ".rfa", 0},
    {"nothing", "hello", ".TXT", 0},
};

TEST(DetectType, EveryTestOfTheChainInOrder) {
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing row by its
  // description.
  for (const Case& c : kCases) EXPECT_EQ(toInt(DetectType(probeOf(c.start), c.ext)), c.code) << c.what;
}

// A row holds no type code because the number in the reason is the test's place in the chain,
// which is a different number: the GRP test is the 7th and gives type 5.
struct Explained {
  std::string start;
  std::string ext;
  std::string reason;  // as `vexor detect --explain` prints it
};

// Readable bytes are expected in quotes and the others in hex. A space inside the text stays
// quoted, but one at its end is written as 20, so "PAK " becomes "PAK" 20. Byte positions count
// from 0: in 01 02 05 00, bytes 2 and 3 are 05 00. Adding a test in the middle of the chain shifts
// the numbers of all later ones, here and in the Russian and command-line checks below.
const Explained kExplained[] = {
    {"KenSilverman", ".PAK", "test 7 (Build engine GRP): the file begins with \"KenSilverman\""},
    {"Refractor2 FlatArchive 1.1  ", "", "test 4 (BattleField RFA): the file begins with \"Refractor2 FlatArchive 1.1\" 20 20"},
    {"MPQ\x1A\x20\0\0\0"s, ".PAK", "test 18 (MPQ): the file begins with \"MPQ\" 1A 20 00 00 00"},
    {"PAK ", ".PAK", "test 22 (Kreed PAK): the file begins with \"PAK\" 20"},
    {"\x3C\xE2\x9C\x01", ".RES", "test 30 (Etherlords RES): the file begins with 3C E2 9C 01, extension .RES"},
    {"WAD2", ".WAD", "test 53 (Quake WAD): the file begins with \"WAD\""},
    {std::string(200, 'x') + "DIRECTOR.FIN", ".XYZ",
     "test 2 (Commandos DIR/PCK): its first 256 bytes contain \"DIRECTOR.FIN\" (at byte 200)"},
    {"PACK", ".PCK", "test 2 (Commandos DIR/PCK): extension .PCK"},
    {"data\\Sounds.slf\0"s, ".BIN",
     "test 1 (Jagged Alliance SLF): the text before the first zero byte names an .SLF file: \"data\\Sounds.slf\""},
    {"\x01\x02\x05\0"s, ".DAT", "test 57 (Nascar Racing DAT): extension .DAT, bytes 2 and 3 are 05 00"},
    {"ABCD", ".BF", "test 58 (Prince Of Persia BF): extension .BF, and the file does not begin with \"BIG\" 00"},
    {"ABCD", ".PAK", "test 60 (Painkiller PAK): extension .PAK"},
    {"PWAD", ".WAD", "test 76 (Doom-family WAD): the file begins with \"PWAD\""},
    {"hello", ".TXT", "test 77 (none): no test holds"},
};

TEST(ExplainDetection, NamesTheTestAndWhatItSaw) {
  for (const Explained& c : kExplained)
    EXPECT_EQ(DescribeDetection(ExplainDetection(probeOf(c.start), c.ext), silentHost()), c.reason) << c.reason;
  // Every row of the chain explains the code it gives.
  for (const Case& c : kCases) {
    // Rows with code 0 must have a test number in range too, so DetectionTestCount() has to
    // include the closing "none" entry, number 77 in the table above.
    DetectionReason reason = ExplainDetection(probeOf(c.start), c.ext);
    EXPECT_EQ(toInt(reason.code), c.code) << c.what;
    EXPECT_GE(reason.test, 1) << c.what;
    EXPECT_LE(reason.test, DetectionTestCount()) << c.what;
  }
}

TEST(ExplainDetection, InTheChosenLanguageAndFromTheCommandLine) {
  class RussianHost : public Host {
   public:
    // Only the text lookup is replaced, so the description must fetch its wording from the host it
    // is given. The format name and the quoted bytes stay the same in both languages.
    std::string text(int number) const override { return std::string(builtinTexts(kLanguageRussian)[number]); }
  } russian;
  EXPECT_EQ(DescribeDetection(ExplainDetection(probeOf("WAD3"), ".WAD"), russian),
            "проверка 53 (Quake WAD): файл начинается с \"WAD\"");

  test::TempDir dir;
  auto grp = test::writeFixture(dir.path(), "duke.grp", test::grpArchive({{"A.TXT", "a"}}));
  auto run = test::runCli({"detect", "--explain", grp.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // The line starts with the type code 5, while the reason names test 7. Tabs separate the code,
  // the path and the reason.
  EXPECT_EQ(run.out, "5\t" + grp.string() + "\ttest 7 (Build engine GRP): the file begins with \"KenSilverman\"\n");
}

TEST(DetectType, ShortFilesReadAsZerosAndMissingFilesAreErrors) {
  test::TempDir dir;
  ArchiveState state;
  // With the old 0xAA left in place, the three-byte file would seem to start with 00 00 00 AA.
  // That is no zero word, so the ZanPak test would not hold.
  state.probe.fill(0xAA);  // whatever an earlier file left
  state.archivePath = test::writeFixture(dir.path(), "x.pak", "\0\0\0"s).string();
  state.archiveExt = ".PAK";
  EXPECT_EQ(DetectType(state), TypeCode::ZanPak);  // the fourth byte reads as zero
  // The extension is still .PAK, which alone could pick a type; the file that cannot be opened
  // must throw before that happens.
  state.archivePath = (dir / "missing.grp").string();
  EXPECT_THROW(DetectType(state), OpenError);
}

}  // namespace
}  // namespace vx
