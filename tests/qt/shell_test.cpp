// The window's shell: the interface language and its dialog, the settings
// file, the first run, member preview, help, the about box, the archive
// code page, names as stored and the packer toggle.

#include <QApplication>
#include <QLocale>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "app/about_form.hpp"
#include "app/language_form.hpp"
#include "app/main_form.hpp"
#include "app/member_viewer.hpp"
#include "app/preview_folder.hpp"
#include "app/settings.hpp"
#include "catalogue/project_file.hpp"
#include "plugins/language_bridge.hpp"
#include "tests/fixtures.hpp"
#include "tests/qt/run_to_end.hpp"

using vx::app::TMainForm1;
using vx::test::TempDir;

namespace {

void writeText(const std::filesystem::path& file, const std::string& text) {
  // Binary mode writes the line breaks as given, which matters where a test compares the file's
  // bytes afterwards.
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is read in the initialisers, before the body overwrites it. Only the pointer to
  // the name is kept, so the name must outlive the object; the tests pass literals.
  ScopedEnv(const char* name, const QByteArray& value) : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value);
  }
  ~ScopedEnv() {
    // qgetenv() gives an empty value both for an unset variable and for one set to nothing, so
    // `had_` decides whether to put the value back or remove the variable.
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }

 private:
  const char* name_;
  QByteArray old_;
  bool had_;
};

// A window with its own settings file, recorded boxes, recorded opened
// files, and the language dialog answered by `chooseItem` (-1: OK without
// choosing an item).
struct Shell {
  // Must stay above `ini`, whose initialiser uses it: members are initialised in the order they
  // are declared.
  TempDir dir;
  std::filesystem::path ini = dir / "vexorextractor.ini";
  TMainForm1 form;
  QStringList boxes;
  QList<QUrl> opened;
  int chooseItem = -1;
  int languageDialogs = 0;
  int aboutBoxes = 0;
  // Starts at -2, since -1 is what a combo box gives when no item is current; a dialog that never
  // ran can thus be told from one without a choice.
  int firstItemAtDialog = -2;
  bool okEnabledAtDialog = false;
  // What the folder chooser returns; without a value it acts as a dialog that was cancelled.
  std::optional<QString> answer;

  Shell() {
    form.setSettingsFile(ini);
    form.setBoxHook([this](TMainForm1::Box, const QString& text) { boxes << text; });
    vx::test::recordReports(form, [this](bool, const QString& words) { boxes << words; });
    form.setUrlOpener([this](const QUrl& url) { opened << url; });
    form.setFolderChooser([this](const QString&) { return answer; });
    // Takes the place of running a dialog modally, which would block the test. The about box is
    // only counted, the language dialog is answered at once, and any other dialog gets 0.
    form.setDialogRunner([this](QDialog& dialog) {
      if (&dialog == form.AboutForm) {
        ++aboutBoxes;
        return 1;
      }
      auto* f = qobject_cast<vx::app::TForm3*>(&dialog);
      if (!f) return 0;
      ++languageDialogs;
      // The state is noted before the answer is given, because choosing an item changes both the
      // index and the OK button.
      firstItemAtDialog = f->ComboBox1->currentIndex();
      okEnabledAtDialog = f->BitBtn1->isEnabled();
      if (chooseItem >= 0) f->ComboBox1Click(chooseItem);
      f->BitBtn1Click();
      return f->result();
    });
  }
  // Shows the window and waits for its first-show work.
  void start() {
    form.show();
    // The second condition is for a library that cannot be loaded: then a box appears and loaded()
    // stays false. The short wait after it lets the event loop run once more for work queued
    // behind the loading.
    QTRY_VERIFY(form.languageLibrary().loaded() || !boxes.isEmpty());
    QTest::qWait(1);
  }
  void open(const std::filesystem::path& path) { form.FileListBox1Click(QString::fromStdString(path.string())); }
  QStringList column(int c) const {
    QStringList texts;
    for (int r = 0; r < form.listModel()->rowCount(); ++r) texts << form.listModel()->index(r, c).data().toString();
    return texts;
  }
  QStringList headers() const {
    QStringList texts;
    for (int c = 0; c < form.listModel()->columnCount(); ++c)
      texts << form.listModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    return texts;
  }
  QStringList status() const {
    return {form.StatusPanels[0]->text(), form.StatusPanels[1]->text(), form.StatusPanels[2]->text()};
  }
  QList<int> selectedRows() const {
    QList<int> rows;
    for (const QModelIndex& index : form.ListView1->selectionModel()->selectedRows()) rows << index.row();
    // The selection model promises no order for its rows, so they are sorted before a test
    // compares them.
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  void selectRows(std::initializer_list<int> rows) {
    // select() adds to what is selected, so the old selection goes first. The Rows flag is needed
    // because selectedRows() gives only rows selected in full.
    form.ListView1->clearSelection();
    for (int row : rows)
      form.ListView1->selectionModel()->select(form.listModel()->index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  void chooseLanguage(int item) {
    // Items count from 0 and languages from 1: item 1 gives language 2. The value stays set, so a
    // later dialog in the same test gets the same answer.
    chooseItem = item;
    form.N12Click();
  }
};

}  // namespace

class ShellTest : public QObject {
  Q_OBJECT

 private slots:
  void languageLibraryCarriesBothLanguages() {
    vx::plugins::LanguageLibrary library;
    QVERIFY(library.load());
    QCOMPARE(library.count(), 2);
    QCOMPARE(QString::fromStdString(library.displayName(1)), QStringLiteral("Русский"));
    QCOMPARE(QString::fromStdString(library.displayName(2)), QStringLiteral("English"));
    for (int language : {1, 2}) {
      auto texts = library.texts(language);
      for (int i = 0; i < vx::kRecordTextCount; ++i) QVERIFY(!texts[static_cast<std::size_t>(i)].empty());
      QVERIFY(!texts[vx::text::kFailedMembers].empty());
    }
  }

  void switchingLanguageRewritesTheShownArchive() {
    TempDir data;
    auto path = vx::test::writeFixture(data.path(), "lang.grp",
                                       vx::test::grpArchive({{"A.TXT", "a"}, {"B.WAV", "bb"}, {"C", "ccc"}}));
    Shell s;
    // A valid language in the settings keeps the first-run dialog away, so the test starts in
    // Russian whatever the locale is.
    writeText(s.ini, "[Main Options]\nLanguage=1\n");
    s.start();
    // A row other than the first is chosen, so that refilling the filter's texts in the new
    // language cannot lose the choice unnoticed. The selected rows 0 and 2, with a gap between
    // them, do the same for the list.
    s.form.FilterComboBox1->setCurrentIndex(7);
    s.open(path);
    s.selectRows({0, 2});
    // The kind comes from the extension. "C" has none and shows question marks, in both languages.
    QCOMPARE(s.column(4), (QStringList{"Файл TXT", "Файл WAV", "Файл ???"}));

    s.chooseLanguage(1);
    QCOMPARE(s.form.language(), 2);
    QCOMPARE(s.column(0), (QStringList{"A.TXT", "B.WAV", "C"}));
    QCOMPARE(s.column(4), (QStringList{"File TXT", "File WAV", "File ???"}));
    QCOMPARE(s.selectedRows(), (QList<int>{0, 2}));
    QCOMPARE(s.headers(), (QStringList{"File", "Size", "Packed size", "Offset", "Kind"}));
    auto size = QString::number(std::filesystem::file_size(path));
    QCOMPARE(s.status(), (QStringList{"GRP", "3 files", "Archive size: " + size + " bytes"}));
    QCOMPARE(s.form.FilterComboBox1->currentIndex(), 7);
    QCOMPARE(s.form.FilterComboBox1->itemText(0), QStringLiteral("All supported archives"));
    QCOMPARE(s.form.N1->title(), QStringLiteral("&File"));
    QCOMPARE(s.form.N11->text(), QStringLiteral("Extract everything keeping the paths..."));
    QCOMPARE(s.form.VexorPacker1->text(), QStringLiteral("Create a project file for Vexor Packer"));
    QCOMPARE(s.form.N14->text(), QStringLiteral("All files of this kind"));
    QCOMPARE(s.form.ExtractF->windowTitle(), QStringLiteral("Please wait..."));
    QCOMPARE(s.form.AboutForm->windowTitle(), QStringLiteral("About Vexor Extractor"));
    QCOMPARE(s.form.Form3->windowTitle(), QStringLiteral("Language Settings"));
    QCOMPARE(s.form.Form3->GroupBox1->title(), QStringLiteral("Language:"));
    // Readers' messages come from the new texts too.
    QCOMPARE(QString::fromStdString(s.form.text(vx::text::kUnknownFormat)), QStringLiteral("Unknown file format!"));

    // Back to the first language: the texts must be replaced again, from English this time, and
    // the selection must live through a second rewrite.
    s.chooseLanguage(0);
    QCOMPARE(s.column(4), (QStringList{"Файл TXT", "Файл WAV", "Файл ???"}));
    QCOMPARE(s.status()[1], QStringLiteral("3 файлов"));
    QCOMPARE(s.form.FilterComboBox1->itemText(0), QStringLiteral("Все поддерживаемые архивы"));
    QCOMPARE(s.selectedRows(), (QList<int>{0, 2}));
  }

  void switchingLanguageWithoutAnArchiveLeavesTheStatusEmpty() {
    Shell s;
    writeText(s.ini, "[Main Options]\nLanguage=1\n");
    s.start();
    s.chooseLanguage(1);
    // The status texts are made from the archive shown. With none open, a change of language must
    // not fill them with zero counts.
    QCOMPARE(s.status(), (QStringList{"", "", ""}));
    QCOMPARE(s.form.listModel()->rowCount(), 0);
  }

  void languageDialogOkRule() {
    vx::app::TForm3 dialog;
    dialog.ComboBox1->addItems({"Русский", "English"});
    // The handler is called directly, so it runs although the button is disabled. The result is
    // the item's index plus one: 1 when nothing was chosen, 2 after item 1.
    dialog.BitBtn1Click();  // nothing chosen: the first language
    QCOMPARE(dialog.result(), 1);
    QVERIFY(!dialog.BitBtn1->isEnabled());
    dialog.ComboBox1Click(1);
    QVERIFY(dialog.BitBtn1->isEnabled());
    dialog.BitBtn1Click();
    QCOMPARE(dialog.result(), 2);
    dialog.BitBtn1Click();  // the choice is kept between openings
    QCOMPARE(dialog.result(), 2);
    dialog.reject();        // no way out without a language
    QCOMPARE(dialog.result(), 2);
  }

  void settingsAreReadAtShowAndWrittenAtClose() {
    TempDir folders;
    std::filesystem::create_directories(folders / "out");
    std::filesystem::create_directories(folders / "games");
    Shell s;
    // The file holds a section the program does not use, placed before its own, to show that
    // saving changes its own keys and keeps the rest.
    writeText(s.ini, "; kept\n[Other]\nKey=1\n[Main Options]\nLanguage=2\nExtractDir=" + (folders / "out").string() +
                         "\nLastPath=" + (folders / "games").string() + "\nCodePage=1252\n");
    s.start();
    QCOMPARE(s.languageDialogs, 0);
    QCOMPARE(s.form.language(), 2);
    QCOMPARE(s.form.N1->title(), QStringLiteral("&File"));
    // The setting only puts the item in place: language 2 is item 1. OK stays disabled, because it
    // takes a click on an item to enable it.
    QCOMPARE(s.form.Form3->ComboBox1->currentIndex(), 1);
    QVERIFY(!s.form.Form3->BitBtn1->isEnabled());
    // The two folders have separate uses: ExtractDir is where extraction starts from, LastPath is
    // the folder shown in the window.
    QCOMPARE(s.form.lastFolder(), QString::fromStdString((folders / "out").string()));
    QCOMPARE(s.form.shownFolder(), QString::fromStdString((folders / "games").string()));
    QCOMPARE(s.form.state().codePage().number(), 1252);
    QVERIFY(s.form.CodePageItems[2]->isChecked());

    // Closing writes the settings. They are then read back from disk with LoadINI, not from the
    // form, so the check covers the file itself.
    QVERIFY(s.form.close());
    auto saved = vx::shell::LoadINI(s.ini);
    QVERIFY(saved);
    QCOMPARE(saved->language, 2);
    QCOMPARE(saved->extractDir, (folders / "out").string());
    QCOMPARE(saved->lastPath, (folders / "games").string());
    QCOMPARE(saved->codePage, 1252);
    std::string text = vx::test::readFile(s.ini);
    QVERIFY(text.find("[Other]") != std::string::npos);
    QVERIFY(text.find("Key=1") != std::string::npos);
  }

  void settingsFallBack_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("language");
    QTest::addColumn<bool>("extractDirKept");
    // Numbers outside 1 to 2 and a text that is no number give language 1. In the last two rows
    // the language is good and only the folder is not, so language 2 must survive: one bad value
    // does not spoil the others.
    QTest::newRow("language 0") << "Language=0" << 1 << true;
    QTest::newRow("language 99") << "Language=99" << 1 << true;
    QTest::newRow("language -3") << "Language=-3" << 1 << true;
    QTest::newRow("language text") << "Language=English" << 1 << true;
    QTest::newRow("gone folder") << "Language=2\nExtractDir=/no/such/folder/vexor" << 2 << false;
    QTest::newRow("empty folder") << "Language=2\nExtractDir=" << 2 << false;
  }
  void settingsFallBack() {
    QFETCH(QString, line);
    QFETCH(int, language);
    QFETCH(bool, extractDirKept);
    Shell s;
    std::string body = line.toStdString();
    // For the rows with a bad language a folder that exists is added, to show that it is still
    // taken.
    if (extractDirKept) body += "\nExtractDir=" + s.dir.path().string();
    writeText(s.ini, "[Main Options]\n" + body + "\nLastPath=/no/such/folder/either\nCodePage=437\n");
    s.start();
    QCOMPARE(s.form.language(), language);
    QCOMPARE(s.form.lastFolder().isEmpty(), !extractDirKept);
    QCOMPARE(s.form.state().codePage().number(), 1251);  // only the three menu pages are taken
    QVERIFY(!s.form.shownFolder().contains(QStringLiteral("no/such")));
    // The folder dialog opens at its own default for a missing folder.
    s.answer.reset();
    QString start;
    s.form.setFolderChooser([&](const QString& from) {
      // Notes the folder the dialog would open at and returns no value, so nothing is chosen. That
      // folder is the saved one if it exists, and the home folder otherwise.
      start = from;
      return std::optional<QString>();
    });
    s.form.SelectDir();
    QCOMPARE(start, extractDirKept ? QString::fromStdString(s.dir.path().string()) : QDir::homePath());
  }

  void firstRunAsksForTheLanguage_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("item");
    QTest::addColumn<int>("language");
    // An item of -1 presses OK without touching the list, so the language offered for the locale
    // is taken: 1 for a name starting with "ru", 2 for the others. The rows with an item choose
    // against the offer, and the choice must win.
    QTest::newRow("Russian locale, OK at once") << "ru_RU" << -1 << 1;
    QTest::newRow("Russian locale, English chosen") << "ru_UA" << 1 << 2;
    QTest::newRow("C locale, OK at once") << "C" << -1 << 2;
    QTest::newRow("English locale, Russian chosen") << "en_GB" << 0 << 1;
    QTest::newRow("German locale, OK at once") << "de_DE" << -1 << 2;
  }
  void firstRunAsksForTheLanguage() {
    QFETCH(QString, locale);
    QFETCH(int, item);
    QFETCH(int, language);
    // A default-made QLocale is a copy of the present default. The guard puts it back even when a
    // failing check returns early; otherwise later tests would run under this locale.
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    const int offered = locale.startsWith(QLatin1String("ru")) ? 1 : 2;
    TempDir data;
    auto archive = vx::test::writeFixture(data.path(), "first.grp", vx::test::grpArchive({{"A.TXT", "a"}}));
    Shell s;
    QString titleAtDialog;
    // Replaces the runner set by Shell, because the title must be caught while the dialog is up:
    // it shows that the dialog already speaks the offered language before one is chosen. `ini`
    // names a file not yet written, which makes this a first run.
    s.form.setDialogRunner([&](QDialog& dialog) {
      auto* f = qobject_cast<vx::app::TForm3*>(&dialog);
      if (!f) return 0;
      ++s.languageDialogs;
      s.firstItemAtDialog = f->ComboBox1->currentIndex();
      s.okEnabledAtDialog = f->BitBtn1->isEnabled();
      titleAtDialog = f->GroupBox1->title();
      if (item >= 0) f->ComboBox1Click(item);
      f->BitBtn1Click();
      return f->result();
    });
    // A file named on the command line opens once the language is chosen.
    s.form.openChosenFile(QString::fromStdString(archive.string()));
    s.start();
    QCOMPARE(s.languageDialogs, 1);
    QCOMPARE(s.firstItemAtDialog, offered - 1);
    QCOMPARE(titleAtDialog, offered == 2 ? QStringLiteral("Language:") : QStringLiteral("Язык:"));
    // Unlike a language taken from the settings, the offered one can be confirmed without a click.
    QVERIFY(s.okEnabledAtDialog);
    QCOMPARE(s.form.language(), language);
    QCOMPARE(s.form.N7->text(), language == 2 ? QStringLiteral("Exit") : QStringLiteral("Выход"));
    // The file may be opened after start() has returned, so the row is waited for.
    QTRY_COMPARE(s.form.listModel()->rowCount(), 1);
    QVERIFY(s.form.close());
    std::string text = vx::test::readFile(s.ini);
    QVERIFY(text.find("[Main Options]") != std::string::npos);
    QVERIFY(text.find("Language=" + std::to_string(language)) != std::string::npos);
    QVERIFY(text.find("ExtractDir=") != std::string::npos);
    QVERIFY(text.find("LastPath=") != std::string::npos);
  }

  void missingLanguageLibraryEndsTheProgram() {
    TempDir emptyPlugins;
    // Set before the window exists, since the library is looked for when it is shown. Being
    // declared before the Shell, it is also undone after the Shell is gone.
    ScopedEnv env("VEXOR_PLUGIN_DIR", QByteArray::fromStdString(emptyPlugins.path().string()));
    Shell s;
    writeText(s.ini, "[Main Options]\nLanguage=2\nExtractDir=/kept\n");
    s.start();
    QCOMPARE(s.boxes, (QStringList{QString::fromUtf8(vx::plugins::kLanguageLibraryMissing)}));
    // Waited for, because the window may close only after the box has been answered.
    QTRY_VERIFY(!s.form.isVisible());
    QCOMPARE(s.languageDialogs, 0);
    // The settings were never read, so they are not written over.
    QCOMPARE(vx::test::readFile(s.ini), std::string("[Main Options]\nLanguage=2\nExtractDir=/kept\n"));
  }

  void previewOpensViewableKindsOnly() {
    TempDir data, runtime;
    // The preview folder is made below this variable's folder, so the test stays out of the user's
    // own runtime folder.
    ScopedEnv env("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.path().string()));
    auto path = vx::test::writeFixture(
        data.path(), "view.grp",
        vx::test::grpArchive({{"PIC.BMP", "BMpicture"}, {"DATA.BIN", "data"}, {"UP.TXT", "up"}, {"A.OGG", "ogg"}}));
    Shell s;
    s.open(path);
    // The kind test goes by the name in upper case: names as other readers
    // keep them, in mixed case.
    s.form.state().entries[0].Name = "PIC.bmp";
    s.form.state().entries[3].Name = "a.Ogg";
    // A name climbing out of its folder still lands in the preview folder.
    s.form.state().entries[2].Name = "..\\..\\UP.TXT";
    std::filesystem::path preview = vx::shell::previewFolderPath().value();
    QCOMPARE(preview, runtime / "vexorextractor" / "vxtmp");

    // With no row selected a double click must do nothing, not fall back to the first member.
    s.form.ListView1DblClick();  // no row selected
    QVERIFY(s.opened.isEmpty());

    struct Case {
      int row;
      const char* file;  // nullptr: not previewed
      const char* bytes;
    };
    // The row is the member's place in the list, which here is its place in the archive. The file
    // names expected are the changed ones, while the bytes still come from the members as they
    // were stored.
    for (const Case& c : {Case{1, nullptr, ""}, Case{0, "PIC.bmp", "BMpicture"}, Case{2, "UP.TXT", "up"},
                          Case{3, "a.Ogg", "ogg"}}) {
      s.opened.clear();
      s.selectRows({c.row});
      s.form.ListView1DblClick();
      if (!c.file) {
        // Not a kind for the desktop's programs: the program's own viewer.
        QVERIFY(s.opened.isEmpty());
        auto* viewer = s.form.findChild<vx::app::MemberViewer*>();
        QVERIFY(viewer);
        QCOMPARE(viewer->windowTitle(), QStringLiteral("DATA.BIN"));
        // The viewer may fill its text after it has opened, so the text is waited for. The same
        // goes for its end: it must be gone as a child of the form, not merely hidden.
        QTRY_COMPARE(viewer->Text->toPlainText(), QStringLiteral("data"));
        viewer->close();
        QTRY_VERIFY(!s.form.findChild<vx::app::MemberViewer*>());
        continue;
      }
      QCOMPARE(s.opened.size(), 1);
      QCOMPARE(s.opened[0], QUrl::fromLocalFile(QString::fromStdString((preview / c.file).string())));
      QCOMPARE(vx::test::readFile(preview / c.file), std::string(c.bytes));
    }
    // Two steps up from vexorextractor/vxtmp is the runtime folder itself, so this is where the
    // climbing name would have landed had its ".." parts been followed.
    QVERIFY(!std::filesystem::exists(runtime / "UP.TXT"));
    // Several rows: the first selected one is previewed.
    s.opened.clear();
    // Row 3 is selected before row 0, yet PIC.bmp from row 0 is expected: "first" goes by the
    // place in the list, not by the order of selecting.
    s.selectRows({3, 0});
    s.form.ListView1DblClick();
    QCOMPARE(s.opened.size(), 1);
    QVERIFY(s.opened[0].toLocalFile().endsWith(QStringLiteral("PIC.bmp")));

    // Closing the window removes the preview folder with the files written into it.
    QVERIFY(s.form.close());
    QVERIFY(!std::filesystem::exists(preview));
  }

  void helpOpensThePageOrSaysItIsMissing() {
    TempDir dir;
    Shell s;
    // The page's folder does not exist yet, so the first call must report it. The same call is
    // made again once the page is written, which shows that the file is looked for at each call.
    // The box is in Russian because no language has been applied: start() was not called.
    s.form.setHelpFile(QString::fromStdString((dir / "help" / "help!.html").string()));
    s.form.N4Click();
    QCOMPARE(s.boxes, (QStringList{QStringLiteral("Файл справки не найден!")}));
    QVERIFY(s.opened.isEmpty());

    std::filesystem::create_directories(dir / "help");
    writeText(dir / "help" / "help!.html", "<html></html>");
    s.boxes.clear();
    s.form.N4Click();
    QVERIFY(s.boxes.isEmpty());
    QCOMPARE(s.opened, (QList<QUrl>{QUrl::fromLocalFile(s.form.helpFile())}));
  }

  void builtHelpPageListsCommandsAndGames() {
    std::string page = vx::test::readFile(VEXOR_HELP_FILE);
    for (const char* piece : {"Opening an archive", "Ctrl+P", "Extract everything keeping the paths...",
                              "<li>Duke Nukem 3D (*.GRP)</li>", "<li>Zax (*.DAT)</li>"})
      QVERIFY2(page.find(piece) != std::string::npos, piece);
  }

  void memoryFigures_data() {
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    // The figure is the bytes divided by 1024417, with the fraction dropped: 536870912 gives
    // 524.07 and so 524. The two middle rows sit on either side of one unit, 1024416 giving 0 and
    // 1024417 giving 1.
    QTest::newRow("512 MiB") << quint64(536870912) << QStringLiteral("524 Мбайт");
    QTest::newRow("below one unit") << quint64(1024416) << QStringLiteral("0 Мбайт");
    QTest::newRow("one unit") << quint64(1024417) << QStringLiteral("1 Мбайт");
    QTest::newRow("16 GiB") << quint64(17179869184) << QStringLiteral("16770 Мбайт");
  }
  void memoryFigures() {
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(vx::app::memoryText(bytes, QStringLiteral("Мбайт")), text);
  }

  // The free figure is what the kernel calls available memory.
  void availableMemoryFromMeminfo() {
    const std::string meminfo =
        "MemTotal:       24560252 kB\nMemFree:          812340 kB\nMemAvailable:   20139880 kB\nBuffers: 1 kB\n";
    // The file counts in kB of 1024 bytes, so the number is multiplied: 20139880 becomes
    // 20623237120 bytes.
    QCOMPARE(vx::app::meminfoBytes(meminfo, "MemAvailable"), std::optional<std::uint64_t>(20139880ull * 1024));
    QCOMPARE(vx::app::meminfoBytes(meminfo, "MemFree"), std::optional<std::uint64_t>(812340ull * 1024));
    QCOMPARE(vx::app::meminfoBytes(meminfo, "Mem"), std::nullopt);  // whole names only
    // A line without a unit must be read too, and a figure of 0 is a value, not the same as a name
    // that was not found.
    QCOMPARE(vx::app::meminfoBytes("HugePages_Total:       0\n", "HugePages_Total"), std::optional<std::uint64_t>(0));
    QCOMPARE(vx::app::meminfoBytes("", "MemAvailable"), std::nullopt);
  }

  void aboutBoxLayoutAndPictures() {
    Shell s;
    vx::app::TAboutForm& about = *s.form.AboutForm;
    QCOMPARE(about.size(), QSize(416, 299));
    QCOMPARE(about.windowTitle(), QStringLiteral("О программе..."));
    QCOMPARE(about.Image1->geometry(), QRect(0, 0, 417, 81));
    QCOMPARE(about.Image2->geometry(), QRect(24, 88, 89, 73));
    QCOMPARE(about.BitBtn1->geometry(), QRect(336, 272, 75, 25));
    QCOMPARE(about.Label1->text(), QStringLiteral("Версия 1.9.2 beta"));  // Russian until a language is applied
    QVERIFY(about.Label1->font().bold());
    // The figures stand at their places, never over their captions.
    QCOMPARE(about.Label7->y(), 232);
    QCOMPARE(about.Label10->y(), 248);
    // Each figure must begin to the right of where its caption ends, since a long caption would
    // otherwise run under the number.
    QVERIFY(about.Label7->x() >= 264 && about.Label7->x() > about.Label6->geometry().right());
    QVERIFY(about.Label10->x() >= 256 && about.Label10->x() > about.Label9->geometry().right());
    QVERIFY(about.Label11->geometry().right() < about.width());
    // The pictures are JPEG files decoded now.
    QCOMPARE(vx::app::aboutBanner().size(), QSize(417, 81));
    QCOMPARE(vx::app::aboutPicture().size(), QSize(89, 73));
    QCOMPARE(about.Image1->pixmap().size(), QSize(417, 81));
    // The memory figures are there from the start and refresh every second.
    QVERIFY(about.Timer1->isActive());
    QCOMPARE(about.Timer1->interval(), 1000);
    QVERIFY(about.Label7->text().endsWith(QStringLiteral(" Мбайт")));
    // The first word is the number. Above zero means that it was measured when the box was made,
    // before the timer has had time to fire.
    QVERIFY(about.Label7->text().section(' ', 0, 0).toLongLong() > 0);
    s.form.N6Click();
    QCOMPARE(s.aboutBoxes, 1);
  }

  void codePageMenuRereadsNames() {
    TempDir data;
    auto path = vx::test::writeFixture(data.path(), "cp.grp", vx::test::grpArchive({{"\xC0.TXT", "a"}}));
    Shell s;
    s.open(path);
    // The stored byte C0 is a Cyrillic letter in page 1251, the default, and a Latin A with a
    // grave accent in page 1252. The list must change with the page without the archive being
    // opened again by hand.
    QCOMPARE(s.column(0), (QStringList{QStringLiteral("А.TXT")}));  // Cyrillic A
    s.form.CodePageItems[2]->trigger();
    QCOMPARE(s.form.state().codePage().number(), 1252);
    QCOMPARE(s.column(0), (QStringList{QStringLiteral("À.TXT")}));
    QVERIFY(!s.form.CodePageItems[1]->isChecked());

    // While members are being written the page stays as it was.
    TempDir out;
    s.answer = QString::fromStdString(out.path().string());
    s.form.N13Click();
    int pageSeen = 0;
    // A timer of zero fires when the event loop next runs, which is while runToEnd waits for the
    // job that N8Click has started. `pageSeen` starts at 0, so the test also fails if the timer
    // never fired.
    QTimer::singleShot(0, &s.form, [&] {
      s.form.CodePageItems[0]->trigger();
      pageSeen = s.form.state().codePage().number();
    });
    QVERIFY(vx::test::runToEnd(s.form, [&] { s.form.N8Click(); }));
    QCOMPARE(pageSeen, 1252);
    // Triggering a checkable action moves the tick by itself, so a refused change must also put
    // the tick back.
    QVERIFY(s.form.CodePageItems[2]->isChecked());
    // On disk the name is in UTF-8: the single byte C0, read in page 1252, becomes the two bytes
    // C3 80.
    QVERIFY(std::filesystem::exists(out / "\xC3\x80.TXT"));
  }

  void keepNamesAsStoredRereadsTheArchiveAndIsKept() {
    TempDir data;
    auto path = vx::test::writeFixture(data.path(), "duke3d.grp",
                                       vx::test::grpArchive({{"Maps\\E1.map", "m"}, {"Game.con", "c"}}));
    Shell s;
    writeText(s.ini, "[Main Options]\nLanguage=2\nKeepNamesAsStored=1\n");
    s.start();
    QVERIFY(s.form.KeepNamesItem->isChecked());
    QVERIFY(s.form.state().keepCase());
    QCOMPARE(s.form.KeepNamesItem->text(), QStringLiteral("Keep names as stored"));
    QVERIFY(s.form.N2->actions().contains(s.form.KeepNamesItem));  // in the Settings menu
    s.open(path);
    // The list shows the members of the folder chosen in the tree, here the root, so E1.map is not
    // in it. Its folder is the first child of the tree's root.
    QCOMPARE(s.column(0), (QStringList{QStringLiteral("Game.con")}));
    QCOMPARE(s.form.treeModel()->index(0, 0, s.form.treeModel()->index(0, 0)).data().toString(), QStringLiteral("Maps"));

    // Changing the setting reads the shown archive again: the tree and the
    // list follow the names.
    s.form.KeepNamesItem->trigger();
    // With the setting off, names are read in upper case. It is then switched on again, because
    // the extraction and the saved settings below rely on it.
    QVERIFY(!s.form.state().keepCase());
    QCOMPARE(s.column(0), (QStringList{QStringLiteral("GAME.CON")}));
    QCOMPARE(s.form.treeModel()->index(0, 0, s.form.treeModel()->index(0, 0)).data().toString(), QStringLiteral("MAPS"));
    s.form.KeepNamesItem->trigger();
    QCOMPARE(s.column(0), (QStringList{QStringLiteral("Game.con")}));

    // While members are being written the setting stays as it was.
    TempDir out;
    s.answer = QString::fromStdString(out.path().string());
    s.form.N13Click();
    // Starts as false, so a timer that never fired fails the test. The change is tried from the
    // event loop while the job runs, as in the code page test.
    bool keptWhileBusy = false;
    QTimer::singleShot(0, &s.form, [&] {
      s.form.KeepNamesItem->trigger();
      keptWhileBusy = s.form.state().keepCase();
    });
    QVERIFY(vx::test::runToEnd(s.form, [&] { s.form.N8Click(); }));
    QVERIFY(keptWhileBusy);
    QVERIFY(s.form.KeepNamesItem->isChecked());
    QVERIFY(std::filesystem::exists(out / "Game.con"));

    QVERIFY(s.form.close());
    auto saved = vx::shell::LoadINI(s.ini);
    QVERIFY(saved);
    QVERIFY(saved->keepNamesAsStored);
  }

  void packerToggleWritesTheProjectFile() {
    TempDir data, first, out;
    auto path = vx::test::writeFixture(data.path(), "duke3d.grp", vx::test::grpArchive({{"A.TXT", "a"}, {"B.DAT", "bb"}}));
    Shell s;
    QVERIFY(!s.form.VexorPacker1->isChecked());
    QCOMPARE(s.form.VexorPacker1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
    s.open(path);
    s.answer = QString::fromStdString(first.path().string());
    QVERIFY(vx::test::runToEnd(s.form, [&] { s.form.N11Click(); }));
    QVERIFY(std::filesystem::exists(first / "A.TXT"));
    // The toggle is off at first, and an extraction then writes no project file. This goes into a
    // folder of its own, so its files cannot affect the second extraction.
    QVERIFY(!std::filesystem::exists(first / "DUKE3D.VPP"));

    s.form.VexorPacker1->trigger();
    s.answer = QString::fromStdString(out.path().string());
    QVERIFY(vx::test::runToEnd(s.form, [&] { s.form.N11Click(); }));
    std::string F = out.path().string();
    // The lengths are given to the constructors because the strings hold zero bytes, at which a
    // plain C string would end. After VPP and a byte 1 come the length 10, the archive's name in
    // upper case, and the count 2 in four bytes, low byte first.
    std::string expected = std::string("VPP\x01", 4) + char(10) + "DUKE3D.GRP" + std::string("\x02\0\0\0", 4);
    for (std::string name : {"A.TXT", "B.DAT"}) {
      std::string disk = F + "\\" + name;
      // Each length takes two bytes, low byte first. The high byte is written as zero, which holds
      // as long as the path in the temporary folder is shorter than 256 bytes. For A.TXT the
      // second length is 5.
      expected += char(disk.size()) + std::string(1, '\0') + disk + char(name.size()) + std::string(1, '\0') + name;
    }
    QCOMPARE(vx::test::readFile(out / "DUKE3D.VPP"), expected);
  }
};

QTEST_MAIN(ShellTest)
#include "shell_test.moc"
