// Directories with zero-padded name fields: MAS, LOD, DPK, RSS and the BIGF
// layout with a base offset, through detection, the dispatcher, extraction
// and the command line.

#include <gtest/gtest.h>

#include "tests/packing.hpp"
#include "tests/reader_cases.hpp"

using namespace std::string_literals;

namespace vx {
namespace {

using test::Bytes;

// A member as the archive keeps it: its stored bytes and its decoded content.
struct Member {
  std::string name;
  std::string content;
  bool packed = false;
  // Packs again on each call. The same input gives the same stream, so the sizes written in
  // directories match the bytes that dataOf appends.
  std::string stored() const { return packed ? test::zlibPacked(content) : content; }
  std::int32_t size() const { return static_cast<std::int32_t>(content.size()); }
};
using Members = std::vector<Member>;

std::int32_t storedSize(const Member& m) { return static_cast<std::int32_t>(m.stored().size()); }

std::string dataOf(const Members& members) {
  std::string out;
  for (const Member& m : members) out += m.stored();
  return out;
}

// Offsets below are from the start of the member data unless said otherwise.
std::string masArchive(const Members& members) {
  // The header is 24 bytes and a record 256: five 32-bit fields and a 236-byte name. The s suffix
  // keeps the zero inside the signature, which a plain C string would end at.
  Bytes b;
  b.text("CUBEMAS4.10\0"s).le32(0xDEAD).le32(members.size()).le32(0xBEEF);
  std::int32_t offset = 0;
  for (const Member& m : members) {
    b.le32(0x11).le32(offset).le32(m.size()).le32(storedSize(m)).le32(0x22).padded(m.name, 236);
    offset += storedSize(m);
  }
  return b.append(dataOf(members));
}

// Offsets here count from the start of the file, so the first is 92 plus 32 bytes a record. A
// member stored plain has 0 as its packed size, which is how a reader tells it from a packed one.
std::string lodArchive(const Members& members) {
  Bytes b;
  b.text("LOD\0"s).le32(200).le32(members.size()).zeros(80);
  std::int32_t offset = static_cast<std::int32_t>(92 + 32 * members.size());
  for (const Member& m : members) {
    b.padded(m.name, 16).le32(offset).le32(m.size()).le32(0x33).le32(m.packed ? storedSize(m) : 0);
    offset += storedSize(m);
  }
  return b.append(dataOf(members));
}

// Name fields are the name plus three zero bytes; an empty name gets none.
std::size_t dpkField(const Member& m) { return m.name.empty() ? 0 : m.name.size() + 3; }

std::string dpkArchive(const Members& members) {
  Bytes b;
  b.text("DPK4").zeros(8).le32(members.size());
  // Records vary in length, so a first pass over all names is needed to learn where the data
  // starts before an offset can be written. Each record begins with its own length, which leads to
  // the next one.
  std::int32_t offset = 16;
  for (const Member& m : members) offset += static_cast<std::int32_t>(16 + dpkField(m));
  for (const Member& m : members) {
    b.le32(static_cast<std::uint32_t>(16 + dpkField(m))).le32(m.size()).le32(storedSize(m)).le32(offset);
    b.padded(m.name, dpkField(m));
    offset += storedSize(m);
  }
  return b.append(dataOf(members));
}

std::string rssArchive(const Members& members) {
  Bytes b;
  // The file opens directly with the count, without a signature. Each record is 92 bytes, with the
  // name first.
  b.le32(members.size());
  std::int32_t offset = static_cast<std::int32_t>(4 + 92 * members.size());
  for (const Member& m : members) {
    b.padded(m.name, 80).le32(offset).le32(m.size()).le32(0x44);
    offset += storedSize(m);
  }
  return b.append(dataOf(members));
}

// Stored offsets count from `base`, which the builder sets to where the data
// starts unless told otherwise.
std::string bigfArchive(const Members& members, const char* signature = "BIGF", std::int64_t base = -1) {
  const std::int64_t dataStart = 36 + 24 * static_cast<std::int64_t>(members.size());
  // A negative base stands for the data start, so the first stored offset is then 0. Another base
  // changes the stored numbers but not where the data lies.
  if (base < 0) base = dataStart;
  Bytes b;
  b.text(signature).le32(members.size()).le32(static_cast<std::uint32_t>(base)).zeros(24);
  std::int64_t offset = dataStart;
  for (const Member& m : members) {
    b.padded(m.name, 16).le32(m.size()).le32(static_cast<std::uint32_t>(offset - base));
    offset += storedSize(m);
  }
  return b.append(dataOf(members));
}

const std::string kText = "The quick brown fox jumps over the lazy dog. ";
std::string repeated(int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += kText;
  return s;
}

// The entry of a member: plain when its packed size is 0, else a zlib stream.
test::Want entryOf(std::string name, std::int32_t offset, const Member& m, std::int32_t packed,
                   std::uint8_t storage) {
  return {std::move(name), offset, m.size(), m.content, packed, storage};
}

std::vector<test::ReaderCase> layoutCases() {
  std::vector<test::ReaderCase> cases;
  {
    // Covers a name with a folder, an empty member and a byte outside ASCII. The empty member
    // still has stored bytes, since a zlib stream of nothing has a header and a checksum, so the
    // next offset moves on by s1.
    Members m{{"data\\car.gmt", repeated(20), true}, {"Empty.TXT", "", true}, {"\xE7vuk.wav", "RIFF", true}};
    const std::int32_t base = 24 + 256 * 3;
    const std::int32_t s0 = storedSize(m[0]), s1 = storedSize(m[1]), s2 = storedSize(m[2]);
    cases.push_back({"MAS: offsets from the data start, every member zlib", "cars.mas", masArchive(m), TypeCode::Mas,
                     "MAS",
                     {entryOf("DATA\\CAR.GMT", base, m[0], s0, method::kZlib),
                      entryOf("EMPTY.TXT", base + s0, m[1], s1, method::kZlib),
                      entryOf("зVUK.WAV", base + s0 + s1, m[2], s2, method::kZlib)}});  // only a to z change
  }
  {
    Members m(10, Member{"x", "", true});
    // The other nine members share the name "x" and are empty, so they can be told apart only by
    // their offsets.
    m[0] = {"first.bin", "payload", true};
    // A member stored at offset 0 of a ten-record archive starts at 24 + 2560.
    std::vector<test::Want> entries;
    std::int32_t offset = 2584;
    for (const Member& each : m) {
      entries.push_back(entryOf(asciiUpper(each.name), offset, each, storedSize(each), method::kZlib));
      offset += storedSize(each);
    }
    cases.push_back({"MAS: ten records", "ten.mas", masArchive(m), TypeCode::Mas, "MAS", entries});
  }
  {
    // "LONGNAME1234.DEF" fills the 16-byte field, but only its first 12 characters are listed, so
    // the extension goes. "twelve_chars" has exactly 12 and stays whole.
    Members m{{"LONGNAME1234.DEF", "plain bytes", false},
              {"twelve_chars", repeated(30), true},
              {"h3c.pal", std::string(768, '\x07'), false}};
    const std::int32_t first = 92 + 32 * 3;
    const std::int32_t s1 = storedSize(m[1]);
    cases.push_back({"LOD: 12-byte names, packed size 0 means stored plain", "h3sprite.lod", lodArchive(m),
                     TypeCode::Lod, "LOD",
                     {entryOf("LONGNAME1234", first, m[0], 0, method::kPlain),
                      entryOf("TWELVE_CHARS", first + 11, m[1], s1, method::kZlib),
                      entryOf("H3C.PAL", first + 11 + s1, m[2], 0, method::kPlain)}});
  }
  {
    Members m{{"maps/level1.map", repeated(10), true}, {"", "nameless", false}, {"ui.cfg", "a=1", false}};
    // The sum is the header, then one record per member: 16 + 34 + 16 + 25 = 91. The name fields
    // are 15 + 3, 0 and 6 + 3 bytes long.
    const std::int32_t first = 16 + (16 + 18) + 16 + (16 + 9);
    const std::int32_t s0 = storedSize(m[0]);
    cases.push_back({"DPK: variable records, packed when sizes differ", "game.dpk", dpkArchive(m), TypeCode::Dpk,
                     "DPK",
                     {entryOf("MAPS/LEVEL1.MAP", first, m[0], s0, method::kZlib),
                      entryOf("", first + s0, m[1], 8, method::kPlain),  // a 16-byte record: the next follows at once
                      entryOf("UI.CFG", first + s0 + 8, m[2], 3, method::kPlain)}});
  }
  {
    std::string eighty(80, 'q');
    // The 80-byte name takes up its whole field, so the reader has to stop at the field's end and
    // not run on into the offset.
    Members m{{eighty, "eighty", false}, {"scene\\room.bmp", "BM..", false}};
    const std::int32_t first = 4 + 92 * 2;
    cases.push_back({"RSS: an 80-byte name without terminator", "petka.rss", rssArchive(m), TypeCode::Rss, "RSS",
                     {entryOf(std::string(80, 'Q'), first, m[0], 0, method::kPlain),
                      entryOf("SCENE\\ROOM.BMP", first + 6, m[1], 0, method::kPlain)}});
  }
  for (const char* signature : {"BIGF", "BIG4"}) {
    Members m{{"art/tex.tga", "TGA bytes", false}, {"sixteen_chars_ab", "16", false}};
    // The first member starts at 84, and the second 9 bytes later at 93.
    const std::int32_t first = 36 + 24 * 2;
    cases.push_back({"BIGF with a base offset", "generals.big", bigfArchive(m, signature), TypeCode::Bigf, "BIG",
                     {test::member("ART/TEX.TGA", first, "TGA bytes"),
                      test::member("SIXTEEN_CHARS_AB", first + 9, "16")}});
  }
  {
    // Stored offset 10 with base 4096 lists offset 4106.
    std::string bytes = Bytes().text("BIGF").le32(1).le32(4096).zeros(24).padded("far.dat", 16).le32(3).le32(10);
    // The file is only 60 bytes long, so the member lies past its end. The case gives just name,
    // offset and size, with no content to compare.
    cases.push_back(
        {"BIGF: the base is added", "far.big", bytes, TypeCode::Bigf, "BIG", {test::at("FAR.DAT", 4106, 3)}});
  }
  // Every layout with no records: an empty table, shown.
  cases.push_back({"MAS empty", "e.mas", masArchive({}), TypeCode::Mas, "MAS", {}});
  cases.push_back({"LOD empty", "e.lod", lodArchive({}), TypeCode::Lod, "LOD", {}});
  cases.push_back({"DPK empty", "e.dpk", dpkArchive({}), TypeCode::Dpk, "DPK", {}});
  // Without records this archive is just four zero bytes.
  cases.push_back({"RSS empty", "e.rss", rssArchive({}), TypeCode::Rss, "RSS", {}});
  cases.push_back({"BIGF empty", "e.big", bigfArchive({}), TypeCode::Bigf, "BIG", {}});
  return cases;
}

TEST(PaddedNames, ListsAndExtractsEveryLayout) {
  for (const test::ReaderCase& c : layoutCases()) test::expectReads(c);
}

TEST(PaddedNames, DamagedDirectoriesEndWithAClearError) {
  const std::string lodHead = Bytes().text("LOD\0"s).le32(0);
  // Two counts are chosen so that a 32-bit product would wrap to 0 and seem to fit: 0x40000000
  // BIGF records of 24 bytes and 0x10000000 DPK records of 16. The short MAS file claims two
  // records of 256 bytes but has room for one.
  struct Row {
    const char* what;
    const char* file;
    std::string bytes;
  } rows[] = {
      {"MAS count beyond the file", "a.mas", Bytes().text("CUBEMAS4.10\0"s).le32(0).le32(0x7FFFFFFF).le32(0).zeros(256)},
      {"MAS one record short", "b.mas", Bytes().text("CUBEMAS4.10\0"s).le32(0).le32(2).le32(0).zeros(256)},
      {"LOD negative count", "c.lod", Bytes().append(lodHead).le32(0xFFFFFFFF).zeros(80 + 32)},
      {"RSS count beyond the file", "d.rss", Bytes().le32(5).padded("A", 80).le32(0).le32(0).le32(0)},
      {"BIGF count beyond the file", "e.big", Bytes().text("BIGF").le32(0x40000000).le32(0).zeros(24 + 24)},
      {"DPK count beyond the file", "f.dpk", Bytes().text("DPK4").zeros(8).le32(0x10000000).le32(16).zeros(12)},
      {"DPK record length 0", "g.dpk", Bytes().text("DPK4").zeros(8).le32(2).le32(0).zeros(12).le32(16).zeros(12)},
      {"DPK record length 15", "h.dpk", Bytes().text("DPK4").zeros(8).le32(1).le32(15).zeros(12)},
      {"DPK negative record length", "i.dpk", Bytes().text("DPK4").zeros(8).le32(1).le32(0x80000000).zeros(12)},
      {"DPK record past the end", "j.dpk", Bytes().text("DPK4").zeros(8).le32(1).le32(0x7FFFFFFF).zeros(12).text("x")},
  };
  // The DPK lengths 0 and 15 are below the 16 bytes of fixed fields, and a length of 0 would never
  // move on to the next record. 0x80000000 is negative as a signed number, and 0x7FFFFFFF runs far
  // past the end.
  for (const Row& row : rows) test::expectDamaged(row.what, row.file, row.bytes);
}

// Code 1 has two readers: a file that the first refuses (its value at
// offset 4 is not the file size either way round) is read by the second one,
// from an empty table.
TEST(PaddedNames, BigfFilesTheFirstReaderRefusesGoToTheSecond) {
  test::TempDir dir;
  Members m{{"a.txt", "alpha", false}, {"b.txt", "beta", false}};
  std::string bytes = bigfArchive(m);
  // Checks the precondition: were the file size equal to the count of 2, the first reader could
  // accept the file and the second would not be tested.
  ASSERT_NE(bytes.size(), 2u);  // the value at offset 4 is the record count
  test::RecordingHost host;
  ArchiveState state(host);
  OpenResult result = OpenArchive(state, test::writeFixture(dir.path(), "ccr.big", bytes).string());
  ASSERT_EQ(result.outcome, OpenOutcome::Shown);
  EXPECT_EQ(result.code, TypeCode::Bigf);
  EXPECT_EQ(state.label, "BIG");
  ASSERT_EQ(state.count(), 2);
  EXPECT_EQ(state.entries[1].Name, "B.TXT");
  // The header, two 24-byte records and the five bytes of "alpha" put the second member at 89.
  EXPECT_EQ(state.entries[1].Offset, 36 + 48 + 5);
  // The first reader's refusal must not reach the user, as the second one goes on to read the
  // file.
  EXPECT_TRUE(host.messages.empty());
}

TEST(PaddedNames, CommandLineListsAndExtracts) {
  test::TempDir dir;
  // The first name is 16 characters long and is cut to 12, so it is listed as SPRITES\HERO without
  // its extension.
  Members m{{"sprites\\hero.def", repeated(5), true}, {"note.txt", "plain", false}};
  auto lod = test::writeFixture(dir.path(), "h3.lod", lodArchive(m));
  const std::int32_t first = 92 + 64;
  auto run = test::runCli({"list", "--tsv", lod.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // After the name come the offset, the plain size and the packed size. The plain member has 0 as
  // its packed size, and its offset is 156 plus the stored size of the first, not its plain size.
  EXPECT_EQ(test::withoutContentColumn(run.out), "#\ttype=54\tlabel=LOD\tcount=2\tarchive=" + lod.string() + "\n" +
                         "0\tSPRITES\\HERO\t" + std::to_string(first) + "\t" + std::to_string(m[0].size()) + "\t" +
                         std::to_string(storedSize(m[0])) + "\t4\t0\n" + "1\tNOTE.TXT\t" +
                         std::to_string(first + storedSize(m[0])) + "\t5\t0\t0\t0\n");
  auto out = dir / "out";
  run = test::runCli({"extract", lod.string(), "-o", out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The backslash in the listed name becomes a folder on disk, and the packed member has to come
  // out decoded.
  EXPECT_EQ(test::readFile(out / "SPRITES" / "HERO"), m[0].content);
  EXPECT_EQ(test::readFile(out / "NOTE.TXT"), "plain");

  auto formats = test::runCli({"formats"});
  EXPECT_NE(formats.out.find("58\tProcessMas\tMAS\t.MAS\tNascar SimRacing; Nascar Thunder TM 2004\n"),
            std::string::npos)
      << formats.out;
}

}  // namespace
}  // namespace vx
