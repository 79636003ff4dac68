// REZ folder trees and the chained directories of ILFF, PBO and Moorhuhn DAT.

#include <gtest/gtest.h>

#include "catalogue/error.hpp"
#include "catalogue/extract.hpp"
#include "tests/reader_cases.hpp"

using namespace std::string_literals;

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Want;
using test::u32;

// A REZ tree: folders hold items; files carry their bytes; raw items are
// written into a folder's records as they are.
struct RezItem {
  // The kind decides which fields emitRez reads: a File uses name, extension and data, a Folder
  // uses name and children, and a Raw item uses data alone.
  enum Kind { File, Folder, Raw } kind;
  std::string name, extension, data;
  std::vector<RezItem> children;
};
RezItem rezFile(std::string name, std::string extension, std::string data) {
  return {RezItem::File, std::move(name), std::move(extension), std::move(data), {}};
}
RezItem rezFolder(std::string name, std::vector<RezItem> children) {
  return {RezItem::Folder, std::move(name), "", "", std::move(children)};
}
// Lets a test place a record that emitRez would not build itself, such as one of an unknown kind.
RezItem rezRaw(std::string bytes) { return {RezItem::Raw, "", "", std::move(bytes), {}}; }

// The length of the bytes from rezHeader: 8 of signature, 123 of padded text and two 4-byte
// numbers, 8 + 123 + 8 = 139. Positions come out wrong if the two stop agreeing.
constexpr std::uint32_t kRezBody = 139;

// Writes the members' bytes and the folders' contents below `body` (which
// starts at file position 139); returns the position and size of the
// records of `items`.
std::pair<std::uint32_t, std::uint32_t> emitRez(Bytes& body, const std::vector<RezItem>& items) {
  // Records are gathered apart from the body, since a folder's records must lie in one run while
  // the bytes of its files and subfolders are appended in between.
  std::string records;
  for (const RezItem& item : items) {
    if (item.kind == RezItem::Folder) {
      // The children go out first, because the parent's record needs the position and size of
      // their records. Contents therefore lie deepest first, and the root's records come last.
      auto [position, size] = emitRez(body, item.children);
      // A folder record takes 16 bytes of numbers, the name and its zero byte.
      records += Bytes().le32(1).le32(position).le32(size).le32(0).text(item.name).u8(0).str();
    } else if (item.kind == RezItem::File) {
      // Taken before the data is appended, so it names the first byte of this member. An empty
      // file gets the position of whatever is written next.
      std::uint32_t position = kRezBody + u32(body.size());
      body.text(item.data);
      // The format keeps the extension backwards, so "TXT" is stored as "TXT" and "dat" as "tad",
      // zero-filled to 8 bytes.
      std::string reversed(item.extension.rbegin(), item.extension.rend());
      records += Bytes().le32(0).le32(position).le32(u32(item.data.size())).zeros(8).padded(reversed, 8)
                     .text(item.name).u8(0).u8(0xEE).str();
    } else {
      records += item.data;
    }
  }
  // Must be computed after the loop, when all files and subfolders of this level are already in
  // the body.
  std::uint32_t start = kRezBody + u32(body.size());
  body.text(records);
  return {start, u32(records.size())};
}

std::string rezHeader(std::uint32_t rootPosition, std::uint32_t rootSize) {
  return Bytes().text("\r\nRezMgr").padded("Resource archive", 123).le32(rootPosition).le32(rootSize);
}

// The header needs the root's position, which is known only after the whole body has been built,
// so the body is made first and joined on behind.
std::string rezArchive(const std::vector<RezItem>& root) {
  Bytes body;
  auto [position, size] = emitRez(body, root);
  return rezHeader(position, size) + body.str();
}

TEST(ProcessRez, FoldersDepthFirstWithStoredCaseNamesAndReversedExtensions) {
  // Positions traced: "read me" fills 139 to 145, "map!" starts at 146, and the 33-byte record of
  // Map follows at 150, so "blue" starts at 183. The records of worlds take 22 + 35 + 12 + 33 =
  // 102 bytes from 187, which puts "z" at 289. The file of size 0 is not listed, and folder names
  // come out in upper case while file names keep theirs.
  std::string archive = rezArchive({
      rezFile("Readme", "TXT", "read me"),
      rezFolder("worlds", {rezFolder("inner", {rezFile("Map", "dat", "map!")}), rezFile("empty", "X", ""),
                           rezRaw(Bytes().le32(7).le32(1).le32(2).str()),  // unknown kind: 12 bytes
                           rezFile("sky", "DTX", "blue")}),
      rezFile("last", "", "z"),
  });
  // Member bytes lie in the order the builder wrote them.
  test::expectReads({"REZ tree", "game.rez", archive, TypeCode::Rez, "REZ",
                     {test::member("Readme.TXT", 139, "read me"), test::member("WORLDS\\INNER\\Map.dat", 146, "map!"),
                      test::member("WORLDS\\sky.DTX", 183, "blue"), test::member("last.", 289, "z")}});
}

TEST(ProcessRez, EmptyRootsRefusalsAndDamagedTrees) {
  // The root's records follow 4 bytes of member data: a walk that stands at
  // 139, the root's resume position, is finished.
  constexpr std::uint32_t kRoot = kRezBody + 4;
  // 31 bytes long: 28 of numbers and extension, the name with its zero byte, and one more zero
  // byte. It describes a member at position 0 with size 4.
  const std::string fileRecord = Bytes().le32(0).le32(0).le32(4).zeros(8).zeros(8).text("a").u8(0).u8(0);
  // Its position is the root's own, so entering it leads back to the records that hold it. The
  // expected list has "a." once, so the second visit must add nothing.
  const std::string selfFolder = Bytes().le32(1).le32(kRoot).le32(500).le32(0).text("loop").u8(0);
  // "DATA" fills the 4 bytes between the header and kRoot, which keeps the records at the position
  // the header gives.
  auto rez = [&](std::uint32_t rootSize, const std::string& records) {
    return rezHeader(kRoot, rootSize) + "DATA" + records;
  };
  std::string deep;  // 400 folders, each holding the next, then a file: a path far too long
  // Each record is 16 + 3 + 1 = 20 bytes, so record i stands at kRoot + 20 * i and points to the
  // one right after it. The last one points to the file record.
  for (std::uint32_t i = 0; i < 400; ++i)
    deep += Bytes().le32(1).le32(kRoot + 20 * (i + 1)).le32(51).le32(0).text("abc").u8(0).str();
  deep += fileRecord;
  // Damage inside the tree still gives Shown with the members found so far, while a root position
  // outside the file gives Refused. With size 5 the first 31-byte record already steps over the
  // end, and the second is still listed.
  struct Row {
    const char* what;
    std::string bytes;
    OpenOutcome outcome;
    std::vector<Want> entries;
  } rows[] = {
      {"root of size 0", rez(0, fileRecord), OpenOutcome::Shown, {}},
      {"root at the resume position", rezHeader(kRezBody, 31) + fileRecord, OpenOutcome::Shown, {}},
      {"root position at the end of the file", rezHeader(140, 10) + "x", OpenOutcome::Refused, {}},
      {"negative root position", rezHeader(0xFFFFFFF0, 10) + "x", OpenOutcome::Refused, {}},
      {"a folder that holds itself", rez(100, fileRecord + selfFolder), OpenOutcome::Shown, {{"a.", 0, 4}}},
      {"a folder whose end is never met", rez(5, fileRecord + fileRecord), OpenOutcome::Shown,
       {{"a.", 0, 4}, {"a.", 0, 4}}},
      {"a folder outside the file",
       rez(60, fileRecord + Bytes().le32(1).le32(0x7FFFFF00).le32(10).le32(0).text("f").u8(0).str()),
       OpenOutcome::Shown, {{"a.", 0, 4}}},
      {"folders nested beyond any game", rez(u32(deep.size()), deep), OpenOutcome::Shown, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::TempDir dir;
    // A new object for each row, so no entries are carried over from the row before.
    test::Opened o;
    o.open(test::writeFixture(dir.path(), "bad.rez", row.bytes));
    EXPECT_EQ(o.result.outcome, row.outcome);
    test::expectEntries(o.state, row.entries);
  }
}

// ILFF: a NAME chunk and a body chunk per member.
std::string ilffMember(const std::string& name, const std::string& data, std::size_t padding = 0) {
  // Distance from the start of the NAME chunk to its BODY chunk: 16 header bytes, the name and the
  // padding. For "b.TXT" with padding 3 it is 24.
  const std::uint32_t toBody = u32(16 + name.size() + padding);
  // Both chunk headers are 16 bytes, so the data starts 16 bytes after the BODY mark.
  return Bytes().text("NAME").le32(u32(name.size())).le32(0).le32(toBody).text(name).zeros(padding).text("BODY")
      .le32(u32(data.size())).zeros(8).text(data);
}

TEST(ProcessIRes, NameChunksAndTheirBodies) {
  const std::string head = Bytes().text("ILFF").zeros(16);
  // The s suffix keeps the zero byte inside the name, making it 17 characters long. Reading drops
  // that byte, turns "/" and ":" into "\" and raises the case.
  const std::string first = ilffMember("data/textures:x\0y"s, "12345");
  const std::string junk = "\x01\x02\xFF";  // passed over by the search for "N"
  const std::string second = ilffMember("b.TXT", "hi", 3);
  // The first body starts at 20 + 16 + 17 + 16 = 69. In the damaged rows that member must stay
  // listed, and the broken one after it must not appear. The row that runs past the end keeps its
  // stored size of 500.
  struct Row {
    const char* what;
    std::string bytes;
    std::vector<Want> entries;
  } rows[] = {
      {"two members with bytes between", head + first + junk + second,
       {{"DATA\\TEXTURES\\XY", 20 + 16 + 17 + 16, 5},
        {"B.TXT", int(20 + first.size() + junk.size() + 16 + 5 + 3 + 16), 2}}},
      {"no NAME chunk at all", head + "\x01\x02\x03", {}},
      {"a body that lies before its name ends the walk",
       head + first + Bytes().text("NAME").le32(4).le32(0).le32(2).text("back").zeros(40).str(),
       {{"DATA\\TEXTURES\\XY", 69, 5}}},
      {"a negative size ends the walk",
       head + first + Bytes().text("NAME").le32(1).le32(0).le32(17).text("c").text("BODY").le32(0xFFFFFFF0).zeros(12)
                          .str(),
       {{"DATA\\TEXTURES\\XY", 69, 5}}},
      {"a name longer than the file", head + first + Bytes().text("NAME").le32(0x7FFFFFFF).le32(0).le32(0).str(),
       {{"DATA\\TEXTURES\\XY", 69, 5}}},
      {"a last body that runs past the end", head + ilffMember("big", "").substr(0, 23) + Bytes().le32(500).zeros(8).str(),
       {{"BIG", 55, 500}}},
  };
  for (const Row& row : rows) test::expectReads({row.what, "igi.res", row.bytes, TypeCode::IRes, "RES", row.entries});
}

// A record holds a size but no position, so the reader has to add up the sizes of the members
// before it.
std::string pboRecord(const std::string& name, std::uint32_t size) {
  return Bytes().text(name).u8(0).zeros(16).le32(size);
}

TEST(ProcessPbo, OffsetsFollowTheEndRecordInDirectoryOrder) {
  // The end record is a single zero byte followed by 20 skipped bytes.
  const std::string archive = pboRecord("dir/sub/file.txt", 3) + pboRecord("\xE0" "bc/\xE1", 0) +
                              pboRecord("/lead", 2) + Bytes().u8(0).zeros(20).text("abcde").str();
  // The last 5 bytes are the member data, "abc", nothing and "de". The empty member is listed and
  // shares its position with the next one.
  const int first = int(archive.size() - 5);
  // ANSI upper case changes Cyrillic; the first byte keeps a "/".
  test::expectReads({"PBO", "mission.pbo", archive, TypeCode::Pbo, "PBO",
                     {test::member("DIR\\SUB\\FILE.TXT", first, "abc"), test::member("АBC\\Б", first + 3, ""),
                      test::member("/LEAD", first + 3, "de")}});
}

// The trailing true in the case asks for stored names: letter case is kept, but "/" still becomes
// "\" and the Cyrillic byte is still decoded.
TEST(ProcessPbo, NamesAsStored) {
  const std::string archive = pboRecord("Dir/sub/File.txt", 3) + pboRecord("\xE0" "bc", 1) +
                              Bytes().u8(0).zeros(20).text("abcd").str();
  const int first = int(archive.size() - 4);
  test::expectReads({"PBO, names as stored", "mission.pbo", archive, TypeCode::Pbo, "PBO",
                     {test::member("Dir\\sub\\File.txt", first, "abc"), test::member("аbc", first + 3, "d")}, true});
}

TEST(ProcessPbo, ADirectoryWithoutItsEndRecordIsDamage) {
  // A whole record with nothing after it, a record cut inside its numbers, and an empty file. The
  // size printed on failure, 26, 10 or 0, tells which one it was.
  for (const std::string& bytes : {pboRecord("a.txt", 3), pboRecord("a.txt", 3).substr(0, 10), std::string()}) {
    test::TempDir dir;
    test::Opened o;
    EXPECT_THROW(o.open(test::writeFixture(dir.path(), "cut.pbo", bytes)), ArchiveError) << bytes.size();
  }
}

// 48 + 4 + 4 + 8 = 64 bytes, the same length as the header.
std::string moorRecord(const std::string& name, std::uint32_t offset, std::uint32_t size) {
  return Bytes().padded(name, 48).le32(offset).le32(size).zeros(8);
}

TEST(ProcessMoorDat, RecordsUpToTheStarRecord) {
  const std::string header = Bytes().padded("MHX XS V1.0", 64);
  // Fills the name field completely, leaving no zero byte to end it, so the reader must stop at 48
  // characters.
  const std::string full(48, 'n');
  // Positions and sizes are expected just as stored. The list ends at the name that starts with
  // "*", at the end of the file, or at a record that is not complete.
  struct Row {
    const char* what;
    std::string bytes;
    std::vector<Want> entries;
  } rows[] = {
      {"names and the end record",
       header + moorRecord("sprites/a.png", 200, 10) + moorRecord(full, 210, 0) + moorRecord("*end", 0, 0) +
           moorRecord("after.end", 1, 1),
       {{"SPRITES/A.PNG", 200, 10}, {std::string(48, 'N'), 210, 0}}},
      {"no end record", header + moorRecord("a", 1, 2) + moorRecord("b", 3, 4), {{"A", 1, 2}, {"B", 3, 4}}},
      {"a record cut short", header + moorRecord("a", 1, 2) + "bc", {{"A", 1, 2}}},
      {"nothing after the header", header, {}},
  };
  for (const Row& row : rows)
    test::expectReads({row.what, "moorhuhn.dat", row.bytes, TypeCode::MoorDat, "DAT", row.entries});
}

}  // namespace
}  // namespace vx
