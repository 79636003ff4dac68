// Extraction from the window: the closing report, the folder the dialog
// hands over, and the question before existing files are replaced.

#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "app/folder_dialog.hpp"
#include "app/main_form.hpp"
#include "catalogue/language_texts.hpp"
#include "tests/fixtures.hpp"
#include "tests/qt/run_to_end.hpp"

using vx::app::ReplaceAnswer;
using vx::app::TMainForm1;
using vx::test::Bytes;
using vx::test::TempDir;

namespace {

struct Window {
  TMainForm1 form;
  QStringList boxes;      // plain, information and error boxes
  QStringList questions;  // yes/no questions
  bool answerYes = false;
  std::optional<QString> answer;  // the folder dialog's
  std::vector<QUrl> opened;
  TempDir settingsDir;

  Window() {
    form.setSettingsFile(settingsDir / "vexorextractor.ini");
    form.setBoxHook([this](TMainForm1::Box, const QString& text) { boxes << text; });
    form.setQuestionHook([this](const QString& q) {
      questions << q;
      return answerYes;
    });
    form.setFolderChooser([this](const QString&) { return answer; });
    form.setUrlOpener([this](const QUrl& url) { opened.push_back(url); });
    vx::test::recordReports(form, [this](bool, const QString& words) { boxes << words; });
  }
  void open(const std::filesystem::path& path) { form.FileListBox1Click(QString::fromStdString(path.string())); }
  bool run(void (TMainForm1::*command)()) {
    return vx::test::runToEnd(form, [&] { (form.*command)(); });
  }
};

std::string grp3() { return vx::test::grpArchive({{"M0.DAT", "new0"}, {"M1.DAT", "new1"}, {"M2.DAT", "new2"}}); }

}  // namespace

class ExtractionTest : public QObject {
  Q_OBJECT

 private slots:
  // A failure with its reason and a changed name ("name in archive → file
  // written") are listed in the details; the box warns; the folder opens.
  void reportListsFailuresAndRenames() {
    TempDir dir, out;
    auto path = vx::test::writeFixture(dir.path(), "mixed.grp",
                                       Bytes().text("KenSilverman").le32(2).padded("..\\UP.TXT", 12).le32(2)
                                           .padded("LOST.DAT", 12).le32(5000).text("up"));
    Window w;
    w.open(path);
    w.answer = QString::fromStdString(out.path().string());
    QString details;
    QStringList lines;
    bool warns = false;
    w.form.Extraction1->ui().showReport = [&](vx::app::JobReportDialog& report) {
      details = report.details();
      lines = report.lines();
      warns = report.warns();
      QVERIFY(report.DetailsButton->isVisibleTo(&report));
      report.OpenFolderButton->click();
    };
    QVERIFY(w.run(&TMainForm1::N11Click));
    QVERIFY(warns);
    QCOMPARE(lines, (QStringList{QStringLiteral("Извлечение завершено."), QStringLiteral("Записано файлов: 1 из 2"),
                                 QStringLiteral("Не удалось извлечь файлов: 1 из 2"),
                                 QStringLiteral("Записано под другим именем: 1")}));
    QVERIFY2(details.contains(QStringLiteral("Не удалось извлечь:\n  LOST.DAT: ")), qPrintable(details));
    QVERIFY2(details.contains(QStringLiteral("  ..\\UP.TXT \u2192 UP.TXT (")), qPrintable(details));
    QCOMPARE(vx::test::readFile(out / "UP.TXT"), std::string("up"));
    QCOMPARE(w.opened.size(), std::size_t(1));
    QCOMPARE(w.opened[0], QUrl::fromLocalFile(QString::fromStdString(out.path().string())));
  }

  // The folder used is one that exists and may be written in: a missing one
  // is created only when the user agrees, a file is refused.
  void folderChoiceIsChecked() {
    TempDir dir, out;
    auto path = vx::test::writeFixture(dir.path(), "three.grp", grp3());
    auto file = vx::test::writeFixture(out.path(), "a-file", "x");
    Window w;
    w.open(path);

    w.answer = QString::fromStdString((out / "new" / "deep").string());
    w.answerYes = false;
    QVERIFY(w.run(&TMainForm1::N11Click));
    QCOMPARE(w.questions.size(), 1);
    QVERIFY(w.questions[0].contains(QStringLiteral("new/deep")));
    QVERIFY(!std::filesystem::exists(out / "new"));
    QVERIFY(!w.form.Extraction1->runner()->window()->isVisible());

    w.answerYes = true;
    QVERIFY(w.run(&TMainForm1::N11Click));
    QCOMPARE(vx::test::readFile(out / "new" / "deep" / "M2.DAT"), std::string("new2"));

    w.answer = QString::fromStdString(file.string());
    w.boxes.clear();
    QVERIFY(w.run(&TMainForm1::N11Click));
    QCOMPARE(w.boxes, QStringList{QString::fromStdString(file.string()) + QStringLiteral(" — не папка.")});

    if (::geteuid() != 0) {  // root writes anywhere
      std::filesystem::create_directories(out / "locked");
      std::filesystem::permissions(out / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
      QCOMPARE(vx::app::checkFolder(QString::fromStdString((out / "locked").string())),
               vx::app::FolderVerdict::NotWritable);
      std::filesystem::permissions(out / "locked", std::filesystem::perms::owner_all);
    }
  }

  // The dialog reads its name field as a path from the folder it shows: a
  // text that names no folder is offered to be created as it reads, and
  // never turns into "/" or another folder the user did not see.
  void dialogTakesTheTypedPathAsItReads() {
    TempDir base;
    QStringList asked;
    vx::app::FolderQuestions questions;
    questions.text = [](int n) {
      std::string_view words = vx::builtinTexts(vx::kLanguageEnglish)[static_cast<std::size_t>(n)];
      return QString::fromUtf8(words.data(), static_cast<qsizetype>(words.size()));
    };
    questions.ask = [&](const QString& q) {
      asked << q;
      return false;
    };
    questions.complain = [](const QString&) {};
    const QString folder = QString::fromStdString(base.path().string());
    vx::app::FolderDialog dialog(folder, questions);
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    name->setText(QStringLiteral("\"/\" \"tmp\"/x-sel3"));
    QCOMPARE(dialog.typedFolder(), folder + QStringLiteral("/\"/\" \"tmp\"/x-sel3"));
    dialog.accept();
    QCOMPARE(asked.size(), 1);
    QVERIFY(asked[0].contains(folder + QStringLiteral("/\"/\" \"tmp\"/x-sel3")));
    QVERIFY(dialog.chosen().isEmpty());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    questions.ask = [](const QString&) { return true; };
    vx::app::FolderDialog agreeing(folder, questions);
    agreeing.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("made"));
    agreeing.accept();
    QCOMPARE(agreeing.chosen(), folder + QStringLiteral("/made"));
    QVERIFY(std::filesystem::is_directory(base / "made"));
    QCOMPARE(vx::app::resolveTyped(QStringLiteral("~/x"), folder), QDir::homePath() + QStringLiteral("/x"));
  }

  // Extract-selected asks before replacing files that are there: the five
  // answers, each as it acts on the three files.
  void replacePromptAnswers() {
    struct Case {
      const char* name;
      std::vector<ReplaceAnswer> answers;
      std::vector<int> waiting;      // what each question said was left
      const char* expected;          // per file: n new, o old
    };
    const Case cases[] = {
        {"one by one", {ReplaceAnswer::Replace, ReplaceAnswer::Skip, ReplaceAnswer::Replace}, {3, 2, 1}, "non"},
        {"replace all", {ReplaceAnswer::ReplaceAll}, {3}, "nnn"},
        {"skip, then skip all", {ReplaceAnswer::Skip, ReplaceAnswer::SkipAll}, {3, 2}, "ooo"},
        {"skip, then replace all", {ReplaceAnswer::Skip, ReplaceAnswer::ReplaceAll}, {3, 2}, "onn"},
        {"cancel", {ReplaceAnswer::Replace, ReplaceAnswer::Cancel}, {3, 2}, "ooo"},
    };
    TempDir dir;
    auto path = vx::test::writeFixture(dir.path(), "three.grp", grp3());
    for (const Case& c : cases) {
      TempDir out;
      for (int i = 0; i < 3; ++i) vx::test::writeFixture(out.path(), "M" + std::to_string(i) + ".DAT", "old");
      Window w;
      w.open(path);
      w.form.N13Click();
      w.answer = QString::fromStdString(out.path().string());
      std::vector<int> waiting;
      std::size_t next = 0;
      w.form.Extraction1->ui().askReplace = [&](const QString& file, int left) {
        waiting.push_back(left);
        [&] { QCOMPARE(file, QStringLiteral("M%1.DAT").arg(waiting.size() - 1)); }();
        return c.answers.at(next++);
      };
      QStringList reports;
      vx::test::recordReports(w.form, [&](bool, const QString& words) { reports << words; });
      QVERIFY2(w.run(&TMainForm1::N8Click), c.name);
      QVERIFY2(waiting == c.waiting, c.name);
      for (int i = 0; i < 3; ++i) {
        std::string got = vx::test::readFile(out / ("M" + std::to_string(i) + ".DAT"));
        QVERIFY2(got == (c.expected[i] == 'n' ? "new" + std::to_string(i) : std::string("old")), c.name);
      }
      // Cancel writes nothing and reports nothing; the others report.
      QCOMPARE(reports.size(), c.answers.back() == ReplaceAnswer::Cancel ? 0 : 1);
      QVERIFY(!std::filesystem::exists(out / "M0_vx.DAT"));
    }
  }
};

QTEST_MAIN(ExtractionTest)
#include "extraction_test.moc"
