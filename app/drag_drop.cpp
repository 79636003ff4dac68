#include "app/drag_drop.hpp"

#include <QApplication>
#include <QDrag>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMouseEvent>

#include "catalogue/extract.hpp"
#include "catalogue/safe_path.hpp"

namespace vx::app {
namespace {

QUrl fileUrl(const std::filesystem::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

// `path`, or the first of path_vx, path_vx2, ... that does not exist yet.
std::filesystem::path freePath(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return path;
  std::string stem = path.stem().string(), extension = path.extension().string();
  for (int n = 1;; ++n) {
    std::string suffix = n == 1 ? "_vx" : "_vx" + std::to_string(n);
    std::filesystem::path candidate = path.parent_path() / (stem + suffix + extension);
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
}

bool writeMember(const ArchiveState& state, const std::filesystem::path& destination, int entry) {
  try {
    return Extract(state, destination, entry).ok;
  } catch (const std::exception&) {
    return false;
  }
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
  DraggedFiles files;
  files.total = static_cast<int>(entries.size());
  for (int entry : entries) {
    const TUps& member = state.entries[static_cast<std::size_t>(entry)];
    std::filesystem::path destination = freePath(SafeFlatPath(folder, state.nameUtf8(member), entry));
    if (writeMember(state, destination, entry))
      files.urls << fileUrl(destination);
    else
      ++files.failed;
  }
  return files;
}

DraggedFiles writeDraggedFolder(const ArchiveState& state, const FolderTree& tree, int node,
                                const std::filesystem::path& folder) {
  DraggedFiles files;
  std::filesystem::path top = folder / draggedFolderName(tree, node);
  std::error_code ec;
  if (!std::filesystem::create_directory(top, ec)) return files;
  const std::string& prefix = tree.folder(node);  // "A\B\", empty for the root
  for (std::size_t i = 0; i < state.entries.size(); ++i) {
    const std::string& name = state.entries[i].Name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    int entry = static_cast<int>(i);
    ++files.total;
    std::string below = state.codePage().toUtf8(std::string_view(name).substr(prefix.size()));
    std::filesystem::path destination = SafeMemberPath(top, below, entry);
    if (!MakeMemberFolders(top, destination).empty()) {
      ++files.failed;
      continue;
    }
    if (!writeMember(state, freePath(destination), entry)) ++files.failed;
  }
  files.urls << fileUrl(top);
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
