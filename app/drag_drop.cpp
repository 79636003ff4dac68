#include "app/drag_drop.hpp"

#include <QApplication>
#include <QDrag>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>
#include <set>

#include "catalogue/extract.hpp"
#include "catalogue/safe_path.hpp"

namespace vx::app {
namespace {

QUrl fileUrl(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

// Writes the planned members (nothing is shown: a drag has no progress
// window) and returns the files written.
DraggedFiles runDrag(const ArchiveState& state, ExtractionPlan& plan) {
  DraggedFiles files;
  files.total = static_cast<int>(plan.members.size());
  RunOptions options;
  options.host = &silentHost();
  ExtractReport report;
  try {
    report = RunExtractionReadOnly(state, plan, options);
  } catch (const std::exception&) {
    files.failed = files.total;
    return files;
  }
  std::set<int> failed;
  for (const FailedMember& f : report.failures) failed.insert(f.index);
  files.failed = report.total - report.written;
  files.written.reserve(plan.members.size());
  for (const PlannedMember& m : plan.members)
    if (!m.skipped() && m.failure.empty() && !failed.count(m.index)) files.written.push_back(plan.folder / m.path);
  return files;
}

// The name of the folder a tree node drags as.
std::string draggedFolderName(const FolderTree& tree, int node) {
  std::string name = tree.text(node);
  if (node == FolderTree::kRoot) name = std::filesystem::path(name).stem().string();
  std::vector<std::string> segments = safeSegments(name);
  return segments.empty() ? fallbackMemberName(0) : segments.back();
}

}  // namespace

std::optional<DropChoice> chooseDrop(const QMimeData& data) {
  DropChoice choice;
  for (const QUrl& url : data.urls()) {
    if (!url.isLocalFile()) continue;
    QFileInfo info(url.toLocalFile());
    if (!info.exists()) continue;
    if (choice.count++ == 0) {
      choice.path = info.absoluteFilePath();
      choice.isFolder = info.isDir();
    }
  }
  if (choice.count == 0) return std::nullopt;
  return choice;
}

DraggedFiles writeDraggedMembers(const ArchiveState& state, const std::vector<int>& entries,
                                 const std::filesystem::path& folder) {
  // Members of one file name each get a file: the second takes "_vx".
  ExtractionPlan plan = PlanExtraction(state, folder, ExtractMode::Flat, entries);
  DraggedFiles files = runDrag(state, plan);
  for (const std::filesystem::path& path : files.written) files.urls << fileUrl(path);
  return files;
}

DraggedFiles writeDraggedFolder(const ArchiveState& state, const FolderTree& tree, int node,
                                const std::filesystem::path& folder) {
  // The members below the node keep their folders; the node's own folder is
  // offered. The archive's root drags as a folder named after the archive.
  const std::string& prefix = tree.folder(node);  // "A\B\", empty for the root
  std::vector<int> below;
  for (std::size_t i = 0; i < state.entries.size(); ++i)
    if (state.entries[i].Name.compare(0, prefix.size(), prefix) == 0) below.push_back(static_cast<int>(i));
  std::filesystem::path into = folder;
  std::filesystem::path top;
  if (node == FolderTree::kRoot) {
    into = top = folder / draggedFolderName(tree, node);
  } else {
    std::string path = memberTreePath(state.codePage().toUtf8(prefix.substr(0, prefix.size() - 1)), 0);
    top = folder / path;
  }
  ExtractionPlan plan = PlanExtraction(state, into, ExtractMode::Tree, below);
  DraggedFiles files = runDrag(state, plan);
  std::error_code ec;
  if (std::filesystem::is_directory(top, ec)) files.urls << fileUrl(top);
  return files;
}

DragOutView::DragOutView(QWidget* parent) : QTreeView(parent) {
  // Pressing on a selected row keeps a selection of several rows, so that
  // all of them can be dragged; the selection changes at the release.
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
}

void DragOutView::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()) : QModelIndex();
  pressedAt_ = event->position().toPoint();
  QTreeView::mousePressEvent(event);
}

void DragOutView::mouseMoveEvent(QMouseEvent* event) {
  // A press on an item starts a drag once the mouse has moved far enough;
  // until then the move selects nothing.
  if (!pressed_.isValid() || !(event->buttons() & Qt::LeftButton) || !dragData_) {
    QTreeView::mouseMoveEvent(event);
    return;
  }
  if ((event->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
  QModelIndex pressed = pressed_;
  pressed_ = QModelIndex();
  QMimeData* data = dragData_(pressed);
  setState(NoState);
  if (!data) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  drag->setPixmap(QFileIconProvider().icon(data->urls().size() == 1 && QFileInfo(data->urls()[0].toLocalFile()).isDir()
                                               ? QFileIconProvider::Folder
                                               : QFileIconProvider::File)
                      .pixmap(32, 32));
  drag->exec(Qt::CopyAction, Qt::CopyAction);
}

void DragOutView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    emit enterPressed();
    event->accept();
    return;
  }
  QTreeView::keyPressEvent(event);
}

}  // namespace vx::app
