// ZIP-based archives: listing through libzip (names, folders, labels, code
// pages of the names, damaged directories, many and large members) and
// extraction of ZIP members (storage method 2).

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <set>

#include "catalogue/dispatch.hpp"
#include "catalogue/extract.hpp"
#include "catalogue/zip_listing.hpp"
#include "tests/reader_cases.hpp"

namespace vx {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

// Set in a member's flags, it says that the name is UTF-8, whatever host the made-by field gives.
constexpr std::uint16_t kUtf8Flag = 0x0800;  // general purpose flag bit 11

// Gives the same bytes for the same length and seed, so a test can call it again to get the
// expected content instead of keeping a copy. Blocks of 4096 bytes alternate, noise first: byte 0
// is noise, while byte 4096 is the letter 'a' + 4096 % 23, which is 'c'.
std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  std::uint32_t x = seed * 2654435761u + 12345;
  for (std::size_t i = 0; i < n; ++i) {
    // The generator steps for the letters too, so the noise at a position depends only on the seed
    // and the position. The 32-bit product wraps as unsigned arithmetic does. The noise takes the
    // top byte because the low bits of such a generator repeat after a few steps.
    x = x * 1103515245u + 12345;
    // Half predictable, half noise: deflate has work to do both ways.
    s[i] = (i / 4096) % 2 ? static_cast<char>('a' + (i % 23)) : static_cast<char>(x >> 24);
  }
  return s;
}

// The CRC-32 a ZIP header stores, taken over the unpacked content. The length goes to zlib as a
// uInt, so the content has to stay below 4 GiB.
std::uint32_t crcOf(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Packs in one call, in the form that ZIP method 8 stores: the negative window bits leave out the
// zlib header and trailer, which a ZIP reader would take for packed data.
std::string rawDeflate(const std::string& plain) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The bound depends on the level and window set by deflateInit2, so it is asked for after that
  // call. With this much room a single deflate call with Z_FINISH can end the stream, and no loop
  // is needed.
  std::string out(deflateBound(&z, static_cast<uLong>(plain.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cuts the buffer from the bound to the bytes really produced. This comes before deflateEnd,
  // while the stream's counters are still there to read.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

using test::libzipArchive;
using test::LzMember;

// An archive built byte by byte, for what libzip would not write: chosen
// made-by bytes and flags, wrong CRCs, cut data, sizes claimed in the ZIP64
// extra field, damaged directory records.
struct RawMember {
  // Written byte for byte into both headers. Nothing converts it, so a test picks its encoding and
  // may put slashes, a NUL or broken UTF-8 in it.
  std::string name;
  std::string plain;              // the member's content
  std::uint16_t madeBy = 0x0014;  // MS-DOS host, version 2.0
  std::uint16_t flags = 0;
  // Packs the content and sets method 8. If `packed` is given, those bytes are stored instead and
  // only the method stays 8; if `method` is given, it replaces the 8.
  bool deflate = false;
  std::optional<std::string> packed;  // stored bytes when not derived from plain
  std::optional<std::uint32_t> crc;   // a wrong CRC on purpose
  std::optional<std::uint64_t> size;  // a claimed uncompressed size
  std::optional<std::uint16_t> method;  // a compression method libzip does not know

  // Not explicit, so that a list such as {{"one.txt", "1"}, {"two.txt", "2"}} turns into members.
  // The other fields are set through the functions below.
  RawMember(std::string n, std::string p, std::uint16_t made = 0x0014, std::uint16_t f = 0)
      : name(std::move(n)), plain(std::move(p)), madeBy(made), flags(f) {}
  // This function and the four after it each return a changed copy, so they chain in any order and
  // leave the member they are called on as it was. RawMember("m", p).deflated().withCrc(1) holds
  // packed data with a false CRC.
  RawMember deflated() const { RawMember m = *this; m.deflate = true; return m; }
  RawMember packedAs(std::string bytes) const { RawMember m = *this; m.packed = std::move(bytes); return m; }
  RawMember withCrc(std::uint32_t value) const { RawMember m = *this; m.crc = value; return m; }
  RawMember claiming(std::uint64_t value) const { RawMember m = *this; m.size = value; return m; }
  RawMember methodCode(std::uint16_t value) const { RawMember m = *this; m.method = value; return m; }
};

// With `zip64End` the counts, size and offset of the directory stand in a
// ZIP64 end record, and the classic end record holds FFFF / FFFFFFFF.
std::string rawZip(const std::vector<RawMember>& members, std::size_t damagedRecord = SIZE_MAX,
                   bool zip64End = false) {
  // The two parts grow side by side, because each directory record needs the place of its member's
  // local header. They are joined at the end: local headers with data, then the directory, then
  // the end records.
  Bytes local, central;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const RawMember& m = members[i];
    // Bytes given by hand win over packing. CRC and size still come from `plain` unless they are
    // set too, so a stream cut short keeps the headers of the whole member and the mismatch shows
    // only when it is read.
    std::string packed = m.packed ? *m.packed : m.deflate ? rawDeflate(m.plain) : m.plain;
    std::uint32_t crc = m.crc ? *m.crc : crcOf(m.plain);
    std::uint64_t size = m.size ? *m.size : m.plain.size();
    // FFFFFFFF itself is the mark for "see the extra field", so a size of exactly that value needs
    // ZIP64 too. 0xFFFFFFFE still fits the plain field; 5 << 30 does not.
    bool zip64 = size >= 0xFFFFFFFFu;
    // Taken before this member is appended, when the length of the local part is the position of
    // the header about to be written. The archive starts with the local part, so no base has to be
    // added.
    auto offset = static_cast<std::uint32_t>(local.size());
    std::uint16_t method = m.method ? *m.method : m.deflate ? 8 : 0;
    // The local header, in the field order of the format: signature, version needed, flags,
    // method, time, date, CRC. The date 0x21 is 1 January 1980, the earliest a DOS date can hold,
    // as day and month count from 1.
    local.le32(0x04034b50).le16(20).le16(m.flags).le16(method).le16(0).le16(0x21).le32(crc);
    // A claimed size beyond 32 bits keeps only its low half here: 5 << 30 is written as
    // 0x40000000. The whole value stands only in the directory record.
    local.le32(static_cast<std::uint32_t>(packed.size())).le32(static_cast<std::uint32_t>(size));
    local.le16(static_cast<std::uint16_t>(m.name.size())).le16(0).text(m.name).text(packed);
    // Only the signature of the damaged record changes; its length and fields stay, so the records
    // around it keep their places. The default index SIZE_MAX matches no member.
    central.le32(i == damagedRecord ? 0x12345678 : 0x02014b50).le16(m.madeBy).le16(20).le16(m.flags);
    central.le16(method).le16(0).le16(0x21).le32(crc).le32(static_cast<std::uint32_t>(packed.size()));
    central.le32(zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
    // The extra field takes 12 bytes: 2 for its id, 2 for its data length and 8 for the size. This
    // length has to agree with what is appended after the name, or a reader would look for the
    // next record in the wrong place.
    central.le16(static_cast<std::uint16_t>(m.name.size())).le16(zip64 ? 12 : 0).le16(0);
    central.le16(0).le16(0).le32(0).le32(offset).text(m.name);
    // ZIP64 extra field, id 1, with the uncompressed size as its only value. It is written as two
    // 32-bit halves, low half first, which gives the little-endian 64-bit number: 5 << 30 becomes
    // 0x40000000, then 1.
    if (zip64) central.le16(1).le16(8).le32(static_cast<std::uint32_t>(size)).le32(static_cast<std::uint32_t>(size >> 32));
  }
  Bytes end;
  if (zip64End) {
    // Where the ZIP64 end record will begin, right after the directory. The locator below needs
    // this position, as a reader finds the record through it.
    auto at = static_cast<std::uint32_t>(local.size() + central.size());
    // The record gives its own length without the first 12 bytes, its signature and this length
    // field: 56 - 12 = 44. Counts, size and offset are 64-bit here, so each is followed by a zero
    // high half.
    end.le32(0x06064b50).le32(44).le32(0).le16(0x032D).le16(45).le32(0).le32(0);
    end.le32(static_cast<std::uint32_t>(members.size())).le32(0).le32(static_cast<std::uint32_t>(members.size())).le32(0);
    end.le32(static_cast<std::uint32_t>(central.size())).le32(0).le32(static_cast<std::uint32_t>(local.size())).le32(0);
    // The locator stands between the ZIP64 record and the classic one. A reader finds the classic
    // record from the end of the file, steps back to the locator and follows `at`.
    end.le32(0x07064b50).le32(0).le32(at).le32(0).le32(1);
    end.le32(0x06054b50).le16(0).le16(0).le16(0xFFFF).le16(0xFFFF).le32(0xFFFFFFFF).le32(0xFFFFFFFF).le16(0);
  } else {
    // The classic count has 16 bits and wraps: 70000 members are written as 70000 - 65536 = 4464.
    // A test uses this on purpose.
    auto count = static_cast<std::uint16_t>(members.size());
    end.le32(0x06054b50).le16(0).le16(0).le16(count).le16(count);
    end.le32(static_cast<std::uint32_t>(central.size())).le32(static_cast<std::uint32_t>(local.size())).le16(0);
  }
  return local.str() + central.str() + end.str();
}

// An archive opened in a code page, with its entries found by shown name.
struct Opened : test::Opened {
  // The code page is set before the archive is opened, so the names are read with it. The outcome
  // is not checked here; tests that expect trouble look at it themselves.
  explicit Opened(const fs::path& path, int codePage = 1251) {
    state.setCodePage(CodePage::byNumber(codePage));
    open(path);
  }
  // Gives the first entry of that name, as names can repeat. The reference points into the entry
  // table and holds only while the table is unchanged. A name that is missing throws, which ends
  // the test as failed instead of going on with a wrong entry.
  const TUps& entry(const std::string& name) const {
    for (const TUps& e : state.entries)
      if (state.nameUtf8(e) == name) return e;
    throw std::runtime_error("no entry " + name);
  }
  // Works because entry() returns a reference into the vector itself; on a copy the subtraction
  // would have no meaning.
  int indexOf(const std::string& name) const { return static_cast<int>(&entry(name) - state.entries.data()); }
};

const std::string kWall = pattern(70000, 2);

// The order matters to the callers: the folder is skipped in the listing, so the wall, second in
// the archive, is entry 0 of four. The members cover content of several kinds: 70000 bytes, a few
// bytes and none at all.
std::string gameArchive() {
  return libzipArchive({{"textures/", "", true},
                        {"textures/wall.tga", kWall},
                        {"maps/q3dm1.bsp", "bsp data", false, true},
                        {"scripts/empty.shader", ""},
                        {"Readme.Txt", "hello"}});
}

// A member of a ZIP archive: no position of its own, extracted by libzip.
test::Want zipped(std::string name, std::string content) {
  // Measured before `content` is moved into the result, where its length could no longer be relied
  // on.
  auto size = static_cast<std::int32_t>(content.size());
  return {std::move(name), -1, size, std::move(content), 0, method::kZip};
}

TEST(ProcessZip, ListsFilesWithBackslashesUpperCaseAndNoPosition) {
  // The folder entry is not listed.
  test::expectReads({"a game's ZIP", "pak0.pk3", gameArchive(), TypeCode::Zip, "PK3",
                     {zipped("TEXTURES\\WALL.TGA", kWall), zipped("MAPS\\Q3DM1.BSP", "bsp data"),
                      zipped("SCRIPTS\\EMPTY.SHADER", ""), zipped("README.TXT", "hello")}},
                    [](const ArchiveState& state) {
                      for (const TUps& e : state.entries) EXPECT_EQ(e.Locale, 0);
                    });
}

TEST(ProcessZip, LabelFollowsTheExtension) {
  test::TempDir dir;
  std::string zip = libzipArchive({{"a.txt", "a"}});
  // Every row opens the same bytes, so only the file name can make the difference. "x.VL2" shows
  // that case does not count, and "x.pk" and "x.zipfs" that an extension has to match as a whole:
  // both fall back to "ZIP", as does a file without one.
  struct Row { const char* file; const char* label; } rows[] = {
      {"x.nob", "NOB"}, {"x.VL2", "VL2"}, {"x.mgz", "MGZ"}, {"x.mob", "MOB"}, {"x.rvi", "RVI"},
      {"x.rvr", "RVR"}, {"x.rvm", "RVM"}, {"x.pk3", "PK3"}, {"x.za", "ZA"},   {"x.dat", "DAT"},
      {"x.pac", "PAC"}, {"x.crf", "CRF"}, {"x.gro", "GRO"}, {"x.bos", "BOS"}, {"x.res", "RES"},
      {"x.pk4", "ZIP"}, {"x.zip", "ZIP"}, {"x.zipfs", "ZIP"}, {"x.pk", "ZIP"}, {"noextension", "ZIP"},
  };
  for (const Row& r : rows) {
    Opened o(test::writeFixture(dir.path(), r.file, zip));
    EXPECT_EQ(o.result.outcome, OpenOutcome::Shown) << r.file;
    EXPECT_EQ(o.state.label, r.label) << r.file;
    EXPECT_EQ(o.state.count(), 1) << r.file;
  }
}

TEST(ProcessZip, NamesArriveInTheArchiveCodePage) {
  // "Привет" in code page 866 and in UTF-8; "über" in code page 437.
  const std::string dos866 = "\x8F\xE0\xA8\xA2\xA5\xE2.txt";
  const std::string utf8 = "Привет.txt";
  const std::string win1251 = "\xCF\xF0\xE8\xE2\xE5\xF2.txt";
  // The literal is split because a hex escape runs on over every hex digit: in "\x81ber" the
  // letters b and e would become part of the escape.
  const std::string dos437 = "\x81" "ber.txt";
  struct Row {
    const char* what;
    std::string raw;
    // The high byte of madeBy is the host system, the low byte ten times the version: 0x0A32 is
    // host 10 with 0x32 = 50, version 5.0. The rows show that the UTF-8 flag is looked at first,
    // then the host, and for host 10 the version as well.
    std::uint16_t madeBy, flags;
    int codePage;
    // Only ASCII letters go to upper case: "Привет.txt" becomes "Привет.TXT" and "über.txt"
    // becomes "üBER.TXT". A letter that the page lacks becomes one question mark, however many
    // bytes it had in the archive.
    std::string shown;  // the name decoded from the archive code page
  } rows[] = {
      {"MS-DOS host, OEM name", dos866, 0x0014, 0, 1251, "Привет.TXT"},
      {"OS/2 host, OEM name", dos866, 0x0614, 0, 1251, "Привет.TXT"},
      {"NTFS host 5.0, OEM name", dos866, 0x0A32, 0, 1251, "Привет.TXT"},
      {"NTFS host 6.3, ANSI name", win1251, 0x0A3F, 0, 1251, "Привет.TXT"},
      {"Unix host, ANSI name", win1251, 0x0314, 0, 1251, "Привет.TXT"},
      {"UTF-8 flag beats the DOS host", utf8, 0x0014, kUtf8Flag, 1251, "Привет.TXT"},
      {"UTF-8 flag, Unix host", utf8, 0x033F, kUtf8Flag, 1251, "Привет.TXT"},
      {"UTF-8 beyond the page", "日本.txt", 0x033F, kUtf8Flag, 1251, "??.TXT"},
      {"OEM letter beyond the page", "\xC4\xC4.txt", 0x0014, 0, 1251, "??.TXT"},
      {"Western pages", dos437, 0x0014, 0, 1252, "üBER.TXT"},
      {"Western pages, UTF-8", "über.txt", 0x0314, kUtf8Flag, 1252, "üBER.TXT"},
  };
  test::TempDir dir;
  for (const Row& r : rows) {
    auto path = test::writeFixture(dir.path(), "names.pk3",
                                   rawZip({RawMember("dir/" + r.raw, "content", r.madeBy, r.flags), RawMember("plain.txt", "p")}));
    Opened o(path, r.codePage);
    ASSERT_EQ(o.state.count(), 2) << r.what;
    EXPECT_EQ(o.state.nameUtf8(o.state.entries[0]), "DIR\\" + r.shown) << r.what;
    EXPECT_EQ(o.state.entries[1].Name, "PLAIN.TXT") << r.what;
    EXPECT_TRUE(o.host.messages.empty()) << r.what;
    // The converted name still finds its member.
    fs::path out = dir / "member";
    // The entry's name now differs from the bytes in the archive in encoding, case and slashes, so
    // a plain search for the shown name would miss the member.
    ASSERT_TRUE(Extract(o.state, out, 0).ok) << r.what;
    EXPECT_EQ(test::readFile(out), "content") << r.what;
  }
}

TEST(ZipExtract, ExtractAllWritesEveryMemberToItsOwnPathEvenAfterACollision) {
  test::TempDir dir;
  Opened o(test::writeFixture(dir.path(), "pak0.pk3", gameArchive()));
  fs::path out = dir / "out";
  // Put there before the extraction so that the member's own path is taken. ExtractAll has to
  // leave this file alone and write beside it under "_vx".
  test::writeFixture(out, "TEXTURES/WALL.TGA", "an older file");
  ExtractReport report = ExtractAll(o.state, out);
  EXPECT_EQ(report.failed, 0);
  EXPECT_EQ(test::readFile(out / "TEXTURES/WALL.TGA"), "an older file");
  EXPECT_EQ(test::readFile(out / "TEXTURES/WALL_vx.TGA"), kWall);  // bigger than one copy block of libzip
  // The entry records the name really used, "_vx" included. The part below the chosen folder keeps
  // the backslashes of the listing, even though the file itself lies in a real subfolder.
  EXPECT_EQ(o.entry("TEXTURES\\WALL.TGA").WrittenPath, out.string() + "\\TEXTURES\\WALL_vx.TGA");
  EXPECT_EQ(test::readFile(out / "MAPS/Q3DM1.BSP"), "bsp data");
  EXPECT_EQ(test::readFile(out / "README.TXT"), "hello");
  EXPECT_TRUE(fs::exists(out / "SCRIPTS/EMPTY.SHADER"));
  EXPECT_EQ(fs::file_size(out / "SCRIPTS/EMPTY.SHADER"), 0u);

  // Selected members go flat to exactly the path given, replacing files.
  fs::path flat = dir / "flat";
  test::writeFixture(flat, "WALL.TGA", "old");
  // Unlike ExtractAll, this drops the folder part, so TEXTURES\WALL.TGA lands as WALL.TGA, and it
  // replaces the old file instead of stepping aside.
  report = ExtractSel(o.state, flat, {o.indexOf("TEXTURES\\WALL.TGA"), o.indexOf("README.TXT")});
  EXPECT_EQ(report.failed, 0);
  EXPECT_EQ(test::readFile(flat / "WALL.TGA"), kWall);
  EXPECT_EQ(test::readFile(flat / "README.TXT"), "hello");
  EXPECT_FALSE(fs::exists(flat / "Q3DM1.BSP"));
}

TEST(ZipExtract, MembersAreFoundByIndexNotByTheFoldedName) {
  test::TempDir dir;
  Opened o(test::writeFixture(dir.path(), "case.pk3", libzipArchive({{"a.txt", "lower"}, {"A.TXT", "upper"}})));
  ASSERT_EQ(o.state.count(), 2);
  // Both names fold to A.TXT, so a search by the shown name would give "lower" twice. Only the
  // index in the archive tells the members apart; the first in table order gets the plain name.
  EXPECT_EQ(o.state.entries[0].Name, o.state.entries[1].Name);
  fs::path out = dir / "out";
  EXPECT_EQ(ExtractAll(o.state, out).failed, 0);
  EXPECT_EQ(test::readFile(out / "A.TXT"), "lower");
  EXPECT_EQ(test::readFile(out / "A_vx.TXT"), "upper");
}

TEST(ZipExtract, AnArchiveChangedSinceListingIsSearchedByName) {
  test::TempDir dir;
  auto path = test::writeFixture(dir.path(), "changed.pk3", libzipArchive({{"x.txt", "first"}, {"y.txt", "second"}}));
  Opened o(path);
  ASSERT_EQ(o.state.count(), 2);
  // The table of the first listing stays in use. x.txt moves from index 0 to index 2 and new.txt
  // takes its place, so trusting the old index would write "0" under the name of x.txt.
  test::writeFixture(dir.path(), "changed.pk3", libzipArchive({{"new.txt", "0"}, {"y.txt", "second"}, {"x.txt", "first"}}));
  EXPECT_TRUE(Extract(o.state, dir / "x", 0).ok);
  EXPECT_EQ(test::readFile(dir / "x"), "first");
  // Now index 0 holds y.txt and x.txt is gone. The extraction has to fail rather than hand out
  // "second".
  test::writeFixture(dir.path(), "changed.pk3", libzipArchive({{"y.txt", "second"}}));
  ExtractResult gone = Extract(o.state, dir / "gone", 0);
  EXPECT_FALSE(gone.ok);
  EXPECT_NE(gone.reason.find("no longer"), std::string::npos) << gone.reason;
  EXPECT_FALSE(fs::exists(dir / "gone"));
}

TEST(ZipExtract, NamesNeverLeadOutOfTheChosenFolder) {
  test::TempDir dir;
  Opened o(test::writeFixture(dir.path(), "evil.pk3",
                              rawZip({{"../../escaped.txt", "1"}, {"/abs/root.txt", "2"}, {"C:\\win\\drive.txt", "3"},
                                      {"..", "4"}})));
  ASSERT_EQ(o.state.count(), 4);
  // The table shows the name as the archive has it, dots included; such parts are dropped only
  // when the path on disk is made.
  EXPECT_EQ(o.state.entries[0].Name, "..\\..\\ESCAPED.TXT");
  // Two folders deep, so that "../../escaped.txt" taken literally would land in `dir`, inside the
  // test's own folder, where the last checks look for it.
  fs::path out = dir / "a" / "b";
  EXPECT_EQ(ExtractAll(o.state, out).failed, 0);
  EXPECT_EQ(test::readFile(out / "ESCAPED.TXT"), "1");
  EXPECT_EQ(test::readFile(out / "ABS/ROOT.TXT"), "2");
  EXPECT_EQ(test::readFile(out / "WIN/DRIVE.TXT"), "3");
  // Nothing is left of ".." once the unusable parts are dropped, so the member gets a name made
  // from its index, 3.
  EXPECT_EQ(test::readFile(out / "unnamed_3"), "4");
  EXPECT_FALSE(fs::exists(dir / "ESCAPED.TXT"));
  EXPECT_FALSE(fs::exists(dir / "a" / "ESCAPED.TXT"));
}

// A damaged member fails with the reason and leaves no file: nothing stands
// under a member's name unless it is the whole member.
TEST(ZipExtract, DamagedMembersLeaveNoFileAndSayWhy) {
  const std::string plain = pattern(300000, 3);
  const std::string packed = rawDeflate(plain);
  std::string corrupt = packed;
  // Inverts 64 bytes in the middle of the stream. Inverting changes each byte for certain, and the
  // length stays the same, so this row differs from the one that is cut short.
  for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i) corrupt[i] = static_cast<char>(~corrupt[i]);
  // The rows with a claimed size hold intact streams and true CRCs; only the directory is wrong.
  // One claims 299,999 bytes for a stream of 300,000, so a single byte too many already has to
  // fail the member.
  struct Row {
    const char* what;
    RawMember member;
    const char* reason;  // part of the reason
  } rows[] = {
      {"stored, wrong CRC", RawMember("bad.txt", plain).withCrc(0xDEADBEEF), "CRC"},
      {"deflated, wrong CRC", RawMember("bad.txt", plain).deflated().withCrc(0xDEADBEEF), "CRC"},
      {"deflated, cut short", RawMember("bad.txt", plain).deflated().packedAs(packed.substr(0, packed.size() / 3)), ""},
      {"deflated, garbled", RawMember("bad.txt", plain).deflated().packedAs(corrupt), ""},
      {"deflated, longer than the directory says", RawMember("bad.txt", plain).deflated().claiming(plain.size() - 1),
       "decodes to more than"},
      {"deflated, far longer than the directory says", RawMember("bad.txt", plain).deflated().claiming(100),
       "decodes to more than the 100 bytes"},
  };
  test::TempDir dir;
  for (const Row& r : rows) {
    Opened o(test::writeFixture(dir.path(), "bad.pk3", rawZip({r.member, RawMember("good.txt", "fine")})));
    ASSERT_EQ(o.state.count(), 2) << r.what;
    // Each row gets its own folder, numbered by its place in the table, so a file left by one row
    // cannot pass for the result of another.
    fs::path out = dir / ("out-" + std::to_string(&r - rows));
    // The good member comes after the damaged one, so its file also shows that a failure does not
    // end the run.
    ExtractReport report = ExtractAll(o.state, out);
    EXPECT_EQ(report.failed, 1) << r.what;
    ASSERT_EQ(o.host.failures.size(), 1u) << r.what;
    EXPECT_EQ(o.host.failures[0].first, 0) << r.what;
    const std::string& reason = o.host.failures[0].second;
    EXPECT_NE(reason.find("damaged"), std::string::npos) << r.what << ": " << reason;
    EXPECT_NE(reason.find(r.reason), std::string::npos) << r.what << ": " << reason;
    EXPECT_EQ(test::filesBelow(out), std::vector<std::string>{"GOOD.TXT"}) << r.what;
    EXPECT_EQ(test::readFile(out / "GOOD.TXT"), "fine") << r.what;
  }
}

TEST(ZipExtract, MembersLibzipCannotDecodeLeaveNoFileAndSayWhy) {
  // The data is not really encrypted or imploded: flag bit 0 and method code 6 alone make the
  // reader give up. Each member is still listed, and fails only when it is extracted.
  struct Row { const char* what; RawMember member; const char* reason; } rows[] = {
      {"encrypted", RawMember("secret.txt", "data", 0x0014, 0x0001), "password"},
      {"encrypted, deflated", RawMember("secret.txt", "data", 0x0014, 0x0001).deflated(), "password"},
      {"imploded", RawMember("odd.txt", "data").methodCode(6), "not supported"},
  };
  test::TempDir dir;
  for (const Row& r : rows) {
    Opened o(test::writeFixture(dir.path(), "odd.pk3", rawZip({r.member})));
    ASSERT_EQ(o.state.count(), 1) << r.what;
    ExtractResult result = Extract(o.state, dir / "member", 0);
    EXPECT_FALSE(result.ok) << r.what;
    EXPECT_NE(result.reason.find(r.reason), std::string::npos) << r.what << ": " << result.reason;
    EXPECT_FALSE(fs::exists(dir / "member")) << r.what;
  }
}

// Every member the listing shows comes out: a name holding a NUL, and a
// name that is not UTF-8 though its flag says so (libzip refuses the whole
// archive for it). A member only libzip could read, in an archive libzip
// refuses, is named by the listing as one that cannot be extracted.
TEST(ZipExtract, EveryListedMemberComesOutOrTheListingSaysWhy) {
  test::TempDir dir;
  // The length is given because a string made from a plain literal would end at the NUL: 3
  // letters, the NUL and 8 more characters make 12.
  const std::string nulName("nul\0name.txt", 12);
  Opened o(test::writeFixture(dir.path(), "names.pk3",
                              rawZip({RawMember(nulName, "with a nul", 0x0314),
                                      RawMember("bad\xFF\xFE.txt", "not utf-8", 0x0314, kUtf8Flag),
                                      RawMember("packed.txt", pattern(5000, 8), 0x0314).deflated(),
                                      RawMember("good.txt", "fine", 0x0314)})));
  ASSERT_EQ(o.state.count(), 4);
  EXPECT_TRUE(o.host.messages.empty());
  fs::path out = dir / "out";
  EXPECT_EQ(ExtractAll(o.state, out).failed, 0);
  EXPECT_EQ(test::readFile(out / "NUL_NAME.TXT"), "with a nul");
  EXPECT_EQ(test::readFile(out / "PACKED.TXT"), pattern(5000, 8));
  EXPECT_EQ(test::readFile(out / "GOOD.TXT"), "fine");
  // Counts the member with the broken UTF-8 name without fixing how that name is spelled on disk;
  // the three others are checked by name above.
  EXPECT_EQ(test::filesBelow(out).size(), 4u);

  Opened locked(test::writeFixture(dir.path(), "locked.pk3",
                                   rawZip({RawMember("bad\xFF.txt", "x", 0x0314, kUtf8Flag),
                                           RawMember("secret.txt", "data", 0x0314, 0x0001)})));
  ASSERT_EQ(locked.state.count(), 2);
  // Just one message is expected: the first member can still be read without libzip, so only the
  // encrypted one is worth a warning.
  ASSERT_EQ(locked.host.messages.size(), 1u);
  EXPECT_NE(locked.host.messages[0].find("SECRET.TXT, cannot be extracted"), std::string::npos)
      << locked.host.messages[0];
}

// A thousand directory records pointing at one packed stream: a small
// archive that unpacks to a gigabyte.
std::string sharedStreamZip(int members, const std::string& plain) {
  // Packed once and stored once, behind a single local header named "bomb". The directory records
  // carry longer names of their own, such as "bomb0.txt", so the local name differs from all of
  // them.
  const std::string packed = rawDeflate(plain);
  const auto packedSize = static_cast<std::uint32_t>(packed.size()), size = static_cast<std::uint32_t>(plain.size());
  Bytes local, central;
  local.le32(0x04034b50).le16(20).le16(0).le16(8).le16(0).le16(0x21).le32(crcOf(plain)).le32(packedSize).le32(size);
  local.le16(4).le16(0).text("bomb").text(packed);
  for (int i = 0; i < members; ++i) {
    const std::string name = "bomb" + std::to_string(i) + ".txt";
    central.le32(0x02014b50).le16(0x0314).le16(20).le16(0).le16(8).le16(0).le16(0x21).le32(crcOf(plain));
    central.le32(packedSize).le32(size).le16(static_cast<std::uint16_t>(name.size())).le16(0).le16(0);
    // The last number before the name is the offset of the local header. It is 0 in each record,
    // which is what makes all members share the one stream.
    central.le16(0).le16(0).le32(0).le32(0).text(name);
  }
  const auto count = static_cast<std::uint16_t>(members);
  Bytes end;
  end.le32(0x06054b50).le16(0).le16(0).le16(count).le16(count).le32(static_cast<std::uint32_t>(central.size()));
  end.le32(static_cast<std::uint32_t>(local.size())).le16(0);
  return local.str() + central.str() + end.str();
}

TEST(ZipExtract, MembersSharingOneStreamAreWeighedBeforeAnythingIsWritten) {
  test::TempDir dir;
  const std::string plain(1 << 20, 'z');
  Opened o(test::writeFixture(dir.path(), "bomb.pk3", sharedStreamZip(1000, plain)));
  ASSERT_EQ(o.state.count(), 1000);
  fs::path few = dir / "few";
  // A few members of such an archive come out normally, the last included: sharing a stream is no
  // error in itself. This runs before the small disk is needed, so it is checked even where the
  // rest is skipped.
  EXPECT_EQ(ExtractSel(o.state, few, {0, 1, 999}).failed, 0);
  // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of text, as EXPECT_EQ
  // would.
  EXPECT_TRUE(test::readFile(few / "BOMB999.TXT") == plain);
  // 4 MiB of room against 1000 members of 1 MiB each. A few would fit, so a run that wrote first
  // and noticed later would leave files behind, and the last check would find them.
  test::Tmpfs disk("size=4m");
  if (!disk.skipReason.empty()) GTEST_SKIP() << disk.skipReason;
  ExtractReport report = ExtractAll(o.state, disk.path());
  EXPECT_TRUE(report.notEnoughSpace);
  EXPECT_TRUE(test::filesBelow(disk.path()).empty());
}

// Deflated members are inflated block by block: sizes around the blocks,
// packed data longer than one read, and a stored member for comparison.
TEST(ZipExtract, MembersComeOutByteForByteWhateverTheirSize) {
  // The sizes sit on and beside likely block edges: 1 << 20 is 1,048,576 bytes, and (3 << 20) + 17
  // leaves a short rest of 17 bytes after three such blocks.
  struct Row { const char* what; RawMember member; } rows[] = {
      {"deflated, empty", RawMember("m", "").deflated()},
      {"deflated, one byte", RawMember("m", "x").deflated()},
      {"deflated, one output block", RawMember("m", pattern(1 << 20, 4)).deflated()},
      {"deflated, many packed blocks", RawMember("m", pattern((3 << 20) + 17, 5)).deflated()},
      {"stored, many blocks", RawMember("m", pattern((3 << 20) + 17, 6))},
  };
  test::TempDir dir;
  for (const Row& r : rows) {
    // A small member stands in front, so the tested one does not begin at offset 0 and its data
    // has to be found through its directory record.
    Opened o(test::writeFixture(dir.path(), "sizes.pk3", rawZip({RawMember("first", "1").deflated(), r.member})));
    ASSERT_EQ(o.state.count(), 2) << r.what;
    ExtractResult result = Extract(o.state, dir / "member", 1);
    EXPECT_TRUE(result.ok) << r.what << ": " << result.reason;
    EXPECT_TRUE(test::readFile(dir / "member") == r.member.plain) << r.what;
  }
}

// Many members on several copy threads: the same files, byte for byte, as
// written one after another, and the damaged members reported in table
// order, even when a large member ahead of them takes longest.
TEST(ZipExtract, ManyMembersOnSeveralThreadsComeOutAsInTurnAndFailInTableOrder) {
  std::vector<RawMember> members;
  members.push_back(RawMember("maps/big.bsp", pattern(6 << 20, 1)).deflated());
  // Every third member and the first are tiny: member 3 has 13 bytes, member 2 has 65536 + 1994 =
  // 67530. Odd ones are deflated, even ones stored, so each kind of writing meets each kind of
  // data.
  for (unsigned i = 1; i < 160; ++i) {
    // Tiny members (written in turn) between larger ones (handed out).
    const std::size_t size = i % 3 == 0 || i == 1 ? 10 + i : (64 << 10) + i * 997;
    RawMember m("textures/t" + std::to_string(i) + ".tga", pattern(size, i + 7));
    members.push_back(i % 2 ? m.deflated() : m);
  }
  // The first takes longest; the second is written at once, before it ends.
  const std::set<std::size_t> damaged = {0, 1, 7, 8, 100};
  // Flipping one bit makes the CRC wrong for certain while the data stays intact, so these members
  // fail only after they were read to the end. Member 0, with 6 MiB, is then likely to fail after
  // member 1, yet has to be reported first.
  for (std::size_t i : damaged) members[i] = members[i].withCrc(crcOf(members[i].plain) ^ 1);
  test::TempDir dir;
  const fs::path archive = test::writeFixture(dir.path(), "many.pk3", rawZip(members));
  for (int workers : {1, 2, 8}) {
    // Opened anew for each count of workers, so the paths recorded in the entry table by one run
    // do not carry over into the next.
    Opened o(archive);
    ASSERT_EQ(o.state.count(), 160);
    const fs::path out = dir / ("out" + std::to_string(workers));
    ExtractionPlan plan = PlanExtraction(o.state, out, ExtractMode::Tree);
    RunOptions options;
    options.workers = workers;
    ExtractReport report = RunExtraction(o.state, plan, options);
    EXPECT_EQ(report.written, 160 - static_cast<int>(damaged.size())) << workers;
    std::vector<int> failedAt, reportedAt;
    for (const FailedMember& f : report.failures) failedAt.push_back(f.index);
    for (const auto& f : o.host.failures) reportedAt.push_back(f.first);
    EXPECT_EQ(failedAt, std::vector<int>(damaged.begin(), damaged.end())) << workers;
    // The report and the calls to the host have to agree in order as well as in content. The set
    // iterates upwards, so the expected list is in table order already.
    EXPECT_EQ(reportedAt, failedAt) << workers;
    // Members end out of order on several threads, but the progress shown may never step back, and
    // it reaches 100 even though five members fail.
    EXPECT_TRUE(std::is_sorted(o.host.positions.begin(), o.host.positions.end())) << workers;
    EXPECT_EQ(o.host.positions.back(), 100) << workers;
    for (std::size_t i = 0; i < members.size(); ++i) {
      std::string name = members[i].name;
      // Only the case has to change: the archive's slashes already fit the path on disk, so
      // textures/t2.tga is looked up as TEXTURES/T2.TGA.
      std::transform(name.begin(), name.end(), name.begin(), ::toupper);
      // A member with a wrong CRC leaves no file.
      if (damaged.count(i))
        ASSERT_FALSE(fs::exists(out / name)) << workers << " " << name;
      else
        ASSERT_TRUE(test::readFile(out / name) == members[i].plain) << workers << " " << name;
    }
  }
}

// A central directory whose record sends the member's local header outside
// the file, or onto bytes that are no local header.
TEST(ZipExtract, AMisplacedLocalHeaderFailsTheMemberCleanly) {
  const RawMember member = RawMember("m.txt", pattern(5000, 7)).deflated();
  const std::string good = rawZip({member});
  // Searched from the end, so that packed data which happened to hold the same four bytes could
  // not be taken for the directory record.
  const std::size_t central = good.rfind("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  struct Row { const char* what; std::uint32_t offset; } rows[] = {
      {"beyond the end of the file", 0x7FFFFFF0u},
      {"inside the packed data", 40},
  };
  test::TempDir dir;
  for (const Row& r : rows) {
    std::string bytes = good;
    // The offset of the local header stands at byte 42 of a directory record, low byte first. The
    // value 40 lies in the packed data: the local header takes 30 bytes and the name m.txt 5, so
    // the data begins at 35.
    for (int i = 0; i < 4; ++i) bytes[central + 42 + i] = static_cast<char>(r.offset >> (8 * i));
    Opened o(test::writeFixture(dir.path(), "misplaced.pk3", bytes));
    ASSERT_EQ(o.state.count(), 1) << r.what;
    ExtractResult result = Extract(o.state, dir / "member", 0);
    EXPECT_FALSE(result.ok) << r.what;
    EXPECT_FALSE(result.reason.empty()) << r.what;
  }
}

TEST(ProcessZip, ADirectoryLibzipRefusesShowsTheMembersBeforeTheDamage) {
  test::TempDir dir;
  std::vector<RawMember> members = {{"one.txt", "1"}, {"two.txt", "2"}, {"three.txt", "3"}};
  // Index 2 damages the signature of the third record, while the end record still counts three
  // members. The two before it are listed, with a message, instead of the archive being turned
  // away.
  Opened partial(test::writeFixture(dir.path(), "partial.pk3", rawZip(members, 2)));
  EXPECT_EQ(partial.result.outcome, OpenOutcome::Shown);
  ASSERT_EQ(partial.state.count(), 2);
  EXPECT_EQ(partial.state.entries[1].Name, "TWO.TXT");
  ASSERT_EQ(partial.host.messages.size(), 1u);
  EXPECT_NE(partial.host.messages[0].find("2 members"), std::string::npos) << partial.host.messages[0];
  // The program reads those members itself: they come out although libzip
  // refuses the archive.
  fs::path out = dir / "out";
  EXPECT_EQ(ExtractAll(partial.state, out).failed, 0);
  EXPECT_EQ(test::readFile(out / "ONE.TXT"), "1");
  EXPECT_EQ(test::readFile(out / "TWO.TXT"), "2");

  std::string whole = rawZip(members);
  // 30 bytes are the 22 of the end record and the last 8 of the directory. Without an end record
  // the directory cannot be located, so the table is empty, but the archive is still shown, with a
  // message.
  Opened cut(test::writeFixture(dir.path(), "cut.pk3", whole.substr(0, whole.size() - 30)));
  EXPECT_EQ(cut.result.outcome, OpenOutcome::Shown);
  EXPECT_EQ(cut.state.count(), 0);
  ASSERT_EQ(cut.host.messages.size(), 1u);
  EXPECT_NE(cut.host.messages[0].find("central directory"), std::string::npos) << cut.host.messages[0];
}

TEST(ProcessZip, ManyMembersGoPastTheSixteenBitCount) {
  constexpr int kMembers = 70000;
  std::vector<RawMember> members;
  members.reserve(kMembers);
  // The content is the index modulo 7, so a member mixed up with its neighbour is noticed. The
  // last, 69999, holds "6".
  for (int i = 0; i < kMembers; ++i) members.emplace_back(std::to_string(i), std::to_string(i % 7), 0x0314);
  test::TempDir dir;
  // ZIP64 end records, and the classic count that wrapped past 65,535.
  for (bool zip64End : {true, false}) {
    // In the second round the end record claims only 4464 members, so the listing has to follow
    // the records themselves and must not stop at that count.
    Opened o(test::writeFixture(dir.path(), "many.pk3", rawZip(members, SIZE_MAX, zip64End)));
    ASSERT_EQ(o.state.count(), kMembers) << zip64End;
    EXPECT_TRUE(o.host.messages.empty()) << zip64End;
    EXPECT_EQ(o.state.entries[kMembers - 1].Name, std::to_string(kMembers - 1));
    ASSERT_TRUE(Extract(o.state, dir / "last", kMembers - 1).ok) << zip64End;
    EXPECT_EQ(test::readFile(dir / "last"), std::to_string((kMembers - 1) % 7));
  }
}

TEST(ProcessZip, LargeSizesAreShownWholeNotWrapped) {
  // A size cut to 32 bits would show (1 << 32) + 5 as 5. The largest claim does not fit a signed
  // 64-bit size and is shown as INT64_MAX instead of turning into -1.
  struct Row { std::uint64_t claimed; std::int64_t shown; } rows[] = {
      {0x7FFFFFFFull, 0x7FFFFFFF}, {0x80000000ull, 0x80000000}, {0xFFFFFFFFull, 0xFFFFFFFF},
      {5ull << 30, 5ll << 30},     {(1ull << 32) + 5, (1ll << 32) + 5}, {~0ull, INT64_MAX}};
  std::vector<RawMember> members;
  // Each member really holds one byte; the listing takes the claimed size from the directory
  // without reading the data. The names count up from big0, as the size of the vector is read
  // before the new member goes in.
  for (const Row& r : rows) members.push_back(RawMember("big" + std::to_string(members.size()), "x", 0x0314).claiming(r.claimed));
  test::TempDir dir;
  Opened o(test::writeFixture(dir.path(), "big.pk4", rawZip(members)));
  ASSERT_EQ(o.state.count(), static_cast<int>(std::size(rows)));
  for (std::size_t i = 0; i < std::size(rows); ++i) EXPECT_EQ(o.state.entries[i].Size, rows[i].shown) << i;
  EXPECT_TRUE(o.host.messages.empty());
}

// A whole, consistent directory is listed from the walk alone, without
// opening the archive through libzip; the extraction takes libzip's reading.
// Both must give the same members, indices, names and sizes.
TEST(ProcessZip, TheWalkListsWhatLibzipLists) {
  const std::string dos866 = "\x8F\xE0\xA8\xA2\xA5\xE2.txt";
  struct Row {
    const char* what;
    std::string bytes;
  } rows[] = {
      {"libzip's own archive with folders",
       libzipArchive({{"maps/", "", true}, {"maps/e1m1.bsp", kWall}, {"sound/", "", true}, {"sound/a.wav", "a", false, true}})},
      {"names by host and flag",
       rawZip({RawMember("dir/" + dos866, "c", 0x0014), RawMember("\xCF\xF0.txt", "d", 0x0314),
               RawMember("Привет.txt", "e", 0x033F, kUtf8Flag), RawMember("folder/", "")})},
      {"sizes in the ZIP64 extra field", rawZip({RawMember("big", "x", 0x0314).claiming(5ull << 30), RawMember("small", "y")})},
      {"ZIP64 end records", rawZip({RawMember("a", "1"), RawMember("b", "2").deflated()}, SIZE_MAX, true)},
  };
  test::TempDir dir;
  for (const Row& r : rows) {
    ArchiveState state;
    state.archivePath = test::writeFixture(dir.path(), "same.pk3", r.bytes).string();
    // Called without a place for a handle, this takes the walk of the directory. The second call
    // asks for the libzip handle and thereby makes libzip open the archive.
    ZipListing walked = ListZip(state);
    zip_t* za = nullptr;
    ZipListing opened = ListZip(state, &za);
    ASSERT_NE(za, nullptr) << r.what;
    // The handle belongs to the caller after ListZip. Discarding it closes the archive without
    // writing anything back.
    zip_discard(za);
    EXPECT_TRUE(walked.problem.empty()) << r.what;
    EXPECT_TRUE(opened.problem.empty()) << r.what;
    ASSERT_EQ(walked.members.size(), opened.members.size()) << r.what;
    // Two empty listings would agree with each other and prove nothing.
    ASSERT_FALSE(walked.members.empty()) << r.what;
    for (std::size_t i = 0; i < walked.members.size(); ++i) {
      EXPECT_EQ(walked.members[i].index, opened.members[i].index) << r.what << " " << i;
      EXPECT_EQ(walked.members[i].name, opened.members[i].name) << r.what << " " << i;
      EXPECT_EQ(walked.members[i].size, opened.members[i].size) << r.what << " " << i;
    }
  }
}

TEST(ZipCli, ListExtractAndReportProblems) {
  test::TempDir dir;
  auto good = test::writeFixture(dir.path(), "pak0.pk3", gameArchive());
  auto run = test::runCli({"list", "--tsv", good.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // Four, not five: the folder entry of the archive is left out of the count as well.
  EXPECT_NE(run.out.find("#\ttype=11\tlabel=PK3\tcount=4\t"), std::string::npos) << run.out;
  // The line breaks on both sides tie the match to a whole row, so the columns and their order are
  // fixed too. The content column is taken off first.
  EXPECT_NE(test::withoutContentColumn(run.out).find("\n0\tTEXTURES\\WALL.TGA\t-1\t70000\t0\t2\t0\n"), std::string::npos) << run.out;
  run = test::runCli({"extract", good.string(), "-o", (dir / "out").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test::readFile(dir / "out/TEXTURES/WALL.TGA"), kWall);

  auto bad = test::writeFixture(dir.path(), "bad.pk3", rawZip({RawMember("bad.txt", "data").withCrc(1)}));
  run = test::runCli({"extract", bad.string(), "-o", (dir / "bad").string()});
  // A damaged member gives the run its own exit status, and the message names the member as the
  // listing shows it.
  EXPECT_EQ(run.status, 4);
  EXPECT_NE(run.err.find("BAD.TXT: the member is damaged (CRC error)"), std::string::npos) << run.err;

  auto partial = test::writeFixture(dir.path(), "partial.pk3", rawZip({{"one.txt", "1"}, {"two.txt", "2"}}, 1));
  run = test::runCli({"list", "--tsv", partial.string()});
  // A directory that is readable only in part is no failure for `list`: the rows found go to the
  // standard output and the warning to the error output, so a script reading the table is not
  // disturbed.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("count=1"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("libzip cannot read the whole ZIP directory"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace vx
