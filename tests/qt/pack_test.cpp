// Packing from the window: the archive is written on the job runner and the
// closing report says how it ended.

#include <QSignalSpy>
#include <QTest>

#include "app/main_form.hpp"
#include "tests/fixtures.hpp"
#include "tests/qt/run_to_end.hpp"

using vx::app::TMainForm1;
using vx::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Copies of what the closing dialog said, taken while the hook has the dialog in hand, so that a
// test can look at them after the job has ended.
struct Report {
  QStringList lines;
  QString details;
  bool warns = false;
  bool folderOpens = false;
};

struct Window {
  TMainForm1 form;
  TempDir settingsDir;
  Report report;

  Window() {
    form.setSettingsFile(settingsDir / "vexorextractor.ini");
    form.setBoxHook([](TMainForm1::Box, const QString&) {});
    // This hook stands where the dialog would be shown, so no one has to close it. The braces fill
    // Report by position: the order here must stay that of its fields.
    form.Pack1->ui().showReport = [this](vx::app::JobReportDialog& dialog) {
      report = {dialog.lines(), dialog.details(), dialog.warns(), dialog.OpenFolderButton->isEnabled()};
    };
  }

  // Extracts every member of `archive` into `folder` with the project file; its path.
  fs::path extractWithProject(const fs::path& archive, const fs::path& folder) {
    // The archive has to be open in the form before the extraction starts. An empty path comes
    // back when the extraction does not end in time, so callers check for it before they pack.
    form.FileListBox1Click(QString::fromStdString(archive.string()));
    vx::app::ExtractionController::Request request;
    request.folder = folder;
    request.projectFile = true;
    form.Extraction1->ui().showReport = [](vx::app::JobReportDialog&) {};
    if (!vx::test::runToEnd(form, [&] { form.Extraction1->start(request); })) return {};
    return form.Extraction1->lastReport().projectFile;
  }

  // True means only that the job started, kept the form busy and signalled its end within 60
  // seconds. A pack that wrote nothing returns true as well; how it went is read from `report`.
  bool pack(const fs::path& project, const fs::path& archive) {
    // The spy is made before the start, and its count is looked at before waiting: wait() reacts
    // to a new signal only, so an end signalled earlier would otherwise run into the timeout.
    QSignalSpy ended(form.Pack1, &vx::app::PackController::finished);
    if (!form.Pack1->start(QString::fromStdString(project.string()), QString::fromStdString(archive.string()),
                           vx::CodePage::defaultPage()))
      return false;
    // Another job waits for this one to end.
    if (!form.busy()) return false;
    return ended.count() > 0 || ended.wait(60000);
  }
};

// Sorted, because a directory iterator gives names in no fixed order and two listings of the same
// folder are compared.
std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

class PackTest : public QObject {
  Q_OBJECT

 private slots:
  void packsTheExtractedProjectBackByteForByte() {
    TempDir dir, out;
    // The last member is empty on purpose: a file of zero bytes must keep its place and its size
    // in the archive too.
    const std::string original = vx::test::grpArchive({{"M0.DAT", "zero"}, {"M1.DAT", "one"}, {"M2.DAT", ""}});
    const fs::path grp = vx::test::writeFixture(dir.path(), "game.grp", original);
    Window w;
    const fs::path project = w.extractWithProject(grp, out.path());
    QVERIFY(!project.empty());
    const fs::path archive = out.path() / "again.grp";
    QVERIFY(w.pack(project, archive));
    QVERIFY(!w.form.busy());
    QCOMPARE(vx::test::readFile(archive), original);
    QCOMPARE(w.report.lines,
             QStringList{QStringLiteral("Упаковано файлов: 3. Архив: %1").arg(QString::fromStdString(archive.string()))});
    QVERIFY(!w.report.warns);
    QVERIFY(w.report.details.isEmpty());
    QVERIFY(w.report.folderOpens);
  }

  void aMissingMemberFileIsNamedAndNothingIsWritten() {
    TempDir dir, out;
    const fs::path grp =
        vx::test::writeFixture(dir.path(), "game.grp", vx::test::grpArchive({{"M0.DAT", "zero"}, {"GONE.DAT", "x"}}));
    Window w;
    const fs::path project = w.extractWithProject(grp, out.path());
    QVERIFY(!project.empty());
    // Removed after the extraction, so the project file still names it. M0.DAT is still there,
    // hence "1 из 2" in the report.
    fs::remove(out.path() / "GONE.DAT");
    // Listed after the removal and before packing: an equal list afterwards shows that neither the
    // archive nor a partly written file was left in the folder.
    const std::vector<std::string> before = filesIn(out.path());
    QVERIFY(w.pack(project, out.path() / "again.grp"));
    QVERIFY(w.report.warns);
    QCOMPARE(w.report.lines, QStringList{QStringLiteral("Ничего не упаковано: нельзя упаковать файлов: 1 из 2.")});
    QVERIFY2(w.report.details.startsWith(QStringLiteral("GONE.DAT: ")) && w.report.details.contains("missing"),
             qPrintable(w.report.details));
    // One line break means one line of details: the member that could be read is not listed.
    QCOMPARE(w.report.details.count(QLatin1Char('\n')), 1);
    QCOMPARE(filesIn(out.path()), before);
  }

  // A project file whose recorded folder is not its own folder (nor below
  // it) asks before reading from there; No packs nothing.
  void aProjectReadingFromElsewhereAsksFirst() {
    TempDir dir;
    vx::test::writeFixture(dir / "private", "secret.txt", "the user's own");
    // The project file is put together by hand: the letters VPP, a byte 1, the length 7 and the
    // seven letters of MOD.GRP, then a count of 1 in four bytes, low byte first. The member
    // follows as two strings, each after a two-byte length: the path on disk, with a backslash
    // before the file name, and the name in the archive, SECRET, of 6 letters.
    std::string records = vx::test::Bytes().text("VPP").u8(1).u8(7).text("MOD.GRP").le32(1).str();
    const std::string disk = (dir / "private").string() + "\\secret.txt";
    records += vx::test::Bytes().le16(static_cast<std::uint16_t>(disk.size())).text(disk).le16(6).text("SECRET").str();
    const fs::path project = vx::test::writeFixture(dir / "mod", "MOD.VPP", records);
    // No goes first: both passes use the same archive path, and the file written after Yes would
    // make the check that nothing exists fail. Each pass has a new Window, so no report is carried
    // over.
    for (const bool yes : {false, true}) {
      Window w;
      QStringList asked;
      w.form.setQuestionHook([&](const QString& question) {
        asked << question;
        return yes;
      });
      const fs::path archive = dir / "mod" / "MOD.GRP";
      QVERIFY(w.pack(project, archive));
      QCOMPARE(asked.size(), 1);
      // The question must name both folders, the one read from and the project's own, so that the
      // user can see where they differ.
      QVERIFY2(asked[0].contains(QString::fromStdString((dir / "private").string())) &&
                   asked[0].contains(QString::fromStdString((dir / "mod").string())),
               qPrintable(asked[0]));
      if (!yes) {
        QVERIFY(w.report.warns);
        QVERIFY(!fs::exists(archive));
        continue;
      }
      QVERIFY(!w.report.warns);
      QCOMPARE(vx::test::readFile(archive), vx::test::grpArchive({{"SECRET", "the user's own"}}));
    }
  }
};

QTEST_MAIN(PackTest)
#include "pack_test.moc"
