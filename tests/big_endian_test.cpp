// Big-endian, computed-name and computed-offset directories: BIGF/BIG4 (the
// first reader of its type code), DRS, WAD, SAD and TRC.

#include <gtest/gtest.h>

#include "catalogue/error.hpp"

#include "readers/readers.hpp"
#include "tests/reader_cases.hpp"

using namespace std::string_literals;

namespace vx {
namespace {

using test::Bytes;
using test::ReaderCase;

// Builds one small archive per layout byte by byte and states the table its reader must produce.
// cases() gathers these archives so that the reading test and the damage test work on the same
// bytes. Expected offsets follow from what is laid down before them, so changing a name or a data
// run means changing the stored offsets and the expected rows too. The size field of a BIGF or
// BIG4 file depends on the finished length, so it starts as zero and is patched last; SizeField
// picks its byte order, or a value one too large.
enum class SizeField { Little, Big, Wrong };

// Members "a/b.tga" ("tga!"), "" ("x") and "Cars/F1.viv" (""): directory at
// 16, data after it. The directory is big-endian whatever the size field is.
std::string vivBytes(const char* signature, SizeField sizeField) {
  // Records hold absolute offsets, so the directory's length is needed before it is written: 16
  // header bytes, then 8 bytes plus the name and its zero byte per record, 16 + 16 + 9 + 20 = 61.
  const std::uint32_t data = 16 + (8 + 8) + (8 + 1) + (8 + 12);
  Bytes b;
  b.text(signature).le32(0).be32(3).le32(0);
  // The s suffix keeps the explicit zero byte as part of the text. The last member is empty and
  // its offset, 61 + 5 = 66, is exactly the end of the file, which the reader has to accept.
  b.be32(data).be32(4).text("a/b.tga\0"s).be32(data + 4).be32(1).u8(0).be32(data + 5).be32(0).text("Cars/F1.viv\0"s);
  b.text("tga!x");
  std::string bytes = b;
  auto size = static_cast<std::uint32_t>(bytes.size());
  switch (sizeField) {
    case SizeField::Little: test::patchLe32(bytes, 4, size); break;
    // patchLe32 stores the low byte first, so a value swapped beforehand ends up big-endian in the
    // file: 66 becomes the hex bytes 00 00 00 42.
    case SizeField::Big: test::patchLe32(bytes, 4, __builtin_bswap32(size)); break;
    case SizeField::Wrong: test::patchLe32(bytes, 4, size + 1); break;
  }
  return bytes;
}

ReaderCase viv(const char* signature, SizeField sizeField, const char* what) {
  // Repeats the sum in vivBytes, so the two must change together. The second record's name is only
  // its zero byte, and the name expected for it comes from the member's position counted from 1.
  const std::int32_t data = 16 + 16 + 9 + 20;
  return {what,
          "cars.viv",
          vivBytes(signature, sizeField),
          TypeCode::Bigf,
          "VIV/BIG",
          {{"A\\B.TGA", data, 4, "tga!"}, {"2.???", data + 4, 1, "x"}, {"CARS\\F1.VIV", data + 5, 0, ""}}};
}

// The count lands at 64 + 4 + 4 = 72 and the two 12-byte records at 76, so the data starts at 100.
// The expected names count from 1 and ignore the stored 50 and 51.
ReaderCase drs() {
  Bytes b;
  b.padded("Copyright (c) 1999 Ensemble", 64).u8(0).text("pls").le32(0).le32(2);
  b.le32(50).le32(100).le32(3).le32(51).le32(103).le32(2).text("slpgo");
  return {"DRS: numbered members with the reversed table tag",
          "graphics.drs",
          b,
          TypeCode::Drs,
          "DRS-файл",
          {{"1.SLP", 100, 3, "slp"}, {"2.SLP", 103, 2, "go"}}};
}

ReaderCase wad() {
  // Lumps at 12, directory at 24.
  Bytes b;
  b.text("WAD2").le32(4).le32(24).text("wall!conchrs");
  // A record takes 32 bytes. The size goes into both size fields, so the expected rows hold
  // whichever of them is read.
  auto lump = [&](std::uint32_t offset, std::uint32_t size, std::uint8_t type, std::string_view name) {
    b.le32(offset).le32(size).le32(size).u8(type).zeros(3).padded(name, 16);
  };
  lump(12, 5, 0x43, "wall1");
  lump(17, 7, 0x40, "conchars");
  // Sixteen characters fill the name field and leave no room for a zero byte, so the name has to
  // end at the field's width.
  lump(24, 0, 'B', "sixteen_chars_ok");
  lump(24, 0, 'F', "palette");
  return {"WAD: lump types pick extensions",
          "gfx.wad",
          b,
          TypeCode::Wad,
          "WAD",
          {{"WALL1.PMM", 12, 5, "wall!"}, {"CONCHARS", 17, 7, "conchrs"}, {"SIXTEEN_CHARS_OK.PSB", 24, 0}, {"PALETTE.PCP", 24, 0}}};
}

// The records hold sizes but no offsets: the first member starts at 8 + 600 + 4 = 612 and the next
// where it ends, at 612 + 3 = 615.
ReaderCase sad() {
  // Data at 612, directory at 700 = 52 + 648.
  Bytes b;
  b.text("LiOnHeAd").zeros(600).le32(52).text("wav").text("ab").zeros(700 - 617).le32(2);
  b.padded("C:\\Sounds\\x.wav", 260).zeros(8).le32(3).zeros(368);
  b.padded("plain.wav", 260).zeros(8).le32(2).zeros(368);
  return {"SAD: offsets from the sizes, drives dropped",
          "audio.sad",
          b,
          TypeCode::Sad,
          "SAD",
          {{"SOUNDS\\X.WAV", 612, 3, "wav"}, {"PLAIN.WAV", 615, 2, "ab"}}};
}

ReaderCase trc() {
  // Base 90: stored offsets 6 and 10 land at 96 and 100.
  Bytes b;
  // A 32-byte header and two 32-byte records put the data at 96. The bytes E0 E1 are lower-case
  // Cyrillic letters in Windows-1251, so the expected name checks decoding and upper-casing
  // together.
  b.text("TRC\x1A").le32(2).le32(0).le32(90).zeros(16);
  b.padded("\xE0\xE1.txt", 12).le32(6).le32(4).zeros(12);
  b.text("twelve_chars").le32(10).le32(2).zeros(12);
  b.text("abcdef");
  return {"TRC: offsets from the base, ANSI upper case",
          "jw.trc",
          b,
          TypeCode::Trc,
          "TRC",
          {{"АБ.TXT", 96, 4, "abcd"}, {"TWELVE_CHARS", 100, 2, "ef"}}};
}

std::vector<ReaderCase> cases() {
  return {viv("BIGF", SizeField::Little, "BIGF, size field little-endian"),
          viv("BIG4", SizeField::Big, "BIG4, size field big-endian"),
          drs(), wad(), sad(), trc()};
}

TEST(BigEndian, ReadEveryLayout) {
  for (const ReaderCase& c : cases()) test::expectReads(c);
}

// Apart from the zero in TRC, the counts have their top bit set: -1 for BIGF and SAD, -16 for DRS,
// -2147483648 for WAD. Read as unsigned they would ask for billions of records. The other header
// fields stay valid, such as the BIGF size of 16, so that the count alone decides.
TEST(BigEndian, CountsOfZeroOrLessMeanNone) {
  ReaderCase rows[] = {
      {"BIGF", "e.big", Bytes().text("BIGF").be32(16).be32(0xFFFFFFFF).le32(0), TypeCode::Bigf, "VIV/BIG", {}},
      {"DRS", "e.drs", Bytes().padded("Copyright ", 72).le32(0xFFFFFFF0), TypeCode::Drs, "DRS-файл", {}},
      {"WAD", "e.wad", Bytes().text("WAD3").le32(0x80000000).le32(12), TypeCode::Wad, "WAD", {}},
      {"SAD", "e.sad", Bytes().text("LiOnHeAd").zeros(600).le32(4).zeros(40).le32(0xFFFFFFFF), TypeCode::Sad, "SAD", {}},
      {"TRC", "e.trc", Bytes().text("TRC\x1A").le32(0).zeros(24), TypeCode::Trc, "TRC", {}},
  };
  for (const auto& c : rows) test::expectReads(c);
}

TEST(BigEndian, VivRefusesASizeFieldThatMatchesNeitherOrder) {
  test::TempDir dir;
  std::string wrongByOne = vivBytes("BIGF", SizeField::Wrong);
  std::string negative = vivBytes("BIGF", SizeField::Little);
  // All bits set reads as -1 in either byte order.
  test::patchLe32(negative, 4, 0xFFFFFFFF);
  for (const std::string& bytes : {wrongByOne, negative}) {
    test::RecordingHost host;
    ArchiveState state(host);
    state.archivePath = test::writeFixture(dir.path(), "c.big", bytes).string();
    // A refusal has to leave no entries, label or message behind, because the same state may then
    // go to another reader.
    EXPECT_FALSE(ProcessViv(state));
    EXPECT_TRUE(state.entries.empty());
    EXPECT_TRUE(state.label.empty());
    EXPECT_TRUE(host.messages.empty());
    // Through the dispatcher the file goes on to the second reader of the
    // type code (when there is one), which labels its archives "BIG".
    // The second reader may also find the directory damaged for its layout.
    try {
      OpenResult result = OpenArchive(state, state.archivePath);
      EXPECT_EQ(result.code, TypeCode::Bigf);
      if (result.outcome != OpenOutcome::Shown) {
        EXPECT_EQ(result.outcome, OpenOutcome::Refused);
        EXPECT_TRUE(state.entries.empty());
      }
    } catch (const ArchiveError&) {
    }
    // Checked after a damage error as well, since the catch above lets the loop body go on.
    EXPECT_NE(state.label, "VIV/BIG");
  }
}

TEST(BigEndian, DamagedDirectoriesEndCleanly) {
  for (const ReaderCase& c : cases()) test::expectCutsEndCleanly(c);
  std::string viv = Bytes().text("BIGF").le32(0).be32(0x7FFFFFFF).le32(0).zeros(20);
  // The true size, 36, gets the file past the size check, so the impossible count is what has to
  // be caught.
  test::patchLe32(viv, 4, static_cast<std::uint32_t>(viv.size()));
  test::expectDamaged("BIGF count", "d.viv", viv);
  test::expectDamaged("DRS count", "d.drs", Bytes().padded("Copyright ", 72).le32(1000).zeros(24));
  test::expectDamaged("WAD count", "d.wad", Bytes().text("WAD2").le32(0x7FFFFFFF).le32(12).zeros(32));
  // Two 640-byte records need 1280 bytes and 700 follow: the first would fit, the second would
  // not.
  test::expectDamaged("SAD count", "d.sad", Bytes().text("LiOnHeAd").zeros(600).le32(4).zeros(40).le32(2).zeros(700));
  test::expectDamaged("TRC count", "d.trc", Bytes().text("TRC\x1A").le32(3).zeros(24).zeros(64));
}

TEST(BigEndian, UnterminatedNameEndsAtTheEndOfTheFile) {
  Bytes b;
  // Offset 0 and size 4 point the member at the archive's own signature, hence the expected
  // content. The file stops right after the 13 name bytes.
  b.text("BIGF").le32(0).be32(1).le32(0).be32(0).be32(4).text("no/terminator");
  std::string bytes = b;
  test::patchLe32(bytes, 4, static_cast<std::uint32_t>(bytes.size()));
  test::expectReads({"BIGF name without its zero byte", "u.viv", bytes, TypeCode::Bigf, "VIV/BIG",
                     {{"NO\\TERMINATOR", 0, 4, "BIGF"}}});
}

TEST(BigEndian, ListedByTheCommand) {
  test::TempDir dir;
  auto path = test::writeFixture(dir.path(), "graphics.drs", drs().bytes);
  auto run = test::runCli({"list", "--tsv", path.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // The index column counts from 0 while the member names count from 1.
  EXPECT_EQ(test::withoutContentColumn(run.out), "#\ttype=16\tlabel=DRS-файл\tcount=2\tarchive=" + path.string() +
                         "\n0\t1.SLP\t100\t3\t0\t0\t0\n1\t2.SLP\t103\t2\t0\t0\t0\n");
  auto formats = test::runCli({"formats"});
  for (const char* game : {"Need For Speed 1 to 5", "Age of Empires 2: Age of Kings", "Black & White", "Jurassic War"})
    EXPECT_NE(formats.out.find(game), std::string::npos) << game;
}

}  // namespace
}  // namespace vx
