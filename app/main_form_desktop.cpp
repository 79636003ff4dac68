// TMainForm1 on a Linux desktop: files chosen outside the window (the
// command line, a second start, a drop from a file manager), drags of
// members out of the window, and previews and help in the program's own
// viewers when the desktop has no program for them.

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTimer>

#include "app/drag_drop.hpp"
#include "app/main_form.hpp"
#include "app/member_viewer.hpp"
#include "app/preview_folder.hpp"
#include "catalogue/language_texts.hpp"

namespace vx::app {
namespace {

constexpr int kWaitMilliseconds = 300;      // before a waiting chosen file is tried again
constexpr int kStatusMilliseconds = 8000;   // how long a word about a drop stays

QString shown(const std::string& utf8) { return QString::fromStdString(utf8); }

}  // namespace

void TMainForm1::wireDesktop() {
  desktopOpener_ = new DesktopOpener(this);
  setAcceptDrops(true);
  auto* list = static_cast<DragOutView*>(ListView1);
  auto* tree = static_cast<DragOutView*>(TreeView1);
  list->setDragData([this](const QModelIndex&) { return membersDragData(); });
  tree->setDragData([this](const QModelIndex& node) { return folderDragData(node); });
  // Enter previews the current member, as the double click does.
  connect(list, &DragOutView::enterPressed, this, [this] { ListView1DblClick(); });
}

void TMainForm1::openChosenFile(const QString& path) {
  pendingFile_ = path;
  openPendingFile();
}

void TMainForm1::openPendingFile() {
  if (!started_ || pendingFile_.isEmpty()) return;
  // A dialog or an extraction works on the archive that is shown: the file
  // waits until they are done.
  if (busy() || QApplication::activeModalWidget()) {
    QTimer::singleShot(kWaitMilliseconds, this, [this] { openPendingFile(); });
    return;
  }
  QString path = pendingFile_;
  pendingFile_.clear();
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
  QFileInfo chosen(path);
  if (chosen.isDir()) {
    browseFolder(chosen.absoluteFilePath());
    return;
  }
  if (chosen.absoluteDir().exists()) {
    browseFolder(chosen.absolutePath());
    FileListBox1->setCurrentIndex(fileModel_->index(chosen.absoluteFilePath()));
  }
  // A file that does not exist, cannot be read or is no archive gets the
  // dispatcher's usual message.
  FileListBox1Click(chosen.absoluteFilePath());
  QModelIndex root = treeModel_->index(0, 0);
  if (root.isValid()) TreeView1->expand(root);
}

// ---- drops ----

void TMainForm1::dragEnterEvent(QDragEnterEvent* event) {
  // Members dragged out of this window are not dropped back into it.
  if (event->source() || busy()) {
    event->ignore();
    return;
  }
  if (chooseDrop(*event->mimeData())) {
    event->acceptProposedAction();
    return;
  }
  event->ignore();
  StatusBar1->showMessage(shown(text(text::kDropRefused)), kStatusMilliseconds);
}

void TMainForm1::dropEvent(QDropEvent* event) {
  std::optional<DropChoice> choice = event->source() ? std::nullopt : chooseDrop(*event->mimeData());
  if (!choice) {
    event->ignore();
    StatusBar1->showMessage(shown(text(text::kDropRefused)), kStatusMilliseconds);
    return;
  }
  event->acceptProposedAction();
  // The drop ends before the archive opens: the file manager waits for it.
  QTimer::singleShot(0, this, [this, choice = *choice] {
    openChosenFile(choice.path);
    if (choice.count > 1)
      StatusBar1->showMessage(shown(text(text::kDropOnlyFirst)).arg(choice.count), kStatusMilliseconds);
  });
}

// ---- drags ----

namespace {

QMimeData* offer(const DraggedFiles& files, TMainForm1& window) {
  if (files.failed > 0)
    window.StatusBar1->showMessage(shown(window.text(text::kDragFailed)).arg(files.failed).arg(files.total),
                                   kStatusMilliseconds);
  if (files.urls.isEmpty()) return nullptr;
  auto* data = new QMimeData;
  data->setUrls(files.urls);
  return data;
}

}  // namespace

QMimeData* TMainForm1::membersDragData() {
  if (busy()) return nullptr;
  std::vector<int> entries = selectedEntries();
  std::optional<std::filesystem::path> folder = entries.empty() ? std::nullopt : shell::prepareDragFolder();
  if (!folder) return nullptr;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  DraggedFiles files = writeDraggedMembers(state_, entries, *folder);
  QApplication::restoreOverrideCursor();
  return offer(files, *this);
}

QMimeData* TMainForm1::folderDragData(const QModelIndex& index) {
  int node = treeModel_->nodeOf(index);
  if (busy() || node == FolderTree::kNone) return nullptr;
  std::optional<std::filesystem::path> folder = shell::prepareDragFolder();
  if (!folder) return nullptr;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  DraggedFiles files = writeDraggedFolder(state_, tree_, node, *folder);
  QApplication::restoreOverrideCursor();
  return offer(files, *this);
}

// ---- the program's own viewers ----

void TMainForm1::showOwnViewer(const QString& file, OwnViewer viewer) {
  if (viewer == OwnViewer::Help)
    showHelpViewer(file, QString::fromStdString(text(5)), this);
  else
    showMemberViewer(file, state_.codePage().number(), *this, this);
}

}  // namespace vx::app
