/*
 * Feeds the folder tree and the member list to Qt's views, making each cell from the catalogue
 * when it is asked for. The tree model uses node numbers as internal ids, so an index and a node
 * convert into each other without a lookup table. The list model keeps a vector of entry numbers,
 * sorted by SortMembers, and reads the entries through state_. Both hold borrowed data that must
 * outlive them, and a change behind their backs needs the matching call, such as setTree, setRows
 * or refreshAll, before the views show it.
 */
#include "app/models.hpp"

#include <QFont>

#include "app/images.hpp"

namespace vx::app {

// ---- folder tree: an index's internal id is its node number ----

void FolderTreeModel::setTree(const FolderTree* tree) {
  beginResetModel();
  // An empty tree is stored as null, so the other methods need only one test. The match counts go
  // too, since they are indexed by the old tree's node numbers.
  tree_ = tree && !tree->empty() ? tree : nullptr;
  openNode_ = FolderTree::kNone;
  matches_.clear();
  endResetModel();
}

void FolderTreeModel::setOpenNode(int node) {
  int previous = openNode_;
  openNode_ = node;
  // Both the node that loses the open-folder image and the one that gains it are repainted; a
  // number outside the tree gives an invalid index and is skipped.
  for (int changed : {previous, node}) {
    QModelIndex at = indexOfNode(changed);
    if (at.isValid()) emit dataChanged(at, at, {Qt::DecorationRole});
  }
}

// `perNode` must be empty or hold a count for every node, because data() indexes it by node
// number. Clearing a filter that is not set costs no repaint.
void FolderTreeModel::setMatches(std::vector<int> perNode, QString words) {
  if (perNode.empty() && matches_.empty()) return;
  matches_ = std::move(perNode);
  matchWords_ = std::move(words);
  nodesChanged();
}

// Every node's looks changed: the views repaint what they show.
void FolderTreeModel::nodesChanged() {
  if (!tree_) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::NoLayoutChangeHint);
  emit layoutChanged({}, QAbstractItemModel::NoLayoutChangeHint);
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
  // The view's invisible top level has a single row, the tree's root node; the real folders begin
  // below it.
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
  const int matches = matches_.empty() ? 0 : matches_[static_cast<std::size_t>(node)];
  switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(tree_->text(node));
    case Qt::DecorationRole:
      // The root keeps the closed image even when it is the open node.
      return sharedImage(node == openNode_ && node != FolderTree::kRoot ? image::kOpenFolder : image::kClosedFolder);
    case Qt::FontRole: {
      if (matches == 0) return {};
      QFont bold;
      bold.setBold(true);
      return bold;
    }
    case Qt::ToolTipRole: return matches > 0 ? matchWords_.arg(matches) : QVariant();
    case kNodeRole: return node;
    default: return {};
  }
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// ---- member list ----

void MemberListModel::setRows(std::vector<int> entries, bool wholeNames) {
  beginResetModel();
  rows_ = std::move(entries);
  style_.wholeName = wholeNames;
  SortMembers(state_, rows_, order_);
  endResetModel();
}

void MemberListModel::setOrder(MemberOrder order) {
  order_ = order;
  // The members' rows move: every persistent index (the selection, the
  // current row) goes with its member.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  std::vector<int> before = rows_;
  SortMembers(state_, rows_, order_);
  // Read after layoutAboutToBeChanged, since selection models answer that signal by turning their
  // selection into persistent indexes.
  QModelIndexList from = persistentIndexList();
  if (!from.isEmpty()) {
    // Maps an entry to its new row, so each index is moved without a search. The table is indexed
    // by entry number, so every number in rows_ must be below state_.count().
    std::vector<int> rowOfEntry(static_cast<std::size_t>(state_.count()), -1);
    for (std::size_t row = 0; row < rows_.size(); ++row) rowOfEntry[static_cast<std::size_t>(rows_[row])] = static_cast<int>(row);
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from) {
      // The old row gives the entry, the entry its new row. If rows 4, 7, 9 become 9, 4, 7, an
      // index at row 0 means entry 4 and moves to row 1.
      int entry = before[static_cast<std::size_t>(index.row())];
      to << this->index(rowOfEntry[static_cast<std::size_t>(entry)], index.column());
    }
    changePersistentIndexList(from, to);
  }
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void MemberListModel::sort(int column, Qt::SortOrder order) {
  setOrder({column < 0 ? MemberOrder::kArchiveOrder : column, order == Qt::DescendingOrder});
}

void MemberListModel::setSizesInBytes(bool bytes) {
  style_.sizesInBytes = bytes;
  // Without rows there is no last index to name, so no signal is sent; rows set later read the new
  // style anyway.
  if (!rows_.empty())
    emit dataChanged(index(0, column::kSize), index(rowCount() - 1, column::kPacked), {Qt::DisplayRole});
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
    case Qt::DisplayRole: return QString::fromStdString(memberCell(state_, entry, index.column(), style_));
    case Qt::DecorationRole:
      if (index.column() != column::kName) return {};
      return sharedImage(kindImage(kindWord(state_.entries[static_cast<std::size_t>(entry)].Name)));
    case Qt::ToolTipRole: return toolTip(entry, index.column());
    case Qt::TextAlignmentRole:
      if (index.column() == column::kSize || index.column() == column::kPacked || index.column() == column::kOffset)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    case kEntryIndexRole: return entry;
    default: return {};
  }
}

// Sizes show the exact byte count; names the member's whole name.
QVariant MemberListModel::toolTip(int entry, int column) const {
  const TUps& e = state_.entries[static_cast<std::size_t>(entry)];
  constexpr int kBytesWord = 15;
  switch (column) {
    case column::kName: return QString::fromStdString(state_.nameUtf8(e));
    case column::kSize:
    case column::kPacked:
      return QStringLiteral("%1 %2").arg(column == column::kSize ? e.Size : e.PackedSize)
          .arg(QString::fromStdString(state_.host().text(kBytesWord)));
    default: return {};
  }
}

void MemberListModel::retranslate() {
  // The header listens to a signal of its own; dataChanged, sent by refreshAll, reaches the cells
  // only.
  emit headerDataChanged(Qt::Horizontal, 0, column::kCount - 1);
  refreshAll();  // the kind prefix and the size units
}

void MemberListModel::refreshAll() {
  if (!rows_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, column::kCount - 1));
}

QVariant MemberListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // The tooltip shows a caption that a narrow list shortened.
  if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  return QString::fromStdString(columnCaption(state_.host(), section));
}

Qt::ItemFlags MemberListModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace vx::app
