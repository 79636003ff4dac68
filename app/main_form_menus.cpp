// The menu bar's copies of the commands of the lists' right-click menus
// (File: open, extract; Edit: the selection), and the keyboard's way from
// the filter into the member list.

#include <QFileDialog>
#include <QKeyEvent>
#include <QMenuBar>
#include <QRegularExpression>
#include <set>

#include "app/filter_field.hpp"
#include "app/filter_rows.hpp"
#include "app/main_form.hpp"
#include "app/menu_keys.hpp"
#include "app/window_scopes.hpp"
#include "catalogue/formats.hpp"
#include "catalogue/language_texts.hpp"

namespace vx::app {
namespace {

// A menu-bar item that runs `source`'s command and shows `keys`. The keys
// themselves stay with the views' own actions, which decide per focused view
// what they do (Ctrl+A selects in the list and extracts in the tree): here
// they are only shown.
QAction* mirror(QAction* source, QObject* owner) {
  auto* action = new QAction(owner);
  action->setShortcut(source->shortcut());
  action->setShortcutContext(Qt::WidgetShortcut);
  QObject::connect(action, &QAction::triggered, source, &QAction::trigger);
  return action;
}

}  // namespace

QStringList everyReadableMask() {
  std::set<QString> masks;
  auto add = [&masks](std::string_view text) {
    static const QRegularExpression extension(QStringLiteral("\\.([A-Za-z0-9][A-Za-z0-9-]*)"));
    const QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    for (const QRegularExpressionMatch& m : extension.globalMatch(all))
      masks.insert(QStringLiteral("*.") + m.captured(1).toLower());
  };
  for (const FormatInfo& format : allFormats()) add(format.extensions);
  for (std::string_view extension : supportedExtensions()) add(extension);
  for (const FilterRow& row : filterRows(QString()))
    for (const QString& mask : row.masks) masks.insert(mask.toLower());
  // ZIP archives are known by their signature whatever they are called;
  // these are the names games and their tools give them.
  for (const char* zipName : {".zip", ".pk3", ".pk4", ".pk7", ".wz", ".sdz", ".zipfs", ".ipk3", ".pke"}) add(zipName);
  return QStringList(masks.begin(), masks.end());
}

void TMainForm1::buildCommandMenus() {
  QAction* first = N1->actions().value(0);
  OpenArchive1 = new QAction(this);
  OpenArchive1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  OpenArchive1->setShortcutContext(Qt::WindowShortcut);
  N1->insertAction(first, OpenArchive1);
  addAction(OpenArchive1);
  connect(OpenArchive1, &QAction::triggered, this, &TMainForm1::OpenArchiveClick);
  FileExtractSelected1 = mirror(N8, this);
  FileExtractAll1 = mirror(N11, this);
  N1->insertSeparator(first);
  N1->insertAction(first, FileExtractSelected1);
  N1->insertAction(first, FileExtractAll1);
  N1->insertSeparator(first);

  EditMenu1 = new QMenu(this);
  menuBar()->insertMenu(N2->menuAction(), EditMenu1);
  EditSelectAll1 = mirror(N13, this);
  EditSelectKind1 = mirror(N14, this);
  EditMenu1->addAction(EditSelectAll1);
  EditMenu1->addAction(EditSelectKind1);
  EditMenu1->addSeparator();
  EditMenu1->addAction(ExtractShown1);

  // Enabled as the commands they run are.
  connect(N1, &QMenu::aboutToShow, this, [this] {
    FileExtractSelected1->setEnabled(N8->isEnabled());
    FileExtractAll1->setEnabled(N11->isEnabled());
  });
  connect(EditMenu1, &QMenu::aboutToShow, this, [this] {
    bool any = N10->menuAction()->isEnabled();
    EditSelectAll1->setEnabled(any && N13->isEnabled());
    EditSelectKind1->setEnabled(any && N14->isEnabled() && ListView1->selectionModel()->hasSelection());
  });

  // Tab goes from the filter straight to the members it filters, and so
  // does the Down key.
  setTabOrder(FilterField1, ListView1);
  FilterField1->installEventFilter(this);
  ListView1->installEventFilter(this);
}

void TMainForm1::retranslateCommandMenus() {
  auto t = [this](int number) { return shown(text(number)); };
  OpenArchive1->setText(t(text::kOpenArchive));
  FileExtractSelected1->setText(t(text::kExtractSelectedMenu));
  FileExtractAll1->setText(t(text::kExtractAllMenu));
  EditMenu1->setTitle(withMnemonic(t(text::kEditMenu)));
  EditSelectAll1->setText(t(text::kSelectAll));
  EditSelectKind1->setText(t(text::kSelectKind));
}

void TMainForm1::OpenArchiveClick() {
  if (refuseWhileBusy()) return;
  QFileDialog dialog(this, shown(text(text::kOpenArchiveTitle)), fileModel_->rootPath());
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  QStringList filters;
  for (int row = 0; row < FilterComboBox1->count(); ++row)
    filters << QStringLiteral("%1 (%2)").arg(FilterComboBox1->itemText(row),
                                             FilterComboBox1->itemData(row).toStringList().join(QLatin1Char(' ')));
  dialog.setNameFilters(filters);
  if (FilterComboBox1->currentIndex() >= 0) dialog.selectNameFilter(filters.value(FilterComboBox1->currentIndex()));
  if (runDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  openArchiveFrom(dialog.selectedFiles().constFirst());
}

bool TMainForm1::focusesMembers(QObject* watched, QEvent* event) {
  if (watched == FilterField1 && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down && listModel_->rowCount() > 0) {
    ListView1->setFocus(Qt::TabFocusReason);
    return true;
  }
  // The list never takes the focus without a current row: Enter and the
  // commands then act on the row the user sees highlighted.
  if (watched == ListView1 && event->type() == QEvent::FocusIn && listModel_->rowCount() > 0 &&
      !ListView1->selectionModel()->hasSelection()) {
    QModelIndex current = ListView1->currentIndex();
    if (!current.isValid()) current = listModel_->index(0, 0);
    ListView1->selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  return false;
}

}  // namespace vx::app
