// The window on a Linux desktop: a file chosen on the command line or handed
// over by a second start, drops onto the window, drags out of it, previews
// and help in the program's own viewers when the desktop has no opener, and
// the viewers themselves.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <cstring>

#include "app/drag_drop.hpp"
#include "app/instance_channel.hpp"
#include "app/main_form.hpp"
#include "app/member_viewer.hpp"
#include "app/single_instance.hpp"
#include "app/tga_image.hpp"
#include "catalogue/codepage.hpp"
#include "tests/fixtures.hpp"
#include "tests/qt/run_to_end.hpp"

using vx::app::TMainForm1;
using vx::test::TempDir;

namespace {

// A Quake PAK ("PACK", directory of 64-byte records) of (name, content)
// members: names with folders.
std::string pakArchive(const std::vector<std::pair<std::string, std::string>>& members) {
  vx::test::Bytes data, directory;
  std::uint32_t offset = 12;
  for (const auto& [name, content] : members) {
    data.text(content);
    directory.padded(name, 56).le32(offset).le32(static_cast<std::uint32_t>(content.size()));
    offset += static_cast<std::uint32_t>(content.size());
  }
  vx::test::Bytes archive;
  archive.text("PACK").le32(offset).le32(static_cast<std::uint32_t>(directory.size()));
  return archive.str() + data.str() + directory.str();
}

QString qs(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// A shown window with its own settings (English, answered language dialog)
// and recorded boxes.
struct Window {
  TempDir settings;
  TMainForm1 form;
  QStringList boxes;
  Window() {
    vx::test::writeFixture(settings.path(), "vexorextractor.ini", "[Main Options]\nLanguage=2\n");
    form.setSettingsFile(settings / "vexorextractor.ini");
    form.setBoxHook([this](TMainForm1::Box, const QString& text) { boxes << text; });
    vx::test::recordReports(form, [this](bool, const QString& words) { boxes << words; });
    form.setDialogRunner([](QDialog&) { return 0; });
  }
  void start() {
    form.show();
    QTRY_VERIFY(form.languageLibrary().loaded());
    QTest::qWait(1);
  }
  QStringList names() const {
    QStringList texts;
    for (int r = 0; r < form.listModel()->rowCount(); ++r) texts << form.listModel()->index(r, 0).data().toString();
    return texts;
  }
  void selectRows(std::initializer_list<int> rows) {
    form.ListView1->clearSelection();
    for (int row : rows)
      form.ListView1->selectionModel()->select(form.listModel()->index(row, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // Drops `data` onto the window as a file manager would.
  bool drop(QMimeData& data) {
    QPoint at = form.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&form, &drop);
    return drop.isAccepted();
  }
};

template <typename Viewer>
Viewer* openViewer() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* viewer = qobject_cast<Viewer*>(widget); viewer && viewer->isVisible()) return viewer;
  return nullptr;
}

void closeViewers() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (qobject_cast<vx::app::MemberViewer*>(widget) || qobject_cast<vx::app::HelpViewer*>(widget)) widget->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QByteArray bmpBytes(int width, int height, QRgb colour) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "BMP");
  return bytes;
}

}  // namespace

class DesktopTest : public QObject {
  Q_OBJECT
  TempDir cache_;

 private slots:
  void initTestCase() {
    // The private folder of these tests: never the user's own.
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_CACHE_HOME", QByteArray::fromStdString(cache_.path().string()));
  }

  void aChosenFileOpensOnceTheWindowIsReady() {
    TempDir data;
    auto archive = vx::test::writeFixture(data.path(), "maps.pak",
                                          pakArchive({{"maps/e1m1.bsp", "bsp"}, {"readme.txt", "hi"}}));
    Window w;
    w.form.openChosenFile(qs(archive));  // as the command line does, before the window shows
    QCOMPARE(w.form.treeModel()->rowCount(), 0);
    w.start();
    QTRY_COMPARE(w.form.treeModel()->rowCount(), 1);
    QModelIndex root = w.form.treeModel()->index(0, 0);
    QCOMPARE(root.data().toString(), QStringLiteral("MAPS.PAK"));
    QVERIFY(w.form.TreeView1->isExpanded(root));
    QCOMPARE(w.names(), QStringList{"README.TXT"});
    QCOMPARE(w.form.shownFolder(), qs(data.path()));
    QVERIFY(w.boxes.isEmpty());

    // A folder is shown in the browser; a missing file gets the usual message.
    TempDir other;
    w.form.openChosenFile(qs(other.path()));
    QCOMPARE(w.form.shownFolder(), qs(other.path()));
    w.form.openChosenFile(qs(other / "gone.grp"));
    QCOMPARE(w.boxes.size(), 1);
    QVERIFY2(w.boxes[0].contains(QStringLiteral("gone.grp")), qPrintable(w.boxes[0]));
    QCOMPARE(w.form.treeModel()->rowCount(), 0);
  }

  void aSecondStartHandsItsFileOverAndEnds() {
    // This test plays the running copy: it holds the mark and listens.
    std::optional<std::filesystem::path> socket = vx::app::instanceChannelPath();
    QVERIFY(socket);
    QCOMPARE(vx::app::CreateInstanceMark(socket->parent_path()), vx::app::InstanceMark::Created);
    vx::app::InstanceChannel channel;
    QVERIFY(channel.listen(*socket));
    struct stat st {};
    QCOMPARE(::lstat(socket->c_str(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    QSignalSpy handed(&channel, &vx::app::InstanceChannel::fileHandedOver);

    TempDir work;
    QProcess second;
    second.setWorkingDirectory(qs(work.path()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(VEXOR_WINDOW), {QStringLiteral("relative name.grp")});
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(handed.size(), 1);
    // The path is made absolute where the second start was made.
    QCOMPARE(handed[0][0].toString(), qs(work / "relative name.grp"));

    // Whatever is handed over arrives in the window as a chosen file.
    Window w;
    w.start();
    connect(&channel, &vx::app::InstanceChannel::fileHandedOver, &w.form, &TMainForm1::openChosenFile);
    auto archive = vx::test::writeFixture(work.path(), "duke3d.grp", vx::test::grpArchive({{"A.TXT", "a"}}));
    second.start(QStringLiteral(VEXOR_WINDOW), {qs(archive)});
    QTRY_COMPARE_WITH_TIMEOUT(w.names(), QStringList{"A.TXT"}, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
    QCOMPARE(second.exitCode(), 0);
  }

  void theChannelAnswersOnlyThisUser() {
    // A socket another user could reach (a folder and a socket open to all)
    // still takes nothing from another user's process.
    TempDir open;
    ::chmod(open.path().c_str(), 0755);
    auto socket = open / "channel";
    vx::app::InstanceChannel channel;
    QVERIFY(channel.listen(socket));
    ::chmod(socket.c_str(), 0666);
    QSignalSpy handed(&channel, &vx::app::InstanceChannel::fileHandedOver);
    if (getuid() != 0) QSKIP("needs root to play another user");
    // The other user's process sends a well-formed message with plain system
    // calls (no Qt in a child forked from a process with threads) and writes
    // through a pipe whether it was answered ('1') or not ('0'). Qt reaps
    // children itself, so the pipe, not waitpid, carries the outcome.
    int outcome[2];
    QCOMPARE(::pipe2(outcome, O_NONBLOCK | O_CLOEXEC), 0);
    pid_t child = fork();
    if (child == 0) {
      auto finish = [&](char result) {
        if (::write(outcome[1], &result, 1) != 1) _exit(1);
        _exit(0);
      };
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) finish('s');
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address {};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) finish('c');
      const char message[] = "VXOPEN1\n\x0a\0\0\0/tmp/x.grp";
      if (::write(fd, message, sizeof message - 1) != static_cast<ssize_t>(sizeof message - 1)) finish('w');
      pollfd wait{fd, POLLIN, 0};
      char answer[8];
      finish(::poll(&wait, 1, 3000) == 1 && ::read(fd, answer, sizeof answer) > 0 ? '1' : '0');
    }
    ::close(outcome[1]);
    char result = 0;
    // (QTRY evaluates its condition once more at the end: it must not read.)
    auto answered = [&] { return result != 0 || ::read(outcome[0], &result, 1) == 1; };
    QTRY_VERIFY_WITH_TIMEOUT(answered(), 15000);
    ::close(outcome[0]);
    QCOMPARE(result, '0');
    QCOMPARE(handed.size(), 0);

    // Nobody listening: the hand-over gives up.
    QCOMPARE(vx::app::handOver(open / "nobody", QStringLiteral("/tmp/x.grp"), 300), vx::app::HandOver::NoReceiver);
  }

  void dropsOpenArchivesShowFoldersAndRefuseTheRest() {
    TempDir data;
    auto first = vx::test::writeFixture(data.path(), "first.grp", vx::test::grpArchive({{"ONE.TXT", "1"}}));
    auto second = vx::test::writeFixture(data.path(), "second.grp", vx::test::grpArchive({{"TWO.TXT", "2"}}));
    Window w;
    w.start();

    QMimeData one;
    one.setUrls({QUrl::fromLocalFile(qs(first))});
    QVERIFY(w.drop(one));
    QTRY_COMPARE(w.names(), QStringList{"ONE.TXT"});

    QMimeData several;
    several.setUrls({QUrl::fromLocalFile(qs(second)), QUrl::fromLocalFile(qs(first))});
    QVERIFY(w.drop(several));
    QTRY_COMPARE(w.names(), QStringList{"TWO.TXT"});
    QVERIFY2(w.form.StatusBar1->currentMessage().contains(QStringLiteral("2 files were dropped")),
             qPrintable(w.form.StatusBar1->currentMessage()));

    TempDir folder;
    QMimeData aFolder;
    aFolder.setUrls({QUrl::fromLocalFile(qs(folder.path()))});
    QVERIFY(w.drop(aFolder));
    QTRY_COMPARE(w.form.shownFolder(), qs(folder.path()));

    QMimeData web, words, gone;
    web.setUrls({QUrl(QStringLiteral("https://example.org/pak0.pk3"))});
    words.setText(QStringLiteral("duke3d.grp"));
    gone.setUrls({QUrl::fromLocalFile(qs(data / "gone.grp"))});
    for (QMimeData* refused : {&web, &words, &gone}) {
      w.form.StatusBar1->clearMessage();
      QVERIFY(!w.drop(*refused));
      QCOMPARE(w.form.StatusBar1->currentMessage(), QStringLiteral("Only archive files and folders can be dropped here."));
    }
    QCOMPARE(w.names(), QStringList{"TWO.TXT"});
    QVERIFY(w.boxes.isEmpty());
  }

  void dragsOfferFilesWithTheMembersBytes() {
    TempDir data;
    auto archive = vx::test::writeFixture(
        data.path(), "game.pak",
        pakArchive({{"top.txt", "top"}, {"maps/e1m1.bsp", "level one"}, {"maps/sub/deep.wav", "deep"},
                    {"maps/../../escape.txt", "stays inside"}, {"other/x.txt", "x"}, {"TOP.TXT", "upper"}}));
    Window w;
    w.start();
    w.form.openChosenFile(qs(archive));
    // The layout keeps names in upper case: two members of one name.
    QTRY_COMPARE(w.names(), (QStringList{"TOP.TXT", "TOP.TXT"}));

    w.selectRows({0, 1});
    std::unique_ptr<QMimeData> members(w.form.membersDragData());
    QVERIFY(members);
    QList<QUrl> urls = members->urls();
    QCOMPARE(urls.size(), 2);
    QCOMPARE(vx::test::readFile(urls[0].toLocalFile().toStdString()), std::string("top"));
    QCOMPARE(vx::test::readFile(urls[1].toLocalFile().toStdString()), std::string("upper"));
    QCOMPARE(urls[1].fileName(), QStringLiteral("TOP_vx.TXT"));
    QVERIFY(members->hasFormat(QStringLiteral("text/uri-list")));
    // The files live in the user's private folder, in a folder of this drag.
    QVERIFY(urls[0].toLocalFile().startsWith(qs(cache_ / "vexorextractor" / "drag")));

    // A folder of the tree drags as one folder with everything below it.
    QModelIndex maps = w.form.treeModel()->index(0, 0, w.form.treeModel()->index(0, 0));
    QCOMPARE(maps.data().toString(), QStringLiteral("MAPS"));
    std::unique_ptr<QMimeData> folder(w.form.folderDragData(maps));
    QVERIFY(folder);
    QCOMPARE(folder->urls().size(), 1);
    std::filesystem::path dragged = folder->urls()[0].toLocalFile().toStdString();
    QCOMPARE(dragged.filename().string(), std::string("MAPS"));
    QCOMPARE(vx::test::readFile(dragged / "E1M1.BSP"), std::string("level one"));
    QCOMPARE(vx::test::readFile(dragged / "SUB" / "DEEP.WAV"), std::string("deep"));
    QCOMPARE(vx::test::readFile(dragged / "ESCAPE.TXT"), std::string("stays inside"));
    QVERIFY(!std::filesystem::exists(dragged / "X.TXT"));
    QVERIFY(!std::filesystem::exists(dragged.parent_path() / "ESCAPE.TXT"));

    // The archive itself drags as a folder named after it.
    std::unique_ptr<QMimeData> whole(w.form.folderDragData(w.form.treeModel()->index(0, 0)));
    std::filesystem::path all = whole->urls()[0].toLocalFile().toStdString();
    QCOMPARE(all.filename().string(), std::string("GAME"));
    QCOMPARE(vx::test::readFile(all / "OTHER" / "X.TXT"), std::string("x"));

    // Closing the window removes what the drags left.
    QVERIFY(w.form.close());
    QVERIFY(!std::filesystem::exists(cache_ / "vexorextractor" / "drag"));
  }

  void previewAndHelpFallBackToTheOwnViewers() {
    TempDir data;
    auto archive = vx::test::writeFixture(
        data.path(), "view.grp",
        vx::test::grpArchive({{"NOTE.TXT", vx::CodePage::byNumber(1251).fromUtf8("Привет, игрок!")},
                              {"DATA.BIN", "x"}}));
    for (const char* opener : {"false", "/nonexistent/opener"}) {
      Window w;
      w.start();
      w.form.desktopOpener()->setProgram(QString::fromLatin1(opener));
      w.form.openChosenFile(qs(archive));
      QTRY_COMPARE(w.names().size(), 2);
      // Enter previews the current member, as a double click does.
      w.form.ListView1->setFocus();
      w.form.ListView1->setCurrentIndex(w.form.listModel()->index(0, 0));
      QTest::keyClick(w.form.ListView1, Qt::Key_Return);
      vx::app::MemberViewer* viewer = nullptr;
      QTRY_VERIFY((viewer = openViewer<vx::app::MemberViewer>()));
      QVERIFY(viewer->Text);
      QTRY_COMPARE(viewer->Text->toPlainText(), QStringLiteral("Привет, игрок!"));
      closeViewers();

      TempDir help;
      vx::test::writeFixture(help.path(), "help!.html", "<html><body><h1>Help page</h1></body></html>");
      w.form.setHelpFile(qs(help / "help!.html"));
      w.form.N4Click();
      vx::app::HelpViewer* helpViewer = nullptr;
      QTRY_VERIFY((helpViewer = openViewer<vx::app::HelpViewer>()));
      QVERIFY(helpViewer->Browser->toPlainText().contains(QStringLiteral("Help page")));
      closeViewers();
    }
  }

  void theViewerShowsPicturesTextsAndBytes() {
    TempDir data;
    auto picture = vx::test::writeFixture(data.path(), "PIC.BMP", bmpBytes(5, 3, qRgb(10, 200, 30)).toStdString());
    auto text = vx::test::writeFixture(data.path(), "README.TXT", "plain text\r\nline two\r\n");
    auto binary = vx::test::writeFixture(data.path(), "SOUND.WAV", std::string("RIFF\0\0\0\0WAVE", 12));
    vx::test::RecordingHost host;

    vx::app::MemberViewer pictureView(qs(picture), 1251, host);
    QVERIFY(pictureView.Picture);
    QCOMPARE(pictureView.Picture->pixmap().size(), QSize(5, 3));
    QCOMPARE(pictureView.Tabs->currentIndex(), 0);

    vx::app::MemberViewer textView(qs(text), 1251, host);
    QVERIFY(!textView.Picture);
    QVERIFY(textView.Text);
    QTRY_COMPARE(textView.Text->toPlainText(), QStringLiteral("plain text\nline two\n"));
    QVERIFY(textView.MoreButton->isHidden() && textView.TextNote->isHidden());

    vx::app::MemberViewer bytesView(qs(binary), 1251, host);
    QVERIFY(!bytesView.Picture && !bytesView.Text);
    QCOMPARE(bytesView.Tabs->count(), 1);
    QCOMPARE(bytesView.Bytes->model()->rowCount(), 1);
    QCOMPARE(bytesView.Bytes->model()->index(0, 0).data().toString(),
             QStringLiteral("00000000  52 49 46 46 00 00 00 00  57 41 56 45") + QString(14, QLatin1Char(' ')) +
                 QStringLiteral("RIFF....WAVE"));
  }

  void textCodePagesAndTheTextTest_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("text");
    QTest::addColumn<bool>("utf8");
    QTest::newRow("ascii") << QByteArray("hello\r\n\tworld\x1a") << true << false;
    QTest::newRow("utf-8") << QByteArray("Привет") << true << true;
    QTest::newRow("1251") << QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2") << true << false;
    QTest::newRow("zero byte") << QByteArray("abc\0def", 7) << false << false;
    QTest::newRow("control bytes") << QByteArray("\x01\x02\x03\x04 text") << false << false;
    QTest::newRow("overlong utf-8") << QByteArray("\xc0\xafx") << true << false;
  }
  void textCodePagesAndTheTextTest() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, text);
    QFETCH(bool, utf8);
    QCOMPARE(vx::app::looksLikeText(bytes), text);
    QCOMPARE(vx::app::isUtf8Text(bytes), utf8);
  }

  void longTextsComeInPages() {
    using vx::app::kLongestTextLine;
    using vx::app::kTextPageBytes;
    using vx::app::kTextPageLines;
    // Pages end after whole lines, or inside a line too long for one page,
    // never inside a UTF-8 character; long lines are broken.
    QByteArray lines;
    for (int i = 0; i < kTextPageLines + 10; ++i) lines += "line\r\n";
    vx::app::TextPage page = vx::app::textPage(lines, 0, 0);
    QCOMPARE(page.lines, kTextPageLines);
    QCOMPARE(page.end, qsizetype(kTextPageLines) * 6);
    QCOMPARE(page.text.count(QLatin1Char('\n')), kTextPageLines);
    QVERIFY(!page.text.contains(QLatin1Char('\r')));
    QCOMPARE(vx::app::textPage(lines, page.end, 1252).lines, 10);
    QByteArray wide = QByteArray(kTextPageBytes - 1, 'a') + "\xd0\x96tail";
    page = vx::app::textPage(wide, 0, 0);
    QCOMPARE(page.end, kTextPageBytes - 1);
    QVERIFY(page.broken);
    QCOMPARE(page.text.indexOf(QLatin1Char('\n')), kLongestTextLine);
    QCOMPARE(vx::app::textPage(wide, page.end, 0).text, QStringLiteral("Жtail"));
    QCOMPARE(vx::app::textPage(QByteArray(2500, 'b'), 0, 0).text,
             QString(1000, 'b') + '\n' + QString(1000, 'b') + '\n' + QString(500, 'b'));

    // Many short lines, and one long line: the view shows one page at once,
    // and more on demand.
    TempDir data;
    std::string many;
    for (int i = 0; i < 300000; ++i) many += "x\n";
    auto manyFile = vx::test::writeFixture(data.path(), "README.TXT", many);
    auto longFile = vx::test::writeFixture(data.path(), "LONG.TXT", std::string(3 << 20, 'y'));
    vx::test::RecordingHost host;
    vx::app::MemberViewer shortLines(qs(manyFile), 1251, host);
    QVERIFY(shortLines.Text && shortLines.MoreButton);
    QTRY_VERIFY_WITH_TIMEOUT(shortLines.MoreButton->isEnabled(), 30000);
    QCOMPARE(shortLines.Text->blockCount(), kTextPageLines + 1);
    QVERIFY(!shortLines.TextNote->isHidden());
    shortLines.MoreButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(shortLines.MoreButton->isEnabled(), 30000);
    QCOMPARE(shortLines.Text->blockCount(), 2 * kTextPageLines + 1);
    QVERIFY(shortLines.Text->toPlainText().startsWith(QStringLiteral("x\nx\n")));

    vx::app::MemberViewer oneLine(qs(longFile), 1251, host);
    QTRY_VERIFY_WITH_TIMEOUT(oneLine.MoreButton->isEnabled(), 30000);
    QCOMPARE(oneLine.Text->document()->firstBlock().length() - 1, kLongestTextLine);
    QCOMPARE(oneLine.Text->toPlainText().count(QLatin1Char('y')), kTextPageBytes);
    QVERIFY(oneLine.TextNote->text().contains(QString::number(kLongestTextLine)));
  }

  void tgaPicturesWithoutTheirFooter() {
    // 2 x 2, 24 bits, rows from the bottom: blue green / red white.
    vx::test::Bytes plain;
    plain.u8(0).u8(0).u8(2).zeros(5).le16(0).le16(0).le16(2).le16(2).u8(24).u8(0);
    plain.u8(0).u8(0).u8(255).u8(255).u8(255).u8(255);  // bottom row: red, white
    plain.u8(255).u8(0).u8(0).u8(0).u8(255).u8(0);      // top row: blue, green
    QImage image = vx::app::decodeTga(QByteArrayView(plain.str().data(), plain.size()));
    QCOMPARE(image.size(), QSize(2, 2));
    QCOMPARE(image.pixel(0, 0), qRgb(0, 0, 255));
    QCOMPARE(image.pixel(1, 0), qRgb(0, 255, 0));
    QCOMPARE(image.pixel(0, 1), qRgb(255, 0, 0));
    QCOMPARE(image.pixel(1, 1), qRgb(255, 255, 255));

    // Packed grey, first row at the top: a run of 3 and one raw pixel.
    vx::test::Bytes packed;
    packed.u8(0).u8(0).u8(11).zeros(5).le16(0).le16(0).le16(2).le16(2).u8(8).u8(0x20);
    packed.u8(0x82).u8(40).u8(0x00).u8(200);
    QImage grey = vx::app::decodeTga(QByteArrayView(packed.str().data(), packed.size()));
    QCOMPARE(grey.pixel(0, 0), qRgb(40, 40, 40));
    QCOMPARE(grey.pixel(0, 1), qRgb(40, 40, 40));
    QCOMPARE(grey.pixel(1, 1), qRgb(200, 200, 200));

    // Cut short, or claiming far more pixels than the file holds: nothing.
    std::string cut = plain.str().substr(0, plain.size() - 2);
    QVERIFY(vx::app::decodeTga(QByteArrayView(cut.data(), cut.size())).isNull());
    vx::test::Bytes huge;
    huge.u8(0).u8(0).u8(2).zeros(5).le16(0).le16(0).le16(16000).le16(16000).u8(32).u8(0).zeros(16);
    QVERIFY(vx::app::decodeTga(QByteArrayView(huge.str().data(), huge.size())).isNull());
  }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
