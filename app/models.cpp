#include "app/models.hpp"

#include "app/images.hpp"

namespace vx::app {

// ---- folder tree: an index's internal id is its node number ----

void FolderTreeModel::setTree(const FolderTree* tree) {
  beginResetModel();
  tree_ = tree && !tree->empty() ? tree : nullptr;
  openNode_ = FolderTree::kNone;
  endResetModel();
}

void FolderTreeModel::setOpenNode(int node) {
  int previous = openNode_;
  openNode_ = node;
  for (int changed : {previous, node}) {
    QModelIndex at = indexOfNode(changed);
    if (at.isValid()) emit dataChanged(at, at, {Qt::DecorationRole});
  }
}

QModelIndex FolderTreeModel::indexOfNode(int node) const {
  if (!tree_ || node < 0 || node >= tree_->size()) return {};
  return createIndex(tree_->row(node), 0, static_cast<quintptr>(node));
}

int FolderTreeModel::nodeOf(const QModelIndex& index) const {
  return index.isValid() && tree_ ? static_cast<int>(index.internalId()) : FolderTree::kNone;
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (!tree_ || column != 0 || row < 0) return {};
  if (!parent.isValid()) return row == 0 ? indexOfNode(FolderTree::kRoot) : QModelIndex();
  const std::vector<int>& children = tree_->children(nodeOf(parent));
  if (row >= static_cast<int>(children.size())) return {};
  return createIndex(row, 0, static_cast<quintptr>(children[static_cast<std::size_t>(row)]));
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
  int node = nodeOf(child);
  if (node == FolderTree::kNone) return {};
  return indexOfNode(tree_->parent(node));
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
  if (!tree_) return 0;
  if (!parent.isValid()) return 1;
  if (parent.column() != 0) return 0;
  return static_cast<int>(tree_->children(nodeOf(parent)).size());
}

int FolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
  int node = nodeOf(index);
  if (node == FolderTree::kNone) return {};
  switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(tree_->text(node));
    case Qt::DecorationRole:
      return sharedImage(node == openNode_ && node != FolderTree::kRoot ? image::kOpenFolder : image::kClosedFolder);
    case kNodeRole: return node;
    default: return {};
  }
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// ---- member list ----

void MemberListModel::setRows(std::vector<int> entries) {
  beginResetModel();
  rows_ = std::move(entries);
  endResetModel();
}

int MemberListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int MemberListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : column::kCount; }

QVariant MemberListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  int entry = entryOfRow(index.row());
  if (entry >= state_.count()) return {};  // the table changed under the view
  switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(memberCell(state_, entry, index.column()));
    case Qt::DecorationRole:
      if (index.column() != column::kName) return {};
      return sharedImage(kindImage(kindWord(state_.entries[static_cast<std::size_t>(entry)].Name)));
    case kEntryIndexRole: return entry;
    default: return {};
  }
}

void MemberListModel::retranslate() {
  emit headerDataChanged(Qt::Horizontal, 0, column::kCount - 1);
  if (!rows_.empty())
    emit dataChanged(index(0, column::kKind), index(rowCount() - 1, column::kKind), {Qt::DisplayRole});
}

void MemberListModel::refreshAll() {
  if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, column::kCount - 1));
}

QVariant MemberListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return QString::fromStdString(columnCaption(state_.host(), section));
}

Qt::ItemFlags MemberListModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace vx::app
