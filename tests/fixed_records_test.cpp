// Fixed-record directory tables (BKF, POD, Nascar DAT, WW2, XCR, SND, VID):
// every layout through the dispatcher, with members extracted byte for byte,
// the damaged tables the readers must refuse, and the command line.

#include <gtest/gtest.h>

#include <cstdint>

#include "tests/reader_cases.hpp"

namespace vx {
namespace {

using test::ReaderCase;
using test::at;
using test::Bytes;
using test::member;
using test::StoredMembers;
using test::unread;

// Stands for "declare the true count", so no test can ask for this very value as a literal count.
// The negative count case therefore passes 0x80000000.
constexpr std::uint32_t kAllRecords = 0xFFFFFFFF;  // count: as many as there are members

// Only the declared count changes here. The builders still write one record for each member, so a
// case can declare five records over a table that holds one.
std::uint32_t countOf(const StoredMembers& m, std::uint32_t count) {
  return count == kAllRecords ? static_cast<std::uint32_t>(m.size()) : count;
}

// int32 count at 0, 44-byte records from 4 (name 36, offset, size), data.
std::string bkf(const StoredMembers& m, std::uint32_t count = kAllRecords) {
  // The table's length comes from the members given, not from the declared count, so the offsets
  // stay right even when the count lies. Two members put the first data byte at 4 + 88 = 92.
  auto offsets = test::offsetsFrom(4 + 44 * m.size(), m);
  Bytes b;
  b.le32(countOf(m, count));
  // A name of exactly 36 letters fills its field, leaving no padding to mark its end. The reader
  // has to stop at the field's width.
  for (std::size_t i = 0; i < m.size(); ++i) b.padded(m[i].name, 36).le32(offsets[i]).le32(m[i].data.size());
  return b.text(test::dataOf(m)).str();
}

// int32 count at 0, 80 unread bytes, 40-byte records (name 32, size, offset), data.
std::string pod(const StoredMembers& m, std::uint32_t count = kAllRecords) {
  // 84 is the count's 4 bytes plus the 80 unread ones. Two members start their data at 84 + 80 =
  // 164.
  auto offsets = test::offsetsFrom(84 + 40 * m.size(), m);
  Bytes b;
  b.le32(countOf(m, count)).text(unread(80));
  // Size goes before offset here, the reverse of BKF. A reader that swapped them would list wrong
  // places and lengths.
  for (std::size_t i = 0; i < m.size(); ++i) b.padded(m[i].name, 32).le32(m[i].data.size()).le32(offsets[i]);
  return b.text(test::dataOf(m)).str();
}

// uint16 count, 05 00, 27-byte records (size, 4, name 13, offset, 2), data.
std::string nasDat(const StoredMembers& m, std::uint16_t count) {
  // A record is 4 + 4 + 13 + 4 + 2 = 27 bytes, so the fields after the name fall on odd positions
  // and nothing is aligned.
  auto offsets = test::offsetsFrom(4 + 27 * m.size(), m);
  Bytes b;
  b.le16(count).u8(0x05).u8(0x00);
  for (std::size_t i = 0; i < m.size(); ++i)
    b.le32(m[i].data.size()).text(unread(4)).padded(m[i].name, 13).le32(offsets[i]).text(unread(2));
  return b.text(test::dataOf(m)).str();
}
// The count field has 16 bits, so the 32-bit kAllRecords mark cannot pass through it. This
// overload supplies the true count instead, which holds up to 65535 members; beyond that the cast
// would wrap.
std::string nasDat(const StoredMembers& m) { return nasDat(m, static_cast<std::uint16_t>(m.size())); }

// 16, 1, 1, count; 48-byte records (size, 8, offset, name 32), data.
std::string ww2(const StoredMembers& m, std::uint32_t count = kAllRecords) {
  // The header is four 32-bit values, 16 bytes, and a record is 4 + 8 + 4 + 32 = 48 bytes. One
  // member therefore starts at 64, the offset the command line test expects.
  auto offsets = test::offsetsFrom(16 + 48 * m.size(), m);
  Bytes b;
  b.le32(16).le32(1).le32(1).le32(countOf(m, count));
  for (std::size_t i = 0; i < m.size(); ++i)
    b.le32(m[i].data.size()).text(unread(8)).le32(offsets[i]).padded(m[i].name, 32);
  return b.text(test::dataOf(m)).str();
}

// "xcr File", count at 20, 532-byte records from 28 (256, name 256, offset,
// size, 12), data. The first 256 bytes of a record hold a drive path of
// their own, which must not be taken for the name.
std::string xcr(const StoredMembers& m, std::uint32_t count = kAllRecords) {
  // The header is 8 + 12 + 4 + 4 = 28 bytes and a record 256 + 256 + 4 + 4 + 12 = 532. One member
  // starts at 560.
  auto offsets = test::offsetsFrom(28 + 532 * m.size(), m);
  Bytes b;
  b.text("xcr File").text(unread(12)).le32(countOf(m, count)).text(unread(4));
  for (std::size_t i = 0; i < m.size(); ++i)
    b.padded("e:\\source\\art\\unused.tga", 256).padded(m[i].name, 256).le32(offsets[i]).le32(m[i].data.size())
        .text(unread(12));
  return b.text(test::dataOf(m)).str();
}

// int32 count, 48-byte records (name 40, offset, size), data.
std::string snd(const StoredMembers& m, std::uint32_t count = kAllRecords) {
  // A record is BKF's with a name field of 40 bytes instead of 36. Two members start their data at
  // 4 + 96 = 100.
  auto offsets = test::offsetsFrom(4 + 48 * m.size(), m);
  Bytes b;
  b.le32(countOf(m, count));
  for (std::size_t i = 0; i < m.size(); ++i) b.padded(m[i].name, 40).le32(offsets[i]).le32(m[i].data.size());
  return b.text(test::dataOf(m)).str();
}

// int32 count, 44-byte records (name 40, offset), data to the end of the file.
std::string vid(const StoredMembers& m, std::uint32_t count = kAllRecords) {
  // No size is stored, so the reader must work it out from the next record's offset, or from the
  // file's length for the last. The data must lie in table order without gaps for the sizes to
  // come out as given.
  auto offsets = test::offsetsFrom(4 + 44 * m.size(), m);
  Bytes b;
  b.le32(countOf(m, count));
  for (std::size_t i = 0; i < m.size(); ++i) b.padded(m[i].name, 40).le32(offsets[i]);
  return b.text(test::dataOf(m)).str();
}

// Three VID records at 100, 300 and 350 in a file of 1000 bytes.
std::string vidAt100_300_350() {
  // The table takes 4 + 3 * 44 = 136 bytes, so the first offset, 100, points inside it. The case
  // expects that member to be listed all the same.
  Bytes b;
  b.le32(3).padded("a.bik", 40).le32(100).padded("b.bik", 40).le32(300).padded("c.bik", 40).le32(350);
  // Filling up to exactly 1000 bytes fixes the last member's size at 1000 - 350 = 650.
  return b.zeros(1000 - b.size()).str();
}

TEST(FixedRecordReaders, ReadEveryLayout) {
  // Fills the 40-byte name field of SND and VID to its last byte.
  const std::string full40(40, 'v');
  // A row gives a title, file name, file bytes, expected type, label and members; a final true
  // asks for names as stored. In the BKF row the byte E7 comes out as a small Cyrillic letter,
  // since only a to z are raised there. In the VID row with offsets 80 and 60, the sizes are 60 -
  // 80 = -20 and, in a file of 112 bytes, 112 - 60 = 52.
  const ReaderCase cases[] = {
      {"BKF",
       "moto.bkf",
       bkf({{"track1.trk", "track"}, {std::string(36, 'b'), "36"}, {"\xE7.pcx", ""}}),
       TypeCode::Bkf,
       "BKF",
       {member("TRACK1.TRK", "track"), member(std::string(36, 'B'), "36"), member("з.PCX", "")}},
      {"BKF: negative count means no members", "neg.bkf", bkf({{"a", "b"}}, 0x80000000), TypeCode::Bkf, "BKF", {}},
      {"POD: bytes 4 to 83 are not read; size comes before offset",
       "truck.pod",
       pod({{"art\\truck.bmp", "bitmap"}, {std::string(32, 'p'), "thirty-two"}}),
       TypeCode::Pod,
       "POD",
       {member("ART\\TRUCK.BMP", "bitmap"), member(std::string(32, 'P'), "thirty-two")}},
      {"Nascar DAT",
       "race.dat",
       nasDat({{"car.3do", "model"}, {"thirteenchars", "13"}}),
       TypeCode::NasDat,
       "DAT",
       {member("CAR.3DO", "model"), member("THIRTEENCHARS", "13")}},
      {"WW2: label from the extension", "game.pak", ww2({{"plane.mdl", "wings"}, {std::string(32, 'w'), "full"}}),
       TypeCode::WW2, ".PAK", {member("PLANE.MDL", "wings"), member(std::string(32, 'W'), "full")}},
      {"WW2: another extension", "mission.sqm", ww2({{"m1.txt", "brief"}}), TypeCode::WW2, ".SQM",
       {member("M1.TXT", "brief")}},
      {"WW2: no extension, no label", "ww2data", ww2({}), TypeCode::WW2, "", {}},
      {"XCR: a leading drive is cut, other names are used whole",
       "battle.xcr",
       xcr({{"c:\\wbc\\data\\x.tga", "targa"}, {"sounds\\y.wav", "wave"}, {"z:", ""}, {std::string(256, 'x'), "256"}}),
       TypeCode::Xcr,
       "XCR",
       {member("WBC\\DATA\\X.TGA", "targa"), member("SOUNDS\\Y.WAV", "wave"), member("", ""),
        member(std::string(256, 'X'), "256")}},
      {"SND: .WAV is added to every name",
       "heroes3.snd",
       snd({{"bell", "ding"}, {"bell.wav", "dong"}, {full40, ""}}),
       TypeCode::Snd,
       "SND",
       {member("BELL.WAV", "ding"), member("BELL.WAV.WAV", "dong"), member(std::string(40, 'V') + ".WAV", "")}},
      {"SND, names as stored: the program's own .WAV stays", "heroes3.snd", snd({{"Bell", "ding"}}), TypeCode::Snd,
       "SND", {member("Bell.WAV", "ding")}, true},
      {"XCR, names as stored: the drive is still cut", "battle.xcr", xcr({{"c:\\Wbc\\x.tga", "targa"}}),
       TypeCode::Xcr, "XCR", {member("Wbc\\x.tga", "targa")}, true},
      {"VID: each member runs to the next, the last to the end of the file",
       "video.vid",
       vid({{"intro.bik", "intro video"}, {full40, "x"}, {"end.smk", "the end"}}),
       TypeCode::Vid,
       "VID",
       {member("INTRO.BIK", "intro video"), member(std::string(40, 'V'), "x"), member("END.SMK", "the end")}},
      {"VID: sizes 200, 50 and 650", "h3.vid", vidAt100_300_350(), TypeCode::Vid, "VID",
       {at("A.BIK", 100, 200), at("B.BIK", 300, 50), at("C.BIK", 350, 650)}},
      {"VID: offsets out of order give a negative size, not a wrong member",
       "odd.vid", Bytes().le32(2).padded("a", 40).le32(80).padded("b", 40).le32(60).zeros(20).str(), TypeCode::Vid,
       "VID", {at("A", 80, -20), at("B", 60, 52)}},
      {"VID: a difference that 32 bits cannot hold gives size -1, not a wrapped size",
       "far.vid", Bytes().le32(2).padded("a", 40).le32(10).padded("b", 40).le32(0x80000000).str(), TypeCode::Vid,
       "VID", {at("A", 10, -1), at("B", INT32_MIN, -1)}},
      {"VID: an empty directory", "none.vid", vid({}), TypeCode::Vid, "VID", {}},
  };
  for (const ReaderCase& c : cases) test::expectReads(c);
}

// 40000 is above 32767, so a reader taking the count as signed would see 40000 - 65536 = -25536
// and find no members.
TEST(FixedRecordReaders, NascarCountIsUnsigned) {
  StoredMembers many;
  for (int i = 0; i < 40000; ++i) many.push_back({"f" + std::to_string(i), ""});
  // Only the last member has data, so all offsets are equal and the checks on the last entry show
  // that the whole table was walked.
  many.back().data = "last";
  test::TempDir dir;
  ArchiveState state;
  auto result = OpenArchive(state, test::writeFixture(dir.path(), "big.dat", nasDat(many)).string());
  ASSERT_EQ(result.outcome, OpenOutcome::Shown);
  EXPECT_EQ(result.code, TypeCode::NasDat);
  // This has to stop the test on failure, because back() on an empty list is undefined.
  ASSERT_EQ(state.count(), 40000);
  EXPECT_EQ(state.entries.back().Name, "F39999");
  // The data begins right after the table, at 4 + 1080000 = 1080004.
  EXPECT_EQ(state.entries.back().Offset, 4 + 27 * 40000);
  EXPECT_EQ(state.entries.back().Size, 4);
}

TEST(FixedRecordReaders, TablesTheFileCannotHoldAreRefused) {
  // With a single three-byte member the true files are small: the POD one has 84 + 40 + 3 = 127
  // bytes, while five records would need 284.
  StoredMembers one = {{"a.txt", "abc"}};
  // The large counts also try the arithmetic. For WW2, 0x40000000 records of 48 bytes come to a
  // multiple of 2^32, so a product kept in 32 bits would be 0 and seem to fit.
  struct Row {
    const char* what;
    const char* fileName;
    std::string bytes;
  } rows[] = {
      {"BKF count beyond the file", "a.bkf", bkf(one, 0x7FFFFFFF)},
      {"POD table runs past the end", "a.pod", pod(one, 5)},
      {"POD shorter than its header", "b.pod", Bytes().le32(1).zeros(10).str()},
      {"Nascar DAT count beyond the file", "a.dat", nasDat(one, 0xFFFF)},
      {"WW2 count beyond the file", "a.sqg", ww2(one, 0x40000000)},
      {"XCR table runs past the end", "a.xcr", xcr(one, 2)},
      {"SND count beyond the file", "a.snd", snd(one, 999)},
      {"VID count beyond the file", "a.vid", vid(one, 0x7FFFFFFF)},
  };
  for (const Row& row : rows) test::expectDamaged(row.what, row.fileName, row.bytes);
}

TEST(FixedRecordReaders, CommandLineListsAndExtracts) {
  test::TempDir dir;
  // "Drum.wav" already has the extension, so it shows that .WAV is added without looking at the
  // name's end.
  auto path = test::writeFixture(dir.path(), "heroes3.snd", snd({{"bell", "ding"}, {"Drum.wav", "boom!"}}));
  auto list = test::runCli({"list", "--tsv", path.string()});
  EXPECT_EQ(list.status, 0) << list.err;
  // The numbers after each name start with offset and size: 100 and 4, then 104 and 5.
  EXPECT_EQ(test::withoutContentColumn(list.out), "#\ttype=30\tlabel=SND\tcount=2\tarchive=" + path.string() +
                          "\n"
                          "0\tBELL.WAV\t100\t4\t0\t0\t0\n"
                          "1\tDRUM.WAV.WAV\t104\t5\t0\t0\t0\n");
  auto out = dir / "out";
  auto extract = test::runCli({"extract", path.string(), "-o", out.string()});
  EXPECT_EQ(extract.status, 0) << extract.err;
  // Files on disk carry the listed names, upper-cased and with the added .WAV, not the names in
  // the table.
  EXPECT_EQ(test::readFile(out / "BELL.WAV"), "ding");
  EXPECT_EQ(test::readFile(out / "DRUM.WAV.WAV"), "boom!");

  // An extension that the layout cases do not use. The label has to follow it as .SQS.
  auto ww2File = test::writeFixture(dir.path(), "campaign.sqs", ww2({{"m.txt", "go"}}));
  auto ww2List = test::runCli({"list", "--tsv", ww2File.string()});
  EXPECT_EQ(test::withoutContentColumn(ww2List.out), "#\ttype=34\tlabel=.SQS\tcount=1\tarchive=" + ww2File.string() + "\n0\tM.TXT\t64\t2\t0\t0\t0\n");

  auto formats = test::runCli({"formats"});
  // The number 30 is the same one the listing of the SND file gives as its type.
  EXPECT_NE(formats.out.find("30\tProcessSnd\tSND\t.SND\tHeroes 3; Heroes Chronicles"), std::string::npos)
      << formats.out;
}

}  // namespace
}  // namespace vx
