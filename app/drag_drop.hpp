#pragma once
// Drag and drop between the window and a file manager. Into the window: an
// archive file opens, a folder is shown in the file browser. Out of the
// window: the dragged members (or a folder of the tree with everything below
// it) are first written into a fresh folder of the private folder, then
// offered as a list of file addresses (text/uri-list), as archive managers
// do.

#include <QList>
#include <QMimeData>
#include <QString>
#include <QTreeView>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "catalogue/archive_state.hpp"
#include "catalogue/tree.hpp"

namespace vx::app {

// What a drop onto the window asks for: the first local file or folder of
// the dropped addresses, and how many local ones there were. Nothing when
// the drop carries no local file or folder.
struct DropChoice {
  QString path;
  bool isFolder = false;
  int count = 0;
};
std::optional<DropChoice> chooseDrop(const QMimeData& data);

// Files written for a drag.
struct DraggedFiles {
  QList<QUrl> urls;  // what the drag offers
  int failed = 0;    // members that could not be written
  int total = 0;     // members that were to be written
  std::vector<std::filesystem::path> written;  // the members' files
};

// Writes the entries flat into `folder` under their file names (a second
// member of the same name gets "_vx", "_vx2", ... before its extension) and
// offers each file.
DraggedFiles writeDraggedMembers(const ArchiveState& state, const std::vector<int>& entries,
                                 const std::filesystem::path& folder);

// Writes every member below tree node `node`, with its folders, into a
// folder named like the node (the archive's name without extension for the
// root) inside `folder`, and offers that one folder.
DraggedFiles writeDraggedFolder(const ArchiveState& state, const FolderTree& tree, int node,
                                const std::filesystem::path& folder);

// A tree or list view that drags out what its owner hands it, and reports
// the Enter key.
class DragOutView : public QTreeView {
  Q_OBJECT
 public:
  // Makes the data for a drag that starts on `pressed`; nullptr: no drag.
  using DragData = std::function<QMimeData*(const QModelIndex& pressed)>;
  explicit DragOutView(QWidget* parent = nullptr);
  void setDragData(DragData make) { dragData_ = std::move(make); }

 signals:
  void enterPressed();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  DragData dragData_;
  QPersistentModelIndex pressed_;
  QPoint pressedAt_;
};

}  // namespace vx::app
