// The main window driven as a user would: files opened through the
// dispatcher, the folder tree and the member list, the commands and their
// enabled states, the progress window, the file-type filter, the
// single-instance mark.

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "app/filter_rows.hpp"
#include "app/images.hpp"
#include "app/main_form.hpp"
#include "app/single_instance.hpp"
#include "catalogue/dispatch.hpp"
#include "catalogue/project_file.hpp"
#include "tests/fixtures.hpp"
#include "tests/qt/run_to_end.hpp"

using vx::app::TMainForm1;
using vx::test::Bytes;
using vx::test::TempDir;

namespace {

// One message the window would have shown. The kind arrives as a number cast from TMainForm1::Box
// in the box hook, so the order of these enumerators has to agree with the order there; a
// reordering on either side would still compile and turn, say, an Error into a Warning.
struct ShownBox {
  enum Kind { Plain, Information, Error, Warning } kind;
  QString text;
};

// A window whose boxes are recorded and whose folder dialog answers with
// `answer` (no answer: the dialog is cancelled).
struct Window {
  TMainForm1 form;
  std::vector<ShownBox> boxes;
  std::optional<QString> answer;
  // The folder each request for a destination started from, in order of asking. Its size also
  // tells whether the dialog was asked for at all, which the shortcut test relies on.
  std::vector<QString> dialogStarts;
  TempDir settingsDir;

  // The hooks installed here capture `this`, so a Window has to stay where it was built: a copied
  // or moved one would go on recording into the old object.
  Window() {
    // A settings file of its own, and the language dialog answered with OK,
    // for the windows that are shown.
    form.setSettingsFile(settingsDir / "vexorextractor.ini");
    // Only the language dialog is answered. Any other dialog returns 0, the value of
    // QDialog::Rejected, without being run, so no modal loop can hold up a test that nobody is
    // sitting at.
    form.setDialogRunner([](QDialog& dialog) {
      auto* languages = qobject_cast<vx::app::TForm3*>(&dialog);
      if (!languages) return 0;
      languages->BitBtn1Click();
      return languages->result();
    });
    // This hook and the report recorder below append to the same vector, so `boxes` keeps the
    // order in which messages came whichever way they were raised. Plain and Error can come only
    // through this hook; a report is either a Warning or an Information.
    form.setBoxHook([this](TMainForm1::Box kind, const QString& text) {
      boxes.push_back({static_cast<ShownBox::Kind>(kind), text});
    });
    vx::test::recordReports(form, [this](bool warns, const QString& words) {
      boxes.push_back({warns ? ShownBox::Warning : ShownBox::Information, words});
    });
    // The start folder is noted before the answer is given, so a cancelled dialog leaves its entry
    // too.
    form.setFolderChooser([this](const QString& start) {
      dialogStarts.push_back(start);
      return answer;
    });
  }
  // Calls the click handler with a full path, so a test can open a file that the file list does
  // not show, even one that does not exist.
  void open(const std::filesystem::path& path) { form.FileListBox1Click(QString::fromStdString(path.string())); }
  // Meant for commands that really start an extraction. QVERIFY returns from this helper only: a
  // failed run is recorded as a failure, yet the calling test goes on to its next line. Where the
  // command is expected to stop at the dialog, tests call the handler directly instead.
  void run(void (TMainForm1::*command)()) { QVERIFY(vx::test::runToEnd(form, [&] { (form.*command)(); })); }
  // Fills the state by hand (names a reader would not produce) and shows it.
  void show(const std::filesystem::path& archive, const std::vector<std::string>& names) {
    // Entries are appended below, so the state has to be emptied first; a second show() on one
    // window would otherwise list the members of both calls.
    form.Cls();
    form.state().archivePath = archive.string();
    form.state().label = "TEST";
    for (const std::string& name : names) {
      vx::TUps e;
      e.Name = name;
      form.state().entries.push_back(e);
    }
    form.FillAll();
  }
  // Walks down from the archive's root node, one row number per level: {} is the root itself, {0}
  // its first folder, {0, 0} the first folder inside that. With no archive shown the root index is
  // invalid, so callers use it after open() or show().
  QModelIndex node(std::initializer_list<int> rows) const {
    QModelIndex at = form.treeModel()->index(0, 0);
    for (int row : rows) at = form.treeModel()->index(row, 0, at);
    return at;
  }
  void selectNode(std::initializer_list<int> rows) { form.TreeView1->setCurrentIndex(node(rows)); }
  // Reads the model in row order, so the texts reflect both the order of the members and which
  // folder is selected in the tree.
  QStringList column(int c) const {
    QStringList texts;
    for (int r = 0; r < form.listModel()->rowCount(); ++r) texts << form.listModel()->index(r, c).data().toString();
    return texts;
  }
  // Qt does not promise any order for selected rows, and they may come in the order of selecting.
  // Sorting lets tests compare with a plain ascending list.
  QList<int> selectedRows() const {
    QList<int> rows;
    for (const QModelIndex& index : form.ListView1->selectionModel()->selectedRows()) rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // Replaces the selection. The Rows flag is needed because selectedRows() reports a row only when
  // all its columns are selected, and Select without Clear lets each pass add to the earlier ones.
  void selectRows(std::initializer_list<int> rows) {
    form.ListView1->clearSelection();
    for (int row : rows)
      form.ListView1->selectionModel()->select(form.listModel()->index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  QStringList status() const {
    return {form.StatusPanels[0]->text(), form.StatusPanels[1]->text(), form.StatusPanels[2]->text()};
  }
};

// Member i is named M<i>.DAT and holds i + 1 copies of the character 'a' + i, so M2.DAT is "ccc"
// and the sizes alone tell members apart. With 6000 members that comes to 18,003,000 bytes, which
// gives the tests of a running extraction time to interfere. Past 'z' the characters simply run on
// through the other byte values.
std::vector<std::pair<std::string, std::string>> numberedMembers(int count, const std::string& folder = "") {
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 0; i < count; ++i)
    members.emplace_back(folder + "M" + std::to_string(i) + ".DAT", std::string(static_cast<std::size_t>(i + 1), 'a' + i));
  return members;
}

// Compares the identity of the icon data, not the pixels. It holds only while the models hand out
// the shared icon itself; an equal picture drawn afresh would have another key.
bool sameIcon(const QVariant& decoration, int image) {
  return decoration.value<QIcon>().cacheKey() == vx::app::sharedImage(image).cacheKey();
}

}  // namespace

// QTest runs each private slot as a test of its own, and a failed check ends only the slot it
// stands in. Every slot that needs a window or a folder builds its own, so the order of the slots
// does not matter.
class WindowTest : public QObject {
  Q_OBJECT

 private slots:
  void opensAnArchiveThroughTheDispatcher() {
    TempDir dir;
    auto path = vx::test::writeFixture(dir.path(), "duke3d.grp",
                                       vx::test::grpArchive({{"README.TXT", "hello"}, {"GAME.CON", "x"}, {"E.WAV", ""}}));
    Window w;
    w.open(path);
    // A null override cursor means that every busy cursor set while opening was taken off again;
    // one left over would stay for the whole application.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QVERIFY(w.boxes.empty());
    QCOMPARE(w.form.treeModel()->rowCount(), 1);
    // The root carries the file name in capitals although the file on disk is duke3d.grp.
    QCOMPARE(w.node({}).data().toString(), QStringLiteral("DUKE3D.GRP"));
    QCOMPARE(w.form.treeModel()->rowCount(w.node({})), 0);
    QCOMPARE(w.form.TreeView1->currentIndex(), w.node({}));
    QCOMPARE(w.column(0), (QStringList{"README.TXT", "GAME.CON", "E.WAV"}));
    QCOMPARE(w.column(1), (QStringList{"5 Б", "1 Б", "0 Б"}));  // readable sizes unless the setting asks for bytes
    // These members are stored as they are, and the column for the packed size then reads zero
    // rather than repeating the size.
    QCOMPARE(w.column(2), (QStringList{"0 Б", "0 Б", "0 Б"}));
    // Offsets in the archive: 12 bytes of signature, 4 of count and 3 directory entries of 16
    // bytes put the first member at 64. README.TXT takes 5 bytes, so the next starts at 69, and
    // GAME.CON takes 1, so the empty last one starts at 70.
    QCOMPARE(w.column(3), (QStringList{"64", "69", "70"}));
    QCOMPARE(w.column(4), (QStringList{"Файл TXT", "Файл CON", "Файл WAV"}));
    // Each row carries the number of its entry in the archive's state. In a flat archive the two
    // agree; the folder test below has a row where they differ.
    for (int row = 0; row < 3; ++row)
      QCOMPARE(w.form.listModel()->index(row, 3).data(vx::app::kEntryIndexRole).toInt(), row);
    QVERIFY(sameIcon(w.form.listModel()->index(0, 0).data(Qt::DecorationRole), vx::image::kText));
    QVERIFY(sameIcon(w.form.listModel()->index(1, 0).data(Qt::DecorationRole), vx::image::kBlank));
    QVERIFY(sameIcon(w.form.listModel()->index(2, 0).data(Qt::DecorationRole), vx::image::kSound));
    QCOMPARE(w.status(), (QStringList{"GRP", "3 файлов",
                                      QStringLiteral("Размер архива: %1 байт").arg(std::filesystem::file_size(path))}));
    QCOMPARE(w.form.listModel()->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Сжатый размер"));
    QVERIFY(w.form.ExtractF->isHidden());
  }

  // The list shows only the members directly in the selected folder: A yields Y.TXT and leaves
  // X.TXT and W.BMP to A\B. Opening selects the root, hence Z.TXT alone at first.
  void folderTreeKeepsOrderAndFillsTheListPerFolder() {
    TempDir dir;
    auto path = vx::test::writeFixture(
        dir.path(), "tree.grp",
        vx::test::grpArchive({{"A\\B\\X.TXT", "1"}, {"A\\Y.TXT", "2"}, {"Z.TXT", "3"}, {"A\\B\\W.BMP", "4"}}));
    Window w;
    w.open(path);
    QCOMPARE(w.form.treeModel()->rowCount(w.node({})), 1);
    QCOMPARE(w.node({0}).data().toString(), QStringLiteral("A"));
    QCOMPARE(w.form.treeModel()->rowCount(w.node({0})), 1);
    QCOMPARE(w.node({0, 0}).data().toString(), QStringLiteral("B"));
    QCOMPARE(w.column(0), QStringList{"Z.TXT"});
    w.selectNode({0});
    QCOMPARE(w.column(0), QStringList{"Y.TXT"});
    w.selectNode({0, 0});
    QCOMPARE(w.column(0), (QStringList{"X.TXT", "W.BMP"}));
    // W.BMP is row 1 of this folder but entry 3 of the archive. Code that acts on a row has to go
    // through this role, since the row number would pick Y.TXT here.
    QCOMPARE(w.form.listModel()->index(1, 0).data(vx::app::kEntryIndexRole).toInt(), 3);
    // The open folder moves with the selection: A was selected a moment ago and has to be drawn
    // closed again once B is.
    QVERIFY(sameIcon(w.node({0, 0}).data(Qt::DecorationRole), vx::image::kOpenFolder));
    QVERIFY(sameIcon(w.node({0}).data(Qt::DecorationRole), vx::image::kClosedFolder));
    w.selectNode({});  // the root never shows the open folder
    QVERIFY(sameIcon(w.node({0, 0}).data(Qt::DecorationRole), vx::image::kClosedFolder));
    QVERIFY(sameIcon(w.node({}).data(Qt::DecorationRole), vx::image::kClosedFolder));
  }

  // DATA\C joins the node made by DATA\A even though Data\B stands between them, and the nodes
  // keep the order in which their folders first appear.
  void foldersDifferingInCaseAreSeparateNodes() {
    TempDir dir;
    Window w;
    w.show(dir / "x.pak", {"DATA\\A", "Data\\B", "DATA\\C"});
    QCOMPARE(w.form.treeModel()->rowCount(w.node({})), 2);
    QCOMPARE(w.node({0}).data().toString(), QStringLiteral("DATA"));
    QCOMPARE(w.node({1}).data().toString(), QStringLiteral("Data"));
    w.selectNode({0});
    QCOMPARE(w.column(0), (QStringList{"A", "C"}));
    // A name without an extension has no type to show, so the text falls back to question marks
    // and the picture to the unknown one.
    QCOMPARE(w.column(4), (QStringList{"Файл ???", "Файл ???"}));
    QVERIFY(sameIcon(w.form.listModel()->index(0, 0).data(Qt::DecorationRole), vx::image::kUnknown));
  }

  // The kind of a member is its extension, compared letter by letter. Row 0 (.BMP) therefore
  // brings in row 2 but not row 1 (.bmp).
  void selectingByKindComparesCase() {
    TempDir dir;
    Window w;
    w.show(dir / "x.pak", {"A.BMP", "B.bmp", "C.BMP", "README", "D.TXT", "NOTES"});
    w.form.N14Click();  // nothing selected: nothing happens
    QVERIFY(w.selectedRows().isEmpty());
    w.selectRows({0});
    w.form.N14Click();
    QCOMPARE(w.selectedRows(), (QList<int>{0, 2}));
    // Rows 4 and 1 are selected in that order, yet row 1 decides because it comes first in the
    // list. No other member ends in .bmp, so nothing is added, and row 4 is kept.
    w.selectRows({4, 1});
    w.form.N14Click();  // the first selected row in list order decides; others stay selected
    QCOMPARE(w.selectedRows(), (QList<int>{1, 4}));
    // Having no extension counts as a kind too: README brings in NOTES.
    w.selectRows({3});
    w.form.N14Click();
    QCOMPARE(w.selectedRows(), (QList<int>{3, 5}));
    w.form.N13Click();
    QCOMPARE(w.selectedRows(), (QList<int>{0, 1, 2, 3, 4, 5}));
  }

  // Two different things drive these states. N8 and N10 turn on when the list has rows for the
  // selected folder, N11 when the archive has any member. Cls() turns off N8 and N11 and leaves
  // N10 as the last filling set it, so N10 can be on while the window is empty.
  void enabledStatesFollowClsAndFillAll() {
    TempDir dir;
    Window w;
    QVERIFY(!w.form.N8->isEnabled());
    QVERIFY(!w.form.N10->menuAction()->isEnabled());
    QVERIFY(!w.form.N11->isEnabled());
    QVERIFY(!w.form.VexorPacker1->isChecked());

    w.show(dir / "x.pak", {"A.TXT"});
    QVERIFY(w.form.N8->isEnabled());
    QVERIFY(w.form.N10->menuAction()->isEnabled());
    QVERIFY(w.form.N11->isEnabled());

    w.form.Cls();
    QVERIFY(!w.form.N8->isEnabled());
    QVERIFY(!w.form.N11->isEnabled());
    QVERIFY(w.form.N10->menuAction()->isEnabled());  // only the list sets it
    QCOMPARE(w.form.state().count(), 0);
    QVERIFY(w.form.state().label.empty());
    QCOMPARE(w.form.treeModel()->rowCount(), 0);
    QCOMPARE(w.form.listModel()->rowCount(), 0);
    QCOMPARE(w.status(), (QStringList{"", "", ""}));

    // No member in the root: the root's list is empty, extract-all still works.
    w.show(dir / "x.pak", {"SUB\\A.TXT"});
    QCOMPARE(w.form.listModel()->rowCount(), 0);
    QVERIFY(!w.form.N8->isEnabled());
    QVERIFY(!w.form.N10->menuAction()->isEnabled());
    QVERIFY(w.form.N11->isEnabled());
    QCOMPARE(w.status()[1], QStringLiteral("1 файлов"));
  }

  void extractsTheSelectedMembersFlat() {
    TempDir dir, out;
    auto members = numberedMembers(10);
    auto path = vx::test::writeFixture(dir.path(), "ten.grp", vx::test::grpArchive(members));
    Window w;
    w.open(path);
    w.selectRows({7, 1, 4});
    // The same progress window serves every run and keeps its last values after it is hidden, so
    // the tests can read the final figures once the run is over.
    auto* progress = w.form.Extraction1->progressWindow();

    w.form.N8Click();  // the dialog is cancelled: nothing happens
    QVERIFY(w.boxes.empty());
    QVERIFY(progress->isHidden());

    w.answer = QString::fromStdString(out.path().string());
    w.run(&TMainForm1::N8Click);
    QCOMPARE(progress->ProgressBar1->value(), 100);
    // Rows 1, 4 and 7 hold 2, 5 and 8 bytes, 15 in all. The totals cover the selection, not the
    // ten members of the archive.
    QCOMPARE(progress->CountLabel->text(), QStringLiteral("3 из 3 файлов, 15 bytes из 15 bytes"));
    for (int i : {1, 4, 7})
      QCOMPARE(vx::test::readFile(out / members[static_cast<std::size_t>(i)].first),
               members[static_cast<std::size_t>(i)].second);
    QVERIFY(!std::filesystem::exists(out / "M0.DAT"));
    QCOMPARE(w.boxes.size(), std::size_t(1));
    QCOMPARE(w.boxes[0].kind, ShownBox::Information);
    QCOMPARE(w.boxes[0].text, QStringLiteral("Извлечение завершено.\nЗаписано файлов: 3 из 3"));
    QVERIFY(progress->isHidden());
    QCOMPARE(progress->Label1->text(), QStringLiteral("Извлечение файлов..."));

    // The dialog opens where it was confirmed last.
    w.form.Extraction1->ui().askReplace = [](const QString&, int) { return vx::app::ReplaceAnswer::Cancel; };
    w.form.N8Click();
    QCOMPARE(w.dialogStarts.back(), *w.answer);
  }

  // Six numbered members and two more make the 8 of the report. The member written under another
  // name counts as written and is mentioned on a line of its own as well.
  void extractsEverythingWithFoldersAndTheProjectFile() {
    TempDir dir, out;
    std::vector<std::pair<std::string, std::string>> members = numberedMembers(6, "DATA\\");
    members.emplace_back("SND\\A.WAV", "wave");
    members.emplace_back("TOP.TXT", "top");
    auto path = vx::test::writeFixture(dir.path(), "eight.grp", vx::test::grpArchive(members));
    Window w;
    w.open(path);
    w.form.VexorPacker1->trigger();
    QVERIFY(w.form.VexorPacker1->isChecked());
    std::filesystem::create_directories(out / "SND");
    // A file with other contents where SND\A.WAV belongs. It has to come through unchanged while
    // the member lands beside it as A_vx.WAV.
    vx::test::writeFixture(out / "SND", "A.WAV", "there before");
    w.answer = QString::fromStdString(out.path().string());
    w.run(&TMainForm1::N11Click);
    QCOMPARE(vx::test::readFile(out / "DATA" / "M3.DAT"), members[3].second);
    QCOMPARE(vx::test::readFile(out / "TOP.TXT"), std::string("top"));
    QCOMPARE(vx::test::readFile(out / "SND" / "A.WAV"), std::string("there before"));
    QCOMPARE(vx::test::readFile(out / "SND" / "A_vx.WAV"), std::string("wave"));
    // The name is derived from the state, so it follows the opened archive: eight.grp gives the
    // EIGHT.VPP that the box names.
    QVERIFY(std::filesystem::exists(out / vx::projectFileName(w.form.state())));
    QCOMPARE(w.boxes.size(), std::size_t(1));
    QCOMPARE(w.boxes[0].text, QStringLiteral("Извлечение завершено.\nЗаписано файлов: 8 из 8\n"
                                             "Записано под другим именем: 1\nФайл проекта: EIGHT.VPP"));
  }

  // Extract-all into a folder that holds files of the archive asks once:
  // beside them (the rule, and the default), replace, skip, or cancel.
  void extractAllAsksAboutFilesAlreadyThere() {
    TempDir dir;
    auto path = vx::test::writeFixture(dir.path(), "two.grp",
                                       vx::test::grpArchive({{"README.TXT", "new"}, {"TOP.TXT", "top"}}));
    struct Case {
      vx::app::ExistingAnswer answer;
      const char* readme;  // README.TXT afterwards
      bool besideFile;     // README_vx.TXT written
      bool topWritten;
    } cases[] = {
        {vx::app::ExistingAnswer::Beside, "old", true, true},
        {vx::app::ExistingAnswer::Replace, "new", false, true},
        {vx::app::ExistingAnswer::Skip, "old", false, true},
        {vx::app::ExistingAnswer::Cancel, "old", false, false},
    };
    for (const Case& c : cases) {
      // A fresh folder for each answer; what one case writes would otherwise count as existing
      // files in the next.
      TempDir out;
      vx::test::writeFixture(out.path(), "README.TXT", "old");
      Window w;
      w.open(path);
      // Holds the number of files found in the way, not the number of questions. Only README.TXT
      // is there beforehand, so it has to become 1, and a 0 left here would mean that the question
      // never came.
      int asked = 0;
      w.form.Extraction1->ui().askExisting = [&](int existing) {
        asked = existing;
        return c.answer;
      };
      w.answer = QString::fromStdString(out.path().string());
      w.run(&TMainForm1::N11Click);
      QCOMPARE(asked, 1);
      QCOMPARE(vx::test::readFile(out / "README.TXT"), std::string(c.readme));
      QCOMPARE(std::filesystem::exists(out / "README_vx.TXT"), c.besideFile);
      QCOMPARE(std::filesystem::exists(out / "TOP.TXT"), c.topWritten);
    }
  }

  // What a user does while a long extraction runs (a key, Ctrl+X, File >
  // Exit, another archive, the code page) reaches a window that stays as it
  // is: the archive is not closed under the worker, every member is written
  // whole, and the report counts them all.
  void eventsDuringARunLeaveItWhole() {
    TempDir dir, out;
    constexpr int kCount = 6000;
    auto path = vx::test::writeFixture(dir.path(), "long.grp", vx::test::grpArchive(numberedMembers(kCount)));
    auto other = vx::test::writeFixture(dir.path(), "other.grp", vx::test::grpArchive({{"ONE.TXT", "1"}}));
    Window w;
    w.open(path);
    // Everything is selected first because the run below is started with the command for selected
    // members.
    w.form.N13Click();
    w.answer = QString::fromStdString(out.path().string());
    QStringList questions;
    w.form.setQuestionHook([&](const QString& question) {
      questions << question;
      return false;  // the window stays open
    });
    // Starting values that fail the checks further down, so the test cannot pass if the timer
    // never gets to act during the run.
    int countSeen = -1, pageSeen = 0;
    bool closed = true;
    QTimer poke;
    poke.setInterval(1);
    // Runs inside the event loop that turns while run() waits for the extraction, which is how the
    // test acts as the user in the middle of it.
    QObject::connect(&poke, &QTimer::timeout, &w.form, [&] {
      // Waits until a first member is finished, so that what follows meets a run that is truly
      // under way.
      if (w.form.Extraction1->runner()->progress().done == 0) return;
      // Stopped before anything else: the steps below may let events through, and another tick
      // would then start them a second time.
      poke.stop();
      QTest::keyClick(w.form.ListView1, Qt::Key_Escape);
      QTest::keyClick(w.form.ListView1, Qt::Key_X, Qt::ControlModifier);
      w.form.N7->trigger();
      // Has to be turned away. If it were let in, the count read below would be 1 instead of 6000,
      // and the worker would lose the archive it reads from.
      w.open(other);
      w.form.CodePageItems[2]->trigger();
      closed = w.form.close();
      countSeen = w.form.state().count();
      pageSeen = w.form.state().codePage().number();
    });
    // Started before the command because run() returns only when the extraction is over.
    poke.start();
    w.run(&TMainForm1::N8Click);
    QCOMPARE(countSeen, kCount);
    QCOMPARE(pageSeen, 1251);
    QVERIFY(!closed);
    QVERIFY(questions.size() >= 2);  // File > Exit and close() asked (and Ctrl+X, where the window has the keys)
    QCOMPARE(w.form.StatusBar1->currentMessage(), QStringLiteral("Идёт извлечение: дождитесь его конца или отмените его."));
    // The first, middle and last members, of 1, 3001 and 6000 bytes; a member cut short would show
    // in its size.
    for (int i : {0, kCount / 2, kCount - 1})
      QCOMPARE(vx::test::readFile(out / ("M" + std::to_string(i) + ".DAT")).size(), std::size_t(i + 1));
    QCOMPARE(w.boxes.back().text, QStringLiteral("Извлечение завершено.\nЗаписано файлов: 6000 из 6000"));
    QCOMPARE(w.boxes.back().kind, ShownBox::Information);
    w.open(other);  // once it is over, files open again
    QCOMPARE(w.form.state().count(), 1);
  }

  // Cancel (Esc in the progress window) stops at once: what was written
  // stays whole, a member under way leaves nothing (no file cut short, no
  // temporary file), a file that was there stays, the report counts the
  // rest as cancelled. Closing the window during a run
  // stops it the same way and closes without a report.
  void cancelKeepsWhatWasWritten() {
    TempDir dir, out, second;
    constexpr int kCount = 6000;
    auto members = numberedMembers(kCount, "D\\");
    auto path = vx::test::writeFixture(dir.path(), "long.grp", vx::test::grpArchive(members));
    Window w;
    w.open(path);
    std::filesystem::create_directories(out / "D");
    // Sits where the last member would go, to show that cancelling does not touch a file that was
    // there before.
    vx::test::writeFixture(out / "D", "M5999.DAT", "mine");
    w.answer = QString::fromStdString(out.path().string());
    QTimer poke;
    poke.setInterval(1);
    QObject::connect(&poke, &QTimer::timeout, &w.form, [&] {
      // Ten finished members make sure there is something written to check, while thousands remain
      // to be cancelled.
      if (w.form.Extraction1->runner()->progress().done < 10) return;
      poke.stop();
      QTest::keyClick(w.form.Extraction1->progressWindow(), Qt::Key_Escape);
    });
    poke.start();
    w.run(&TMainForm1::N11Click);
    // Held by reference, and all its uses come before the next run starts on the same window.
    const vx::ExtractReport& report = w.form.Extraction1->lastReport();
    QVERIFY(report.cancelled > 0);
    // Written and cancelled together make up all 6000, so no member may be counted as failed
    // because of the cancelling.
    QCOMPARE(report.written + report.cancelled, kCount);
    int onDisk = 0;
    for (const auto& file : std::filesystem::directory_iterator(out / "D")) {
      std::string name = file.path().filename().string();
      // This one was put there by the test, so it is left out of the count of files the run wrote.
      if (name == "M5999.DAT") continue;
      // The number after the M tells which contents to expect: "12.DAT" reads as 12, since
      // std::stoi stops at the first character that is not a digit. A leftover under another name
      // would break this parsing, the comparison or the count below.
      int i = std::stoi(name.substr(1));
      QCOMPARE(vx::test::readFile(file.path()), members[static_cast<std::size_t>(i)].second);
      ++onDisk;
    }
    QCOMPARE(onDisk, report.written);
    QCOMPARE(vx::test::readFile(out / "D" / "M5999.DAT"), std::string("mine"));
    // The first line says the run was cancelled, not that it finished.
    QCOMPARE(w.boxes.back().text, QStringLiteral("Извлечение отменено.\nЗаписано файлов: %1 из 6000\n"
                                                 "Отменено, не извлечено файлов: %2")
                                      .arg(report.written)
                                      .arg(report.cancelled));

    // Closing during a run: asked, then stopped, then closed.
    w.boxes.clear();
    // The window has to be on screen first. One that was never shown counts as not visible, and
    // the later wait for it to disappear would prove nothing.
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    w.form.setQuestionHook([](const QString&) { return true; });
    w.answer = QString::fromStdString(second.path().string());
    bool closedAtOnce = true;
    // A zero timer queued before the command fires once the event loop turns inside run(), so
    // close() meets a running extraction. It has to return false then, because the window waits
    // for the worker to stop.
    QTimer::singleShot(0, &w.form, [&] { closedAtOnce = w.form.close(); });
    w.run(&TMainForm1::N11Click);
    QVERIFY(!closedAtOnce);
    // The real closing comes after the run has ended, from the event loop, hence the polling
    // instead of a single check.
    QTRY_VERIFY(!w.form.isVisible());
    QVERIFY(w.boxes.empty());
    QVERIFY(w.form.Extraction1->lastReport().cancelled > 0);

    // The run ends while the question is open: Yes still closes the window.
    TempDir third;
    w.form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    w.form.setQuestionHook([&](const QString&) -> bool {
      // qWait keeps handling events, so the run can finish while the question stands open; a plain
      // sleep would hold that back. The limit of 60000 milliseconds keeps a run that never ends
      // from hanging the test.
      for (int waited = 0; w.form.Extraction1->running() && waited < 60000; waited += 5) QTest::qWait(5);
      return true;
    });
    w.answer = QString::fromStdString(third.path().string());
    QTimer::singleShot(0, &w.form, [&] { w.form.close(); });
    w.run(&TMainForm1::N11Click);
    QTRY_VERIFY(!w.form.isVisible());
    // All members are written: by the time the answer was given there was nothing left to cancel.
    QCOMPARE(w.form.Extraction1->lastReport().written, kCount);
  }

  void closingBoxCountsFailedMembers() {
    TempDir dir, out;
    // One good member, then one whose size runs past the end of the file.
    auto path = vx::test::writeFixture(dir.path(), "short.grp",
                                       Bytes().text("KenSilverman").le32(2).padded("GOOD.TXT", 12).le32(2)
                                           .padded("LOST.DAT", 12).le32(5000).text("ok"));
    Window w;
    w.open(path);
    w.answer = QString::fromStdString(out.path().string());
    w.run(&TMainForm1::N11Click);
    QCOMPARE(w.boxes.size(), std::size_t(1));
    QCOMPARE(w.boxes[0].kind, ShownBox::Warning);
    QCOMPARE(w.boxes[0].text,
             QStringLiteral("Извлечение завершено.\nЗаписано файлов: 1 из 2\nНе удалось извлечь файлов: 1 из 2"));
    QCOMPARE(vx::test::readFile(out / "GOOD.TXT"), std::string("ok"));
  }

  // Disk trouble during extraction is counted in the closing box; the next
  // archive then opens and extracts as usual.
  void staysUsableAfterDiskTrouble() {
    TempDir dir, out, locked;
    // Listing keeps the entries in memory, so the window still offers both members after the file
    // is gone, and each of them is then counted as failed.
    auto gone = vx::test::writeFixture(dir.path(), "gone.grp", vx::test::grpArchive(numberedMembers(2)));
    auto next = vx::test::writeFixture(dir.path(), "next.grp", vx::test::grpArchive(numberedMembers(3)));
    Window w;
    w.open(gone);
    std::filesystem::remove(gone);  // vanishes between listing and extraction
    w.answer = QString::fromStdString(out.path().string());
    w.run(&TMainForm1::N11Click);
    QCOMPARE(w.boxes.back().text,
             QStringLiteral("Извлечение завершено.\nЗаписано файлов: 0 из 2\nНе удалось извлечь файлов: 2 из 2"));

    // A destination on a read-only file system, where mounting is allowed.
    if (::mount("tmpfs", locked.path().c_str(), "tmpfs", MS_RDONLY, "size=16k") == 0) {
      // Reached only if the process is allowed to mount; elsewhere this part is passed over
      // without a failure or a skip.
      w.open(next);
      w.answer = QString::fromStdString(locked.path().string());
      w.run(&TMainForm1::N11Click);
      ::umount2(locked.path().c_str(), MNT_DETACH);
      // The folder is refused before anything is tried.
      QCOMPARE(w.boxes.back().kind, ShownBox::Error);
      QVERIFY(w.boxes.back().text.contains(QStringLiteral("нельзя записывать")));
    }

    // Emptied so that the next check speaks of this opening alone and not of the trouble before
    // it.
    w.boxes.clear();
    w.open(next);
    QVERIFY(w.boxes.empty());
    QCOMPARE(w.form.state().count(), 3);
    QVERIFY(w.form.N11->isEnabled());
    TempDir fine;
    w.answer = QString::fromStdString(fine.path().string());
    w.run(&TMainForm1::N11Click);
    QCOMPARE(w.boxes.back().text, QStringLiteral("Извлечение завершено.\nЗаписано файлов: 3 из 3"));
    QCOMPARE(vx::test::readFile(fine / "M2.DAT"), std::string("ccc"));
  }

  void unknownDamagedAndUnsupportedFiles() {
    TempDir dir;
    Window w;
    w.open(vx::test::writeFixture(dir.path(), "junk.bin", std::string(300, 'j')));
    QCOMPARE(w.boxes.size(), std::size_t(1));
    QCOMPARE(w.boxes[0].kind, ShownBox::Plain);
    QCOMPARE(w.boxes[0].text, QStringLiteral("Неизвестный формат файла!"));
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(w.form.treeModel()->rowCount(), 0);

    // A member count the file cannot hold: the error box, the cursor back.
    w.boxes.clear();
    // The count claims over two thousand million entries, about 32 GiB of directory at 16 bytes
    // each, in a file of 16 bytes. The signature is right, so this is reported as an Error and not
    // as an unknown format.
    w.open(vx::test::writeFixture(dir.path(), "damaged.grp", Bytes().text("KenSilverman").le32(0x7fffffff)));
    QCOMPARE(w.boxes.size(), std::size_t(1));
    QCOMPARE(w.boxes[0].kind, ShownBox::Error);
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(w.form.treeModel()->rowCount(), 0);
    QVERIFY(!w.form.N11->isEnabled());
    QVERIFY(w.form.ExtractF->isHidden());

    // A file the program cannot open at all.
    w.boxes.clear();
    // The checks cover only what is left behind, the cursor and an empty tree; which box appears
    // is not fixed here.
    w.open(dir / "missing.grp");
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(w.form.treeModel()->rowCount(), 0);

    // QSKIP leaves the whole slot and marks it as skipped, so this case stands last, after the
    // checks that hold for every build.
    if (vx::readerBuilt(vx::TypeCode::Xcr)) QSKIP("the XCR reader is part of this build");
    w.boxes.clear();
    w.open(vx::test::writeFixture(dir.path(), "units.xcr", Bytes().text("xcr File").zeros(300)));
    QCOMPARE(w.boxes.size(), std::size_t(1));
    QCOMPARE(w.boxes[0].kind, ShownBox::Plain);
    QVERIFY(w.boxes[0].text.contains(QStringLiteral("не поддерживается")));
  }

  void shortcutsActOnTheFocusedView() {
    TempDir dir, out;
    auto path = vx::test::writeFixture(dir.path(), "keys.grp", vx::test::grpArchive(numberedMembers(3)));
    Window w;
    w.form.show();
    // Shortcuts are matched against the active window and its focus, so being exposed is not
    // enough here.
    QVERIFY(QTest::qWaitForWindowActive(&w.form));
    w.open(path);
    w.form.ListView1->setFocus();
    QTest::keyClick(w.form.ListView1, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(w.selectedRows(), (QList<int>{0, 1, 2}));
    // Ctrl+A in the list only selects. The same keys in the tree below extract everything, so a
    // dialog asked for at this point would mean that the wrong view had answered.
    QVERIFY(w.dialogStarts.empty());

    w.answer = QString::fromStdString(out.path().string());
    w.form.TreeView1->setFocus();
    // The helper is called directly because Window::run() takes a command of the form, and here
    // the run starts from a key press.
    QVERIFY(vx::test::runToEnd(w.form, [&] { QTest::keyClick(w.form.TreeView1, Qt::Key_A, Qt::ControlModifier); }));
    QCOMPARE(w.dialogStarts.size(), std::size_t(1));
    QVERIFY(std::filesystem::exists(out / "M2.DAT"));
  }

  void progressWindowLayout() {
    vx::app::TExtractF form;
    QCOMPARE(form.size(), QSize(287, 137));
    QVERIFY(!(form.windowFlags() & Qt::WindowCloseButtonHint));
    QCOMPARE(form.ProgressBar1->geometry(), QRect(8, 40, 273, 17));
    QCOMPARE(form.ProgressBar1->maximum(), 100);
    QCOMPARE(form.Animate1->geometry(), QRect(8, 64, 272, 60));
    form.showProgress();
    QVERIFY(form.isVisible());
    QVERIFY(form.Animate1->playing());
    // The animation begins at frame 2 rather than 0, goes up to 31 and then returns to 2.
    QCOMPARE(form.Animate1->frame(), 2);
    QTRY_VERIFY(form.Animate1->frame() == 31);
    QTRY_VERIFY(form.Animate1->frame() == 2);  // and round again
    form.closeProgress();
    QVERIFY(!form.Animate1->playing());
  }

  void filterRowsAndMasks() {
    auto rows = vx::app::filterRows(QStringLiteral("Все поддерживаемые архивы"));
    // One row for all supported archives, titled with the text passed in, and then one for each
    // game.
    QCOMPARE(rows.size(), std::size_t(1 + vx::app::kGameRowCount));
    QCOMPARE(rows[0].masks.size(), 79);
    QCOMPARE(rows[0].masks.first(), QStringLiteral("*.dpk"));
    QCOMPARE(rows[0].masks.last(), QStringLiteral("*.grp"));
    QCOMPARE(rows[1].description, QStringLiteral("Alexander: Fortune favors the blood (*.PAK)"));
    QCOMPARE(rows.back().description, QStringLiteral("Zax (*.DAT)"));
    // Masks come from the last pair of brackets only, so "(partial support)" and "(DEMO)" are not
    // taken for masks. They are put in lower case, and a comma separates several.
    const std::vector<std::pair<QString, QStringList>> cases = {
        {"Duke Nukem 3D (*.GRP)", {"*.grp"}},
        {"Army Men RTS (*.X,*.X-E)", {"*.x", "*.x-e"}},
        {"Need For Speed Underground 2 (partial support)(*.VIV)", {"*.viv"}},
        {"BattleField 1942 (DEMO) (*.RFA)", {"*.rfa"}},
        {"The Fall - Last Days of Gaia (*.ubn)", {"*.ubn"}},
    };
    for (const auto& [description, masks] : cases) {
      auto found = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.description == description; });
      QVERIFY2(found != rows.end(), qPrintable(description));
      QCOMPARE(found->masks, masks);
    }
    // The joined form is description|masks for each row with bars between rows, and semicolons
    // between the masks of one row.
    QString text = vx::app::filterText({rows[0], rows[1]});
    QVERIFY(text.startsWith(QStringLiteral("Все поддерживаемые архивы|*.dpk;*.ubn;")));
    QVERIFY(text.endsWith(QStringLiteral("|Alexander: Fortune favors the blood (*.PAK)|*.pak")));
  }

  void fileListFollowsTheFilter() {
    TempDir dir;
    // The contents are a single "x" throughout, as the filter goes by the name alone.
    for (const char* name : {"a.grp", "B.GRP", "c.gxl", "d.txt", "e.zip", "f.WZ", "mod.pk7"})
      vx::test::writeFixture(dir.path(), name, "x");
    Window w;
    // The all-supported row, every archive the program reads, all files, the games.
    QCOMPARE(w.form.FilterComboBox1->count(), 3 + vx::app::kGameRowCount);
    QCOMPARE(w.form.FilterComboBox1->currentIndex(), 0);
    w.form.browseFolder(QString::fromStdString(dir.path().string()));
    // Reads what the view shows under its current folder. The names are sorted with case taken
    // into account, so capitals come first and B.GRP precedes a.grp in the expected lists. The
    // view may catch up only after events are handled, so callers poll this.
    auto listed = [&] {
      QStringList names;
      QAbstractItemModel* model = w.form.FileListBox1->model();
      QModelIndex root = w.form.FileListBox1->rootIndex();
      for (int r = 0; r < model->rowCount(root); ++r) names << model->index(r, 0, root).data().toString();
      names.sort();
      return names;
    };
    // B.GRP passes a mask written as *.grp, so file names are matched without regard to case,
    // unlike the selection by kind in the member list.
    QTRY_COMPARE(listed(), (QStringList{"B.GRP", "a.grp"}));
    // findText needs the description exactly as the row has it, down to the backquote; a miss
    // gives -1 and would clear the choice.
    w.form.FilterComboBox1->setCurrentIndex(w.form.FilterComboBox1->findText(QStringLiteral("Wayne`s World (*.GXL)")));
    QTRY_COMPARE(listed(), QStringList{"c.gxl"});
    w.form.FilterComboBox1->setCurrentIndex(w.form.FilterComboBox1->findText(QStringLiteral("Duke Nukem 3D (*.GRP)")));
    QTRY_COMPARE(listed(), (QStringList{"B.GRP", "a.grp"}));
    // The row for every archive the program reads: only d.txt drops out.
    w.form.FilterComboBox1->setCurrentIndex(1);
    QTRY_COMPARE(listed(), (QStringList{"B.GRP", "a.grp", "c.gxl", "e.zip", "f.WZ", "mod.pk7"}));
    w.form.FilterComboBox1->setCurrentIndex(2);
    QTRY_COMPARE(listed(), (QStringList{"B.GRP", "a.grp", "c.gxl", "d.txt", "e.zip", "f.WZ", "mod.pk7"}));
    // The choice is kept for the next start.
    const auto ini = w.settingsDir / "vexorextractor.ini";
    w.form.SaveINI();
    QVERIFY(vx::test::readFile(ini).find("FileFilter=2") != std::string::npos);
    Window again;
    // The new window starts with a settings file of its own, so it is pointed at the one just
    // written before loading.
    again.form.setSettingsFile(ini);
    again.form.LoadINI();
    QCOMPARE(again.form.FilterComboBox1->currentIndex(), 2);
  }

  void secondInstanceIsRefused() {
    TempDir dir;
    QCOMPARE(vx::app::CreateInstanceMark(dir.path()), vx::app::InstanceMark::Created);
    // Another process of the same user finds the mark taken.
    pid_t child = fork();
    if (child == 0) {
      // _exit ends the child at once, without running destructors. A normal return would let its
      // copy of `dir` remove the folder the parent still uses, and would carry on with the tests
      // in a second process. The result travels as exit code 0 for the expected refusal.
      _exit(vx::app::CreateInstanceMark(dir.path()) == vx::app::InstanceMark::AlreadyRunning ? 0 : 1);
    }
    int status = -1;
    QCOMPARE(waitpid(child, &status, 0), child);
    // Tells a child that ended by itself from one killed by a signal, for which WEXITSTATUS means
    // nothing.
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    // Another name is another program.
    QCOMPARE(vx::app::CreateInstanceMark(dir.path(), "Other"), vx::app::InstanceMark::Created);
    // A link planted where the mark goes is not followed.
    TempDir other;
    // The link points to a file that does not exist. Creating the mark through it would bring that
    // file into being, which is what the last check looks for.
    std::filesystem::create_symlink(other / "target", other / "Linked.lock");
    QCOMPARE(vx::app::CreateInstanceMark(other.path(), "Linked"), vx::app::InstanceMark::Failed);
    QVERIFY(!std::filesystem::exists(other / "target"));
  }

  void imagesAreDrawnAndDistinct() {
    std::vector<QImage> images;
    for (int i = 0; i < vx::image::kCount; ++i) {
      QImage picture = vx::app::drawImage(i).toImage();
      QCOMPARE(picture.size(), QSize(16, 16));
      QVERIFY2(picture != QImage(16, 16, picture.format()), "an empty picture");
      // Each picture is compared with all those before it, so every pair is covered once and a
      // number that draws the same as another is caught.
      for (const QImage& earlier : images) QVERIFY(picture != earlier);
      images.push_back(picture);
    }
    QVERIFY(!vx::app::windowIcon().isNull());
    // Two frames of the copying animation have to differ, otherwise it would appear to stand
    // still.
    QVERIFY(vx::app::drawCopyFrame(2).toImage() != vx::app::drawCopyFrame(16).toImage());
  }
};

// Makes the main function with a QApplication, which the widgets and pixmaps here need. The moc
// output is included below it because the Q_OBJECT class is declared in this source and not in a
// header.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
