// MPQ archives: the reader over the plug-in's listing, the plug-in library
// over StormLib, the bridge's archive handle and storage method 5. The
// archives are made here through StormLib itself.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <tuple>

#include "catalogue/dispatch.hpp"
#include "catalogue/error.hpp"
#include "catalogue/extract.hpp"
#include "catalogue/mpq_listing.hpp"
#include "catalogue/safe_path.hpp"
#include "plugins/mpq/sfmpq.hpp"
#include "plugins/mpq_bridge.hpp"
#include "plugins/plugins.hpp"
#include "tests/fixtures.hpp"
#include "tests/mpq_fixtures.hpp"

namespace vx {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using test::kCreateAttributes;
using test::kCreateListfile;
using test::kLocaleGerman;
using test::MpqMember;
using test::noise;

// Members of the main fixture: folders, packed and stored, an empty member,
// one name in two locales, a member larger than the bridge's read block.
std::vector<MpqMember> sampleMembers() {
  // The order counts: the test of names as stored reads members[1] as Marine.grp. The large
  // member's size, 3145851 bytes, is checked again after extraction.
  return {
      {"readme.txt", "hello from an MPQ archive\n"},
      {"units\\human\\Marine.grp", noise(5000, 1)},
      {"sound\\stored.wav", noise(3000, 2), 0, false},
      {"empty.dat", ""},
      {"text.txt", "neutral text", 0},
      {"text.txt", "deutscher Text", kLocaleGerman},
      {"music\\large.bin", noise(3 * 1024 * 1024 + 123, 3)},
  };
}

// Name in the entry table, locale -> content.
std::map<std::pair<std::string, std::int32_t>, std::string> expectedContents(const std::vector<MpqMember>& members) {
  // The locale is part of the key because text.txt is there twice, once neutral and once German;
  // by name alone the second would overwrite the first. Names are folded to upper case, as the
  // entry table has them by default.
  std::map<std::pair<std::string, std::int32_t>, std::string> contents;
  for (const MpqMember& m : members)
    contents[{asciiUpper(m.name), static_cast<std::int32_t>(m.locale)}] = m.content;
  return contents;
}

// Open descriptors of the MPQ host process that refer to `path`: the library
// keeps its archive open there.
int openDescriptors(const fs::path& path) {
  int count = 0;
  // The links in /proc show resolved paths, so the wanted path is resolved too. canonical throws
  // when the file does not exist, so the archive must still be on the disk.
  fs::path target = fs::canonical(path);
  std::error_code ec;
  const pid_t host = plugins::MPQ::HostProcessId();
  if (host == 0) return 0;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(host) + "/fd", ec)) {
    fs::path link = fs::read_symlink(fd.path(), ec);
    if (!ec && link == target) ++count;
  }
  return count;
}

class Mpq : public ::testing::Test {
 protected:
  void SetUp() override { plugins::InstallPlugins(); }
  // The lister and the loaded library belong to the whole process. Putting the real lister back
  // and unloading leaves the next test with no host process and no archive open from this one.
  void TearDown() override {
    SetMpqLister(&plugins::MPQ::Lister());
    plugins::MPQ::Unload();
  }

  fs::path makeArchive(const std::string& name, const std::vector<MpqMember>& members,
                       std::uint32_t flags = kCreateListfile | kCreateAttributes, std::uint32_t maxFiles = 16) {
    return test::writeFixture(dir.path(), name, maker.archive(members, flags, maxFiles));
  }

  OpenResult open(ArchiveState& state, const fs::path& path) { return OpenArchive(state, path.string()); }

  test::TempDir dir;
  test::StormMaker maker;
};

// ---------------------------------------------------------------------------
// The reader over a listing the test controls.

struct FakeListing {
  // The three flags are what the fake returns from load, open and list. slots is reported as it
  // stands and need not agree with the number of records, so a test can claim two billion slots
  // while holding none.
  bool loads = true;
  bool opens = true;
  bool lists = true;
  std::int32_t slots = 0;
  std::vector<MpqListRecord> records;  // copied into the first slots
  // A log of the calls in order. Tests compare it whole, which shows both the sequence the reader
  // keeps and that it stops asking once a step has failed.
  std::vector<std::string> calls;
};
// The lister's functions capture nothing, so what they answer and what they log has to live
// outside them. It outlasts a test, which is why SetUp and the loops over cases assign a new
// FakeListing.
FakeListing fake;

const MpqLister kFakeLister{
    [] {
      fake.calls.push_back("load");
      return fake.loads;
    },
    [](const std::string& path) {
      fake.calls.push_back("open " + fs::path(path).filename().string());
      return fake.opens;
    },
    [] {
      fake.calls.push_back("size");
      return fake.slots;
    },
    [](MpqListRecord* records) {
      fake.calls.push_back("list");
      for (std::int32_t i = 0; i < fake.slots; ++i) {
        for (std::size_t b = 0; b < sizeof(MpqListRecord); ++b)  // the reader hands over zero-filled records
          if (reinterpret_cast<const unsigned char*>(&records[i])[b] != 0) ADD_FAILURE() << "slot " << i;
        if (static_cast<std::size_t>(i) < fake.records.size()) records[i] = fake.records[static_cast<std::size_t>(i)];
      }
      return fake.lists;
    },
};

MpqListRecord slot(const std::string& name, std::uint32_t size, std::int32_t locale = 0, std::uint32_t exists = 1) {
  MpqListRecord r{};
  r.exists = exists;
  r.locale = locale;
  // Different from zero for each size, 2501 for 5000, so that the entries' PackedSize of 0 shows
  // that the record's value is not taken over.
  r.packedSize = size / 2 + 1;
  r.size = size;
  r.flags = 0x80000200;
  // Copies at most the size of the field. A shorter name is ended by the zeros already in the
  // record; one of 260 characters fills the field and leaves no terminator, which one of the tests
  // needs.
  std::memcpy(r.name, name.data(), std::min(name.size(), sizeof r.name));
  return r;
}
MpqListRecord emptySlot() { return MpqListRecord{}; }

class ProcessMpqListing : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeListing{};
    SetMpqLister(&kFakeLister);
    // The signature of format version 1 and room for 64 hash table slots.
    archive = test::writeFixture(dir.path(), "war3.mpq", test::Bytes().text("MPQ\x1A\x20\0\0\0"s).zeros(1016).str());
  }
  void TearDown() override { SetMpqLister(nullptr); }

  test::TempDir dir;
  fs::path archive;
  // Declared before state, which is constructed with a reference to it: members are initialised in
  // this order and destroyed in the reverse one.
  test::RecordingHost host;
  ArchiveState state{host};
};

TEST_F(ProcessMpqListing, SlotsInArrayOrderBecomeEntriesWithoutGaps) {
  std::string longest(259, 'n');
  std::string tooLong(260, 'x');  // no terminator in the whole field
  fake.records = {emptySlot(),
                  slot("units\\human\\Marine.grp", 5000),
                  emptySlot(),
                  slot("war3map.j", 77, 1031),
                  slot("hidden.txt", 9, 0, 0),  // exists flag 0 with data in it: skipped
                  slot("cut\0here.txt"s, 3),
                  slot(longest, 1),
                  slot(tooLong, 2),
                  slot("\xE4nderung-\xFF.txt", 4, 1049),
                  emptySlot()};
  fake.slots = static_cast<std::int32_t>(fake.records.size());
  auto result = OpenArchive(state, archive.string());
  ASSERT_EQ(result.outcome, OpenOutcome::Shown);
  EXPECT_EQ(result.code, TypeCode::Mpq);
  EXPECT_EQ(state.label, "MPQ");
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"load", "open war3.mpq", "size", "list"}));
  struct Expected {
    std::string name;
    std::int32_t size, locale;
  };
  // Six of the ten slots remain: 0, 2 and 9 are empty, and 4 has its exists flag at 0. The name
  // with a zero byte ends there, the one without a terminator is cut to 259 characters, and
  // upper-casing touches ASCII letters only, so the bytes E4 and FF stay as they were.
  std::vector<Expected> expected = {{"UNITS\\HUMAN\\MARINE.GRP", 5000, 0}, {"WAR3MAP.J", 77, 1031},
                                    {"CUT", 3, 0},                         {std::string(259, 'N'), 1, 0},
                                    {std::string(259, 'X'), 2, 0},         {"\xE4NDERUNG-\xFF.TXT", 4, 1049}};
  ASSERT_EQ(state.count(), static_cast<std::int32_t>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TUps& e = state.entries[i];
    EXPECT_EQ(e.Name, expected[i].name) << i;
    EXPECT_EQ(e.Size, expected[i].size) << i;
    EXPECT_EQ(e.Locale, expected[i].locale) << i;
    // An entry carries no position or packed size of its own; its name and locale are what the
    // library is later asked with.
    EXPECT_EQ(e.Offset, -1) << i;
    EXPECT_EQ(e.PackedSize, 0) << i;
    EXPECT_EQ(e.Method, method::kMpq) << i;
  }
  EXPECT_TRUE(host.messages.empty());
}

// Once the library has opened the archive, a listing that is empty or fails does not turn it away:
// it is shown with its label and no entries. In the last case the fake fills two records and then
// reports failure, and those records must not become entries. One state serves all four cases,
// each replacing what the one before left.
TEST_F(ProcessMpqListing, EmptyOrFailedListingsShowTheArchiveWithoutMembers) {
  struct Case {
    const char* what;
    std::int32_t slots;
    bool lists;
    std::vector<MpqListRecord> records;
  };
  const Case cases[] = {
      {"all slots empty", 4, true, {emptySlot(), emptySlot(), emptySlot(), emptySlot()}},
      {"no slots", 0, true, {}},
      {"the library cannot tell the slot count", -1, true, {}},
      {"the listing fails", 2, false, {slot("a.txt", 1), slot("b.txt", 2)}},
  };
  for (const Case& c : cases) {
    fake = FakeListing{};
    fake.slots = c.slots;
    fake.lists = c.lists;
    fake.records = c.records;
    auto result = OpenArchive(state, archive.string());
    EXPECT_EQ(result.outcome, OpenOutcome::Shown) << c.what;
    EXPECT_EQ(state.count(), 0) << c.what;
    EXPECT_EQ(state.label, "MPQ") << c.what;
  }
  EXPECT_TRUE(host.messages.empty());
}

// Each case breaks the sequence one step further on, and the log shows where it ended: nothing,
// load, or load and open. The outcome is Refused with no message and no entries, unlike a failed
// listing, which still shows the archive.
TEST_F(ProcessMpqListing, MissingPlugInOrUnreadableArchiveIsRefusedSilently) {
  struct Case {
    const char* what;
    bool installed, loads, opens;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"no MPQ plug-in in this program", false, true, true, {}},
      {"the plug-in library cannot be loaded", true, false, true, {"load"}},
      {"the library cannot open the archive", true, true, false, {"load", "open war3.mpq"}},
  };
  for (const Case& c : cases) {
    fake = FakeListing{};
    fake.loads = c.loads;
    fake.opens = c.opens;
    SetMpqLister(c.installed ? &kFakeLister : nullptr);
    auto result = OpenArchive(state, archive.string());
    EXPECT_EQ(result.outcome, OpenOutcome::Refused) << c.what;
    EXPECT_EQ(fake.calls, c.calls) << c.what;
    EXPECT_EQ(state.count(), 0) << c.what;
  }
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(ProcessMpqListing, SlotCountsTheFileCannotHoldAreDamage) {
  fake.slots = 0x7FFFFFFF;  // 280-byte records: 560 GB if it were believed
  EXPECT_THROW(OpenArchive(state, archive.string()), ArchiveError);
  // The log ends at "size": the count is refused before the library is asked to list anything, so
  // no records are handed over for it.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"load", "open war3.mpq", "size"}));
  fake = FakeListing{};
  fake.slots = 64;  // 64 hash table entries of 16 bytes fit in the 1024-byte file
  EXPECT_EQ(OpenArchive(state, archive.string()).outcome, OpenOutcome::Shown);
}

// ---------------------------------------------------------------------------
// Real archives through the plug-in library and StormLib.

TEST_F(Mpq, ListsAFormatVersion1ArchiveWithListfileAndAttributes) {
  auto members = sampleMembers();
  fs::path path = makeArchive("diablo.mpq", members);
  EXPECT_EQ(test::readFile(path).substr(0, 8), "MPQ\x1A\x20\0\0\0"s);
  test::RecordingHost host;
  ArchiveState state(host);
  auto result = open(state, path);
  ASSERT_EQ(result.outcome, OpenOutcome::Shown);
  EXPECT_EQ(result.code, TypeCode::Mpq);
  EXPECT_EQ(state.label, "MPQ");

  // Entries come in the order of their hash slots, not in that of the fixture, so both sides are
  // sorted before they are compared.
  std::vector<std::tuple<std::string, std::int32_t, std::int32_t>> listed, wanted;
  for (const TUps& e : state.entries) {
    listed.emplace_back(e.Name, e.Size, e.Locale);
    EXPECT_EQ(e.Offset, -1);
    EXPECT_EQ(e.Method, method::kMpq);
  }
  for (const MpqMember& m : members)
    wanted.emplace_back(asciiUpper(m.name), static_cast<std::int32_t>(m.content.size()), m.locale);
  // The listfile and the attributes file are members of their own.
  auto internal = [](const auto& t) { return std::get<0>(t) == "(LISTFILE)" || std::get<0>(t) == "(ATTRIBUTES)"; };
  EXPECT_EQ(std::count_if(listed.begin(), listed.end(), internal), 2);
  std::erase_if(listed, internal);
  std::sort(listed.begin(), listed.end());
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(listed, wanted);
  EXPECT_EQ(state.count(), static_cast<std::int32_t>(members.size()) + 2);
  EXPECT_TRUE(host.messages.empty());
}

TEST_F(Mpq, PlugInFillsOneRecordPerHashSlotAndOpensOnlyArchiveMembers) {
  fs::path path = makeArchive("slots.mpq", {{"a.txt", "A"}, {"b\\c.txt", "BC"}, {"d.txt", "D"}}, kCreateListfile, 64);
  // Loads the library into the test's own process, past the bridge and the host, to check its
  // exported functions directly. RTLD_LOCAL keeps its symbols from answering lookups made for
  // other modules; the test program has StormLib at hand as well, for making the archives.
  void* module = ::dlopen(plugins::MPQ::LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << ::dlerror();
  auto openArchive = reinterpret_cast<sfmpq::OpenArchiveFn>(::dlsym(module, "SFileOpenArchive"));
  auto info = reinterpret_cast<sfmpq::GetFileInfoFn>(::dlsym(module, "SFileGetFileInfo"));
  auto list = reinterpret_cast<sfmpq::ListFilesFn>(::dlsym(module, "SFileListFiles"));
  auto openFile = reinterpret_cast<sfmpq::OpenFileExFn>(::dlsym(module, "SFileOpenFileEx"));
  auto closeArchive = reinterpret_cast<sfmpq::CloseArchiveFn>(::dlsym(module, "SFileCloseArchive"));
  ASSERT_TRUE(openArchive && info && list && openFile && closeArchive);

  sfmpq::Handle archive = nullptr;
  ASSERT_NE(openArchive(path.c_str(), 0, 0, &archive), 0);
  std::int32_t slots = info(archive, sfmpq::kInfoListingSlots);
  EXPECT_GE(slots, 64);  // the hash table's size, not the member count
  EXPECT_EQ(info(archive, 99), -1);
  // The listing function is given a pointer without a length, so the buffer must have as many
  // records as the slot count just asked for.
  std::vector<MpqListRecord> records(static_cast<std::size_t>(slots));
  ASSERT_NE(list(archive, nullptr, records.data(), 0), 0);
  std::vector<std::string> names;
  // Four names packed without gaps would end at index 3. A last used index above that proves that
  // records keep the positions of their hash slots, empty ones included.
  std::size_t lastUsed = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!records[i].exists) continue;
    names.emplace_back(records[i].name);
    lastUsed = i;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"(listfile)", "a.txt", "b\\c.txt", "d.txt"}));
  EXPECT_GT(lastUsed, names.size() - 1) << "members sit in their hash slots, with empty slots between them";

  // Members are found whatever the case; files on the disk cannot be
  // reached through another search scope.
  sfmpq::Handle member = nullptr;
  EXPECT_NE(openFile(archive, "B\\C.TXT", sfmpq::kFromArchive, &member), 0);
  auto closeFile = reinterpret_cast<sfmpq::CloseFileFn>(::dlsym(module, "SFileCloseFile"));
  closeFile(member);
  member = nullptr;
  EXPECT_EQ(openFile(archive, path.c_str(), 0xFFFFFFFF, &member), 0);
  EXPECT_EQ(member, nullptr);
  EXPECT_EQ(openFile(archive, "missing.txt", sfmpq::kFromArchive, &member), 0);
  // The member was closed before its archive, and the module is unloaded last, because the
  // function pointers above lead into it and are of no use afterwards.
  closeArchive(archive);
  sfmpq::Handle none = nullptr;
  EXPECT_EQ(openArchive((dir / "absent.mpq").c_str(), 0, 0, &none), 0);
  ::dlclose(module);
}

TEST_F(Mpq, ExtractAllWritesEveryMemberByItsLocaleIntoTheChosenFolder) {
  auto members = sampleMembers();
  members.push_back({"..\\..\\escape.txt", "stays inside"});
  fs::path path = makeArchive("starcraft.mpq", members);
  test::RecordingHost host;
  ArchiveState state(host);
  ASSERT_EQ(open(state, path).outcome, OpenOutcome::Shown);
  fs::path out = dir / "out";
  ExtractReport report = ExtractAll(state, out);
  EXPECT_EQ(report.failed, 0);
  EXPECT_TRUE(host.failures.empty());
  auto contents = expectedContents(members);
  int checked = 0;
  for (const TUps& e : state.entries) {
    auto wanted = contents.find({e.Name, e.Locale});
    if (wanted == contents.end()) continue;  // (listfile), (attributes)
    // The second TEXT.TXT went to TEXT_vx.TXT, and the name that tried to
    // leave the folder to ESCAPE.TXT; each holds its own locale's text.
    fs::path written =
        e.WrittenPath.empty() ? SafeMemberPath(out, e.Name, 0) : out / fileNamePart(e.WrittenPath);
    // WrittenPath is set when a member went somewhere other than its name says. Two entries here
    // do: the later TEXT.TXT, whose name was taken, and the one that climbs out of the folder.
    // Both land directly in out, so the file name alone is enough to find them.
    if (!e.WrittenPath.empty()) {
      EXPECT_EQ(fileNamePart(e.WrittenPath), e.Name == "..\\..\\ESCAPE.TXT" ? "ESCAPE.TXT" : "TEXT_vx.TXT");
    }
    EXPECT_EQ(test::readFile(written), wanted->second) << e.Name << " locale " << e.Locale;
    ++checked;
  }
  // The loop passes over entries it does not know, so the count is needed to prove that each
  // member of the fixture was found and compared.
  EXPECT_EQ(checked, static_cast<int>(members.size()));
  EXPECT_EQ(test::readFile(out / "ESCAPE.TXT"), "stays inside");
  EXPECT_EQ(fs::file_size(out / "MUSIC" / "LARGE.BIN"), 3u * 1024 * 1024 + 123);
  EXPECT_EQ(fs::file_size(out / "EMPTY.DAT"), 0u);
}

// The library is asked for members by name; names as stored (the case the
// listfile gives) still find every member and locale.
TEST_F(Mpq, NamesAsStoredFindTheirMembers) {
  auto members = sampleMembers();
  fs::path path = makeArchive("starcraft.mpq", members);
  test::RecordingHost host;
  ArchiveState state(host);
  // Set before opening, because the names are stored in the entry table then. The expected
  // contents below are keyed by unfolded names for the same reason.
  state.setKeepCase(true);
  ASSERT_EQ(open(state, path).outcome, OpenOutcome::Shown);
  std::map<std::pair<std::string, std::int32_t>, std::string> contents;
  for (const MpqMember& m : members) contents[{m.name, static_cast<std::int32_t>(m.locale)}] = m.content;
  fs::path out = dir / "out";
  EXPECT_EQ(ExtractAll(state, out).failed, 0);
  int checked = 0;
  for (const TUps& e : state.entries) {
    auto wanted = contents.find({e.Name, e.Locale});
    if (wanted == contents.end()) continue;  // (listfile), (attributes)
    fs::path written = e.WrittenPath.empty() ? SafeMemberPath(out, e.Name, 0) : out / fileNamePart(e.WrittenPath);
    EXPECT_EQ(test::readFile(written), wanted->second) << e.Name << " locale " << e.Locale;
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(members.size()));
  EXPECT_EQ(test::readFile(out / "units" / "human" / "Marine.grp"), members[1].content);
}

TEST_F(Mpq, MembersTheLibraryCannotDeliverAreCountedAsFailed) {
  fs::path path = makeArchive("maps.scm", {{"staredit\\scenario.chk", "CHK data"}, {"a.wav", "RIFF"}});
  test::RecordingHost host;
  ArchiveState state(host);
  ASSERT_EQ(open(state, path).outcome, OpenOutcome::Shown);
  auto find = [&](const std::string& name) {
    for (int i = 0; i < state.count(); ++i)
      if (state.entries[static_cast<std::size_t>(i)].Name == name) return i;
    ADD_FAILURE() << name;
    return 0;
  };
  int missing = find("STAREDIT\\SCENARIO.CHK");
  int shorter = find("A.WAV");
  state.entries[static_cast<std::size_t>(missing)].Name = "STAREDIT\\NOTTHERE.CHK";
  state.entries[static_cast<std::size_t>(shorter)].Size = 40;  // the member holds 4 bytes
  fs::path out = dir / "flat";
  fs::create_directories(out);
  // The order of the selection is the order of the failures, so failures[1] belongs to A.WAV. Its
  // entry was changed to claim 40 bytes where the archive holds 4, and the reason has to give both
  // numbers.
  ExtractReport report = ExtractSel(state, out, {missing, shorter});
  EXPECT_EQ(report.failed, 2);
  ASSERT_EQ(host.failures.size(), 2u);
  EXPECT_FALSE(fs::exists(out / "NOTTHERE.CHK")) << "a member that cannot be opened writes nothing";
  EXPECT_FALSE(fs::exists(out / "A.WAV")) << "a member read short leaves no file cut short";
  EXPECT_NE(host.failures[1].second.find("4 of 40"), std::string::npos) << host.failures[1].second;
}

TEST_F(Mpq, OpeningAnotherArchiveClosesTheReplacedOne) {
  fs::path first = makeArchive("first.mpq", {{"same.txt", "from the first"}});
  fs::path second = makeArchive("second.mpq", {{"same.txt", "from the second"}});
  ArchiveState a, b;
  ASSERT_EQ(open(a, first).outcome, OpenOutcome::Shown);
  // The host keeps one archive open at a time. Opening the second closes the first, although the
  // state a still shows entries from it.
  EXPECT_EQ(openDescriptors(first), 1);
  ASSERT_EQ(open(b, second).outcome, OpenOutcome::Shown);
  EXPECT_EQ(openDescriptors(first), 0);
  EXPECT_EQ(openDescriptors(second), 1);

  // Each state's members come from its own archive, whichever was opened last.
  for (auto [state, text] : {std::pair{&a, "from the first"}, std::pair{&b, "from the second"}, std::pair{&a, "from the first"}}) {
    int index = 0;
    while (state->entries[static_cast<std::size_t>(index)].Name != "SAME.TXT") ++index;
    fs::path destination = dir / "same.txt";
    // Taking a member from a state whose archive was replaced has to open that archive again.
    // Going from a to b and back to a makes the bridge switch each time, and both archives use the
    // same member name, so an archive left open by mistake would show in the text.
    ASSERT_TRUE(Extract(*state, destination, index).ok);
    EXPECT_EQ(test::readFile(destination), text);
  }

  // A file the library cannot open leaves no archive open behind it.
  fs::path broken = test::writeFixture(dir.path(), "broken.mpq", test::Bytes().text("MPQ\x1A\x20\0\0\0"s).zeros(64).str());
  EXPECT_EQ(open(a, broken).outcome, OpenOutcome::Refused);
  EXPECT_EQ(openDescriptors(first) + openDescriptors(second), 0);
}

TEST_F(Mpq, HeadersClaimingTablesBeyondTheFileAreRefusedBeforeAnyAllocation) {
  std::string made = maker.archive({{"a.txt", "A"}}, kCreateListfile, 16);
  struct Case {
    const char* what;
    std::size_t field;
    std::uint32_t count;
  };
  // field is a byte offset in the header: the number of hash table entries is at 24, that of block
  // table entries at 28. Entries take 16 bytes, so the size divided by 16, plus one, is the
  // smallest count whose table is larger than the file.
  const Case cases[] = {
      {"hash table of four billion entries", 24, 0xFFFFFFF0u},
      {"block table of four billion entries", 28, 0xFFFFFFF0u},
      {"hash table one entry larger than the file", 24, static_cast<std::uint32_t>(made.size() / 16 + 1)},
  };
  for (const Case& c : cases) {
    std::string bytes = made;
    // Writes the count in little-endian order, lowest byte first: 0xFFFFFFF0 becomes F0 FF FF FF.
    for (int b = 0; b < 4; ++b) bytes[c.field + b] = static_cast<char>((c.count >> (8 * b)) & 0xFF);
    test::RecordingHost host;
    ArchiveState state(host);
    EXPECT_EQ(open(state, test::writeFixture(dir.path(), "claims.mpq", bytes)).outcome, OpenOutcome::Refused)
        << c.what;
    EXPECT_TRUE(host.messages.empty()) << c.what;
  }
  ArchiveState state;
  // The same archive with its true counts opens, so the refusals above come from the changed
  // fields and nothing else.
  EXPECT_EQ(open(state, test::writeFixture(dir.path(), "honest.mpq", made)).outcome, OpenOutcome::Shown);
}

// Sector sizes StormLib would allocate (or wrap to zero and divide by) are
// refused before it sees them.
TEST_F(Mpq, SectorSizesBeyondTheFileAreRefused) {
  std::string made = maker.archive({{"a.txt", "A"}}, kCreateListfile, 16);
  // The header keeps the sector size as a shift of 512, in two little-endian bytes at offset 14. A
  // shift of 3 gives 4096 bytes, 11 gives 1 MiB and 22 gives 2 GiB; with 23 the result is 2 to the
  // power of 32, which is zero in 32 bits.
  auto withShift = [&](std::uint16_t shift) {
    std::string bytes = made;
    bytes[14] = static_cast<char>(shift & 0xFF);
    bytes[15] = static_cast<char>(shift >> 8);
    return bytes;
  };
  struct Case {
    const char* what;
    std::string bytes;
    OpenOutcome outcome;
  } cases[] = {
      {"sectors of 4 KiB", withShift(3), OpenOutcome::Shown},
      {"sectors of 1 MiB", withShift(11), OpenOutcome::Shown},
      {"sectors of 512 MiB", withShift(20), OpenOutcome::Refused},
      {"sectors of 2 GiB", withShift(22), OpenOutcome::Refused},
      {"a sector size that wraps to zero", withShift(23), OpenOutcome::Refused},
      {"a shift of 65535", withShift(0xFFFF), OpenOutcome::Refused},
  };
  for (const Case& c : cases) {
    ArchiveState state;
    // The outcome alone would not show whether a huge buffer was allocated and filled on the way
    // to it; the limit of two seconds is there to notice that.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(open(state, test::writeFixture(dir.path(), "sector.mpq", c.bytes)).outcome, c.outcome) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.what;
    if (c.outcome == OpenOutcome::Shown) {
      auto out = dir / "sector-out";
      // Opening does not prove that a sector size works, since it is needed when a member is read.
      // Accepted sizes therefore have to pass an extraction too, into a folder removed before the
      // next case.
      ExtractReport report = ExtractAll(state, out);
      EXPECT_EQ(report.failed, 0) << c.what;
      fs::remove_all(out);
    }
  }
}

TEST_F(Mpq, UnloadEndsTheHostAndTheNextUseStartsAnother) {
  fs::path path = makeArchive("d2data.mpq", {{"data\\global\\excel\\armor.txt", "name\tcode\n"}});
  ArchiveState state;
  ASSERT_EQ(open(state, path).outcome, OpenOutcome::Shown);
  EXPECT_EQ(openDescriptors(path), 1);
  const pid_t host = plugins::MPQ::HostProcessId();
  plugins::MPQ::Unload();
  EXPECT_EQ(plugins::MPQ::HostProcessId(), 0);
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(host))) << "the host was ended and reaped";
  int index = 0;
  while (state.entries[static_cast<std::size_t>(index)].Name != "DATA\\GLOBAL\\EXCEL\\ARMOR.TXT") ++index;
  fs::path destination = dir / "armor.txt";
  // The state was filled before the host ended, yet it stays usable: extracting opens the archive
  // again from its path in a new host, without a second OpenArchive by the caller.
  ASSERT_TRUE(Extract(state, destination, index).ok);
  EXPECT_EQ(test::readFile(destination), "name\tcode\n");
  EXPECT_NE(plugins::MPQ::HostProcessId(), 0);
}

// ---------------------------------------------------------------------------
// The command line.

TEST_F(Mpq, CommandLineListsExtractsAndNamesAMissingPlugIn) {
  fs::path path = makeArchive("war3.mpq", {{"war3map.j", "function main takes nothing returns nothing"}}, kCreateListfile);
  auto run = test::runCli({"list", "--tsv", path.string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // The count is 2 because the list file is an entry beside the map script.
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "#\ttype=50\tlabel=MPQ\tcount=2\tarchive=" + path.string());
  // The columns after the name are offset -1, size 43, packed size 0, method 5 and locale 0, the
  // values an MPQ entry has in the table. The content column is taken out first so that the rest
  // of the row can be matched as fixed text.
  EXPECT_NE(test::withoutContentColumn(run.out).find("\tWAR3MAP.J\t-1\t43\t0\t5\t0\n"), std::string::npos) << run.out;

  run = test::runCli({"extract", path.string(), "-o", (dir / "x").string(), "--flat", "WAR3MAP.J"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(test::readFile(dir / "x" / "WAR3MAP.J"), "function main takes nothing returns nothing");

  test::TempDir noPlugins;
  // Set after the successful runs, because the command line is a process of its own that takes the
  // folder from its environment. With an empty folder it has to exit with 1, name the plug-in on
  // standard error and print nothing on standard output.
  test::EnvironmentOverride without("VEXOR_PLUGIN_DIR", noPlugins.path().string());
  run = test::runCli({"list", path.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("MPQ plug-in"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty());
}

}  // namespace
}  // namespace vx
