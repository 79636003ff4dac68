// Packing again with the original archive at hand: what the edit did not
// change is kept (the layout's variant, member order, padding, directory
// records, stored bytes), and an archive packed again unchanged is the
// original byte for byte.

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "catalogue/extract.hpp"
#include "catalogue/project_file.hpp"
#include "packer/edit.hpp"
#include "packer/packer.hpp"
#include "plugins/plugins.hpp"
#include "tests/mpq_fixtures.hpp"
#include "tests/reader_cases.hpp"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// One member as the five builders below take it. An empty `data` makes a marker in the Doom WAD.
// Since every builder works out offsets and sizes itself, a test changes a member here and builds
// again to get the archive it expects.
struct Lump {
  std::string name;
  std::string data;
  char type = 'D';  // WAD2/WAD3 only
};
using Lumps = std::vector<Lump>;

// Bytes still needed to bring `at` to a multiple of `alignment`. The outer remainder turns a full
// step into 0 when `at` is already aligned: padTo(13, 4) is 3, padTo(16, 4) is 0. An alignment of
// 0 would divide by zero.
std::size_t padTo(std::size_t at, std::size_t alignment) { return (alignment - at % alignment) % alignment; }

// Doom WAD as deutex lays it out: lumps padded to 4 bytes, markers at
// offset 0, the directory at the end.
std::string paddedIwad(const Lumps& lumps) {
  std::string data;
  std::vector<std::uint32_t> offsets;
  for (const Lump& l : lumps) {
    // Offsets count from the start of the file, hence the 12 header bytes. With PLAYPAL of 7 bytes
    // first, it lies at 12 and is padded to 8, so a marker after it is recorded at 0 and the next
    // lump with data at 20.
    offsets.push_back(l.data.empty() ? 0 : test::u32(12 + data.size()));
    data += l.data;
    // Measuring the padding on `data` alone is enough because the 12-byte header is itself a
    // multiple of 4. The last lump is padded too, so the directory also begins on a multiple of 4.
    data.append(padTo(data.size(), 4), '\0');
  }
  Bytes b;
  b.text("IWAD").le32(test::u32(lumps.size())).le32(test::u32(12 + data.size())).append(data);
  // The recorded size is that of the lump without its padding, so the padding can only be noticed
  // from the gap to the next offset.
  for (std::size_t i = 0; i < lumps.size(); ++i) b.le32(offsets[i]).le32(test::u32(lumps[i].data.size())).padded(lumps[i].name, 8);
  return b.str();
}

// Quake PACK with the directory first and members aligned to 16 bytes.
std::string alignedPack(const Lumps& lumps) {
  // Here `at` is a position in the file, 12 header bytes plus 64 for each record. Three lumps give
  // 204, so `lead` is 4 and the first member begins at 208.
  std::size_t at = 12 + 64 * lumps.size();
  const std::size_t lead = padTo(at, 16);
  at += lead;
  std::string data, directory;
  for (const Lump& l : lumps) {
    Bytes r;
    r.padded(l.name, 56).le32(test::u32(at)).le32(test::u32(l.data.size()));
    directory += r.str();
    data += l.data;
    // The padding follows the file position and not the length of `data`: a 40-byte member at 208
    // ends at 248, gets 8 zero bytes, and the next one begins at 256.
    at += l.data.size();
    const std::size_t pad = padTo(at, 16);
    data.append(pad, '\0');
    at += pad;
  }
  Bytes b;
  // PACK stores the length of its directory in bytes, not the number of members. The gap before
  // the first member comes after the directory and belongs to no record.
  b.text("PACK").le32(12).le32(test::u32(directory.size())).append(directory).zeros(lead).append(data);
  return b.str();
}

// Half-Life WAD3, lumps of several types back to back, trailing bytes
// after the directory.
std::string typedWad3(const Lumps& lumps) {
  std::string data;
  Bytes directory;
  for (const Lump& l : lumps) {
    const auto size = test::u32(l.data.size());
    // The offset is taken before this lump's bytes are appended, so it points at the lump's start.
    // The size is written twice because the stored and the unpacked size are equal for an
    // uncompressed lump. With the 16-byte name the record is 32 bytes long.
    directory.le32(test::u32(12 + data.size())).le32(size).le32(size).u8(static_cast<std::uint8_t>(l.type)).zeros(3);
    directory.padded(l.name, 16);
    data += l.data;
  }
  Bytes b;
  b.text("WAD3").le32(test::u32(lumps.size())).le32(test::u32(12 + data.size())).append(data).append(directory.str());
  // No record points at these four bytes. Packing again can only match the original if it carries
  // them over from the original itself.
  return b.str() + "tail";
}

// BIGF whose members begin at multiples of 8, the first after a gap.
std::string alignedBigf(const Lumps& lumps) {
  // Records vary in length, 8 bytes of numbers, the name and its closing zero, so the directory
  // has to be measured before any offset can be written. For the names car.fce, art/dash.qfs and
  // readme it is 16 + 21 + 15 = 52 bytes, which puts the first member at 72 after a gap of 4.
  std::size_t directory = 0;
  for (const Lump& l : lumps) directory += 9 + l.name.size();
  std::size_t at = 16 + directory;
  const std::size_t lead = padTo(at, 8);
  at += lead;
  // Saved now because `at` moves on with each member, while the header needs the start of the
  // first one.
  const std::size_t first = at;
  Bytes records;
  std::string data;
  for (const Lump& l : lumps) {
    records.be32(test::u32(at)).be32(test::u32(l.data.size())).text(l.name).u8(0);
    data += l.data;
    at += l.data.size();
    const std::size_t pad = padTo(at, 8);
    data.append(pad, '\0');
    at += pad;
  }
  Bytes b;
  // The byte order is mixed: the total size is little-endian, the other numbers are big-endian. By
  // this point `at` has passed the last member and its padding, so it equals the length of the
  // whole file.
  b.text("BIGF").le32(test::u32(at)).be32(test::u32(lumps.size())).be32(test::u32(first)).append(records.str());
  return b.str() + std::string(lead, '\0') + data;
}

// GRP records hold no offsets. A member's place follows from the sizes of those before it, so an
// edit that changes a length moves all later members, and the bytes at the end are whatever lies
// beyond the sum of the sizes.
std::string grpWithTail(const Lumps& lumps) {
  Bytes b;
  b.text("KenSilverman").le32(test::u32(lumps.size()));
  std::string data;
  for (const Lump& l : lumps) {
    b.padded(l.name, 12).le32(test::u32(l.data.size()));
    data += l.data;
  }
  return b.str() + data + "trailing bytes";
}

// Extracts the archive as a folder tree and gives back the path of the project file written with
// it, which `pack` takes as its input. The checks are EXPECTs because a function that returns a
// value cannot use ASSERT, so after a failure the caller still goes on with whatever path came
// back.
fs::path extractWithProject(const fs::path& archive, const fs::path& folder) {
  test::Opened o;
  o.open(archive);
  EXPECT_EQ(o.result.outcome, OpenOutcome::Shown) << archive;
  ExtractionPlan plan = PlanExtraction(o.state, folder, ExtractMode::Tree);
  RunOptions options;
  options.projectFile = true;
  options.ignoreSpace = true;
  ExtractReport report = RunExtraction(o.state, plan, options);
  EXPECT_TRUE(report.succeeded()) << archive;
  return report.projectFile;
}

// With `like` left empty the packer has to find the original by itself; a path given there names
// it outright.
packer::PackReport pack(const fs::path& project, const fs::path& output, const fs::path& like = {}) {
  packer::PackRequest request;
  request.projectFile = project;
  request.output = output;
  request.like = like;
  return packer::Pack(request);
}

// A missing file becomes a text no archive equals, so a comparison fails with a readable message
// instead of depending on how a read of a missing file ends.
std::string bytesOf(const fs::path& path) { return fs::exists(path) ? test::readFile(path) : std::string("<none>"); }

struct LayoutCase {
  const char* what;
  const char* file;
  // Called with the original lumps to make the fixture and again with the edited ones to make the
  // expected result, so one function defines both.
  std::string (*build)(const Lumps&);
  const char* layout;
  Lumps lumps;
  // An index into `lumps`. It must name the same member as `onDisk`, since one is used for the
  // expected archive and the other for the file that is overwritten.
  std::size_t changed;     // the member whose file is edited
  // Extraction writes names in capitals, and a Doom map's lumps go into a folder named after the
  // marker before them, hence MAP01/THINGS for the lump THINGS.
  const char* onDisk;      // that member's file below the extraction folder
};

const LayoutCase kLayouts[] = {
    {"Doom IWAD padded to 4 bytes", "doom.wad", paddedIwad, "IWAD",
     {{"PLAYPAL", "palette"}, {"MAP01", ""}, {"THINGS", "things"}, {"LINEDEFS", "lines"}, {"F_START", ""},
      {"FLOOR1", "12345678"}, {"F_END", ""}, {"ENDOOM", "end"}},
     2, "MAP01/THINGS"},
    {"PACK with the directory first, aligned to 16", "pak0.pak", alignedPack, "PAK",
     {{"maps/e1m1.bsp", std::string(40, 'm')}, {"progs.dat", "progs"}, {"sound/door.wav", "RIFF...."}},
     1, "PROGS.DAT"},
    {"WAD3 lumps of their own types", "halflife.wad", typedWad3, "WAD3",
     {{"palette", "768 bytes", '@'}, {"pause", "qpic", 'B'}, {"wall", "miptex", 'C'}}, 0, "PALETTE"},
    {"BIGF aligned to 8 after a gap", "cars.viv", alignedBigf, "BIGF",
     {{"car.fce", "fce data!"}, {"art/dash.qfs", "qfs"}, {"readme", "r"}}, 0, "CAR.FCE"},
    {"GRP with bytes after the last member", "duke.grp", grpWithTail, "GRP",
     {{"GAME.CON", "define"}, {"tiles000.art", "art"}}, 1, "TILES000.ART"},
};

// Packed again unchanged, every layout gives the original; with one member
// edited, everything else keeps its record, place and padding, and the
// edited member is padded as the archive pads.
TEST(RepackTemplate, EachLayoutKeepsWhatTheEditDidNotChange) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string original = c.build(c.lumps);
    // The archive lies in a folder of its own and not beside the project, so the packer has to
    // find it by the place it was extracted from.
    const fs::path archive = test::writeFixture(dir / "in", c.file, original);
    const fs::path project = extractWithProject(archive, dir / "out");

    const auto same = pack(project, dir / "same");
    ASSERT_TRUE(same.ok()) << same.error;
    EXPECT_EQ(same.layout, c.layout);
    EXPECT_EQ(same.original, archive);
    // Empty markers count as kept members too: the Doom case has eight lumps and expects 8.
    EXPECT_EQ(same.kept, static_cast<int>(c.lumps.size()));
    EXPECT_EQ(bytesOf(dir / "same"), original);

    Lumps edited = c.lumps;
    // The text is 50 bytes long, a multiple of none of the alignments used, so the padding after
    // it shows: 2 bytes in the Doom WAD, 6 in BIGF, 14 in PACK, where progs.dat lies at 256, ends
    // at 306 and is followed by a member at 320.
    edited[c.changed].data = "new bytes, of a length the archive does not pad to";
    // Only the extracted file is overwritten; the project file stays as it was. The packer
    // therefore has to notice the change from the member's bytes.
    test::writeFixture(dir / "out", c.onDisk, edited[c.changed].data);
    const auto changed = pack(project, dir / "changed");
    ASSERT_TRUE(changed.ok()) << changed.error;
    EXPECT_EQ(changed.kept, static_cast<int>(c.lumps.size()) - 1);
    EXPECT_EQ(bytesOf(dir / "changed"), c.build(edited));
  }
}

// The original is found beside the project file, where it was extracted
// from, or named with --like; without it the usual rules hold (a .WAD is a
// PWAD).
TEST(RepackTemplate, TheOriginalIsFoundOrNamed) {
  test::TempDir dir;
  const Lumps lumps{{"PLAYPAL", "pal"}, {"E1M1", ""}, {"THINGS", "t"}};
  const std::string original = paddedIwad(lumps);
  const fs::path archive = test::writeFixture(dir / "in", "doom.wad", original);
  const fs::path project = extractWithProject(archive, dir / "out");
  char recorded[4096];
  // The attribute's value comes without a closing zero, so its length has to be used to make the
  // string. A negative result means no attribute could be read, and then nothing would lead from
  // the project to the archive in its other folder.
  const ssize_t length = ::getxattr(project.c_str(), kProjectArchiveAttribute, recorded, sizeof recorded);
  if (length < 0) GTEST_SKIP() << "the file system keeps no extended attributes";
  EXPECT_EQ(std::string(recorded, static_cast<std::size_t>(length)), archive.string());

  auto found = test::runCli({"pack", project.string(), "-o", (dir / "found.wad").string()});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_NE(found.err.find("layout IWAD (the layout of the original " + archive.string() + ")"), std::string::npos)
      << found.err;
  EXPECT_NE(found.err.find("where it was extracted from), byte for byte"), std::string::npos) << found.err;
  EXPECT_EQ(bytesOf(dir / "found.wad"), original);

  // Moving the archive leaves the recorded path pointing at nothing. That is no error: packing
  // succeeds, but by the extension alone, so the IWAD comes back as a PWAD.
  fs::rename(archive, dir / "moved.wad");
  auto lost = test::runCli({"pack", project.string(), "-o", (dir / "lost.wad").string()});
  EXPECT_EQ(lost.status, 0) << lost.err;
  EXPECT_NE(lost.err.find("layout PWAD (the extension .WAD"), std::string::npos) << lost.err;
  EXPECT_EQ(bytesOf(dir / "lost.wad").substr(0, 4), "PWAD");

  auto named = test::runCli({"pack", project.string(), "-o", (dir / "named.wad").string(), "--like",
                             (dir / "moved.wad").string()});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(bytesOf(dir / "named.wad"), original);

  // The recorded path is still dead here, so only the copy beside the project can be what the
  // packer finds.
  fs::copy_file(dir / "moved.wad", dir / "out" / "doom.wad");  // beside the project, in its own letter case
  const auto beside = pack(project, dir / "beside.wad");
  ASSERT_TRUE(beside.ok()) << beside.error;
  EXPECT_EQ(beside.original, dir / "out" / "doom.wad");
  EXPECT_EQ(bytesOf(dir / "beside.wad"), original);

  // A named original that does not exist ends the run with status 2 and no output, although a
  // usable original still lies beside the project. A wrong `--like` does not fall back to the
  // search.
  auto missing = test::runCli({"pack", project.string(), "-o", (dir / "x.wad").string(), "--like",
                               (dir / "none.wad").string()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_FALSE(fs::exists(dir / "x.wad"));
}

// ---- ZIP: libzip builds the original; members are compared through it ----

struct ZipMember {
  // A name ending in "/" makes a folder entry, and `data` is then ignored. The name must not be
  // empty, as its last character is looked at.
  std::string name;
  std::string data;
  bool stored = false;
  std::string comment = {};
};

std::string zipOriginal(const fs::path& path, const std::vector<ZipMember>& members, const char* comment) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(z, nullptr);
  for (const ZipMember& m : members) {
    zip_int64_t at;
    if (m.name.back() == '/') {
      at = zip_dir_add(z, m.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // With 0 as the last argument libzip neither copies nor frees the buffer. It reads the bytes
      // when the archive is closed, so `members` must live until then.
      zip_source_t* s = zip_source_buffer(z, m.data.data(), m.data.size(), 0);
      at = zip_file_add(z, m.name.c_str(), s, ZIP_FL_ENC_UTF_8);
      zip_set_file_compression(z, static_cast<zip_uint64_t>(at), m.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 9);
    }
    EXPECT_GE(at, 0) << m.name;
    // Entries are an hour apart, so times swapped between members would show. Setting them also
    // keeps the fixture free of the clock: entry 0 gets 978350400, entry 2 gets 978357600.
    zip_file_set_mtime(z, static_cast<zip_uint64_t>(at), 978350400 + at * 3600, 0);  // 2001-01-01 and on
    if (!m.comment.empty())
      zip_file_set_comment(z, static_cast<zip_uint64_t>(at), m.comment.data(), static_cast<zip_uint16_t>(m.comment.size()), 0);
  }
  zip_set_archive_comment(z, comment, static_cast<zip_uint16_t>(std::strlen(comment)));
  // libzip writes the file only on closing, so reading it back has to come after this.
  EXPECT_EQ(zip_close(z), 0);
  return test::readFile(path);
}

// What each entry of a ZIP file holds, read through libzip: name, method,
// time, comment and its compressed bytes.
struct ZipEntry {
  std::string name;
  int method = 0;
  time_t mtime = 0;
  // `raw` is the data as it lies in the archive and `plain` is what it unpacks to. Equal `raw`
  // bytes say more than equal `plain` ones, since compressing again may give other bytes for the
  // same content.
  std::string comment, raw, plain;
};

std::vector<ZipEntry> zipEntries(const fs::path& path, std::string* archiveComment = nullptr) {
  std::vector<ZipEntry> entries;
  int error = 0;
  // Discarding closes the archive without writing anything, and the pointer does so on the early
  // return as well.
  std::unique_ptr<zip_t, decltype(&zip_discard)> z(zip_open(path.c_str(), ZIP_RDONLY, &error), zip_discard);
  EXPECT_NE(z, nullptr) << path;
  if (!z) return entries;
  if (archiveComment) *archiveComment = zip_get_archive_comment(z.get(), nullptr, 0);
  for (zip_int64_t i = 0; i < zip_get_num_entries(z.get(), 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &st);
    ZipEntry e;
    e.name = st.name;
    e.method = st.comp_method;
    e.mtime = st.mtime;
    zip_uint32_t length = 0;
    const char* comment = zip_file_get_comment(z.get(), static_cast<zip_uint64_t>(i), &length, 0);
    e.comment.assign(comment ? comment : "", length);
    // The string is sized first because the data is read straight into it. A failed ASSERT leaves
    // only this lambda, so the loop goes on with zero bytes in `out` and the failure recorded.
    auto read = [&](zip_flags_t flags, std::uint64_t size, std::string& out) {
      out.assign(size, '\0');
      zip_file_t* f = zip_fopen_index(z.get(), static_cast<zip_uint64_t>(i), flags);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(zip_fread(f, out.data(), size), static_cast<zip_int64_t>(size));
      zip_fclose(f);
    };
    read(ZIP_FL_COMPRESSED, st.comp_size, e.raw);
    read(0, st.size, e.plain);
    entries.push_back(std::move(e));
  }
  return entries;
}

// A ZIP-based .dat packed again: byte for byte when unchanged; edited, every
// entry keeps its place, method, time and comment, untouched ones their
// compressed bytes, folder entries and the archive comment stay.
TEST(RepackTemplate, ZipMembersKeepTheirStorageAndTheFolderEntries) {
  test::TempDir dir;
  fs::create_directories(dir / "in");
  // Six entries of which two are folders. The four files cover both storage methods twice, so
  // below one stored and one deflated member can be edited while one of each stays untouched.
  const std::vector<ZipMember> members{{"maps/", ""},
                                       {"maps/e1m1.bsp", std::string(3000, 'b') + "map", false, "the first map"},
                                       {"readme.txt", "stored text", true},
                                       {"textures/", ""},
                                       {"textures/wall.tga", std::string(2000, 'w'), false},
                                       {"music/theme.ogg", "OggS stored", true}};
  const fs::path archive = dir / "in" / "game.dat";
  const std::string original = zipOriginal(archive, members, "an archive comment");
  const fs::path project = extractWithProject(archive, dir / "out");

  const auto same = pack(project, dir / "same.dat");
  ASSERT_TRUE(same.ok()) << same.error;
  EXPECT_EQ(same.layout, "ZIP");
  // Folder entries are not counted as members, though the byte comparison shows that they are
  // written back.
  EXPECT_EQ(same.members, 4);
  EXPECT_EQ(bytesOf(dir / "same.dat"), original);

  test::writeFixture(dir / "out", "README.TXT", "new stored text");
  test::writeFixture(dir / "out", "TEXTURES/WALL.TGA", std::string(2500, 'n'));
  const auto edited = pack(project, dir / "edited.dat");
  ASSERT_TRUE(edited.ok()) << edited.error;
  // Four members less the two edited ones; the folder entries are left out of this count as well.
  EXPECT_EQ(edited.kept, 2);
  std::string comment;
  const auto before = zipEntries(archive), after = zipEntries(dir / "edited.dat", &comment);
  EXPECT_EQ(comment, "an archive comment");
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(before[i].name);
    EXPECT_EQ(after[i].name, before[i].name);
    EXPECT_EQ(after[i].method, before[i].method);
    EXPECT_EQ(after[i].comment, before[i].comment);
    // Replaced data has new stored bytes, so those are compared only for the other entries,
    // folders among them. Name, method and comment have to match for all six.
    const bool edit = before[i].name == "readme.txt" || before[i].name == "textures/wall.tga";
    if (!edit) {
      EXPECT_EQ(after[i].raw, before[i].raw);
      EXPECT_EQ(after[i].mtime, before[i].mtime);
    }
  }
  // The index counts folder entries: "maps/" is 0 and "textures/" is 3, which puts readme.txt at 2
  // and the wall texture at 4.
  EXPECT_EQ(after[2].plain, "new stored text");
  EXPECT_EQ(after[4].plain, std::string(2500, 'n'));
}

// ---- Debian's game data, where installed ----

struct Dirent {
  std::string name;
  std::uint32_t offset = 0, size = 0;
};

std::uint32_t le32At(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  // Goes from the highest byte down, so 34 12 00 00 in hex gives 0x1234. The cast keeps a byte
  // above 0x7F from being extended with its sign into the bits above it, and `at` throws on a
  // position past the end, as a wrong directory offset would give.
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b.at(at + static_cast<std::size_t>(i)));
  return v;
}

// The directory of a PACK or Doom WAD, read as the layouts are described.
std::vector<Dirent> directoryOf(const std::string& b) {
  std::vector<Dirent> entries;
  const bool pack = b.compare(0, 4, "PACK") == 0;
  // The two headers put their numbers in opposite order. PACK has the directory's offset at 4 and
  // its length in bytes at 8, so 128 there means two records; a WAD has the count at 4 and the
  // offset at 8.
  const std::uint32_t count = pack ? le32At(b, 8) / 64 : le32At(b, 4), at = pack ? le32At(b, 4) : le32At(b, 8);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t r = at + i * (pack ? 64u : 16u);
    Dirent e;
    e.name = pack ? b.substr(r, 56) : b.substr(r + 8, 8);
    // Cuts the name at its first zero. A name that fills its field, such as LINEDEFS in 8 bytes,
    // has none, and the search result then keeps the whole field.
    e.name = e.name.substr(0, e.name.find('\0'));
    e.offset = le32At(b, pack ? r + 56 : r);
    e.size = le32At(b, pack ? r + 60 : r + 4);
    entries.push_back(e);
  }
  return entries;
}

// Real archives come back byte for byte; with one member edited, the others
// keep their names, bytes and order, and members stay aligned as they were.
TEST(RepackTemplate, RealArchivesComeBackAsTheyWere) {
  int tried = 0;
  for (const char* path : {"/usr/share/games/quake/quakespasm.pak", "/usr/share/games/doom/freedm.wad"}) {
    if (!fs::exists(path)) continue;
    ++tried;
    SCOPED_TRACE(path);
    test::TempDir dir;
    const fs::path project = extractWithProject(path, dir / "out");
    const auto same = pack(project, dir / "same");
    ASSERT_TRUE(same.ok()) << same.error;
    const std::string original = test::readFile(path);
    EXPECT_EQ(test::readFile(dir / "same"), original);

    const std::vector<Dirent> before = directoryOf(original);
    std::size_t victim = 0;
    // Looks for the first member with data whose file lies directly under its own name in
    // capitals. That passes over markers and lumps extracted into a map's folder, whose path the
    // directory alone does not give.
    while (victim < before.size() && (before[victim].size == 0 || !fs::is_regular_file(dir / "out" / asciiUpper(before[victim].name))))
      ++victim;
    ASSERT_LT(victim, before.size());
    // Three bytes, so that if the archive aligns its members to 4, the one after this stays
    // aligned only when padding is added.
    test::writeFixture(dir / "out", asciiUpper(before[victim].name), "odd");
    const auto edited = pack(project, dir / "edited");
    ASSERT_TRUE(edited.ok()) << edited.error;
    EXPECT_EQ(edited.kept, same.kept - 1);
    const std::string result = test::readFile(dir / "edited");
    EXPECT_EQ(result.substr(0, 4), original.substr(0, 4));
    const std::vector<Dirent> after = directoryOf(result);
    ASSERT_EQ(after.size(), before.size());
    bool aligned = true;
    // Alignment is asked of the result only where the original had it throughout. Empty members
    // are left out because their offset need not point at data.
    for (const Dirent& e : before) aligned = aligned && (e.size == 0 || e.offset % 4 == 0);
    for (std::size_t i = 0; i < after.size(); ++i) {
      ASSERT_EQ(after[i].name, before[i].name) << i;
      // Each side is cut out by its own directory's offsets, since members after the edited one
      // may have moved.
      const std::string bytes = result.substr(after[i].offset, after[i].size);
      EXPECT_EQ(bytes, i == victim ? "odd" : original.substr(before[i].offset, before[i].size)) << after[i].name;
      if (aligned && after[i].size > 0) {
        EXPECT_EQ(after[i].offset % 4, 0u) << after[i].name;
      }
    }
  }
  if (tried == 0) GTEST_SKIP() << "neither quakespasm nor freedoom is installed";
}

// ---- Editing an archive in place ----

struct EditCase {
  const char* what;
  const char* file;
  std::string (*build)(const Lumps&);
  Lumps lumps;
  // Letter case need not match the stored name: "playpal" is used for PLAYPAL. The edits run in
  // the order add, replace, delete, rename, so the renamed member must not be the deleted one,
  // while it may be the replaced one.
  const char* replaced;  // a member given new bytes
  const char* deleted;
  const char* renamed;
  const char* newName;
  // One byte over the name field for Doom (9 for 8), WAD3 (17 for 16) and GRP (13 for 12). For
  // PACK, 56 bytes are already too many although the field is 56 wide.
  std::string tooLong;  // a name the layout cannot hold
};

const EditCase kEdits[] = {
    {"Doom IWAD padded to 4 bytes", "doom.wad", paddedIwad,
     {{"PLAYPAL", "palette"}, {"F_START", ""}, {"FLOOR1", "12345678"}, {"F_END", ""}, {"ENDOOM", "end"}},
     "playpal", "ENDOOM", "PLAYPAL", "COLORMAP", "NINECHARS"},
    {"PACK with the directory first, aligned to 16", "pak0.pak", alignedPack,
     {{"maps/e1m1.bsp", std::string(40, 'm')}, {"progs.dat", "progs"}, {"sound/door.wav", "RIFF...."}},
     "maps/e1m1.bsp", "progs.dat", "sound/door.wav", "sound/gate.wav", std::string(56, 'n')},
    {"WAD3 lumps of their own types", "halflife.wad", typedWad3,
     {{"palette", "768 bytes", '@'}, {"wall", "miptex", 'D'}, {"floor", "miptex2", 'D'}},
     "PALETTE", "floor", "wall", "brick", std::string(17, 'n')},
    {"BIGF aligned to 8 after a gap", "cars.viv", alignedBigf,
     {{"car.fce", "fce data!"}, {"art/dash.qfs", "qfs"}, {"readme", "r"}},
     "art/dash.qfs", "car.fce", "readme", "docs/readme.txt", std::string(256, 'n')},
    {"GRP with bytes after the last member", "duke.grp", grpWithTail,
     {{"GAME.CON", "define"}, {"TILES000.ART", "art"}, {"E1L1.MAP", "map"}},
     "game.con", "E1L1.MAP", "TILES000.ART", "TILES001.ART", "THIRTEEN.BYTE"},
};

// Works on its own copy and removes every lump of that name, compared without regard to letter
// case.
Lumps without(Lumps lumps, std::string_view name) {
  std::erase_if(lumps, [&](const Lump& l) { return asciiUpper(l.name) == asciiUpper(name); });
  return lumps;
}

// Gives the first match as a reference into `lumps`, so it must be used before the vector changes.
// The name has to be present; otherwise the end of the vector would be dereferenced.
Lump& named(Lumps& lumps, std::string_view name) {
  return *std::find_if(lumps.begin(), lumps.end(), [&](const Lump& l) { return asciiUpper(l.name) == asciiUpper(name); });
}

// Each edit rewrites the archive as the layout's own tool would have laid it
// out with the edit made: untouched members keep record, place, padding and
// bytes; added members go at the end, padded as the archive pads.
TEST(EditInPlace, EachLayoutTakesAddReplaceDeleteAndRename) {
  for (const EditCase& c : kEdits) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path archive = test::writeFixture(dir.path(), c.file, c.build(c.lumps));
    const std::string path = archive.string();
    // Follows the archive through all edits: each step changes `expected` the same way and builds
    // it anew, so every comparison covers the steps before it too.
    Lumps expected = c.lumps;

    const fs::path added = test::writeFixture(dir / "files", "NEWLUMP", "an added member");
    auto run = test::runCli({"add", path, added.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "add NEWLUMP\n");
    // No type is given, so the lump has the default 'D', which is therefore the type a WAD3 must
    // give an added member.
    expected.push_back({"NEWLUMP", "an added member"});
    EXPECT_EQ(bytesOf(archive), c.build(expected));

    const fs::path bytes = test::writeFixture(dir / "files", "new", "replaced, longer than it was");
    // The file is called "new", and `--as` supplies the member's name instead. As a member of that
    // name exists, its bytes are replaced in place and nothing is appended.
    run = test::runCli({"add", path, bytes.string(), "--as", c.replaced});
    EXPECT_EQ(run.status, 0) << run.err;
    named(expected, c.replaced).data = "replaced, longer than it was";
    EXPECT_EQ(bytesOf(archive), c.build(expected));

    run = test::runCli({"delete", path, c.deleted, "--backup"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The backup holds the archive from before this edit, so it is compared before the member is
    // taken out of `expected`.
    EXPECT_EQ(bytesOf(path + ".bak"), c.build(expected));
    expected = without(expected, c.deleted);
    EXPECT_EQ(bytesOf(archive), c.build(expected));

    // A dry run must succeed and change nothing, so the archive is still compared with the state
    // before the rename.
    run = test::runCli({"rename", path, c.renamed, c.newName, "--dry-run"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(bytesOf(archive), c.build(expected));
    run = test::runCli({"rename", path, c.renamed, c.newName});
    EXPECT_EQ(run.status, 0) << run.err;
    named(expected, c.renamed).name = c.newName;
    EXPECT_EQ(bytesOf(archive), c.build(expected));

    // Refused before anything is written, naming the member and the rule.
    const auto files = test::filesBelow(dir.path());
    run = test::runCli({"add", path, added.string(), "--as", c.tooLong});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.tooLong + ": its name"), std::string::npos) << run.err;
    if (std::string(c.file) != "doom.wad") {  // Doom WADs take two lumps of a name
      // Renames the first member to the name of the last, which is the NEWLUMP added above, so the
      // two would collide.
      run = test::runCli({"rename", path, expected.front().name, expected.back().name});
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find("two members would be named"), std::string::npos) << run.err;
    }
    run = test::runCli({"delete", path, "no such member"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no member is named no such member"), std::string::npos) << run.err;
    EXPECT_EQ(bytesOf(archive), c.build(expected));
    EXPECT_EQ(test::filesBelow(dir.path()), files);
  }
}

// Doom WADs hold lumps of one name (the map lumps of each map); other
// layouts refuse a second member of a name.
TEST(EditInPlace, OnlyDoomWadsTakeTwoMembersOfOneName) {
  test::TempDir dir;
  const fs::path wad = test::writeFixture(dir.path(), "maps.wad", paddedIwad({{"MAP01", ""}, {"THINGS", "t1"}}));
  const fs::path things = test::writeFixture(dir / "files", "THINGS", "t2");
  auto run = test::runCli({"add", wad.string(), things.string(), "--to", "MAP02"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The first THINGS keeps its bytes and the second goes to the end. A plain replacement would
  // have left one lump holding "t2".
  EXPECT_EQ(bytesOf(wad), paddedIwad({{"MAP01", ""}, {"THINGS", "t1"}, {"THINGS", "t2"}}));

  const fs::path pak = test::writeFixture(dir.path(), "pak0.pak", alignedPack({{"a/x", "1"}, {"b/x", "2"}}));
  // "B/X" collides with "b/x", so names that differ only in letter case count as the same.
  run = test::runCli({"rename", pak.string(), "a/x", "B/X"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("two members would be named"), std::string::npos) << run.err;
}

// A ZIP archive edited: every kind of edit reads back in Python's zipfile
// and unzip; untouched members keep their compressed bytes, method, time
// and comment, stored ones stay stored.
TEST(EditInPlace, ZipEditsKeepUntouchedMembersRaw) {
  test::TempDir dir;
  fs::create_directories(dir / "in");
  const fs::path archive = dir / "in" / "base.pk3";
  zipOriginal(archive, {{"maps/", ""},
                        {"maps/e1m1.bsp", std::string(3000, 'b'), false, "the first map"},
                        {"readme.txt", "stored text", true},
                        {"textures/wall.tga", std::string(2000, 'w')}},
              "kept");
  // Read before the edits, because they change this very file and the old compressed bytes could
  // not be had afterwards.
  const auto original = zipEntries(archive);
  const fs::path replacement = test::writeFixture(dir / "files", "readme.txt", "a new readme, stored");
  const fs::path added = test::writeFixture(dir / "files", "sky.tga", std::string(4000, 's'));
  // Each edit works on the result of the one before. The four entries become five with sky.tga,
  // and deleting "maps" removes both the folder entry and the member below it, which leaves three.
  const std::vector<std::vector<std::string>> edits{
      {"add", archive.string(), replacement.string()},
      {"add", archive.string(), added.string(), "--to", "textures"},
      {"rename", archive.string(), "textures/wall.tga", "textures/brick.tga"},
      {"delete", archive.string(), "maps"},
  };
  // Both programs are optional, and their checks are left out when they cannot be run. Each is
  // used after every edit, so a broken archive is blamed on the edit that broke it.
  const bool python = std::system("python3 -c 'import zipfile' >/dev/null 2>&1") == 0;
  const bool unzip = std::system("unzip -v >/dev/null 2>&1") == 0;
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.front() + " " + edit[2]);
    auto run = test::runCli(edit);
    ASSERT_EQ(run.status, 0) << run.err;
    if (python) {
      // testzip gives the name of the first member with a bad checksum, or None. The comparison
      // turns a bad member into exit status 1.
      EXPECT_EQ(std::system(("python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' " +
                             archive.string()).c_str()), 0);
    }
    if (unzip) {
      EXPECT_EQ(std::system(("unzip -tqq " + archive.string() + " >/dev/null").c_str()), 0);
    }
  }
  std::string comment;
  const auto after = zipEntries(archive, &comment);
  EXPECT_EQ(comment, "kept");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].name, "readme.txt");
  EXPECT_EQ(after[0].method, ZIP_CM_STORE);
  EXPECT_EQ(after[0].plain, "a new readme, stored");
  EXPECT_EQ(after[1].name, "textures/brick.tga");
  // With the two "maps" entries gone the wall texture moves from index 3 to 1. Equal compressed
  // bytes show that a rename does not pack the data again.
  EXPECT_EQ(after[1].raw, original[3].raw);
  EXPECT_EQ(after[1].mtime, original[3].mtime);
  EXPECT_EQ(after[2].name, "textures/sky.tga");
  EXPECT_EQ(after[2].plain, std::string(4000, 's'));
  EXPECT_EQ(after[2].method, ZIP_CM_DEFLATE);
}

// MPQ archives are rewritten by the MPQ library in its helper process; the
// result lists the edited members in smpq (StormLib's own tool) too.
TEST(EditInPlace, MpqEditsGoThroughTheHelper) {
  // Comes before any MPQ archive is edited or opened in this test.
  plugins::InstallPlugins();
  test::StormMaker maker;
  test::TempDir dir;
  const fs::path archive = test::writeFixture(
      dir.path(), "patch.mpq", maker.archive({{"units\\footman.mdx", test::noise(7000, 3)}, {"readme.txt", "read me"}}));
  const fs::path added = test::writeFixture(dir / "files", "war3map.j", "function main takes nothing");
  for (const std::vector<std::string>& edit : std::vector<std::vector<std::string>>{
           {"add", archive.string(), added.string(), "--to", "scripts"},
           {"rename", archive.string(), "readme.txt", "docs\\readme.txt"},
           {"delete", archive.string(), "units"}}) {
    auto run = test::runCli(edit);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  test::Opened o;
  o.open(archive);
  ASSERT_EQ(o.result.outcome, OpenOutcome::Shown);
  std::vector<std::string> names;
  // Put in capitals and sorted, so the comparison depends neither on letter case nor on the order
  // in which the library lists its files.
  for (const TUps& e : o.state.entries) names.push_back(asciiUpper(o.state.nameUtf8(e)));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"(LISTFILE)", "DOCS\\README.TXT", "SCRIPTS\\WAR3MAP.J"}));
  if (std::system("smpq --version >/dev/null 2>&1") == 0) {
    const fs::path listing = dir / "smpq.txt";
    // Error output goes into the same file, so that a message from the tool appears in the failure
    // text of the checks below.
    ASSERT_EQ(std::system(("smpq -l " + archive.string() + " > " + listing.string() + " 2>&1").c_str()), 0);
    const std::string listed = test::readFile(listing);
    EXPECT_NE(listed.find("scripts/war3map.j"), std::string::npos) << listed;  // smpq shows "/" between folders
    EXPECT_NE(listed.find("docs/readme.txt"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("footman"), std::string::npos) << listed;
  }
}

// A full disk while the new archive is written, or a Cancel, leaves the old
// archive as it was and nothing beside it.
TEST(EditInPlace, AFailedOrCancelledSaveLeavesTheOldArchive) {
  test::Tmpfs disk("size=256k");
  if (!disk.skipReason.empty()) GTEST_SKIP() << disk.skipReason;
  for (const char* file : {"pak0.pak", "base.zip"}) {
    SCOPED_TRACE(file);
    // The archive takes about 60000 bytes and leaves room on the 256k disk for a small edit, but
    // not for the two million bytes added below. Noise keeps those from being compressed until
    // they fit.
    const std::string bytes = std::string(file) == "pak0.pak" ? alignedPack({{"a", std::string(60000, 'a')}})
                                                              : test::libzipArchive({{"a", test::noise(60000, 1)}});
    const fs::path archive = test::writeFixture(disk.path(), file, bytes);
    // The files to add lie on another file system, so they take no space from the small disk and
    // do not appear in the listing of what was left there.
    test::TempDir dir;
    const fs::path big = test::writeFixture(dir.path(), "big", test::noise(2000000, 2));
    packer::EditRequest request;
    request.archive = archive;
    request.files = {big};
    const auto full = packer::EditArchive(request);
    EXPECT_EQ(full.failure, packer::EditFailure::Write) << full.error;
    EXPECT_EQ(bytesOf(archive), bytes);
    EXPECT_EQ(test::filesBelow(disk.path()), std::vector<std::string>{file});

    // Set before the call, so the result does not depend on timing. The file added this time would
    // fit, which leaves the cancel as the only reason to stop.
    std::atomic<bool> cancel{true};
    request.files = {test::writeFixture(dir.path(), "small", "s")};
    request.cancel = &cancel;
    const auto cancelled = packer::EditArchive(request);
    EXPECT_EQ(cancelled.failure, packer::EditFailure::Cancelled) << cancelled.error;
    EXPECT_EQ(bytesOf(archive), bytes);
    EXPECT_EQ(test::filesBelow(disk.path()), std::vector<std::string>{file});
    // Frees the disk for the next case, whose listing must show its own archive alone.
    fs::remove(archive);
  }
}

}  // namespace
}  // namespace vx
