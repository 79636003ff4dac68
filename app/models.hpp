#pragma once
// Item models over the catalogue's folder tree and member rows. They hold no
// copies of the entries: every cell is made when a view asks for it, so a
// folder of 200,000 members costs one vector of indices.

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <vector>

#include "catalogue/tree.hpp"

namespace vx::app {

// The entry index of a member-list row (the row's tag).
inline constexpr int kEntryIndexRole = Qt::UserRole + 1;
// The folder-tree node of an index.
inline constexpr int kNodeRole = Qt::UserRole + 2;

class FolderTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit FolderTreeModel(QObject* parent = nullptr) : QAbstractItemModel(parent) {}

  void setTree(const FolderTree* tree);  // nullptr: empty
  // The node that shows the open folder (a non-root node once selected).
  void setOpenNode(int node);
  int openNode() const { return openNode_; }
  QModelIndex indexOfNode(int node) const;
  int nodeOf(const QModelIndex& index) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  const FolderTree* tree_ = nullptr;
  int openNode_ = FolderTree::kNone;
};

class MemberListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit MemberListModel(const ArchiveState& state, QObject* parent = nullptr)
      : QAbstractTableModel(parent), state_(state) {}

  void setRows(std::vector<int> entries);
  void clear() { setRows({}); }
  const std::vector<int>& rows() const { return rows_; }
  // The language changed: column captions and kind texts are read again.
  void retranslate();
  // The archive code page changed: every cell is read again.
  void refreshAll();
  int entryOfRow(int row) const { return rows_[static_cast<std::size_t>(row)]; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  const ArchiveState& state_;
  std::vector<int> rows_;
};

}  // namespace vx::app
