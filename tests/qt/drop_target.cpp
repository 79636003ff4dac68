// A stand-in for a file manager in the drag-and-drop test under a real X
// server. Two modes:
//   vexor_drop_target receive REPORT FOLDER
//     a window that takes a drop of file addresses, copies what they name
//     into FOLDER (as a file manager copies a drop), writes the addresses to
//     REPORT, and ends;
//   vexor_drop_target send FILE
//     a window that drags FILE's address out when the mouse is pressed on it
//     and moved, and ends after the drag.
// The window sits at the top right of the screen, 200 x 200.

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace {

bool copyTree(const QString& from, const QString& to) {
  QFileInfo source(from);
  if (!source.isDir()) return QFile::copy(from, to);
  if (!QDir().mkpath(to)) return false;
  for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot))
    if (!copyTree(entry.absoluteFilePath(), to + QLatin1Char('/') + entry.fileName())) return false;
  return true;
}

class Receiver : public QWidget {
 public:
  Receiver(QString report, QString folder) : report_(std::move(report)), folder_(std::move(folder)) {
    setAcceptDrops(true);
    setWindowTitle(QStringLiteral("drop target"));
  }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    QFile report(report_);
    if (!report.open(QIODevice::WriteOnly)) QApplication::exit(2);
    for (const QUrl& url : event->mimeData()->urls()) {
      QString path = url.toLocalFile();
      bool copied = copyTree(path, folder_ + QLatin1Char('/') + QFileInfo(path).fileName());
      report.write((url.toString() + (copied ? QStringLiteral("\n") : QStringLiteral(" (not copied)\n"))).toUtf8());
    }
    event->acceptProposedAction();
    report.close();
    QApplication::exit(0);
  }

 private:
  QString report_, folder_;
};

class Sender : public QWidget {
 public:
  explicit Sender(QString file) : file_(std::move(file)) { setWindowTitle(QStringLiteral("drag source")); }

 protected:
  void mousePressEvent(QMouseEvent* event) override { pressedAt_ = event->position().toPoint(); }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!(event->buttons() & Qt::LeftButton) || dragged_) return;
    if ((event->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
    dragged_ = true;
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QFileInfo(file_).absoluteFilePath())});
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    Qt::DropAction done = drag->exec(Qt::CopyAction);
    // The target fetches the dropped data after the drag has ended: the
    // source stays a while, as a file manager does.
    QTimer::singleShot(3000, [done] { QApplication::exit(done == Qt::CopyAction ? 0 : 3); });
  }

 private:
  QString file_;
  QPoint pressedAt_;
  bool dragged_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QStringList args = QApplication::arguments();
  std::unique_ptr<QWidget> window;
  if (args.size() == 4 && args[1] == QLatin1String("receive"))
    window = std::make_unique<Receiver>(args[2], args[3]);
  else if (args.size() == 3 && args[1] == QLatin1String("send"))
    window = std::make_unique<Sender>(args[2]);
  else
    return 64;
  QRect screen = QGuiApplication::primaryScreen()->geometry();
  window->setGeometry(screen.right() - 200, 0, 200, 200);
  window->show();
  return application.exec();
}
