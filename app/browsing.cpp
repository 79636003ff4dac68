// The main window's browsing aids: the path field and the recent archives of
// the file browser, the filter above the member list, the list's order and
// sizes, and the keys that reach the menus.

#include <QFileInfo>
#include <QHeaderView>
#include <QMenuBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

#include "app/column_fit.hpp"
#include "app/main_form.hpp"
#include "app/menu_keys.hpp"
#include "app/window_scopes.hpp"
#include "catalogue/detect.hpp"
#include "catalogue/language_texts.hpp"

namespace vx::app {
namespace {

// The widest text a size column may show for sizes up to `largest`.
QString widestSize(std::int64_t largest, bool inBytes, const Host& texts) {
  largest = std::max<std::int64_t>(largest, 0);
  if (inBytes) return QString::number(largest);
  std::string readable = ReadableSize(largest, texts);
  if (largest < 1024) return shown(readable);
  // Any size in the largest unit may show four digits.
  return shown("1023" + readable.substr(readable.rfind(' ')));
}

}  // namespace

void TMainForm1::buildBrowsing() {
  // The path field tops the file browser.
  PathField1 = new PathField;
  static_cast<QVBoxLayout*>(Panel1->layout())->insertWidget(0, PathField1);
  connect(PathField1, &PathField::folderChosen, this, [this](const QString& folder) {
    browseFolder(folder);
    FileListBox1->setFocus();
  });
  connect(PathField1, &PathField::fileChosen, this, &TMainForm1::openArchiveFrom);
  fileNotice_ = new ViewNotice(FileListBox1);
  // The file list follows the folder list; the field and the notice follow
  // the file list.
  connect(fileModel_, &QFileSystemModel::rootPathChanged, this, &TMainForm1::followFileList);

  // Recent archives, above Exit.
  RecentArchives1 = new RecentArchives(new QMenu(this));
  N1->insertMenu(N7, RecentArchives1->menu());
  N1->insertSeparator(N7);
  connect(RecentArchives1, &RecentArchives::chosen, this, &TMainForm1::openArchiveFrom);

  SizesInBytes1 = N2->addAction(QString());
  SizesInBytes1->setCheckable(true);
  connect(SizesInBytes1, &QAction::toggled, this, &TMainForm1::setSizesInBytes);

  // The filter tops the member list.
  FilterField1 = new FilterField;
  static_cast<QVBoxLayout*>(Panel2->layout())->insertWidget(0, FilterField1);
  connect(FilterField1, &FilterField::filterChanged, this, &TMainForm1::applyFilter);
  listNotice_ = new ViewNotice(ListView1);
  // A wider or narrower list shares its width again.
  ListView1->viewport()->installEventFilter(this);
  ExtractShown1 = new QAction(this);
  ExtractShown1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
  ExtractShown1->setShortcutContext(Qt::WindowShortcut);
  ExtractShown1->setEnabled(false);
  PopupMenu1->insertAction(N10->menuAction(), ExtractShown1);
  addAction(ExtractShown1);
  connect(ExtractShown1, &QAction::triggered, this, &TMainForm1::ExtractShownClick);

  // A click on a header sorts by that column; again, the other way round;
  // a third time, or the header's menu, gives back the archive's order.
  QHeaderView* header = ListView1->header();
  header->setSectionsClickable(true);
  header->setSortIndicatorClearable(true);
  header->setSortIndicator(-1, Qt::AscendingOrder);
  header->setSortIndicatorShown(true);
  header->setSectionResizeMode(column::kName, QHeaderView::Stretch);
  ListView1->setSortingEnabled(true);
  connect(header, &QHeaderView::sortIndicatorChanged, this, &TMainForm1::fitColumns);
  HeaderMenu = new QMenu(this);
  ArchiveOrder1 = HeaderMenu->addAction(QString());
  ArchiveOrder1->setCheckable(true);
  connect(ArchiveOrder1, &QAction::triggered, this, [header] { header->setSortIndicator(-1, Qt::AscendingOrder); });
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header, &QWidget::customContextMenuRequested, this, [this, header](const QPoint& at) {
    ArchiveOrder1->setChecked(listModel_->order().column == MemberOrder::kArchiveOrder);
    HeaderMenu->popup(header->mapToGlobal(at));
  });

  // Keys: Ctrl+F the filter, Ctrl+L the path field, F10 the menu bar,
  // Shift+F10 and the Menu key the focused list's menu.
  auto* findKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
  connect(findKey, &QShortcut::activated, this, [this] {
    FilterField1->setFocus(Qt::ShortcutFocusReason);
    FilterField1->selectAll();
  });
  auto* pathKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
  connect(pathKey, &QShortcut::activated, this, [this] {
    PathField1->setFocus(Qt::ShortcutFocusReason);
    PathField1->selectAll();
  });
  openMenuBarWithF10(*this);
  openContextMenuFromKeyboard(ListView1, PopupMenu1);
  openContextMenuFromKeyboard(TreeView1, PopupMenu2);
  buildCommandMenus();
  retranslateBrowsing();
}

void TMainForm1::retranslateBrowsing() {
  auto t = [this](int number) { return shown(text(number)); };
  PathField1->retranslate(t(text::kPathPlaceholder), t(text::kNoSuchFolder));
  FilterField1->retranslate(t(text::kFilterPlaceholder), t(text::kFilterTooltip));
  RecentArchives1->retranslate(t(text::kRecentArchives), t(text::kClearRecent));
  SizesInBytes1->setText(t(text::kSizesInBytes));
  ExtractShown1->setText(t(text::kExtractShown));
  ArchiveOrder1->setText(t(text::kArchiveOrder));
  retranslateCommandMenus();
  AboutForm->retranslate({t(text::kAboutVersion), t(text::kAboutSupports), t(text::kAboutTotalMemory),
                          t(text::kAboutAvailableMemory), t(text::kMegabytes)});
  followFileList(fileModel_->rootPath());  // the notice in the new words
  if (search_.active()) {
    treeModel_->setMatches(search_.perNode(), t(text::kFolderMatches));
    showFilterState();
  }
  explainType();
  fitColumns();
}

void TMainForm1::followFileList(const QString& folder) {
  if (folder.isEmpty()) return;  // nothing is shown yet
  PathField1->showFolder(folder);
  QFileInfo info(folder);
  fileNotice_->say(info.isReadable() && info.isExecutable() ? QString() : shown(text(text::kFolderUnreadable)));
}

void TMainForm1::explainType() {
  if (StatusPanels[0]->text().isEmpty()) {
    StatusPanels[0]->setToolTip(QString());
    return;
  }
  DetectionReason reason = ExplainDetection(state_.probe, state_.archiveExt);
  StatusPanels[0]->setToolTip(shown(FillIn(
      text(text::kTypeTooltip), {std::to_string(static_cast<int>(reason.code)), DescribeDetection(reason, *this)})));
}

void TMainForm1::applyFilter(const QString& typed) {
  const bool was = search_.active();
  search_.setText(state_, tree_, typed.toStdString());
  treeModel_->setMatches(search_.perNode(), shown(text(text::kFolderMatches)));
  // A new text searches the whole archive: the root is chosen again.
  QModelIndex root = treeModel_->indexOfNode(FolderTree::kRoot);
  if (search_.active() && root.isValid() && TreeView1->currentIndex() != root)
    TreeView1->setCurrentIndex(root);  // runs TreeCh
  else if (root.isValid())
    TreeCh(TreeView1->currentIndex());
  if (was != search_.active()) fitColumns();
}

void TMainForm1::showFilterState() {
  if (search_.active())
    StatusPanels[1]->setText(shown(FillIn(text(text::kFilteredCount), {std::to_string(listModel_->rowCount()),
                                                                            std::to_string(state_.count())})));
  else if (!StatusPanels[0]->text().isEmpty())
    StatusPanels[1]->setText(shown(statusTexts(state_).count));
  listNotice_->say(search_.active() && listModel_->rowCount() == 0 ? shown(text(text::kNoMatches)) : QString());
  ExtractShown1->setEnabled(search_.active() && listModel_->rowCount() > 0);
  // Whole names keep their file name in sight: a narrow column drops the
  // start of their folders.
  ListView1->setTextElideMode(search_.active() ? Qt::ElideLeft : Qt::ElideRight);
}

void TMainForm1::setSizesInBytes(bool bytes) {
  if (SizesInBytes1->isChecked() != bytes) SizesInBytes1->setChecked(bytes);  // comes back here
  if (listModel_->sizesInBytes() == bytes) return;
  listModel_->setSizesInBytes(bytes);
  fitColumns();
}

// The number columns are as wide as the widest value of the archive (or
// their caption); the name takes the rest of the list's width.
void TMainForm1::fitColumns() {
  std::int64_t largestSize = 0, largestPacked = 0, largestOffset = 0;
  std::size_t longestKind = 0;
  int kindEntry = -1;
  bool anyWithoutOffset = false;
  for (int i = 0; i < state_.count(); ++i) {
    const TUps& e = state_.entries[static_cast<std::size_t>(i)];
    largestSize = std::max<std::int64_t>(largestSize, e.Size);
    largestPacked = std::max<std::int64_t>(largestPacked, e.PackedSize);
    largestOffset = std::max<std::int64_t>(largestOffset, e.Offset);
    anyWithoutOffset = anyWithoutOffset || e.Offset == -1;
    std::size_t kind = captionExtension(memberCaption(e.Name)).size();
    if (kindEntry < 0 || kind > longestKind) {
      longestKind = kind;
      kindEntry = i;
    }
  }
  const bool inBytes = listModel_->sizesInBytes();
  const QString widest[column::kCount] = {
      QString(),
      widestSize(largestSize, inBytes, *this),
      widestSize(largestPacked, inBytes, *this),
      anyWithoutOffset && largestOffset < 10000 ? QStringLiteral("<N/A>") : QString::number(largestOffset),
      kindEntry < 0 ? QString() : shown(memberCell(state_, kindEntry, column::kKind)),
  };
  // Captions get room for the sort arrow when their column is sorted.
  QHeaderView* header = ListView1->header();
  const QFontMetrics cells(ListView1->font()), captions(header->font());
  const int padding = 2 * ListView1->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 6;
  const int arrow = ListView1->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + 4;
  columnNeeds_.clear();
  for (int c = column::kSize; c < column::kCount; ++c) {
    QString caption = listModel_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    int value = cells.horizontalAdvance(widest[c]) + padding;
    int whole = captions.horizontalAdvance(caption) + padding + (listModel_->order().column == c ? arrow : 0);
    columnNeeds_.push_back({std::max(value, whole), value});
  }
  placeColumns();
}

void TMainForm1::placeColumns() {
  std::vector<int> widths = fitColumnWidths(columnNeeds_, ListView1->viewport()->width());
  for (std::size_t i = 0; i < widths.size(); ++i)
    ListView1->header()->resizeSection(column::kSize + static_cast<int>(i), widths[i]);
}

bool TMainForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ListView1->viewport() && event->type() == QEvent::Resize) placeColumns();
  if (focusesMembers(watched, event)) return true;
  return QMainWindow::eventFilter(watched, event);
}

void TMainForm1::openArchiveFrom(const QString& file) {
  if (refuseWhileBusy()) return;
  if (!QFileInfo(file).isFile()) {
    showBox(Box::Plain, shown(FillIn(text(text::kArchiveMissing), {file.toStdString()})));
    return;
  }
  browseFolder(QFileInfo(file).absolutePath());
  FileListBox1Click(file);
  ListView1->setFocus();
}

void TMainForm1::ExtractShownClick() {
  if (!ExtractShown1->isEnabled() || refuseWhileBusy()) return;
  ExtractionController::Request request;
  request.mode = ExtractMode::Tree;
  request.entries = listModel_->rows();
  std::sort(request.entries.begin(), request.entries.end());
  if (request.entries.empty()) return;
  extractInto(std::move(request));
}

}  // namespace vx::app
