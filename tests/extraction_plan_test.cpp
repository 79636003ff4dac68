// Extraction as a plan and a run, the way the window drives it: the plan
// tells where each member goes and what its name lost, which files are
// there already and whether the whole fits; decisions change it; the run
// reports in table order from the caller's thread and stops when cancelled.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "catalogue/extract.hpp"
#include "tests/fixtures.hpp"

namespace vx {
namespace {

using test::Blobs;
using test::filesBelow;
using test::readFile;
namespace fs = std::filesystem;
using C = NameChange;

NameChanges changesOf(std::initializer_list<NameChange> list) {
  NameChanges changes;
  for (NameChange c : list) changes.add(c);
  return changes;
}

TEST(ExtractionPlan, SaysWhereEachMemberGoesAndWhatItsNameLost) {
  struct Row {
    std::string name;
    std::string path;
    NameChanges changes;
    bool existing = false;
  } rows[] = {
      {"DATA\\A.TXT", "DATA/A.TXT", {}},
      {"DATA\\OLD.TXT", "DATA/OLD_vx.TXT", changesOf({C::CollisionSuffix}), true},
      {"DATA\\A.TXT", "DATA/A_vx.TXT", changesOf({C::CollisionSuffix})},
      {"..\\..\\UP.TXT", "UP.TXT", changesOf({C::DroppedParts})},
      {"C:\\WIN\\D.TXT", "WIN/D.TXT", changesOf({C::DrivePrefixCut})},
      {"\\ROOT.TXT", "ROOT.TXT", changesOf({C::LeadingSeparatorDropped})},
      {"A\\\\B\\.\\C.TXT", "A/B/C.TXT", changesOf({C::DroppedParts})},
      {"CTRL\x01.TXT", "CTRL_.TXT", changesOf({C::ControlCharacters})},
      {std::string(300, 'L') + ".TXT", std::string(251, 'L') + ".TXT", changesOf({C::Shortened})},
      {"..", "unnamed_9", changesOf({C::DroppedParts, C::FallbackName})},
      {"", "unnamed_10", changesOf({C::FallbackName})},
  };
  Blobs b;
  for (const Row& r : rows) b.add("x", r.name);
  b.write();
  fs::path folder = b.dir / "out";
  test::writeFixture(folder, "DATA/OLD.TXT", "from before");
  ExtractionPlan plan = PlanExtraction(b.state, folder, ExtractMode::Tree);
  ASSERT_EQ(plan.members.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const PlannedMember& m = plan.members[i];
    EXPECT_EQ(m.index, static_cast<int>(i));
    EXPECT_EQ(m.path, rows[i].path) << i;
    EXPECT_TRUE(m.changes == rows[i].changes) << i << ": " << describeNameChanges(m.changes);
    EXPECT_EQ(m.existing, rows[i].existing) << i;
    EXPECT_EQ(m.bytes, 1u);
  }
  EXPECT_EQ(plan.bytesToWrite(), std::size(rows));
  EXPECT_TRUE(plan.freeSpaceKnown);
  EXPECT_TRUE(plan.fitsOnDisk());
  EXPECT_EQ(plan.existingCount(), 1);
  EXPECT_TRUE(filesBelow(folder) == std::vector<std::string>{"DATA/OLD.TXT"});  // planning writes nothing

  ExtractReport report = RunExtraction(b.state, plan);
  EXPECT_EQ(report.written, static_cast<int>(std::size(rows)));
  ASSERT_EQ(report.renamed.size(), std::size(rows) - 1);
  EXPECT_EQ(report.renamed[0].index, 1);
  EXPECT_EQ(report.renamed[0].path, "DATA/OLD_vx.TXT");
  EXPECT_EQ(report.renamed[2].name, "..\\..\\UP.TXT");
  // Every member written under another name records where it went.
  EXPECT_TRUE(b.state.entries[0].WrittenPath.empty());
  EXPECT_EQ(b.state.entries[3].WrittenPath, folder.string() + "\\UP.TXT");
}

// The answers of a replace prompt: skip, a new name, replace.
TEST(ExtractionPlan, DecisionsAboutFilesThatWereThere) {
  Blobs b;
  for (const char* name : {"DIR\\ONE.TXT", "DIR\\TWO.TXT", "DIR\\NEW.TXT"}) b.add(std::string("new ") + name[4], name);
  b.write();
  fs::path flat = b.dir / "flat";
  test::writeFixture(flat, "ONE.TXT", "old one");
  test::writeFixture(flat, "TWO.TXT", "old two");

  ExtractionPlan plan = PlanExtraction(b.state, flat, ExtractMode::Flat, {0, 1, 2});
  EXPECT_EQ(plan.existingCount(), 2);
  EXPECT_EQ(plan.members[0].onExisting, OnExisting::Replace);  // the flat rule
  plan.decide(0, OnExisting::Skip);
  plan.decide(1, OnExisting::NewName);
  ExtractReport report = RunExtraction(b.state, plan);
  EXPECT_EQ(report.skipped, 1);
  EXPECT_EQ(report.written, 2);
  EXPECT_EQ(readFile(flat / "ONE.TXT"), "old one");
  EXPECT_EQ(readFile(flat / "TWO.TXT"), "old two");
  EXPECT_EQ(readFile(flat / "TWO_vx.TXT"), "new T");
  EXPECT_EQ(readFile(flat / "NEW.TXT"), "new N");

  // Extract-all adds "_vx" by its rule; told to replace, it replaces.
  fs::path tree = b.dir / "tree";
  test::writeFixture(tree, "DIR/ONE.TXT", "old one");
  plan = PlanExtraction(b.state, tree, ExtractMode::Tree);
  EXPECT_EQ(plan.members[0].path, "DIR/ONE_vx.TXT");
  plan.decideAll(OnExisting::Replace);
  RunExtraction(b.state, plan);
  EXPECT_EQ(filesBelow(tree), (std::vector<std::string>{"DIR/NEW.TXT", "DIR/ONE.TXT", "DIR/TWO.TXT"}));
  EXPECT_EQ(readFile(tree / "DIR/ONE.TXT"), "new O");
}

// Records what the run tells its host, and on which thread.
class WatchingHost : public test::RecordingHost {
 public:
  // Cancel is pressed while the run hands out the member after the first
  // cancelAfter ones: whatever the copy threads have done by then.
  void progressItem(const std::string& line) override {
    note();
    RecordingHost::progressItem(line);
    if (cancelAfter > 0 && static_cast<int>(items.size()) == cancelAfter + 1) cancel = true;
  }
  void progressPosition(int percent) override {
    note();
    RecordingHost::progressPosition(percent);
  }
  void progressBytes(std::uint64_t done, std::uint64_t total) override {
    note();
    bytes.emplace_back(done, total);
  }
  void memberFailed(int index, const std::string& name, const std::string& reason) override {
    note();
    RecordingHost::memberFailed(index, name, reason);
  }
  void note() {
    if (std::this_thread::get_id() != caller) ++otherThreads;
  }
  std::thread::id caller;
  int otherThreads = 0;
  int cancelAfter = 0;
  std::atomic<bool> cancel{false};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> bytes;
};

// Members large enough to go to the copy threads, a few that fail and
// leave no file.
struct BigMembers {
  Blobs b;
  WatchingHost host;
  static constexpr int kCount = 100;  // more than the copies under way at once
  BigMembers() {
    b.state.setHost(host);
    for (int i = 0; i < kCount; ++i) {
      std::string bytes(100 * 1024 + static_cast<std::size_t>(i), static_cast<char>('a' + i % 26));
      if (i % 7 == 3)
        b.add(bytes, 9, static_cast<std::int32_t>(bytes.size()), "M" + std::to_string(i));  // no such method
      else
        b.add(bytes, "M" + std::to_string(i));
    }
    b.write();
  }
};

TEST(ExtractionRun, ReportsInTableOrderFromTheCallersThreadOnly) {
  BigMembers m;
  ExtractReport report;
  std::thread worker([&] {
    m.host.caller = std::this_thread::get_id();
    ExtractionPlan plan = PlanExtraction(m.b.state, m.b.dir / "out", ExtractMode::Tree);
    report = RunExtraction(m.b.state, plan);
  });
  worker.join();
  EXPECT_EQ(m.host.otherThreads, 0);
  std::vector<int> failed, expected;
  for (const auto& f : m.host.failures) failed.push_back(f.first);
  for (int i = 3; i < BigMembers::kCount; i += 7) expected.push_back(i);
  EXPECT_EQ(failed, expected);
  EXPECT_EQ(report.failures.size(), failed.size());
  ASSERT_EQ(m.host.bytes.size(), static_cast<std::size_t>(BigMembers::kCount));
  // A member no method writes adds nothing to the bytes to write, nor to
  // those done.
  for (std::size_t i = 1; i < m.host.bytes.size(); ++i) {
    if (i % 7 == 3)
      EXPECT_EQ(m.host.bytes[i].first, m.host.bytes[i - 1].first) << i;
    else
      EXPECT_GT(m.host.bytes[i].first, m.host.bytes[i - 1].first) << i;
  }
  EXPECT_EQ(m.host.bytes.back().first, m.host.bytes.back().second);
  EXPECT_EQ(report.written, BigMembers::kCount - static_cast<int>(expected.size()));
}

TEST(ExtractionRun, CancelStopsHandingOutMembersAndKeepsWhatWasWritten) {
  BigMembers m;
  m.host.caller = std::this_thread::get_id();
  m.host.cancelAfter = 5;
  RunOptions options;
  options.cancel = &m.host.cancel;
  fs::path out = m.b.dir / "out";
  ExtractionPlan plan = PlanExtraction(m.b.state, out, ExtractMode::Tree);
  ExtractReport report = RunExtraction(m.b.state, plan, options);
  // No member after the one being handed out when Cancel came is begun;
  // that one and those still under way stop and count as cancelled.
  EXPECT_GE(report.cancelled, BigMembers::kCount - 6);
  EXPECT_EQ(report.written + report.failed + report.cancelled, BigMembers::kCount);
  // What was written is whole; what was cancelled has no file, nor any
  // temporary file.
  std::vector<std::string> files = filesBelow(out);
  EXPECT_EQ(static_cast<int>(files.size()), report.written);
  for (const std::string& file : files) {
    int i = std::stoi(file.substr(1));
    EXPECT_EQ(fs::file_size(out / file), 100u * 1024 + static_cast<unsigned>(i)) << file;
    EXPECT_LT(i, 5) << file;
  }

  // Cancelled before it began: nothing is written.
  m.host.cancel = true;
  fs::path untouched = m.b.dir / "untouched";
  plan = PlanExtraction(m.b.state, untouched, ExtractMode::Tree);
  report = RunExtraction(m.b.state, plan, options);
  EXPECT_EQ(report.cancelled, BigMembers::kCount);
  EXPECT_TRUE(filesBelow(untouched).empty());
}

TEST(ExtractionRun, TheProjectFileIsWrittenAfterTheMembersAndReported) {
  Blobs b;
  b.add("member", "ARC.VPP");
  b.add("other", "B.TXT");
  b.write();
  b.state.archiveExt = ".BIN";  // the archive is arc.bin: its project file is ARC.VPP
  fs::path out = b.dir / "out";
  ExtractionPlan plan = PlanExtraction(b.state, out, ExtractMode::Tree);
  RunOptions options;
  options.projectFile = true;
  ExtractReport report = RunExtraction(b.state, plan, options);
  EXPECT_TRUE(report.succeeded());
  EXPECT_TRUE(report.projectFileRenamed);
  EXPECT_EQ(report.projectFile, out / "ARC_vx.VPP");
  EXPECT_EQ(readFile(out / "ARC.VPP"), "member");
  EXPECT_EQ(readFile(out / "ARC_vx.VPP").substr(0, 4), std::string("VPP\x01"));
}

}  // namespace
}  // namespace vx
