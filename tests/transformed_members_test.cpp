// Archives with packed or transformed members (GSC, H4R, RFA without text
// header, DAT with front or tail directory), and RFA block extraction
// through the decoder plug-in.

#include <gtest/gtest.h>

#include <cstdlib>

#include "plugins/plugins.hpp"
#include "plugins/rfa_bridge.hpp"
#include "tests/packing.hpp"
#include "tests/reader_cases.hpp"

namespace vx {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

// Both plain texts recur as expected contents, so their lengths are repeated as numbers further
// down: 5000 for kText, 70000 for kLong. Changing a length here means changing those literals too.
// kLong needs three blocks of 32768 (32768 + 32768 + 4464), while kText fits in one.
const std::string kText = test::sampleText(5000);
const std::string kLong = test::sampleText(70000, 'd');

// ---- GSC -------------------------------------------------------------------

struct GscMember {
  std::string name;
  // The bytes exactly as they lie in the file, so a packed or XORed member must be transformed
  // before it is put here.
  std::string stored;
  // Written to the record as given and never compared with stored.size(), so a row can declare
  // 70000 for a much shorter zlib stream.
  std::int32_t size;
  std::uint8_t method;
};

// Members are stored right after the directory, in order; the stored
// position is the bit inverse of the distance from the directory's end.
std::string gscArchive(const std::vector<GscMember>& members) {
  // The header takes 14 bytes (6 + 4 + 4) and each record 81 (4 + 64 + 4 + 4 + 4 + 1). Tests that
  // expect absolute offsets rely on both figures.
  Bytes out;
  out.text("GSCfmt").le32(0x11111111).le32(static_cast<std::uint32_t>(members.size()));
  std::uint32_t distance = 0;
  for (const GscMember& m : members) {
    // The first member has distance 0 and is written as 0xFFFFFFFF; one that follows 10 stored
    // bytes is written as ~10, or 0xFFFFFFF5.
    out.le32(0x22222222).padded(m.name, 64).le32(~distance).le32(static_cast<std::uint32_t>(m.size));
    out.le32(0x33333333).u8(m.method);
    // Advances by the stored length, not the declared size; the two differ for packed members, and
    // the declared size would point later members at the wrong bytes.
    distance += static_cast<std::uint32_t>(m.stored.size());
  }
  // Must run in the same order as the directory loop, because the distances were summed in that
  // order with no gaps.
  for (const GscMember& m : members) out.append(m.stored);
  return out;
}

// XOR with one constant undoes itself, so the same call both encodes and decodes. The argument is
// a copy, and the caller's string stays as it was.
std::string xored(std::string s) {
  for (char& c : s) c = static_cast<char>(c ^ 0x78);
  return s;
}

// ---- H4R -------------------------------------------------------------------

struct H4rMember {
  std::string name, folder;
  std::string stored;
  // A packedSize of 0 marks a member stored as it is, and it also changes the record's shape: two
  // extra bytes then follow the name.
  std::int32_t size, packedSize;
  // Chooses the end of the record: a zero word and the four-byte method, or a word of 1 and two
  // filler bytes. When false, the method field is ignored.
  bool hasMethod;
  std::uint32_t method;
};

// Builds header, directory and data in one pass over absolute offsets. Records vary in length, so
// the directory has to be measured before the first offset can be written.
std::string h4rArchive(const std::vector<H4rMember>& members) {
  // Starts at the 12 header bytes and adds up the record lengths. The sum has to mirror the writes
  // in the loop below, field by field; if the two drift apart, every member offset is wrong. A
  // member "a.txt" with no folder, packed size 0 and no method takes 16 + 2 + 5 + 2 + 2 + 0 + 2 +
  // 2 = 31 bytes.
  std::int64_t directory = 12;
  for (const H4rMember& m : members)
    directory += 16 + 2 + m.name.size() + (m.packedSize == 0 ? 2 : 0) + 2 + m.folder.size() + 2 + (m.hasMethod ? 4 : 2);
  Bytes out;
  out.text("H4R\x05").le32(0).le32(static_cast<std::uint32_t>(members.size()));
  std::int64_t offset = directory;
  for (const H4rMember& m : members) {
    out.le32(static_cast<std::uint32_t>(offset)).le32(static_cast<std::uint32_t>(m.packedSize));
    out.le32(static_cast<std::uint32_t>(m.size)).le32(0xABCDEF01);
    out.le16(static_cast<std::uint16_t>(m.name.size())).text(m.name);
    // The filler is deliberately not zero, so a reader that fails to skip it would take 0x5555 for
    // the folder length.
    if (m.packedSize == 0) out.le16(0x5555);
    out.le16(static_cast<std::uint16_t>(m.folder.size())).text(m.folder);
    if (m.hasMethod) {
      out.le16(0).le32(m.method);
    } else {
      out.le16(1).le16(0x7777);
    }
    // Stored lengths again, not declared sizes, since the data section holds the packed bytes back
    // to back.
    offset += static_cast<std::int64_t>(m.stored.size());
  }
  for (const H4rMember& m : members) out.append(m.stored);
  return out;
}

// ---- RFA -------------------------------------------------------------------

struct Block {
  std::string packed;
  // Goes into the block table as it stands. Tests change it by one to make a block claim more or
  // less than it decodes to.
  std::uint32_t unpackedLength;
};

// Cuts the text into pieces and packs each on its own; the last piece may be shorter, and its
// unpackedLength is taken from the piece rather than from blockSize. Empty text gives no blocks.
// blockSize must not be 0, or the loop would never advance.
std::vector<Block> lzoBlocks(const std::string& plain, std::size_t blockSize) {
  std::vector<Block> blocks;
  for (std::size_t at = 0; at < plain.size(); at += blockSize) {
    std::string part = plain.substr(at, blockSize);
    blocks.push_back({test::lzoPacked(part), static_cast<std::uint32_t>(part.size())});
  }
  return blocks;
}

// A block sequence: count, table, then the blocks, stored in reverse order
// so that the positions in the table matter.
std::string blockSequence(const std::vector<Block>& blocks) {
  Bytes out;
  out.le32(static_cast<std::uint32_t>(blocks.size()));
  // Positions count from the first byte after the table, not from the start of the sequence. With
  // packed blocks of 10 and 20 bytes, block 1 gets position 0 and block 0 gets position 20.
  std::vector<std::uint32_t> positions(blocks.size());
  std::uint32_t at = 0;
  // Testing before decrementing lets the unsigned index run down through 0 without wrapping, and
  // an empty list skips the loop.
  for (std::size_t i = blocks.size(); i-- > 0;) {
    positions[i] = at;
    at += static_cast<std::uint32_t>(blocks[i].packed.size());
  }
  // The table itself stays in block order; only the packed bytes are reversed. Each entry is 12
  // bytes, so the packed data begins at 4 + 12 * count.
  for (std::size_t i = 0; i < blocks.size(); ++i)
    out.le32(static_cast<std::uint32_t>(blocks[i].packed.size())).le32(blocks[i].unpackedLength).le32(positions[i]);
  // Has to walk the blocks in the same direction as the loop that assigned the positions.
  for (std::size_t i = blocks.size(); i-- > 0;) out.append(blocks[i].packed);
  return out;
}

struct RfaMember {
  std::string name;
  std::string sequence;  // block count, table and blocks
  // The unpacked size the directory declares. It is independent of the blocks, which lets tests
  // declare less or more than the blocks hold.
  std::int32_t size;
};

// Lays out a leading word, the block sequences, then the directory. The leading word gives the
// directory's position, and each record is 28 bytes plus the name.
std::string rfaArchive(const std::vector<RfaMember>& members) {
  Bytes data;
  std::vector<std::uint32_t> offsets;
  for (const RfaMember& m : members) {
    // The 4 accounts for the leading word, which is written only later, once the data length is
    // known. The first member therefore starts at offset 4.
    offsets.push_back(static_cast<std::uint32_t>(4 + data.size()));
    data.append(m.sequence);
  }
  Bytes out;
  out.le32(static_cast<std::uint32_t>(4 + data.size())).append(data).le32(static_cast<std::uint32_t>(members.size()));
  for (std::size_t i = 0; i < members.size(); ++i) {
    out.le32(static_cast<std::uint32_t>(members[i].name.size())).text(members[i].name);
    out.le32(static_cast<std::uint32_t>(members[i].sequence.size())).le32(static_cast<std::uint32_t>(members[i].size));
    out.le32(offsets[i]).zeros(12);
  }
  return out;
}

// ---- DAT -------------------------------------------------------------------

struct DatMember {
  std::string name;
  std::string plain;
};

// The leading word points to a directory that follows the data, and records have a fixed 88 bytes
// (80 + 4 + 4). With contents "first" and "second" the members lie at 4 and 9 and the directory at
// 15.
std::string datFront(const std::vector<DatMember>& members) {
  Bytes data;
  std::vector<std::uint32_t> offsets;
  for (const DatMember& m : members) {
    offsets.push_back(static_cast<std::uint32_t>(4 + data.size()));
    data.append(m.plain);
  }
  Bytes out;
  out.le32(static_cast<std::uint32_t>(4 + data.size())).append(data).le32(static_cast<std::uint32_t>(members.size()));
  for (std::size_t i = 0; i < members.size(); ++i)
    out.padded(members[i].name, 80).le32(offsets[i]).le32(static_cast<std::uint32_t>(members[i].plain.size()));
  return out;
}

// Here the leading word is a marker rather than a position, and the reader finds the directory
// from the end of the file. The parameter lets a test try another marker value.
std::string datTail(const std::vector<DatMember>& members, std::uint32_t first = 0xFFFFFFFF) {
  Bytes data;
  std::vector<std::uint32_t> offsets, packedSizes;
  for (const DatMember& m : members) {
    std::string packed = test::zlibPacked(m.plain);
    offsets.push_back(static_cast<std::uint32_t>(4 + data.size()));
    packedSizes.push_back(static_cast<std::uint32_t>(packed.size()));
    data.append(packed);
  }
  Bytes directory;
  directory.le32(static_cast<std::uint32_t>(members.size()));
  for (std::size_t i = 0; i < members.size(); ++i) {
    // The length counts the closing zero, hence the + 1 and the extra byte after the text.
    directory.le32(static_cast<std::uint32_t>(members[i].name.size() + 1)).text(members[i].name).u8(0);
    directory.zeros(8).le32(static_cast<std::uint32_t>(members[i].plain.size())).le32(packedSizes[i]).le32(offsets[i]);
  }
  // The last word is the distance from the end of the file back to the directory, and the + 4
  // covers that word itself. One member named "a" gives a directory of 30 bytes and a final word
  // of 34.
  return Bytes().le32(first).append(data).append(directory).le32(static_cast<std::uint32_t>(directory.size() + 4));
}

// ---- the table of layouts ---------------------------------------------------

std::int32_t sizeOf(const std::string& bytes) { return static_cast<std::int32_t>(bytes.size()); }

// An entry whose extraction must fail (and write nothing for a method the
// program does not know).
test::Want failing(std::string name, std::optional<std::int32_t> offset, std::int32_t size, std::int32_t packed,
                   std::uint8_t storage) {
  // There is no content to compare, so nullopt stands in its place, and the closing false marks
  // the extraction as one that fails.
  return {std::move(name), offset, size, std::nullopt, packed, storage, false};
}

// Pairs each built archive with the entries the reader should show. Names are expected in upper
// case; RFA slashes turn into backslashes while DAT slashes stay, and H4R paths lose their drive
// prefix.
std::vector<test::ReaderCase> layoutCases() {
  // The packed forms are kept in variables because the expected packed sizes are taken from the
  // same bytes that go into the archives.
  const std::string gz = test::gzipPacked(kText), zl = test::zlibPacked(kLong);
  // Three sequences for three edge cases: tank has three blocks, menu a single one since 5000 is
  // below 65536, and none is just a zero count, 4 bytes long.
  const std::string tank = blockSequence(lzoBlocks(kLong, 32768)), none = blockSequence({}),
                    menu = blockSequence(lzoBlocks(kText, 65536));
  // The end of the GSC directory, 14 + 324 = 338. The first member starts there, the second 10
  // bytes on at 348 and the third at 354. The 4 is the number of GSC members below and has to
  // follow it.
  constexpr std::int32_t kGscData = 14 + 4 * 81;
  return {
      {"GSC",
       "map.gsc",
       gscArchive({{"\xEA\xE0\xF0\xF2\xE0.bmp", "0123456789", 10, 0},  // Cyrillic lower case, code page 1251
                   {"units\\xor.txt", xored("secret"), 6, 1},
                   {"packed.bin", zl, 70000, 4},
                   {"odd.bin", "zzzz", 4, 9}}),
       TypeCode::Gsc,
       "GSC",
       {{"КАРТА.BMP", kGscData, 10, "0123456789"},
        {"UNITS\\XOR.TXT", kGscData + 10, 6, "secret", 0, method::kXor78},
        // The record keeps no packed size, so a zlib member cannot be
        // inflated; extraction fails and says so.
        failing("PACKED.BIN", kGscData + 16, 70000, 0, method::kZlib),
        failing("ODD.BIN", std::nullopt, 4, 0, 9)}},
      {"H4R",
       "game.h4r",
       h4rArchive({{"plain.txt", "ignored\\", "plain bytes", 11, 0, true, 0},
                   {"d:\\raw\\y.txt", "", "yy", 2, 0, false, 0},
                   {"x.h4c", "c:\\maps\\", gz, sizeOf(kText), sizeOf(gz), true, 0x12345603},
                   {"z.dat", "Data\\", zl, 70000, sizeOf(zl), true, 4}}),
       TypeCode::H4r,
       "H4R",
       {{"PLAIN.TXT", std::nullopt, 11, "plain bytes"},
        {"RAW\\Y.TXT", std::nullopt, 2, "yy"},  // F not 0: two bytes follow instead of a method
        {"MAPS\\X.H4C", std::nullopt, sizeOf(kText), kText, sizeOf(gz), method::kGzip},
        {"DATA\\Z.DAT", std::nullopt, 70000, kLong, sizeOf(zl), method::kZlib}}},
      {"RFA",
       "bf1942.rfa",
       rfaArchive({{"bf1942/objects/tank.con", tank, 70000}, {"empty.txt", none, 0}, {"Menu/One.dds", menu, 5000}}),
       TypeCode::Brfa,
       "RFA",
       {{"BF1942\\OBJECTS\\TANK.CON", 4, 70000, kLong, sizeOf(tank), method::kRfa},
        {"EMPTY.TXT", std::nullopt, 0, "", sizeOf(none), method::kRfa},
        {"MENU\\ONE.DDS", std::nullopt, 5000, kText, sizeOf(menu), method::kRfa}}},
      {"DAT front",
       "front.dat",
       datFront({{"Maps/One.map", "first"}, {std::string(80, 'n'), "second"}}),
       TypeCode::Sdat,
       "DAT",
       {test::member("MAPS/ONE.MAP", 4, "first"), test::member(std::string(80, 'N'), 9, "second")}},
      {"DAT tail",
       "tail.dat",
       datTail({{"music/theme.ogg", kLong}, {"same.txt", "unpacked"}}),
       TypeCode::Sdat,
       "DAT",
       {{"MUSIC/THEME.OGG", 4, 70000, kLong, sizeOf(zl), method::kZlib},
        {"SAME.TXT", std::nullopt, 8, "unpacked", sizeOf(test::zlibPacked("unpacked")), method::kZlib}}},
  };
}

TEST(TransformedMembers, EachLayoutListsItsMembersAndExtractsThem) {
  // The RFA members can be unpacked only through the decoder plug-in, so it is installed before
  // any archive is read.
  plugins::InstallPlugins();
  for (const test::ReaderCase& c : layoutCases()) test::expectReads(c);
}

TEST(ProcessGsc, StoredPositionsCountFromTheDirectoryEnd) {
  test::TempDir dir;
  // Written by hand instead of with gscArchive, so that an error shared by builder and reader
  // could not hide. The directory ends at 14 + 2 * 81 = 176. The inverse of 0xFFFFFFFF is 0 and of
  // 0xFFFFFF9B is 100, which gives 176 and 276. No data follows the directory, yet both entries
  // must be listed.
  Bytes file;
  file.text("GSCfmt").le32(0).le32(2);
  file.le32(0).padded("a", 64).le32(0xFFFFFFFF).le32(1).le32(0).u8(0);
  file.le32(0).padded("b", 64).le32(0xFFFFFF9B).le32(1).le32(0).u8(0);
  ArchiveState state;
  ASSERT_EQ(OpenArchive(state, test::writeFixture(dir.path(), "pos.gsc", file).string()).outcome, OpenOutcome::Shown);
  ASSERT_EQ(state.count(), 2);
  EXPECT_EQ(state.entries[0].Offset, 176);
  EXPECT_EQ(state.entries[1].Offset, 276);
}

TEST(ProcessSdat, FirstWordChoosesTheVariantOrRefuses) {
  test::TempDir dir;
  // One member with one byte of data: the leading word is 5 and the whole file 97 bytes.
  std::string front = datFront({{"a", "b"}});
  // A word inside the file is taken as the front directory's position, and the negative words used
  // in these tests select the tail. Zero, the file size and anything beyond it are refused; in the
  // second row 4 + 20 bytes make exactly the 24 that the word holds.
  struct Row {
    const char* what;
    std::string bytes;
    OpenOutcome outcome;
  } rows[] = {
      {"first word 0", Bytes().le32(0).zeros(20), OpenOutcome::Refused},
      {"first word equal to the file size", Bytes().le32(24).zeros(20), OpenOutcome::Refused},
      {"first word beyond the file size", Bytes().le32(5000).zeros(20), OpenOutcome::Refused},
      {"empty file", "", OpenOutcome::Refused},
      {"front directory", front, OpenOutcome::Shown},
      {"first word -2 selects the tail", datTail({{"a", "b"}}, 0xFFFFFFFE), OpenOutcome::Shown},
  };
  for (const Row& r : rows) {
    // Each row gets a fresh state, so entries of an earlier row cannot be mistaken for its own.
    ArchiveState state;
    auto result = OpenArchive(state, test::writeFixture(dir.path(), "x.dat", r.bytes).string());
    // The type must be reported even for a refused file. The empty one has no content to
    // recognise, which leaves only its name.
    EXPECT_EQ(result.code, TypeCode::Sdat) << r.what;
    EXPECT_EQ(result.outcome, r.outcome) << r.what;
    if (r.outcome == OpenOutcome::Refused) {
      // A refusal must not leave half-read entries behind.
      EXPECT_EQ(state.count(), 0) << r.what;
    }
  }
}

TEST(TransformedMembers, DamagedDirectoriesEndCleanly) {
  // n must not exceed the length: the unsigned difference would wrap and substr would then return
  // the whole string, uncut.
  auto cut = [](const std::string& s, std::size_t n) { return s.substr(0, s.size() - n); };
  // Both records take 31 bytes, so the file is 12 + 62 + 2 = 76 long. Cutting 7 bytes removes the
  // two data bytes and the last 5 of the second record, and only the first record stays whole.
  std::string h4r = h4rArchive({{"a.txt", "", "1", 1, 0, false, 0}, {"b.txt", "", "2", 1, 0, false, 0}});
  using test::kDamageError;
  // Rows that end in 1 have one whole record, "a.txt", before the damage. In the RFA rows the 24
  // zeros complete that record, so the bad length belongs to the second. In the DAT tail row the
  // final 72 is the correct distance (68 directory bytes plus the word), which leaves the name
  // length as the only fault. Its name is built with an explicit length of 6, as the constructor
  // would otherwise drop the closing zero.
  const test::DamagedCase rows[] = {
      {"GSC count beyond the file", "c.gsc", Bytes().text("GSCfmt").le32(0).le32(3).zeros(81 * 2), kDamageError},
      {"GSC negative count", "n.gsc", Bytes().text("GSCfmt").le32(0).le32(0xFFFFFFFF).zeros(81), kDamageError},
      {"H4R torn last record", "t.h4r", cut(h4r, 2 + 2 + 3), 1},
      {"H4R count beyond the file", "c.h4r", Bytes().text("H4R\x05").le32(0).le32(0x40000000).zeros(30), kDamageError},
      {"RFA name length past the end", "n.rfa",
       Bytes().le32(4).le32(2).le32(5).text("a.txt").zeros(24).le32(0x7FFFFF00).zeros(40), 1},
      {"RFA negative name length", "m.rfa",
       Bytes().le32(4).le32(2).le32(5).text("a.txt").zeros(24).le32(0xFFFFFFFF).zeros(40), 1},
      {"RFA directory outside the file", "o.rfa", Bytes().le32(0x7FFFFFFF).zeros(30), 0},
      {"DAT front count beyond the file", "f.dat", Bytes().le32(4).le32(0x01000000).zeros(88), kDamageError},
      {"DAT tail name length past the end", "t.dat",
       Bytes()
           .le32(0xFFFFFFFF)
           .text("1")
           .le32(2)
           .le32(6)
           .text(std::string("a.txt\0", 6))
           .zeros(8)
           .le32(1)
           .le32(1)
           .le32(4)
           .le32(0x7FFFFF00)
           .zeros(30)
           .le32(72),
       1},
      {"DAT tail distance beyond the file", "d.dat", Bytes().le32(0xFFFFFFFF).zeros(8).le32(1000), kDamageError},
      {"DAT tail negative distance", "e.dat", Bytes().le32(0xFFFFFFFF).zeros(8).le32(0xFFFFFFF0), kDamageError},
  };
  for (const test::DamagedCase& r : rows) test::expectKeptBeforeDamage(r, "A.TXT");
}

// ---- RFA blocks through the decoder plug-in ---------------------------------

TEST(RfaDecoder, DecodesOneBlockToExactlyItsLength) {
  std::string error;
  // Fetches the decoder directly, without an archive around it; error holds the reason when no
  // function comes back.
  rfa::UnpackFunction unpack = plugins::rfaDecoder(error);
  ASSERT_NE(unpack, nullptr) << error;
  std::string packed = test::lzoPacked(kText);
  std::string damaged = packed;
  // XOR with a nonzero value is certain to change the byte, whatever the packer produced there.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x5A);
  damaged[damaged.size() / 3] = static_cast<char>(0xFF);
  // The decoder must produce exactly the length asked for: one byte less or one more is an error,
  // as is input that ends early.
  struct Row {
    const char* what;
    std::string input;
    std::int32_t outputLength;
    bool ok;
  } rows[] = {
      {"whole block", packed, static_cast<std::int32_t>(kText.size()), true},
      {"output buffer one byte short", packed, static_cast<std::int32_t>(kText.size()) - 1, false},
      {"output longer than the block decodes to", packed, static_cast<std::int32_t>(kText.size()) + 1, false},
      {"packed bytes cut short", packed.substr(0, packed.size() - 5), static_cast<std::int32_t>(kText.size()), false},
      {"no packed bytes", "", 10, false},
  };
  for (const Row& r : rows) {
    // The 16 extra zero bytes are a guard zone behind the buffer the decoder is told about. The
    // check at the end of the loop compares them for failing rows too, since that is where an
    // overrun is likeliest.
    std::string output(static_cast<std::size_t>(r.outputLength) + 16, '\0');
    // Passed by pointer: it carries the buffer size in and the decoded length out, so each row
    // needs its own copy.
    std::int32_t length = r.outputLength;
    std::int32_t rc = unpack(r.input.data(), static_cast<std::int32_t>(r.input.size()), output.data(), &length);
    EXPECT_EQ(rc == 0, r.ok) << r.what << " result " << rc;
    if (r.ok) {
      EXPECT_EQ(output.substr(0, kText.size()), kText);
      EXPECT_EQ(length, r.outputLength);
    }
    // Never a byte beyond the buffer the caller gave.
    EXPECT_EQ(output.substr(static_cast<std::size_t>(r.outputLength)), std::string(16, '\0')) << r.what;
  }
  // Bad arguments must come back as an error code: first a null input with a positive length, then
  // a negative output length.
  std::int32_t length = 10;
  char out[10];
  EXPECT_NE(unpack(nullptr, 4, out, &length), 0);
  length = -1;
  EXPECT_NE(unpack(packed.data(), static_cast<std::int32_t>(packed.size()), out, &length), 0);
  // Damaged data ends in an error or in the wrong bytes, never outside the buffer.
  std::string output(kText.size(), '\0');
  // Set again because the calls above left it at a value unfit for this buffer.
  length = static_cast<std::int32_t>(kText.size());
  if (unpack(damaged.data(), static_cast<std::int32_t>(damaged.size()), output.data(), &length) == 0) {
    EXPECT_NE(output, kText);
  }
}

// Blocks that decode to more than the member's declared size: the member
// is its first Size bytes, whether the size ends inside a block or where one
// begins, and the blocks after that are not read (a damaged one there
// changes nothing).
TEST(RfaBlocks, BlocksBeyondTheDeclaredSizeAreCutAtIt) {
  plugins::InstallPlugins();
  test::TempDir dir;
  // 70000 bytes in blocks of 4096 make 18 blocks, far more than the declared sizes below need.
  std::vector<Block> blocks = lzoBlocks(kLong, 4096);
  // An assertion rather than an expectation, because the third block is indexed right after it.
  ASSERT_GE(blocks.size(), 3u);
  std::vector<Block> damagedThird = blocks;
  damagedThird[2].packed = "\x11\x22\x33 not an LZO block";
  // One block of 3 MiB: only the start of it is decoded.
  const std::string large = test::sampleText(3 << 20, 'q');
  // A size of 4096 ends exactly where block 1 begins; 5000 needs 904 bytes of block 1 and nothing
  // of block 2, so the damage there must go unnoticed. The plain member is a reference, so the
  // texts have to outlive the rows.
  struct Row { const char* what; std::string sequence; std::int32_t size; const std::string& plain; } rows[] = {
      {"inside the first block", blockSequence(blocks), 100, kLong},
      {"where the second block begins", blockSequence(blocks), 4096, kLong},
      {"inside the second block, the third damaged", blockSequence(damagedThird), 5000, kLong},
      {"nothing", blockSequence(blocks), 0, kLong},
      {"near the start of a block of megabytes", blockSequence(lzoBlocks(large, large.size())), 1000, large},
  };
  for (const Row& r : rows) {
    test::Opened o;
    o.open(test::writeFixture(dir.path(), "bomb.rfa",
                              rfaArchive({{"bomb.bin", r.sequence, r.size},
                                          {"fine.txt", blockSequence(lzoBlocks(kText, 4096)), 5000}})));
    ASSERT_EQ(o.result.outcome, OpenOutcome::Shown) << r.what;
    fs::path folder = dir / "out";
    // Every row writes to the same folder; without clearing it, a file from the previous row could
    // pass for this row's result.
    fs::remove_all(folder);
    EXPECT_EQ(ExtractAll(o.state, folder).failed, 0) << r.what;
    // Cutting a member at its declared size is normal reading, so it must not show a message.
    EXPECT_TRUE(o.host.messages.empty()) << r.what;
    EXPECT_TRUE(test::readFile(folder / "BOMB.BIN") == r.plain.substr(0, static_cast<std::size_t>(r.size))) << r.what;
    EXPECT_EQ(test::readFile(folder / "FINE.TXT"), kText) << r.what;
  }
}

// A block the decoder rejects shows "Ошибка!" once and fails the member,
// which leaves no file (nothing stands under a member's name unless it is
// the whole member); the loop goes on.
TEST(RfaBlocks, AFailingBlockShowsTheErrorOnceAndLeavesNoFile) {
  plugins::InstallPlugins();
  test::TempDir dir;
  // Two full blocks of 32768 bytes, the first 65536 bytes of kLong. Each variant below starts from
  // this good pair and spoils one thing.
  std::string first = kLong.substr(0, 32768), second = kLong.substr(32768, 32768);
  std::vector<Block> good = lzoBlocks(first + second, 32768);
  std::vector<Block> badSecond = good;
  badSecond[1].packed = "\x11\x22\x33 not an LZO block";
  std::vector<Block> claimsMore = good;
  // Claims 32769 bytes where the block decodes to 32768; the next variant claims 32767. Both must
  // fail, as a claimed length has to match exactly.
  claimsMore[1].unpackedLength += 1;
  std::vector<Block> claimsLess = good;
  claimsLess[1].unpackedLength -= 1;
  std::vector<Block> third = good;
  third.push_back({"\0\0\0", 100});
  std::string outside = blockSequence(good);
  // The index skips the count (4), the first table entry (12) and the second entry's two lengths
  // (8), then picks the top byte of the little-endian position. The last block is stored first, so
  // its position was 0 and becomes 0x7F000000.
  outside[4 + 12 + 8 + 3] = '\x7F';  // the second block's position, far beyond the file
  // In the last two rows the numbers themselves are the damage. A count of 0x10000000 would need a
  // 3 GiB table where 12 bytes follow, and a block of 3 packed bytes claims 0x7FFFFFFF. They must
  // end as an ordinary member failure.
  struct Row {
    const char* what;
    std::string sequence;
  } rows[] = {
      {"second block damaged", blockSequence(badSecond)},
      {"second block decodes shorter than it claims", blockSequence(claimsMore)},
      {"second block decodes longer than it claims", blockSequence(claimsLess)},
      {"third block damaged", blockSequence(third)},
      {"second block outside the archive", outside},
      {"block count beyond the archive", Bytes().le32(0x10000000).le32(5).le32(5).le32(0)},
      {"block claiming far more than it can hold", Bytes().le32(1).le32(3).le32(0x7FFFFFFF).le32(0).text("abc")},
  };
  for (const Row& r : rows) {
    test::Opened o;
    // 65536 + 100 = 65636. With a smaller size the third block would lie beyond the declared end
    // and would not be read, so its damage would go unseen.
    const auto declared = static_cast<std::int32_t>(first.size() + second.size() + 100);  // room for every block
    // The good member comes second on purpose: it is reached only if extraction continues after
    // the failure.
    std::vector<RfaMember> members = {{"broken.bin", r.sequence, declared},
                                      {"fine.txt", blockSequence(lzoBlocks(kText, 4096)), 5000}};
    o.open(test::writeFixture(dir.path(), "broken.rfa", rfaArchive(members)));
    ASSERT_EQ(o.result.outcome, OpenOutcome::Shown) << r.what;
    fs::path folder = dir / "out";
    fs::remove_all(folder);
    ExtractReport report = ExtractAll(o.state, folder);
    EXPECT_EQ(report.failed, 1) << r.what;
    EXPECT_EQ(o.host.messages, std::vector<std::string>{"Ошибка!"}) << r.what;
    // Asserted, because the next line reads element 0.
    ASSERT_EQ(o.host.failures.size(), 1u) << r.what;
    EXPECT_EQ(o.host.failures[0].first, 0) << r.what;
    EXPECT_FALSE(fs::exists(folder / "BROKEN.BIN")) << r.what;
    EXPECT_EQ(test::readFile(folder / "FINE.TXT"), kText) << r.what;  // the loop goes on
  }
}

// Runs the command line with the plug-in folder pointing elsewhere.
test::CliRun runCliWithPlugins(const fs::path& folder, const std::vector<std::string>& args) {
  const char* saved = std::getenv("VEXOR_PLUGIN_DIR");
  // Copied because the pointer from getenv may no longer be valid once setenv changes the
  // variable. After that, saved serves only to tell whether the variable was set at all.
  std::string keep = saved ? saved : "";
  ::setenv("VEXOR_PLUGIN_DIR", folder.c_str(), 1);
  test::CliRun run = test::runCli(args);
  // A variable that was unset is removed again instead of being left empty. The environment
  // belongs to the whole process, so later tests would otherwise look for plug-ins in the wrong
  // folder.
  if (saved) {
    ::setenv("VEXOR_PLUGIN_DIR", keep.c_str(), 1);
  } else {
    ::unsetenv("VEXOR_PLUGIN_DIR");
  }
  return run;
}

TEST(TransformedMembersCli, ListsExtractsAndReportsRfaFailures) {
  test::TempDir dir;
  // One block of 9 junk bytes claiming 40. The sequence is 4 + 12 + 9 = 25 bytes long, which is
  // the packed size the listing must show next to the 40.
  std::string bad = blockSequence({{"\x11\x22\x33\x44 junk", 40}});
  fs::path rfa = test::writeFixture(
      dir.path(), "bf.rfa",
      rfaArchive({{"art/a.txt", blockSequence(lzoBlocks(kText, 1000)), 5000}, {"art/bad.bin", bad, 40}}));
  auto list = test::runCli({"list", "--tsv", rfa.string()});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("#\ttype=38\tlabel=RFA\tcount=2\t"), std::string::npos) << list.out;
  // The leading line feed ties the match to the start of a line, so the 1 is the entry's number
  // and not the end of some other field.
  EXPECT_NE(list.out.find("\n1\tART\\BAD.BIN\t"), std::string::npos) << list.out;
  EXPECT_NE(test::withoutContentColumn(list.out).find("\t40\t" + std::to_string(bad.size()) + "\t6\t0\n"), std::string::npos) << list.out;

  fs::path out = dir / "out";
  auto run = test::runCli({"extract", rfa.string(), "-o", out.string()});
  // One failed member gives status 4 even though the other was extracted in full.
  EXPECT_EQ(run.status, 4) << run.err;
  EXPECT_EQ(test::readFile(out / "ART/A.TXT"), kText);
  EXPECT_NE(run.err.find("Ошибка!"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("ART\\BAD.BIN"), std::string::npos) << run.err;

  // Without the decoder the program still runs; RFA members fail with a reason.
  fs::path none = dir / "no-plugins";
  // The folder exists but is empty, so this covers a missing decoder and not a missing folder.
  fs::create_directories(none);
  // A separate folder, since the first run already wrote ART/A.TXT to the other one and the check
  // that it is absent would fail there.
  fs::path out2 = dir / "out2";
  auto missing = runCliWithPlugins(none, {"extract", rfa.string(), "-o", out2.string()});
  EXPECT_EQ(missing.status, 4) << missing.err;
  EXPECT_NE(missing.err.find("RFA decoder"), std::string::npos) << missing.err;
  EXPECT_FALSE(fs::exists(out2 / "ART/A.TXT"));
  // Listing reads only the directory and decodes no blocks, so it must succeed without the
  // plug-in.
  auto listed = runCliWithPlugins(none, {"list", "--tsv", rfa.string()});
  EXPECT_EQ(listed.status, 0) << listed.err;

  // Method 9 is one the reader does not know. That member must be named in the error and leave no
  // file, while its neighbour is stored plainly.
  fs::path gsc = test::writeFixture(dir.path(), "m.gsc", gscArchive({{"ok.txt", "ok", 2, 0}, {"odd.bin", "zz", 2, 9}}));
  auto odd = test::runCli({"extract", gsc.string(), "-o", (dir / "gsc").string()});
  EXPECT_EQ(odd.status, 4) << odd.err;
  EXPECT_NE(odd.err.find("ODD.BIN"), std::string::npos) << odd.err;
  EXPECT_FALSE(fs::exists(dir / "gsc/ODD.BIN"));

  // Rows are looked up by content, so their order in the output does not matter. The tabs are part
  // of the match and fix the order of the columns.
  auto formats = test::runCli({"formats"});
  for (const char* row : {"29\tProcessGsc\tGSC\t.GSC\tCossacks", "37\tProcessH4r\tH4R\t.H4R\tHeroes 4",
                          "38\tProcessBrfa\tRFA\t.RFA\tBattleField 1942", "23\tProcessSdat\tDAT\t.DAT"})
    EXPECT_NE(formats.out.find(row), std::string::npos) << row;
}

}  // namespace
}  // namespace vx
