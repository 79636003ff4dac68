// Counted directories with zlib-packed members: Painkiller PAK, FlatOut BFS,
// Gooka RES, Nuclear Titbit EZD and War of the Ring H2O, through detection,
// the dispatcher, extraction and the command line.

#include <gtest/gtest.h>

#include <functional>

#include "readers/readers.hpp"
#include "tests/packing.hpp"
#include "tests/reader_cases.hpp"

namespace vx {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

// A member as the fixture stores it: zlib-packed or plain.
struct Member {
  std::string name;
  std::string plain;
  // With false the bytes go into the archive untouched, so the stored size equals the plain size.
  bool packed = true;
  // Packs again on each call. place() writes one result into the archive, while readerCase() and
  // the tests compare against later ones, so zlibPacked must give the same bytes for the same
  // input.
  std::string stored() const { return packed ? test::zlibPacked(plain) : plain; }
};

// Where the fixture put a member's stored bytes.
struct Placed {
  // The offset counts from the start of the file, not of the data. `size` is the unpacked length
  // and `packed` the stored length; the two are equal for a member stored plain.
  std::int32_t offset, size, packed;
};

// Appends every member's stored bytes to `data`, which will start at file
// offset `start`, and says where each landed.
std::vector<Placed> place(const std::vector<Member>& members, std::int64_t start, Bytes& data) {
  std::vector<Placed> placed;
  for (const Member& m : members) {
    std::string stored = m.stored();
    // Recorded before the append, while data.size() is still the position where this member
    // begins. With start 5 and a first member of 10 stored bytes, the offsets are 5 and 15.
    placed.push_back({static_cast<std::int32_t>(start + data.size()), static_cast<std::int32_t>(m.plain.size()),
                      static_cast<std::int32_t>(stored.size())});
    data.append(stored);
  }
  return placed;
}

// The name key of a Painkiller record: byte j (from 1) of the name of record
// k (from 1), name length L.
std::string painScrambled(const std::string& name, int k) {
  // Each byte is XORed with its key, so the same call with the same k also unscrambles. For length
  // 3 and record 1 the keys are 3 + 2 * 3 + 0 = 9, then 11 and 13. Keys above 255 lose their high
  // bits in the cast to char.
  std::string out = name;
  const auto length = static_cast<std::int64_t>(name.size());
  for (std::size_t j = 1; j <= out.size(); ++j)
    out[j - 1] =
        static_cast<char>(out[j - 1] ^ ((length % 5) + 2 * (length + static_cast<std::int64_t>(j) - 1) + (k - 1)));
  return out;
}

// Kind byte, 32-bit directory offset, data, directory. The data therefore begins at 1 + 4 = 5, and
// the directory, which opens with the member count, begins at 5 plus the data's size.
std::string painArchive(std::uint8_t kind, const std::vector<Member>& members) {
  Bytes data;
  auto placed = place(members, 5, data);
  Bytes dir;
  dir.le32(static_cast<std::uint32_t>(members.size()));
  for (std::size_t i = 0; i < members.size(); ++i) {
    const std::string& name = members[i].name;
    // The name length precedes the scrambled name and stays readable, since the keys depend on it.
    // Records count from 1 in the key, hence i + 1.
    dir.le32(static_cast<std::uint32_t>(name.size())).text(painScrambled(name, static_cast<int>(i + 1)));
    dir.le32(placed[i].offset).le32(placed[i].size).le32(placed[i].packed);
  }
  return Bytes().u8(kind).le32(static_cast<std::uint32_t>(5 + data.size())).append(data).append(dir);
}

// The fixed fields take 16 bytes, and the directory's offset is stored at `offsetFieldAt`, after
// zeros up to that place. With 16 there is no padding and the data begins at 20; with 76 it begins
// at 80.
std::string bfsArchive(std::uint32_t version, std::size_t offsetFieldAt, const std::vector<Member>& members) {
  Bytes head;
  head.text("bfs1").le32(0).le32(version).le32(static_cast<std::uint32_t>(members.size()));
  // The sizes are unsigned, so the comparison keeps a field position below 16 from wrapping round
  // to a huge run of zeros.
  head.zeros(offsetFieldAt > head.size() ? offsetFieldAt - head.size() : 0);
  // The 4 bytes are the directory offset field, which is not written yet: its value depends on the
  // size of the data, and the data's offsets depend on where the field ends.
  std::int64_t dataStart = static_cast<std::int64_t>(head.size()) + 4;
  Bytes data;
  auto placed = place(members, dataStart, data);
  head.le32(static_cast<std::uint32_t>(dataStart + data.size())).append(data);
  for (std::size_t i = 0; i < members.size(); ++i) {
    head.le32(0xDEAD).le32(placed[i].offset).le32(placed[i].size).le32(placed[i].packed).le32(0xBEEF);
    // The name closes the record behind a 16-bit length, so the last bytes of a BFS fixture are
    // the last member's name. The torn-record case below relies on that.
    head.le16(static_cast<std::uint16_t>(members[i].name.size())).text(members[i].name);
  }
  return head;
}

// The explicit length keeps the closing zero byte, at which a string built from the bare literal
// would stop. The 41 bytes are 38 of text, two newlines and the zero.
const std::string kGResSignature("Centauri Production Resource File 3.00\n\n\0", 41);

std::string gresArchive(const std::vector<Member>& members) {
  Bytes data;
  // 49 is the signature's 41 bytes plus two 32-bit fields, the count and the directory offset.
  auto placed = place(members, 49, data);
  Bytes out;
  out.text(kGResSignature).le32(static_cast<std::uint32_t>(members.size()));
  out.le32(static_cast<std::uint32_t>(49 + data.size())).append(data);
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Names have no length field here; the zero byte ends them. The rest of a record is 12 + 12 +
    // 4 = 28 bytes, so the record of "second.txt" takes 10 + 1 + 28 = 39.
    out.text(members[i].name).u8(0).zeros(12).le32(placed[i].offset).le32(placed[i].size).le32(placed[i].packed);
    out.le32(0x12345678);
  }
  return out;
}

std::string ezdArchive(const std::vector<Member>& members) {
  // This directory stands before the data, so its size must be known before a member can be
  // placed. A record is the name, its zero byte, 5 bytes and three 32-bit fields: 27 bytes for
  // "first.txt". This sum must change together with the loop that writes the records.
  std::int64_t directory = 0;
  for (const Member& m : members) directory += static_cast<std::int64_t>(m.name.size()) + 1 + 5 + 12;
  Bytes data;
  auto placed = place(members, 16 + directory, data);
  Bytes out;
  out.text("ezd\xFF").le32(static_cast<std::uint32_t>(members.size())).zeros(8);
  for (std::size_t i = 0; i < members.size(); ++i)
    out.text(members[i].name)
        .u8(0)
        .text("\x01\x02\x03\x04\x05")
        .le32(placed[i].offset)
        .le32(placed[i].size)
        .le32(placed[i].packed);
  return out.append(data);
}

std::string h2oArchive(const std::vector<Member>& members) {
  Bytes data;
  // The count ends at byte 503 and the header at 535, then come 40 bytes per member: three fields
  // of 4 bytes and 28 zeros. With three members the data begins at 655.
  auto placed = place(members, 535 + 40 * static_cast<std::int64_t>(members.size()), data);
  Bytes out;
  out.text("LIQDLH2O").zeros(499 - 8).le32(static_cast<std::uint32_t>(members.size())).zeros(535 - 503);
  for (const Placed& p : placed) out.le32(p.size).le32(p.packed).le32(p.offset).zeros(28);
  return out.append(data);
}

// An entry as the layout lists it.
struct Shown {
  std::string name;
  std::uint8_t method;
};

struct Case {
  const char* what;
  const char* file;
  std::string bytes;
  TypeCode code;
  const char* label;
  // Paired with `entries` by index; readerCase() looks up a member for each entry without a bounds
  // check, so this list must be at least as long.
  std::vector<Member> members;  // the bytes each entry must extract to
  std::vector<Shown> entries;
};

// The entries of a case: sizes from the members; members packed the way
// their method says extract to their bytes, those of a packing the program
// does not unpack give no file.
test::ReaderCase readerCase(const Case& c) {
  test::ReaderCase rc{c.what, c.file, c.bytes, c.code, c.label, {}};
  for (std::size_t i = 0; i < c.entries.size(); ++i) {
    const Member& m = c.members[i];
    const Shown& shown = c.entries[i];
    test::Want w{shown.name, std::nullopt, static_cast<std::int32_t>(m.plain.size()), std::nullopt,
                 static_cast<std::int32_t>(m.stored().size()), shown.method};
    // A method 4 entry over bytes that are not a zlib stream gets neither expected content nor
    // `extracts = false`; its name, sizes and method are still given.
    if (shown.method == method::kPlain || (shown.method == method::kZlib && m.packed)) w.content = m.plain;
    if (shown.method == method::kForeign) w.extracts = false;
    rc.entries.push_back(std::move(w));
  }
  return rc;
}

const std::string kText = test::sampleText(3000);
const std::string kOther = test::sampleText(120000, 'c');

std::vector<Case> layoutCases() {
  std::vector<Member> pain = {{"textures/wall.tga", kText}, {"Levels\\C1L1.lua", "stored", false}};
  // Shared by the three BFS versions, whose fixtures differ in the version number and in the place
  // of the directory offset field: 16, 76 and 8192.
  std::vector<Member> mixed = {{"data/cars/car1.bgm", kOther}, {"Readme.txt", "plain text", false}};
  std::vector<Member> gres = {{"gfx/Title.pcx", kText}, {"sound.wav", "raw", false}};
  // The second member is stored plain but is expected with method 4, as in the Painkiller case, so
  // no content is expected for it.
  std::vector<Member> ezd = {{"maps\\Level1.map", kText}, {"pic.bmp", "same", false}};
  // The third member is empty yet packed: a zlib stream of nothing still has a header and a
  // checksum, so its size is 0 while its packed size is not.
  std::vector<Member> h2o = {{"", "plain bytes", false}, {"", kText}, {"", ""}};
  return {
      {"Painkiller PAK",
       "pain.pak",
       painArchive(1, pain),
       TypeCode::Pak,
       "PAK",
       pain,
       // Method 4 also when nothing is packed: the stored bytes of the second
       // member are not a zlib stream, so only the first is extracted below.
       {{"TEXTURES\\WALL.TGA", 4}, {"LEVELS\\C1L1.LUA", 4}}},
      {"BFS version 0x1183",
       "a.bfs",
       bfsArchive(0x1183, 16, mixed),
       TypeCode::Bfs,
       "BFS",
       mixed,
       {{"DATA\\CARS\\CAR1.BGM", 4}, {"README.TXT", 0}}},
      {"BFS version 0x101DD",
       "b.bfs",
       bfsArchive(0x101DD, 76, mixed),
       TypeCode::Bfs,
       "BFS",
       mixed,
       {{"DATA\\CARS\\CAR1.BGM", 4}, {"README.TXT", 0}}},
      {"BFS version 0x29F6F",
       "c.bfs",
       bfsArchive(0x29F6F, 8192, mixed),
       TypeCode::Bfs,
       "BFS",
       mixed,
       {{"DATA\\CARS\\CAR1.BGM", 4}, {"README.TXT", 0}}},
      {"Gooka RES",
       "gooka.res",
       gresArchive(gres),
       TypeCode::GRes,
       "RES",
       gres,
       {{"GFX/TITLE.PCX", 4}, {"SOUND.WAV", 0}}},  // "/" is kept
      {"Nuclear Titbit EZD",
       "n.ezd",
       ezdArchive(ezd),
       TypeCode::Ezd,
       "EZD",
       ezd,
       {{"MAPS\\LEVEL1.MAP", 4}, {"PIC.BMP", 4}}},
      {"War of the Ring H2O",
       "war.h2o",
       h2oArchive(h2o),
       TypeCode::H2O,
       "H2O",
       h2o,
       {{"1.???", 0}, {"2.???", 7}, {"3.???", 7}}},
  };
}

TEST(PackedMembers, EachLayoutListsItsMembersAndExtractsThem) {
  for (const Case& c : layoutCases()) {
    test::expectReads(readerCase(c), [&](const ArchiveState& state) {
      // Both bounds are needed: if the reader lists too few entries, the loop must not index past
      // them.
      for (std::size_t i = 0; i < c.members.size() && i < state.entries.size(); ++i) {
        const TUps& e = state.entries[i];
        // Compares the file's own bytes at the listed position with what place() stored, which
        // catches a wrong offset even for members that are not unpacked.
        EXPECT_EQ(c.bytes.substr(static_cast<std::size_t>(e.Offset), static_cast<std::size_t>(e.PackedSize)),
                  c.members[i].stored())
            << i;
      }
    });
  }
}

// With no members, the BFS and RES directory offsets equal the file size, 20 and 49, and must
// still be accepted. The Painkiller file keeps 4 bytes for its count, and is built here with kind
// 0 instead of 1.
TEST(PackedMembers, EmptyDirectoriesAreShownEmpty) {
  for (const Case& c : std::vector<Case>{
           {"PAK", "e.pak", painArchive(0, {}), TypeCode::Pak, "PAK", {}, {}},
           {"BFS", "e.bfs", bfsArchive(0x1183, 16, {}), TypeCode::Bfs, "BFS", {}, {}},
           {"RES", "e.res", gresArchive({}), TypeCode::GRes, "RES", {}, {}},
           {"EZD", "e.ezd", ezdArchive({}), TypeCode::Ezd, "EZD", {}, {}},
           {"H2O", "e.h2o", h2oArchive({}), TypeCode::H2O, "H2O", {}, {}},
       })
    test::expectReads(readerCase(c));
}

TEST(ProcessPain, NameKeyDependsOnLengthPositionAndRecordNumber) {
  test::TempDir dir;
  // 3-byte names scrambled by hand: keys 9, 11, 13 for the first record,
  // 10, 12, 14 for the second; a record of size 0 adds no entry but still
  // moves the keys of the records after it.
  auto record = [](Bytes& b, std::string stored, std::int32_t size) {
    // All records point at the same three data bytes at offset 5; the sizes differ so that entries
    // can be told apart.
    b.le32(static_cast<std::uint32_t>(stored.size())).text(stored).le32(5).le32(size).le32(3);
  };
  Bytes dir1;
  dir1.le32(5);
  record(dir1, {'a' ^ 9, 'b' ^ 11, '/' ^ 13}, 7);
  record(dir1, {'x' ^ 10, 'y' ^ 12, 'z' ^ 14}, 1);
  record(dir1, {'q' ^ 11, 'q' ^ 13, 'q' ^ 15}, 0);  // size 0: no entry, but counted
  // Keys 12, 14, 16 belong to record 4. If the empty record before it were not counted, the reader
  // would use 11, 13, 15 and the name would not come out as "MNO".
  record(dir1, {'m' ^ 12, 'n' ^ 14, 'o' ^ 16}, 2);
  record(dir1, {'r' ^ 13, 's' ^ 15, 't' ^ 17}, -5);  // negative size: no entry either
  Bytes file;
  // The directory offset is 8: the 5 header bytes and the three bytes "xyz".
  file.u8(0).le32(8).text("xyz").append(dir1);
  // A 200-byte name starts with key 144 (the low byte of 400).
  std::string longName(200, 'k');
  Bytes withLong;
  withLong.le32(1).le32(200).text(painScrambled(longName, 1)).le32(5).le32(1).le32(1);
  std::string longFirst = painScrambled(longName, 1).substr(0, 1);

  test::Opened o;
  o.open(test::writeFixture(dir.path(), "keys.pak", file));
  ASSERT_EQ(o.result.outcome, OpenOutcome::Shown);
  ASSERT_EQ(o.state.count(), 3);
  EXPECT_EQ(o.state.entries[0].Name, "AB\\");
  EXPECT_EQ(o.state.entries[0].Size, 7);
  EXPECT_EQ(o.state.entries[0].PackedSize, 3);
  EXPECT_EQ(o.state.entries[1].Name, "XYZ");
  EXPECT_EQ(o.state.entries[2].Name, "MNO");

  // Checks the fixture's own scrambling against a literal, so that an error shared by fixture and
  // reader does not go unnoticed. The cast matters where char is signed: 'k' ^ 144 is 251, which
  // such a char would hold as -5.
  EXPECT_EQ(static_cast<std::uint8_t>(longFirst[0]), 'k' ^ 144);
  test::Opened l;
  l.open(test::writeFixture(dir.path(), "long.pak", Bytes().u8(1).le32(5).append(withLong)));
  ASSERT_EQ(l.state.count(), 1);
  EXPECT_EQ(l.state.entries[0].Name, std::string(200, 'K'));
}

TEST(ProcessPain, RefusesFilesThatAreNotItsLayout) {
  test::TempDir dir;
  // Rows that reuse it replace one header field and keep the rest: substr(1) drops the kind byte,
  // substr(5) the kind and the directory offset. The two count rows are 9-byte files that end
  // right after the count.
  std::string good = painArchive(1, {{"a.txt", "abc"}});
  struct Row {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"kind 2", Bytes().u8(2).append(good.substr(1))},
      {"directory offset 0", Bytes().u8(1).le32(0).append(good.substr(5))},
      {"directory offset at the file size",
       Bytes().u8(1).le32(static_cast<std::uint32_t>(good.size())).append(good.substr(5))},
      {"negative directory offset", Bytes().u8(1).le32(0xFFFFFFF0).append(good.substr(5))},
      {"count the file cannot hold", Bytes().u8(1).le32(5).le32(1000)},
      {"negative count", Bytes().u8(1).le32(5).le32(0x80000000)},
  };
  for (const Row& r : rows) {
    // The reader itself refuses; the dispatcher then gives the second PAK
    // reader its turn.
    ArchiveState state;
    state.archivePath = test::writeFixture(dir.path(), "x.pak", r.bytes).string();
    EXPECT_FALSE(ProcessPain(state)) << r.what;
    EXPECT_EQ(state.count(), 0) << r.what;
  }
}

TEST(ProcessBfs, UnknownVersionReadsNothing) {
  test::TempDir dir;
  ArchiveState state;
  auto result =
      OpenArchive(state, test::writeFixture(dir.path(), "v.bfs", bfsArchive(0x1184, 16, {{"a", "b"}})).string());
  EXPECT_EQ(result.outcome, OpenOutcome::Refused);
  EXPECT_EQ(state.count(), 0);
}

TEST(PackedMembers, DamagedDirectoriesEndCleanly) {
  // Stored plain, so each member takes exactly 3 bytes and the cuts below can be counted by hand.
  std::vector<Member> two = {{"first.txt", "one", false}, {"second.txt", "two", false}};
  // n must not exceed the length of s: the unsigned subtraction would wrap and the string come
  // back uncut.
  auto cut = [](const std::string& s, std::size_t n) { return s.substr(0, s.size() - n); };
  std::string pain = painArchive(1, two);
  std::string bfs = bfsArchive(0x1183, 16, two);
  std::string gres = gresArchive(two);
  std::string ezd = ezdArchive(two);
  std::string h2o = h2oArchive(two);
  // A Painkiller record whose name length runs past the end of the file.
  std::string painLongName = Bytes()
                                 .u8(1)
                                 .le32(5)
                                 .le32(2)
                                 .le32(9)
                                 .text(painScrambled("first.txt", 1))
                                 .le32(5)
                                 .le32(1)
                                 .le32(1)
                                 .le32(0x7FFFFFF0)
                                 .text("zz")
                                 .zeros(20);
  using test::kDamageError, test::kRefused;
  // The last column is 1 where the first record is whole and its entry must survive. The cut
  // lengths follow the layouts: for EZD, 3 + 3 bytes of data and the 4 of the last packed size;
  // for H2O, the data, the second 40-byte record and one byte of the first.
  const test::DamagedCase rows[] = {
      {"PAK torn last record", "t.pak", cut(pain, 3), 1},
      {"PAK name past the end", "n.pak", painLongName, 1},
      {"BFS torn last record", "t.bfs", cut(bfs, 2), 1},
      {"BFS count beyond the file", "c.bfs", Bytes().text("bfs1").le32(0).le32(0x1183).le32(0x10000000).le32(20),
       kDamageError},
      {"BFS directory offset beyond the file", "o.bfs",
       Bytes().text("bfs1").le32(0).le32(0x1183).le32(3).le32(0x7FFFFFFF), kDamageError},
      {"BFS without room for its offset field", "s.bfs", Bytes().text("bfs1").le32(0).le32(0x29F6F).le32(1).zeros(40),
       kRefused},
      {"RES name without terminator", "t.res", cut(gres, 37) + std::string(40, 'x'), 1},
      {"RES negative count", "c.res", Bytes().text(kGResSignature).le32(0xFFFFFFFF).le32(49), kDamageError},
      {"EZD torn last record", "t.ezd", cut(ezd, 3 + 3 + 4), 1},
      {"EZD count beyond the file", "c.ezd", Bytes().text("ezd\xFF").le32(0x7FFFFFFF).zeros(8).text("a"),
       kDamageError},
      {"H2O count beyond the file", "c.h2o", cut(h2o, 3 + 3 + 41), kDamageError},
  };
  for (const test::DamagedCase& r : rows) test::expectKeptBeforeDamage(r, "FIRST.TXT");
}

TEST(PackedMembersCli, ListExtractAndUnpackableMembers) {
  test::TempDir dir;
  std::vector<Member> pain = {{"maps/c1l1/level.dat", kOther}, {"../../escape.txt", "hello"}};
  fs::path pak = test::writeFixture(dir.path(), "pain.pak", painArchive(1, pain));
  auto list = test::runCli({"list", "--tsv", pak.string()});
  ASSERT_EQ(list.status, 0) << list.err;
  // Computed, not written as a number, because the packed length depends on the zlib in use. The
  // second member's offset below is 5 plus this length.
  std::string firstPacked = std::to_string(test::zlibPacked(kOther).size());
  EXPECT_EQ(test::withoutContentColumn(list.out), "#\ttype=20\tlabel=PAK\tcount=2\tarchive=" + pak.string() + "\n" +
                          "0\tMAPS\\C1L1\\LEVEL.DAT\t5\t120000\t" + firstPacked + "\t4\t0\n" +
                          "1\t..\\..\\ESCAPE.TXT\t" + std::to_string(5 + std::stoi(firstPacked)) + "\t5\t" +
                          std::to_string(test::zlibPacked("hello").size()) + "\t4\t0\n");

  fs::path out = dir / "out";
  auto extract = test::runCli({"extract", pak.string(), "-o", out.string()});
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(test::readFile(out / "MAPS/C1L1/LEVEL.DAT"), kOther);
  EXPECT_EQ(test::readFile(out / "ESCAPE.TXT"), "hello");  // never above the chosen folder
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
  // This is where "..\..\" would lead from the output folder: one step up to the test's folder, a
  // second to its parent.
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "ESCAPE.TXT"));

  // H2O members stored packed are not unpacked: nothing is written, the
  // member counts as failed and the reason is printed.
  fs::path h2o = test::writeFixture(dir.path(), "war.h2o", h2oArchive({{"", "plain", false}, {"", kText}}));
  fs::path h2oOut = dir / "h2o";
  auto run = test::runCli({"extract", h2o.string(), "-o", h2oOut.string()});
  // One failed member is enough for status 4, although the plain member before it is written.
  EXPECT_EQ(run.status, 4) << run.err;
  EXPECT_EQ(test::readFile(h2oOut / "1.???"), "plain");
  EXPECT_FALSE(fs::exists(h2oOut / "2.???"));
  EXPECT_NE(run.err.find("2.???"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("does not unpack"), std::string::npos) << run.err;

  auto formats = test::runCli({"formats"});
  for (const char* row : {"20\tProcessPain", "75\tProcessBfs\tBFS\t.BFS\tFlat Out", "69\tProcessGRes\tRES\t.RES\tGooka",
                          "47\tProcessEzd\tEZD\t.EZD\tNuclear Titbit", "57\tProcessH2O\tH2O\t.H2O\tLord Of The Rings"})
    EXPECT_NE(formats.out.find(row), std::string::npos) << row;
}

}  // namespace
}  // namespace vx
