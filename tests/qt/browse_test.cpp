// Browsing an archive in the window: the filter over the whole archive and
// extracting what it shows, sorting by each column, readable sizes, the path
// field, the recent archives, the words of every caption and the keys that
// reach the menus.

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenuBar>
#include <QTest>
#include <fstream>

#include "app/main_form.hpp"
#include "app/menu_keys.hpp"
#include "app/settings.hpp"
#include "tests/fixtures.hpp"
#include "tests/qt/run_to_end.hpp"

using vx::app::TMainForm1;
using vx::test::Bytes;
using vx::test::TempDir;
using Members = std::vector<std::pair<std::string, std::string>>;

namespace {

// A Quake PACK archive: the header, the members' bytes, then 64-byte records
// (a 56-byte name, the offset and the size).
std::string pakArchive(const Members& members) {
  std::string body;
  Bytes records;
  for (const auto& [name, content] : members) {
    records.padded(name, 56).le32(static_cast<std::uint32_t>(12 + body.size())).le32(static_cast<std::uint32_t>(content.size()));
    body += content;
  }
  return Bytes().text("PACK").le32(static_cast<std::uint32_t>(12 + body.size())).le32(static_cast<std::uint32_t>(records.size()))
      .append(body).append(records.str());
}

// Members in several folders; the last one climbs out of its folder.
const Members kNested = {
    {"README.TXT", "read me"},       {"MAPS/E1M1.BSP", "map one"},  {"MAPS/E1M2.BSP", "map two"},
    {"SOUND/AMBIENCE/WIND.WAV", "whoosh"}, {"SOUND/DOOR.WAV", "creak"}, {"TEXTURES/WALL.PCX", "bricks"},
    {"../../ESCAPE.WAV", "outside?"},
};

// A window with its own settings file; boxes, folder dialogs and modal
// dialogs are answered by the test.
struct Window {
  TempDir settingsDir;
  std::filesystem::path ini = settingsDir / "vexorextractor.ini";
  TMainForm1 form;
  QStringList boxes;
  std::optional<QString> answer;

  explicit Window(int language = 0) {
    form.setSettingsFile(ini);
    if (language) {
      std::ofstream(ini) << "[Main Options]\nLanguage=" << language << "\n";
    }
    form.setBoxHook([this](TMainForm1::Box, const QString& text) { boxes << text; });
    vx::test::recordReports(form, [this](bool, const QString& words) { boxes << words; });
    form.setFolderChooser([this](const QString&) { return answer; });
    form.setDialogRunner([](QDialog& dialog) {
      auto* languages = qobject_cast<vx::app::TForm3*>(&dialog);
      if (!languages) return 1;
      languages->BitBtn1Click();
      return languages->result();
    });
  }
  // Shows the window, waits for the language and the settings, and makes it
  // the active window so that its keys work.
  void start() {
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTRY_VERIFY(form.languageLibrary().loaded());
    QTest::qWait(1);
  }
  void open(const std::filesystem::path& path) { form.FileListBox1Click(QString::fromStdString(path.string())); }
  void type(const QString& text) {
    form.FilterField1->clear();
    QTest::keyClicks(form.FilterField1, text);
    QTRY_COMPARE(QString::fromStdString(form.search().text()), text);
  }
  QModelIndex node(std::initializer_list<int> rows) const {
    QModelIndex at = form.treeModel()->index(0, 0);
    for (int row : rows) at = form.treeModel()->index(row, 0, at);
    return at;
  }
  QStringList column(int c) const {
    QStringList texts;
    for (int r = 0; r < form.listModel()->rowCount(); ++r) texts << form.listModel()->index(r, c).data().toString();
    return texts;
  }
  QList<int> entries() const {
    QList<int> shown;
    for (int r = 0; r < form.listModel()->rowCount(); ++r) shown << form.listModel()->entryOfRow(r);
    return shown;
  }
  QString count() const { return form.StatusPanels[1]->text(); }
  bool bold(const QModelIndex& index) const { return index.data(Qt::FontRole).value<QFont>().bold(); }
  void clickHeader(int section) {
    QHeaderView* header = form.ListView1->header();
    QPoint middle(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middle);
  }
};

bool cyrillic(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x400 && c.unicode() <= 0x4FF; });
}

// Every text the window shows in its menus, captions, fields, panels,
// dialogs and in the cells of the member list.
QStringList shownTexts(TMainForm1& form) {
  QStringList texts;
  std::function<void(QMenu*)> menu = [&](QMenu* m) {
    texts << m->title();
    for (QAction* action : m->actions()) {
      texts << action->text();
      if (action->menu()) menu(action->menu());
    }
  };
  for (QAction* top : form.menuBar()->actions()) menu(top->menu());
  for (QMenu* popup : {form.PopupMenu1, form.PopupMenu2, form.HeaderMenu}) menu(popup);
  for (int c = 0; c < form.listModel()->columnCount(); ++c) {
    texts << form.listModel()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    for (int r = 0; r < form.listModel()->rowCount(); ++r)
      texts << form.listModel()->index(r, c).data().toString() << form.listModel()->index(r, c).data(Qt::ToolTipRole).toString();
  }
  for (QLabel* panel : form.StatusPanels) texts << panel->text() << panel->toolTip();
  texts << form.FilterField1->placeholderText() << form.FilterField1->toolTip() << form.PathField1->placeholderText();
  texts << form.treeModel()->index(0, 0).data(Qt::ToolTipRole).toString();
  for (QLabel* label : form.findChildren<QLabel*>()) texts << label->text();
  texts << form.AboutForm->windowTitle() << form.Form3->windowTitle() << form.Form3->GroupBox1->title()
        << form.ExtractF->windowTitle();
  texts.removeAll(QString());
  return texts;
}

}  // namespace

class BrowseTest : public QObject {
  Q_OBJECT

 private slots:
  void filterFindsMembersInEveryFolder() {
    TempDir dir, out;
    auto path = vx::test::writeFixture(dir.path(), "game.pak", pakArchive(kNested));
    Window w;
    w.open(path);
    QCOMPARE(w.count(), QStringLiteral("7 файлов"));
    QVERIFY(w.form.TreeView1->isExpanded(w.node({})));  // the first level is open at once
    w.form.TreeView1->setCurrentIndex(w.node({2}));     // TEXTURES
    QCOMPARE(w.column(0), QStringList{"WALL.PCX"});

    // The whole archive is searched, whatever folder was shown.
    w.type(QStringLiteral("*.wav"));
    QCOMPARE(w.form.TreeView1->currentIndex(), w.node({}));
    QCOMPARE(w.column(0), (QStringList{"SOUND\\AMBIENCE\\WIND.WAV", "SOUND\\DOOR.WAV", "..\\..\\ESCAPE.WAV"}));
    QCOMPARE(w.count(), QStringLiteral("3 из 7 файлов"));
    QVERIFY(w.bold(w.node({})));
    QVERIFY(w.bold(w.node({1})));     // SOUND
    QVERIFY(w.bold(w.node({1, 0})));  // SOUND\AMBIENCE
    QVERIFY(!w.bold(w.node({0})));    // MAPS
    QCOMPARE(w.node({1}).data(Qt::ToolTipRole).toString(), QStringLiteral("Совпадений: 2"));

    // A folder shows the matches in it and below it.
    w.form.TreeView1->setCurrentIndex(w.node({1}));
    QCOMPARE(w.entries(), (QList<int>{3, 4}));
    QCOMPARE(w.count(), QStringLiteral("2 из 7 файлов"));
    // Select all works on what the filter shows; so does extracting the selection.
    w.form.N13Click();
    QCOMPARE(w.form.ListView1->selectionModel()->selectedRows().size(), 2);

    // Extracting what the filter shows keeps the folders and stays inside.
    w.type(QStringLiteral("wav"));
    QCOMPARE(w.entries(), (QList<int>{3, 4, 6}));
    QVERIFY(w.form.ExtractShown1->isEnabled());
    std::filesystem::create_directories(out / "SOUND");
    vx::test::writeFixture(out / "SOUND", "DOOR.WAV", "there before");
    w.answer = QString::fromStdString(out.path().string());
    QVERIFY(vx::test::runToEnd(w.form, [&] { w.form.ExtractShownClick(); }));
    QCOMPARE(vx::test::readFile(out / "SOUND" / "AMBIENCE" / "WIND.WAV"), std::string("whoosh"));
    QCOMPARE(vx::test::readFile(out / "SOUND" / "DOOR.WAV"), std::string("there before"));
    QCOMPARE(vx::test::readFile(out / "SOUND" / "DOOR_vx.WAV"), std::string("creak"));
    QCOMPARE(vx::test::readFile(out / "ESCAPE.WAV"), std::string("outside?"));
    QVERIFY(!std::filesystem::exists(out / "README.TXT"));
    QVERIFY(!std::filesystem::exists(out / "MAPS"));
    QCOMPARE(w.boxes.size(), 1);
    QVERIFY(w.boxes[0].startsWith(QStringLiteral("Извлечение завершено.\nЗаписано файлов: 3 из 3")));

    // Nothing matches: a word in the list, nothing to extract.
    w.type(QStringLiteral("maps\\*.wav"));
    QCOMPARE(w.form.listModel()->rowCount(), 0);
    QCOMPARE(w.count(), QStringLiteral("0 из 7 файлов"));
    QVERIFY(!w.form.ExtractShown1->isEnabled());
    QStringList notices;
    for (auto* notice : w.form.ListView1->findChildren<vx::app::ViewNotice*>())
      if (!notice->isHidden()) notices << notice->text();
    QCOMPARE(notices, QStringList{QStringLiteral("Ни один файл не подходит под фильтр.")});

    // Esc clears the filter: the folder shown is listed as it is.
    w.form.FilterField1->setFocus();
    QTest::keyClick(w.form.FilterField1, Qt::Key_Escape);
    QTRY_VERIFY(!w.form.search().active());
    QCOMPARE(w.column(0), QStringList{"README.TXT"});
    QCOMPARE(w.count(), QStringLiteral("7 файлов"));
    QVERIFY(!w.bold(w.node({1})));
    QVERIFY(!w.form.ExtractShown1->isEnabled());

    // Another archive starts without a filter.
    w.type(QStringLiteral("door"));
    w.open(path);
    QVERIFY(!w.form.search().active());
    QVERIFY(w.form.FilterField1->text().isEmpty());
  }

  void sortsByEachColumnAndBack() {
    TempDir dir;
    auto path = vx::test::writeFixture(
        dir.path(), "sort.pak",
        pakArchive({{"B10.WAV", std::string(300, 'w')}, {"B9.TXT", std::string(20, 't')},
                    {"A.BMP", std::string(1000, 'b')}, {"NOEXT", "12345"}, {"C.PCX", std::string(20, 'p')}}));
    Window w;
    w.start();
    w.open(path);
    const int packed[] = {7, 0, 3, 1, 0};
    for (std::size_t i = 0; i < 5; ++i) w.form.state().entries[i].PackedSize = packed[i];
    w.form.ListView1->selectionModel()->select(w.form.listModel()->index(2, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    struct Case {
      int column;
      QList<int> ascending, descending;
    };
    const Case cases[] = {
        {vx::column::kName, {2, 1, 0, 4, 3}, {3, 4, 0, 1, 2}},    // natural order: B9 before B10
        {vx::column::kSize, {3, 1, 4, 0, 2}, {2, 0, 1, 4, 3}},    // as numbers; equal sizes keep the archive's order
        {vx::column::kPacked, {1, 4, 3, 2, 0}, {0, 2, 3, 1, 4}},
        {vx::column::kOffset, {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}},
        {vx::column::kKind, {3, 2, 4, 1, 0}, {0, 1, 4, 2, 3}},
    };
    for (const Case& c : cases) {
      w.clickHeader(c.column);
      QCOMPARE(w.entries(), c.ascending);
      w.clickHeader(c.column);
      QCOMPARE(w.entries(), c.descending);
      // The selected member stays selected wherever it moved.
      QModelIndexList selected = w.form.ListView1->selectionModel()->selectedRows();
      QCOMPARE(selected.size(), 1);
      QCOMPARE(w.form.listModel()->entryOfRow(selected[0].row()), 2);
      w.clickHeader(c.column);  // a third click: the archive's order
      QCOMPARE(w.entries(), (QList<int>{0, 1, 2, 3, 4}));
      QCOMPARE(w.form.ListView1->header()->sortIndicatorSection(), -1);
    }
    // The header's menu gives the archive's order back too; a folder change
    // keeps the chosen order.
    w.clickHeader(vx::column::kSize);
    w.form.TreeView1->setCurrentIndex(w.node({}));
    QCOMPARE(w.entries(), (QList<int>{3, 1, 4, 0, 2}));
    w.form.ArchiveOrder1->trigger();
    QCOMPARE(w.entries(), (QList<int>{0, 1, 2, 3, 4}));
    QCOMPARE(w.form.listModel()->order().column, vx::MemberOrder::kArchiveOrder);
  }

  void sizesReadableOrInBytes() {
    TempDir dir;
    auto path = vx::test::writeFixture(dir.path(), "sizes.pak",
                                       pakArchive({{"BIG.DAT", std::string(1468006, 'x')}, {"SMALL.TXT", "abc"}}));
    Window w(2);
    w.start();
    w.open(path);
    QCOMPARE(w.column(1), (QStringList{"1.4 MiB", "3 B"}));
    QCOMPARE(w.form.listModel()->index(0, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("1468006 bytes"));
    w.form.SizesInBytes1->trigger();
    QCOMPARE(w.column(1), (QStringList{"1468006", "3"}));
    // Every column fits the default window's width.
    QCOMPARE(w.form.size(), QSize(880, 533));
    QHeaderView* header = w.form.ListView1->header();
    QVERIFY(header->sectionSize(vx::column::kName) >= 80);
    QVERIFY(header->length() <= w.form.ListView1->viewport()->width());
    for (int c = vx::column::kSize; c < vx::column::kCount; ++c) {
      QString widest = w.form.listModel()->index(0, c).data().toString();
      QVERIFY2(header->sectionSize(c) > w.form.ListView1->fontMetrics().horizontalAdvance(widest), qPrintable(widest));
    }
    QVERIFY(w.form.close());
    auto saved = vx::shell::LoadINI(w.ini);
    QVERIFY(saved);
    QVERIFY(saved->sizesInBytes);
    QCOMPARE(saved->recentArchives, std::vector<std::string>{path.string()});
  }

  // The folder list opens the chosen folder in the background, adds the
  // folders around it in batches and sorts them a moment later (a layout
  // change that moves the rows): the chosen folder is brought back into view
  // after each.
  void theChosenFolderFollowsTheFolderListAsItLoads() {
    TempDir parent;
    for (int i = 0; i < 80; ++i) std::filesystem::create_directories(parent / ("f" + std::to_string(100 + i)));
    const std::filesystem::path chosen = parent / "zz";
    std::filesystem::create_directories(chosen);
    Window w;
    w.start();
    QTreeView* folders = w.form.DirectoryListBox1;
    auto chosenInView = [folders] {
      const QModelIndex current = folders->currentIndex();
      return current.data().toString() == QStringLiteral("zz") &&
             folders->viewport()->rect().contains(folders->visualRect(current));
    };
    const QString path = QString::fromStdString(chosen.string());
    w.form.browseFolder(path);
    QTRY_VERIFY(chosenInView());
    QTest::qWait(300);  // every folder is listed
    w.form.browseFolder(path);  // chosen again: the list follows it for a while
    folders->scrollToTop();     // where the rows stood before they were sorted
    QVERIFY(!chosenInView());
    emit folders->model()->layoutChanged();
    QTRY_VERIFY(chosenInView());
  }

  void pathFieldRecentArchivesAndUnreadableFolders() {
    TempDir games, other;
    auto duke = vx::test::writeFixture(games.path(), "duke3d.grp", vx::test::grpArchive({{"A.TXT", "a"}}));
    auto quake = vx::test::writeFixture(other.path(), "pak0.pak", pakArchive({{"MAPS/E1M1.BSP", "m"}}));
    Window w(1);
    w.start();
    auto enter = [&](const QString& text) {
      w.form.PathField1->setFocus();
      w.form.PathField1->selectAll();
      QTest::keyClicks(w.form.PathField1, text);
      QTest::keyClick(w.form.PathField1, Qt::Key_Return);
    };
    enter(QString::fromStdString(games.path().string()));
    QCOMPARE(w.form.shownFolder(), QString::fromStdString(games.path().string()));
    QTRY_COMPARE(w.form.PathField1->text(), QString::fromStdString(games.path().string()));
    enter(QString::fromStdString(quake.string()));  // a file: its folder, and the archive opened
    QCOMPARE(w.form.state().label, std::string("PAK"));
    QCOMPARE(w.form.shownFolder(), QString::fromStdString(other.path().string()));
    enter(QStringLiteral("/no/such/folder"));
    QVERIFY(w.form.PathField1->complaining());
    QCOMPARE(w.form.PathField1->toolTip(), QStringLiteral("Нет такой папки: /no/such/folder"));
    QCOMPARE(w.form.shownFolder(), QString::fromStdString(other.path().string()));

    w.open(duke);
    QList<QAction*> recent = w.form.RecentArchives1->menu()->actions();
    QVERIFY(recent.size() >= 2);
    QCOMPARE(recent[0]->data().toString(), QString::fromStdString(duke.string()));
    QCOMPARE(recent[1]->data().toString(), QString::fromStdString(quake.string()));
    recent[1]->trigger();
    QCOMPARE(w.form.state().label, std::string("PAK"));
    QCOMPARE(w.form.RecentArchives1->paths().front(), quake.string());
    std::filesystem::remove(duke);
    emit w.form.RecentArchives1->menu()->aboutToShow();
    QVERIFY(!w.form.RecentArchives1->menu()->actions()[1]->isEnabled());  // gone: greyed out

    // A folder that cannot be read says so in the file list.
    TempDir locked;
    ::chmod(locked.path().c_str(), 0);
    const bool root = ::geteuid() == 0;
    if (root) QVERIFY(::setresuid(65534, 65534, 0) == 0);  // as a user the folder is closed to
    w.form.browseFolder(QString::fromStdString(locked.path().string()));
    if (root) QVERIFY(::setresuid(0, 0, 0) == 0);
    ::chmod(locked.path().c_str(), 0700);
    auto* notice = w.form.FileListBox1->findChild<vx::app::ViewNotice*>();
    QVERIFY(notice && !notice->isHidden());
    QCOMPARE(notice->text(), QStringLiteral("Эту папку нельзя прочитать."));
    w.form.browseFolder(QString::fromStdString(games.path().string()));
    QVERIFY(notice->isHidden());
  }

  void everyCaptionInEnglish() {
    TempDir dir;
    auto path = vx::test::writeFixture(dir.path(), "duke3d.grp",
                                       vx::test::grpArchive({{"README.TXT", std::string(3000, 'r')}, {"E1.WAV", "w"}}));
    Window w(2);
    w.start();
    w.open(path);
    w.type(QStringLiteral("*.wav"));
    QStringList texts = shownTexts(w.form);
    for (const QString& text : texts) QVERIFY2(!cyrillic(text), qPrintable(text));
    for (const char* expected :
         {"&File", "&Settings", "&Help", "Recent archives", "Show sizes in bytes", "Extract what the filter shows...",
          "Archive order", "Packed size", "1 of 2 files", "Matches: 1", "Physical memory:", "Available memory:",
          "Version 1.9.2 beta", "File WAV", "1 B", "Folder path (Ctrl+L)",
          "Type code 5, test 7 (Build engine GRP): the file begins with \"KenSilverman\""})
      QVERIFY2(texts.contains(QString::fromUtf8(expected)), expected);
    QVERIFY(w.form.AboutForm->Label7->text().endsWith(QStringLiteral(" MB")));
    QVERIFY(w.form.FilterField1->placeholderText().startsWith(QStringLiteral("Filter (Ctrl+F)")));

    // And back: the Russian words, the packed-size caption as it always was.
    w.form.applyLanguage(1);
    texts = shownTexts(w.form);
    for (const char* expected : {"&Файл", "Сжатый размер", "1 из 2 файлов", "Мбайт", "Доступная память:"})
      QVERIFY2(std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(QString::fromUtf8(expected)); }),
               expected);
  }

  void keysOpenWhatTheyShould() {
    TempDir dir;
    auto path = vx::test::writeFixture(dir.path(), "keys.grp", vx::test::grpArchive({{"A.TXT", "a"}, {"B.TXT", "b"}}));
    Window w(2);
    w.start();
    w.open(path);
    QWidget* window = &w.form;

    QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), w.form.FilterField1);
    QTest::keyClicks(w.form.FilterField1, "b.");
    QTRY_COMPARE(w.form.listModel()->rowCount(), 1);
    QTest::keyClick(w.form.FilterField1, Qt::Key_Escape);
    QVERIFY(w.form.FilterField1->text().isEmpty());
    QTest::keyClick(window, Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(QApplication::focusWidget(), w.form.PathField1);

    auto opens = [&](QMenu* menu, auto press) {
      press();
      QTRY_VERIFY(menu->isVisible());
      menu->hide();
      QTRY_VERIFY(!menu->isVisible());
    };
    opens(w.form.N1, [&] { QTest::keyClick(window, Qt::Key_F10); });
    opens(w.form.N1, [&] { QTest::keyClick(w.form.ListView1, Qt::Key_F, Qt::AltModifier); });
    opens(w.form.N2, [&] { QTest::keyClick(w.form.ListView1, Qt::Key_S, Qt::AltModifier); });
    opens(w.form.N3, [&] { QTest::keyClick(w.form.ListView1, Qt::Key_H, Qt::AltModifier); });
    w.form.ListView1->setFocus();
    w.form.ListView1->setCurrentIndex(w.form.listModel()->index(1, 0));
    opens(w.form.PopupMenu1, [&] { QTest::keyClick(w.form.ListView1, Qt::Key_F10, Qt::ShiftModifier); });
    opens(w.form.PopupMenu1, [&] { QTest::keyClick(w.form.ListView1, Qt::Key_Menu); });
    QVERIFY(w.form.ListView1->viewport()->rect().contains(
        w.form.ListView1->viewport()->mapFromGlobal(vx::app::keyboardMenuPosition(w.form.ListView1))));
    w.form.TreeView1->setFocus();
    opens(w.form.PopupMenu2, [&] { QTest::keyClick(w.form.TreeView1, Qt::Key_F10, Qt::ShiftModifier); });
    opens(w.form.PopupMenu2, [&] { QTest::keyClick(w.form.TreeView1, Qt::Key_Menu); });

    // The Russian captions open with their own first letters.
    w.form.applyLanguage(1);
    QCOMPARE(w.form.N1->title(), QStringLiteral("&Файл"));
    auto altCyrillic = [&](char16_t upper, char16_t lower) {
      QTest::sendKeyEvent(QTest::Click, w.form.ListView1, static_cast<Qt::Key>(upper), QString(QChar(lower)),
                          Qt::AltModifier);
    };
    opens(w.form.N1, [&] { altCyrillic(u'Ф', u'ф'); });
    opens(w.form.N2, [&] { altCyrillic(u'Н', u'н'); });

    // Ctrl+X cuts text in a field, and ends the program elsewhere.
    w.form.FilterField1->setText(QStringLiteral("cut"));
    w.form.FilterField1->setFocus();
    w.form.FilterField1->selectAll();
    QTest::keyClick(w.form.FilterField1, Qt::Key_X, Qt::ControlModifier);
    QVERIFY(w.form.FilterField1->text().isEmpty());
    QVERIFY(w.form.isVisible());
    w.form.ListView1->setFocus();
    QTest::keyClick(w.form.ListView1, Qt::Key_X, Qt::ControlModifier);
    QTRY_VERIFY(!w.form.isVisible());
  }

  void menusHoldTheCommandsAndTheKeysReachTheList() {
    TempDir dir;
    auto first = vx::test::writeFixture(dir.path(), "first.grp", vx::test::grpArchive({{"A.TXT", "a"}, {"B.WAV", "b"}}));
    auto second = vx::test::writeFixture(dir.path(), "second.grp",
                                         vx::test::grpArchive({{"C.TXT", "c"}, {"D.TXT", "d"}, {"E.WAV", "e"}}));
    Window w(2);
    QString openedIn;
    w.form.setDialogRunner([&](QDialog& dialog) {
      auto* files = qobject_cast<QFileDialog*>(&dialog);
      if (!files) return 0;
      openedIn = files->directory().absolutePath();
      files->selectFile(QString::fromStdString(second.string()));
      return int(QDialog::Accepted);
    });
    w.start();
    w.open(first);
    QTRY_COMPARE(w.form.listModel()->rowCount(), 2);

    // File: open, extract selected, extract all, with their keys; Edit: the selection.
    auto texts = [](QMenu* menu) {
      QStringList all;
      for (QAction* action : menu->actions())
        if (!action->isSeparator()) all << action->text() + QLatin1Char('|') + action->shortcut().toString();
      return all;
    };
    QStringList file = texts(w.form.N1);
    for (const char* item : {"Open archive…|Ctrl+O", "Extract selected…|Ctrl+S", "Extract all…|Ctrl+A"})
      QVERIFY2(file.contains(QString::fromUtf8(item)), qPrintable(file.join(QLatin1Char(','))));
    QVERIFY(w.form.menuBar()->actions().contains(w.form.EditMenu1->menuAction()));
    QCOMPARE(w.form.EditMenu1->title(), QStringLiteral("&Edit"));
    QStringList edit = texts(w.form.EditMenu1);
    QVERIFY2(edit.contains(QStringLiteral("Select all|Ctrl+A")) && edit.contains(QStringLiteral("Select all of this kind|Ctrl+T")),
             qPrintable(edit.join(QLatin1Char(','))));
    w.form.EditSelectAll1->trigger();
    QCOMPARE(w.form.ListView1->selectionModel()->selectedRows().size(), 2);
    w.form.ListView1->clearSelection();

    // Tab from the filter: the list, with a current and selected row, so
    // that Enter has something to act on; the Down key does the same.
    w.form.FilterField1->setFocus();
    QTest::keyClick(w.form.FilterField1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.form.ListView1);
    QVERIFY(w.form.ListView1->currentIndex().isValid());
    QCOMPARE(w.form.ListView1->selectionModel()->selectedRows().size(), 1);
    w.form.ListView1->clearSelection();
    w.form.FilterField1->setFocus();
    QTest::keyClick(w.form.FilterField1, Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), w.form.ListView1);
    QCOMPARE(w.form.ListView1->selectionModel()->selectedRows().size(), 1);

    // Ctrl+O: the open dialog, in the folder the browser shows.
    w.form.browseFolder(QString::fromStdString(dir.path().string()));
    QTest::keyClick(&w.form, Qt::Key_O, Qt::ControlModifier);
    QTRY_COMPARE(w.form.listModel()->rowCount(), 3);
    QCOMPARE(openedIn, QString::fromStdString(dir.path().string()));
  }
};

QTEST_MAIN(BrowseTest)
#include "browse_test.moc"
