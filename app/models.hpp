#pragma once
// Item models over the catalogue's folder tree and member rows. They hold no
// copies of the entries: every cell is made when a view asks for it, so a
// folder of 200,000 members costs one vector of indices.

#include <QAbstractItemModel>
#include <QAbstractTableModel>
#include <vector>

#include "catalogue/member_order.hpp"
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
  // Matches of the filter in each node and below it (empty: no filter);
  // nodes that hold matches are shown in bold. `words` is the text of
  // their tooltip, "%1" the count.
  void setMatches(std::vector<int> perNode, QString words);
  QModelIndex indexOfNode(int node) const;
  int nodeOf(const QModelIndex& index) const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  void nodesChanged();

  const FolderTree* tree_ = nullptr;
  int openNode_ = FolderTree::kNone;
  std::vector<int> matches_;
  QString matchWords_;
};

class MemberListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit MemberListModel(const ArchiveState& state, QObject* parent = nullptr)
      : QAbstractTableModel(parent), state_(state) {}

  // New rows (entry indices), shown in the current order. `wholeNames`:
  // members of many folders, named with their folders.
  void setRows(std::vector<int> entries, bool wholeNames = false);
  void clear() { setRows({}); }
  const std::vector<int>& rows() const { return rows_; }
  bool wholeNames() const { return style_.wholeName; }
  // The language changed: column captions and texts are read again.
  void retranslate();
  // The archive code page changed: every cell is read again.
  void refreshAll();
  int entryOfRow(int row) const { return rows_[static_cast<std::size_t>(row)]; }

  // Sizes as byte counts ("1468006") or readable ("1.4 MiB").
  void setSizesInBytes(bool bytes);
  bool sizesInBytes() const { return style_.sizesInBytes; }
  // The rows' order; selections and the current row follow their members.
  void setOrder(MemberOrder order);
  MemberOrder order() const { return order_; }
  // A click on a header: column -1 is the archive's order.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  QVariant toolTip(int entry, int column) const;

  const ArchiveState& state_;
  std::vector<int> rows_;
  CellStyle style_{.sizesInBytes = false, .wholeName = false};
  MemberOrder order_;
};

}  // namespace vx::app
