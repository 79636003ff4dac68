#include "app/main_form.hpp"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QStorageInfo>
#include <QThread>
#include <QTimer>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/drag_drop.hpp"
#include "app/filter_rows.hpp"
#include "app/pack_command.hpp"
#include "app/images.hpp"
#include "app/menu_keys.hpp"
#include "app/install_layout.hpp"
#include "app/preview_folder.hpp"
#include "app/settings.hpp"
#include "app/window_scopes.hpp"
#include "catalogue/dispatch.hpp"
#include "catalogue/folders.hpp"
#include "catalogue/language_texts.hpp"
#include "catalogue/project_file.hpp"
#include "catalogue/safe_path.hpp"
#include "plugins/mpq_bridge.hpp"

namespace vx::app {
namespace {

constexpr const char* kCaption = "Vexor Extractor v1.9.2 beta";
constexpr int kWidth = 880;
constexpr int kHeight = 533;
constexpr int kLeftPaneWidth = 273;
constexpr int kTreePaneWidth = 176;
constexpr std::array<int, 3> kStatusWidths = {250, 176, 150};
constexpr int kSettleMilliseconds = 3000;

// Language texts the window itself shows.
namespace words {
constexpr int kFile = 0, kExit = 1, kSettings = 2, kChooseLanguage = 3, kHelp = 4, kHelpContents = 5, kAbout = 6,
              kAllSupported = 10, kExtractSelected = 11, kExtractAll = 12, kExtractionOptions = 20,
              kPackerProject = 21, kBuildingTree = 23, kHelpMissing = 28, kWait = 29, kSelect = 30, kAll = 31,
              kAllOfKind = 32, kAboutCaption = 16, kLanguageCaption = 17, kLanguageGroup = 18;
}

constexpr std::array<int, 3> kArchiveCodePages = {1250, 1251, 1252};
// The choices of members written at once; 0: one per core.
constexpr std::array<int, 6> kJobChoices = {0, 1, 2, 4, 8, 16};

}  // namespace

TMainForm1::TMainForm1(QWidget* parent)
    : QMainWindow(parent),
      state_(*this),
      treeModel_(new FolderTreeModel(this)),
      listModel_(new MemberListModel(state_, this)),
      folderModel_(new QFileSystemModel(this)),
      fileModel_(new QFileSystemModel(this)) {
  setObjectName(QStringLiteral("MainForm1"));
  setWindowTitle(QString::fromUtf8(kCaption));
  setWindowIcon(windowIcon());
  // The captions the windows have until the language library's texts are
  // applied at the first showing.
  for (int i = 0; i < kLanguageTextCount; ++i)
    texts_[static_cast<std::size_t>(i)] = builtinTexts(kLanguageRussian)[static_cast<std::size_t>(i)];
  settingsFile_ = shell::settingsFilePath(shell::portableFolder());
  helpFile_ = QString::fromStdString(shell::helpFilePath().string());
  AboutForm = new TAboutForm(this);
  ExtractF = new TExtractF(this);
  ExtractF->setWindowTitle(shown(text(words::kWait)));
  ExtractionController::Ui ui;
  ui.text = [this](int number) { return shown(text(number)); };
  ui.ask = [this](const QString& question) { return ask(question); };
  ui.error = [this](const QString& words) { showBox(Box::Error, words); };
  ui.openFolder = [this](const QUrl& url) {
    if (urlOpener_)
      urlOpener_(url);
    else
      desktopOpener_->open(url.toLocalFile(), [] {});
  };
  PackController::Ui packUi{ui.text, nullptr, ui.openFolder, ui.ask};
  Extraction1 = new ExtractionController(state_, *this, std::move(ui), this);
  Pack1 = new PackController(*this, std::move(packUi), this);
  // The window was closed during a run: it closes now that nothing writes
  // any more.
  connect(Extraction1, &ExtractionController::finished, this, [this] {
    if (closeAfterRun_) close();
  });
  connect(Pack1, &PackController::finished, this, [this] {
    if (closeAfterRun_) close();
  });
  Form3 = new TForm3(this);
  buildMenus();
  buildFileBrowser();
  buildViews();
  buildBrowsing();
  wireDesktop();
  resize(kWidth, kHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(kWidth / 2, kHeight / 2));
  FormCreate();
}

TMainForm1::~TMainForm1() {
  // A run reads the state: it ends before the state goes.
  Extraction1->stop();
  Pack1->stop();
  // The models read the state and the tree; they go first.
  ListView1->setModel(nullptr);
  TreeView1->setModel(nullptr);
}

// ---- building the window ----

void TMainForm1::buildMenus() {
  auto image = [](QAction* action, int index) { action->setIcon(sharedImage(index)); };
  N1 = menuBar()->addMenu(withMnemonic(shown(text(words::kFile))));
  N7 = N1->addAction(shown(text(words::kExit)));
  N7->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
  image(N7, image::kForbidden);
  connect(N7, &QAction::triggered, this, &TMainForm1::N7Click);
  PackItem = AddPackCommand(N1, N7, this, state_, Pack1, [this] { return refuseWhileBusy(); });

  N2 = menuBar()->addMenu(withMnemonic(shown(text(words::kSettings))));
  N12 = N2->addAction(shown(text(words::kChooseLanguage)));
  N9 = N2->addMenu(shown(text(words::kExtractionOptions)));
  image(N9->menuAction(), image::kTools);
  VexorPacker1 = N9->addAction(shown(text(words::kPackerProject)));
  VexorPacker1->setCheckable(true);
  VexorPacker1->setChecked(false);
  VexorPacker1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  // Choosing the item inverts its check mark (Qt does it for a checkable
  // action); it starts unchecked at every start and is not saved.
  connect(N12, &QAction::triggered, this, &TMainForm1::N12Click);
  // How many members extraction writes at once, kept in the settings file.
  JobsMenu = N9->addMenu(shown(text(text::kWritersMenu)));
  auto* jobs = new QActionGroup(this);
  for (std::size_t i = 0; i < kJobChoices.size(); ++i) {
    const int count = kJobChoices[i];
    JobsItems[i] = JobsMenu->addAction(
        count == 0 ? shown(FillIn(text(text::kWritersPerCore), {std::to_string(DefaultExtractionWorkers())}))
                   : QString::number(count));
    JobsItems[i]->setCheckable(true);
    JobsItems[i]->setChecked(count == 0);
    jobs->addAction(JobsItems[i]);
    connect(JobsItems[i], &QAction::triggered, this, [this, count] { setExtractJobs(count); });
  }

  // The code page member names are read in, kept in the settings file.
  CodePageMenu = N2->addMenu(shown(text(text::kCodePageMenu)));
  auto* pages = new QActionGroup(this);
  for (std::size_t i = 0; i < kArchiveCodePages.size(); ++i) {
    int number = kArchiveCodePages[i];
    CodePageItems[i] = CodePageMenu->addAction(QStringLiteral("Windows-%1").arg(number));
    CodePageItems[i]->setCheckable(true);
    CodePageItems[i]->setChecked(number == state_.codePage().number());
    pages->addAction(CodePageItems[i]);
    connect(CodePageItems[i], &QAction::triggered, this, [this, number] { setArchiveCodePage(number); });
  }
  KeepNamesItem = N2->addAction(shown(text(text::kKeepNamesAsStored)));
  KeepNamesItem->setCheckable(true);
  connect(KeepNamesItem, &QAction::triggered, this, &TMainForm1::setKeepNamesAsStored);

  N3 = menuBar()->addMenu(withMnemonic(shown(text(words::kHelp))));
  N4 = N3->addAction(shown(text(words::kHelpContents)));
  N4->setShortcut(QKeySequence(Qt::Key_F1));
  image(N4, image::kHelp);
  N5 = N3->addSeparator();
  N6 = N3->addAction(shown(text(words::kAbout)));
  connect(N4, &QAction::triggered, this, &TMainForm1::N4Click);
  connect(N6, &QAction::triggered, this, &TMainForm1::N6Click);

  PopupMenu1 = new QMenu(this);
  N8 = PopupMenu1->addAction(shown(text(words::kExtractSelected)));
  N8->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  N8->setEnabled(false);
  connect(N8, &QAction::triggered, this, &TMainForm1::N8Click);
  N10 = PopupMenu1->addMenu(shown(text(words::kSelect)));
  N10->menuAction()->setEnabled(false);
  N13 = N10->addAction(shown(text(words::kAll)));
  N13->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  connect(N13, &QAction::triggered, this, &TMainForm1::N13Click);
  N14 = N10->addAction(shown(text(words::kAllOfKind)));
  N14->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  connect(N14, &QAction::triggered, this, &TMainForm1::N14Click);

  PopupMenu2 = new QMenu(this);
  N11 = PopupMenu2->addAction(shown(text(words::kExtractAll)));
  N11->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
  N11->setEnabled(false);
  connect(N11, &QAction::triggered, this, &TMainForm1::N11Click);
}

void TMainForm1::buildFileBrowser() {
  Panel1 = new QWidget;
  Panel1->setFixedWidth(kLeftPaneWidth);
  auto* left = new QVBoxLayout(Panel1);
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(0);

  DriveComboBox1 = new QComboBox;
  DriveComboBox1->setFixedHeight(20);
  left->addWidget(DriveComboBox1);

  // The file browser's icons come from the file-icon provider, which draws
  // its own when the desktop has no icon theme.
  static QFileIconProvider icons;
  folderModel_->setIconProvider(&icons);
  folderModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  folderModel_->setReadOnly(true);
  DirectoryListBox1 = new QTreeView;
  DirectoryListBox1->setModel(folderModel_);
  for (int c = 1; c < folderModel_->columnCount(); ++c) DirectoryListBox1->hideColumn(c);
  DirectoryListBox1->setHeaderHidden(true);
  DirectoryListBox1->setFrameShape(QFrame::Box);
  DirectoryListBox1->setLineWidth(1);

  fileModel_->setIconProvider(folderModel_->iconProvider());
  fileModel_->setFilter(QDir::Files | QDir::NoDotAndDotDot);
  fileModel_->setNameFilterDisables(false);
  fileModel_->setReadOnly(true);
  FileListBox1 = new QListView;
  FileListBox1->setModel(fileModel_);
  FileListBox1->setFrameShape(QFrame::Box);
  FileListBox1->setLineWidth(1);
  FileListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);

  auto* Splitter2 = new QSplitter(Qt::Vertical);
  Splitter2->setHandleWidth(2);
  Splitter2->setChildrenCollapsible(false);
  Splitter2->addWidget(DirectoryListBox1);
  Splitter2->addWidget(FileListBox1);
  Splitter2->setSizes({180, 300});
  Splitter2->setStretchFactor(1, 1);
  left->addWidget(Splitter2, 1);

  FilterComboBox1 = new QComboBox;
  FilterComboBox1->setFixedHeight(20);
  left->addWidget(FilterComboBox1);

  connect(DriveComboBox1, &QComboBox::activated, this,
          [this](int row) { browseFolder(DriveComboBox1->itemData(row).toString()); });
  connect(DirectoryListBox1->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            if (!current.isValid()) return;
            QString folder = folderModel_->filePath(current);
            FileListBox1->setRootIndex(fileModel_->setRootPath(folder));
          });
  // The folder model loads folders in the background, adds their rows in
  // batches and sorts them a moment later: while the chosen folder is being
  // opened, each batch and each sort bring it back into view.
  followTimer_.setSingleShot(true);
  followTimer_.setInterval(20);
  connect(&followTimer_, &QTimer::timeout, this, [this] {
    if (!pendingFolder_.isEmpty()) showFolderInList(pendingFolder_);
  });
  auto follow = [this] {
    if (!pendingFolder_.isEmpty()) followTimer_.start();
  };
  connect(folderModel_, &QAbstractItemModel::rowsInserted, this, follow);
  connect(folderModel_, &QAbstractItemModel::layoutChanged, this, follow);
  // Sibling folders keep arriving for a moment and move the rows; the
  // folder list follows them until the user takes over or things settle.
  connect(DirectoryListBox1, &QAbstractItemView::pressed, this, [this] { pendingFolder_.clear(); });
  connect(FileListBox1, &QListView::activated, this, [this](const QModelIndex& index) {
    if (!fileModel_->isDir(index)) FileListBox1Click(fileModel_->filePath(index));
  });
  connect(FilterComboBox1, &QComboBox::currentIndexChanged, this,
          [this](int row) { fileModel_->setNameFilters(FilterComboBox1->itemData(row).toStringList()); });
}

void TMainForm1::buildViews() {
  TreePanel = new QWidget;
  auto* treeLayout = new QVBoxLayout(TreePanel);
  treeLayout->setContentsMargins(0, 0, 0, 0);
  TreeView1 = new DragOutView;
  TreeView1->setModel(treeModel_);
  TreeView1->setHeaderHidden(true);
  TreeView1->setIndentation(19);
  TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  TreeView1->setFrameShape(QFrame::Box);
  TreeView1->setLineWidth(1);
  TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
  treeLayout->addWidget(TreeView1);

  Panel2 = new QWidget;
  auto* listLayout = new QVBoxLayout(Panel2);
  listLayout->setContentsMargins(0, 0, 0, 0);
  ListView1 = new DragOutView;
  ListView1->setModel(listModel_);
  ListView1->setRootIsDecorated(false);
  ListView1->setItemsExpandable(false);
  ListView1->setUniformRowHeights(true);
  ListView1->setAllColumnsShowFocus(true);
  ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->header()->setStretchLastSection(false);
  for (int c = 0; c < column::kCount; ++c) ListView1->setColumnWidth(c, columnWidth(c));
  ListView1->setFrameShape(QFrame::Box);
  ListView1->setLineWidth(1);
  ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  // The selection stays visible when the list loses the focus.
  QPalette palette = ListView1->palette();
  palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
  palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                   palette.color(QPalette::Active, QPalette::HighlightedText));
  ListView1->setPalette(palette);
  listLayout->addWidget(ListView1);

  // Ctrl+A acts on the view that has the focus: select all rows in the
  // list, extract everything in the tree.
  for (QAction* action : {N8, N13, N14}) {
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    ListView1->addAction(action);
  }
  N11->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  TreeView1->addAction(N11);

  auto* Splitter1 = new QSplitter(Qt::Horizontal);
  Splitter1->setHandleWidth(4);
  Splitter1->setChildrenCollapsible(false);
  Splitter1->addWidget(TreePanel);
  Splitter1->addWidget(Panel2);
  Splitter1->setStretchFactor(1, 1);
  Splitter1->setSizes({kTreePaneWidth, kWidth - kLeftPaneWidth - kTreePaneWidth});

  auto* central = new QWidget;
  auto* row = new QHBoxLayout(central);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(Panel1);
  row->addWidget(Splitter1, 1);
  setCentralWidget(central);

  StatusBar1 = statusBar();
  for (std::size_t i = 0; i < StatusPanels.size(); ++i) {
    StatusPanels[i] = new QLabel;
    // The last panel reaches to the right edge, as status bars do.
    bool last = i + 1 == StatusPanels.size();
    if (last)
      StatusPanels[i]->setMinimumWidth(kStatusWidths[i]);
    else
      StatusPanels[i]->setFixedWidth(kStatusWidths[i]);
    StatusBar1->addWidget(StatusPanels[i], last ? 1 : 0);
  }

  connect(TreeView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { TreeCh(current); });
  connect(ListView1, &QAbstractItemView::doubleClicked, this, [this] { ListView1DblClick(); });
  connect(TreeView1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu2->popup(TreeView1->viewport()->mapToGlobal(at)); });
  connect(ListView1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->popup(ListView1->viewport()->mapToGlobal(at)); });
}

void TMainForm1::fillDrives() {
  std::vector<QString> roots;
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
    if (!volume.isValid() || !volume.isReady() || !QFileInfo(volume.rootPath()).isDir()) continue;
    roots.push_back(volume.rootPath());
  }
  if (std::find(roots.begin(), roots.end(), QDir::rootPath()) == roots.end()) roots.push_back(QDir::rootPath());
  // The root first, then the other volumes by path.
  std::sort(roots.begin(), roots.end(), [](const QString& a, const QString& b) {
    if ((a == QDir::rootPath()) != (b == QDir::rootPath())) return a == QDir::rootPath();
    return a < b;
  });
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  DriveComboBox1->clear();
  QFileIconProvider icons;
  for (const QString& root : roots) DriveComboBox1->addItem(icons.icon(QFileIconProvider::Drive), root, root);
}

void TMainForm1::browseFolder(const QString& folder) {
  QString path = QDir(folder).absolutePath();
  QString root = QStorageInfo(path).rootPath();
  if (root.isEmpty()) root = QDir::rootPath();
  int drive = DriveComboBox1->findData(root);
  if (drive >= 0) DriveComboBox1->setCurrentIndex(drive);
  DirectoryListBox1->setRootIndex(folderModel_->setRootPath(root));
  pendingFolder_ = path;
  showFolderInList(path);
  QTimer::singleShot(kSettleMilliseconds, this, [this, path] {
    if (pendingFolder_ == path) pendingFolder_.clear();
  });
  FileListBox1->setRootIndex(fileModel_->setRootPath(path));
}

void TMainForm1::showFolderInList(const QString& folder) {
  QModelIndex at = folderModel_->index(folder);
  if (!at.isValid()) return;
  for (QModelIndex up = at.parent(); up.isValid(); up = up.parent()) DirectoryListBox1->expand(up);
  if (DirectoryListBox1->currentIndex() != at) DirectoryListBox1->setCurrentIndex(at);
  DirectoryListBox1->doItemsLayout();  // the scroll range must know the new rows
  DirectoryListBox1->scrollTo(at, QAbstractItemView::PositionAtCenter);
}

// ---- start and close ----

void TMainForm1::FormCreate() {
  shell::cleanPreviewFolder();
  programFolder_ = QDir::currentPath();

  for (const FilterRow& row : filterRows(shown(text(words::kAllSupported))))
    FilterComboBox1->addItem(row.description, row.masks);
  FilterComboBox1->setCurrentIndex(0);
  fileModel_->setNameFilters(FilterComboBox1->itemData(0).toStringList());

  fillDrives();
  // The bundled sample archives, when the program runs from its source
  // folder; otherwise the program folder.
  QString start = programFolder_;
  for (const QString& candidate : {programFolder_ + QStringLiteral("/samples"),
                                   QCoreApplication::applicationDirPath() + QStringLiteral("/../samples")}) {
    if (QFileInfo(candidate).isDir()) {
      start = QDir(candidate).canonicalPath();
      break;
    }
  }
  browseFolder(start);
}

void TMainForm1::FormShow() {
  if (!LoadLangDll()) return;
  LoadINI();
  Form3->ComboBox1->setCurrentIndex(language_ - 1);
  Form3->BitBtn1->setEnabled(false);
  applyLanguage(language_);
  started_ = true;
  openPendingFile();
}

void TMainForm1::FormClose() {
  languageLibrary_.unload();
  // Settings that were never read (the language library was missing) are
  // not written over the user's file.
  if (settingsRead_) SaveINI();
  plugins::MPQ::Unload();
  shell::cleanPreviewFolder();
}

void TMainForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // The first showing loads the language and the settings once the window
  // is on screen, so that the first-run dialog opens above it.
  if (!shownOnce_) {
    shownOnce_ = true;
    QTimer::singleShot(0, this, [this] { FormShow(); });
  }
  // Scrolling needs the laid-out view: bring the chosen folder into view
  // once the window is on screen.
  QTimer::singleShot(0, this, [this] {
    if (!pendingFolder_.isEmpty()) showFolderInList(pendingFolder_);
  });
}

void TMainForm1::closeEvent(QCloseEvent* event) {
  // A running extraction reads the state: it is stopped (after the member
  // being written) before the window closes, or the window stays.
  if (Extraction1->running() || Pack1->running()) {
    event->ignore();
    const int question = Pack1->running() ? text::kCloseWhilePacking : text::kCloseWhileBusy;
    if (closeAfterRun_ || !ask(shown(text(question)))) return;
    if (!Extraction1->running() && !Pack1->running()) {
      // It ended while the question was open: the window closes now.
      QTimer::singleShot(0, this, &QWidget::close);
      return;
    }
    closeAfterRun_ = true;
    Extraction1->setReportWanted(false);
    Extraction1->cancel();
    Pack1->setReportWanted(false);
    Pack1->cancel();
    return;
  }
  if (busy_) {
    event->ignore();
    return;
  }
  FormClose();
  ExtractF->close();
  event->accept();
}

void TMainForm1::N7Click() { close(); }

int TMainForm1::runDialog(QDialog& dialog) { return dialogRunner_ ? dialogRunner_(dialog) : dialog.exec(); }

void TMainForm1::openUrl(const QUrl& url, OwnViewer fallback) {
  if (urlOpener_) {
    urlOpener_(url);
    return;
  }
  QString file = url.toLocalFile();
  desktopOpener_->open(file, [this, file, fallback] { showOwnViewer(file, fallback); });
}

// ---- language ----

bool TMainForm1::LoadLangDll() {
  if (!languageLibrary_.load()) {
    showBox(Box::Plain, QString::fromUtf8(plugins::kLanguageLibraryMissing));
    // Nothing else of the start runs; closing the only window ends the program.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    return false;
  }
  Form3->ComboBox1->clear();
  for (int i = 1; i <= languageLibrary_.count(); ++i)
    Form3->ComboBox1->addItem(shown(languageLibrary_.displayName(i)));
  return true;
}

void TMainForm1::applyLanguage(int number) {
  if (!languageLibrary_.loaded()) return;
  texts_ = languageLibrary_.texts(number);
  ChangeLang();
}

void TMainForm1::ChangeLang() {
  auto t = [this](int n) { return shown(texts_[static_cast<std::size_t>(n)]); };
  N1->setTitle(withMnemonic(t(0)));
  N7->setText(t(1));
  N2->setTitle(withMnemonic(t(2)));
  N12->setText(t(3));
  N3->setTitle(withMnemonic(t(4)));
  N4->setText(t(5));
  N6->setText(t(6));
  // Column captions come from the texts.
  listModel_->retranslate();
  int filterRow = FilterComboBox1->currentIndex();
  FilterComboBox1->setItemText(0, t(words::kAllSupported));
  FilterComboBox1->setCurrentIndex(filterRow);
  N8->setText(t(words::kExtractSelected));
  N11->setText(t(words::kExtractAll));
  // Texts 13 to 15 are the status words: a shown archive gets them now.
  if (!StatusPanels[0]->text().isEmpty()) setStatus(statusTexts(state_));
  AboutForm->setWindowTitle(t(words::kAboutCaption));
  Form3->setWindowTitle(t(words::kLanguageCaption));
  Form3->GroupBox1->setTitle(t(words::kLanguageGroup));
  Extraction1->progressWindow()->retranslate();
  Pack1->progressWindow()->retranslate();
  N9->setTitle(t(words::kExtractionOptions));
  VexorPacker1->setText(t(words::kPackerProject));
  CodePageMenu->setTitle(shown(text(text::kCodePageMenu)));
  KeepNamesItem->setText(shown(text(text::kKeepNamesAsStored)));
  JobsMenu->setTitle(shown(text(text::kWritersMenu)));
  JobsItems[0]->setText(shown(FillIn(text(text::kWritersPerCore), {std::to_string(DefaultExtractionWorkers())})));
  PackItem->setText(shown(text(text::kPackFromProject)));
  // The kind column reads "<text 0> <kind word>": its cells are made from
  // the current texts, so the listed rows show the new prefix at once.
  kindPrefix_ = texts_[0];
  ExtractF->setWindowTitle(t(words::kWait));
  N10->setTitle(t(words::kSelect));
  N13->setText(t(words::kAll));
  N14->setText(t(words::kAllOfKind));
  retranslateBrowsing();
}

void TMainForm1::N12Click() {
  // A running extraction names and reports in the language it started with.
  if (refuseWhileBusy()) return;
  int chosen = runDialog(*Form3);
  // The dialog always ends with a language number; anything else (a
  // dialog closed some other way) keeps the language.
  if (chosen < 1 || chosen > languageLibrary_.count()) return;
  language_ = chosen;
  applyLanguage(language_);
}

// ---- settings ----

void TMainForm1::LoadINI() {
  std::optional<shell::Settings> settings = shell::LoadINI(settingsFile_);
  settingsRead_ = true;
  if (!settings) {
    // The first run: the user picks the language, which applies at once.
    Form3->ComboBox1->setCurrentIndex(0);
    Form3->BitBtn1->setEnabled(true);
    N12Click();
    return;
  }
  language_ = shell::validLanguage(settings->language, languageLibrary_.count());
  lastFolder_ = QString::fromStdString(shell::existingFolderOr(settings->extractDir, ""));
  if (CodePage::isSupported(settings->codePage) &&
      std::find(kArchiveCodePages.begin(), kArchiveCodePages.end(), settings->codePage) != kArchiveCodePages.end())
    setArchiveCodePage(settings->codePage);
  setKeepNamesAsStored(settings->keepNamesAsStored);
  setExtractJobs(settings->extractJobs);
  std::string folder = shell::existingFolderOr(settings->lastPath, "");
  if (!folder.empty()) browseFolder(QString::fromStdString(folder));
  setSizesInBytes(settings->sizesInBytes);
  RecentArchives1->setPaths(settings->recentArchives);
}

QString TMainForm1::shownFolder() const {
  if (!pendingFolder_.isEmpty()) return pendingFolder_;
  QModelIndex current = DirectoryListBox1->currentIndex();
  return current.isValid() ? folderModel_->filePath(current) : QString();
}

void TMainForm1::SaveINI() {
  shell::Settings settings;
  settings.language = language_;
  settings.extractDir = lastFolder_.toStdString();
  settings.lastPath = shownFolder().toStdString();
  settings.codePage = state_.codePage().number();
  settings.sizesInBytes = listModel_->sizesInBytes();
  settings.recentArchives = RecentArchives1->paths();
  settings.keepNamesAsStored = state_.keepCase();
  settings.extractJobs = extractJobs_;
  shell::SaveINI(settingsFile_, settings);
}

void TMainForm1::setKeepNamesAsStored(bool keep) {
  // A running extraction names its files as it started.
  if (busy() && state_.keepCase() != keep) {
    refuseWhileBusy();
    keep = state_.keepCase();
  }
  KeepNamesItem->setChecked(keep);
  if (state_.keepCase() == keep) return;
  state_.setKeepCase(keep);
  // The readers apply the setting: a shown archive is read again.
  if (!StatusPanels[0]->text().isEmpty()) FileListBox1Click(chosenArchive_);
}

void TMainForm1::setExtractJobs(int jobs) {
  extractJobs_ = std::clamp(jobs, 0, kMostExtractionWorkers);
  SetExtractionWorkers(extractJobs_);
  for (std::size_t i = 0; i < kJobChoices.size(); ++i) JobsItems[i]->setChecked(kJobChoices[i] == extractJobs_);
}

void TMainForm1::setArchiveCodePage(int number) {
  // A running extraction names its files in the page it started with.
  if (busy() && state_.codePage().number() != number) {
    refuseWhileBusy();
    number = state_.codePage().number();
  }
  if (!CodePage::isSupported(number)) return;
  for (std::size_t i = 0; i < kArchiveCodePages.size(); ++i)
    CodePageItems[i]->setChecked(kArchiveCodePages[i] == number);
  if (state_.codePage().number() == number) return;
  state_.setCodePage(CodePage::byNumber(number));
  // A shown archive's names are read again in the new code page.
  if (!StatusPanels[0]->text().isEmpty()) {
    tree_.build(state_);
    treeModel_->setTree(&tree_);
    TreeView1->setCurrentIndex(treeModel_->indexOfNode(FolderTree::kRoot));
    listModel_->refreshAll();
    applyFilter(FilterField1->text());  // the names the filter reads changed
  }
}

// ---- preview, help, about ----

void TMainForm1::ListView1DblClick() {
  if (refuseWhileBusy()) return;
  QModelIndexList selected = ListView1->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  int row = std::min_element(selected.begin(), selected.end(), [](const QModelIndex& a, const QModelIndex& b) {
              return a.row() < b.row();
            })->row();
  int entry = listModel_->entryOfRow(row);
  const TUps& member = state_.entries[static_cast<std::size_t>(entry)];
  if (!shell::isViewableKind(member.Name)) return;
  std::optional<std::filesystem::path> folder = shell::preparePreviewFolder();
  if (!folder) return;
  // Only the member's own file name, and never a path out of the folder.
  std::filesystem::path destination = SafeFlatPath(*folder, state_.nameUtf8(member), entry);
  // No message: a member that cannot be written is simply not shown.
  try {
    BusyScope busy(busy_);
    if (!Extract(state_, destination, entry).ok) return;
  } catch (const std::exception&) {
    return;
  }
  openUrl(QUrl::fromLocalFile(QString::fromStdString(destination.string())), OwnViewer::Member);
}

void TMainForm1::N4Click() {
  if (QFileInfo(helpFile_).isFile())
    openUrl(QUrl::fromLocalFile(helpFile_), OwnViewer::Help);
  else
    showBox(Box::Plain, shown(text(words::kHelpMissing)));
}

void TMainForm1::N6Click() { runDialog(*AboutForm); }


// ---- host ----

std::string TMainForm1::text(int number) const {
  if (number < 0 || number >= kLanguageTextCount) return {};
  return texts_[static_cast<std::size_t>(number)];
}

void TMainForm1::message(const std::string& utf8) {
  // A member being written on the worker may have words for the user: they
  // are shown from the window's thread.
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, [this, words = shown(utf8)] { showBox(Box::Plain, words); }, Qt::QueuedConnection);
    return;
  }
  showBox(Box::Plain, shown(utf8));
}

bool TMainForm1::ask(const QString& question) {
  if (questionHook_) return questionHook_(question);
  return QMessageBox::question(this, windowTitle(), question, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

bool TMainForm1::refuseWhileBusy() {
  if (!busy()) return false;
  StatusBar1->showMessage(shown(text(Pack1->running() ? text::kPackBusyRefused : text::kBusyRefused)), 5000);
  return true;
}

void TMainForm1::progressBegin(const std::string& firstLine) {
  ExtractF->Label1->setText(shown(firstLine));
  ExtractF->Label4->clear();
  ExtractF->ProgressBar1->setValue(0);
  ExtractF->showProgress();
}

void TMainForm1::progressItem(const std::string& secondLine) {
  ExtractF->Label4->setText(shown(secondLine));
  ExtractF->repaint();
}

void TMainForm1::progressPosition(int percent) {
  ExtractF->ProgressBar1->setValue(percent);
  ExtractF->ProgressBar1->repaint();
}

void TMainForm1::progressEnd() { ExtractF->closeProgress(); }

void TMainForm1::processEvents() { QCoreApplication::processEvents(); }

void TMainForm1::showBox(Box kind, const QString& text) {
  if (boxHook_) {
    boxHook_(kind, text);
    return;
  }
  switch (kind) {
    case Box::Plain: {
      QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok);
      box.setWindowIcon(windowIcon());
      box.raise();
      box.activateWindow();
      box.exec();
      break;
    }
    case Box::Information: QMessageBox::information(this, windowTitle(), text); break;
    case Box::Error: QMessageBox::critical(this, windowTitle(), text); break;
  }
}

// ---- archive, tree and list ----

void TMainForm1::FileListBox1Click(const QString& path) {
  if (refuseWhileBusy()) return;  // the state must not change under a running extraction
  Hourglass hourglass;
  chosenArchive_ = path;
  try {
    Cls();
    // An index file's data file is looked for in the folder the browser shows.
    state_.browseFolder = diskPath(path).parent_path().string();
    OpenResult result = OpenArchive(state_, diskPath(path).string());
    if (result.outcome == OpenOutcome::Shown) {
      FillAll();
      RecentArchives1->remember(path);
    } else if (result.outcome == OpenOutcome::NotBuilt) {
      progressEnd();
      hourglass.restore();
      showBox(Box::Plain, shown(text(text::kNotSupportedYet)).arg(static_cast<int>(result.code)));
    }
  } catch (const std::exception& error) {
    // A reader that opened the progress window cannot close it any more.
    progressEnd();
    hourglass.restore();
    showBox(Box::Error, QString::fromUtf8(error.what()));
  }
}

void TMainForm1::Cls() {
  N8->setEnabled(false);
  N11->setEnabled(false);
  state_.Cls();
  search_.clear();
  FilterField1->clear();
  listModel_->clear();
  treeModel_->setTree(nullptr);
  tree_.clear();
  setStatus({});
  explainType();
}

void TMainForm1::setStatus(const StatusTexts& texts) {
  StatusPanels[0]->setText(shown(texts.label));
  StatusPanels[1]->setText(shown(texts.count));
  StatusPanels[2]->setText(shown(texts.size));
}

void TMainForm1::FillAll() {
  ExtractF->Label4->setText(shown(text(words::kBuildingTree)));
  ExtractF->Label4->repaint();
  tree_.build(state_);
  treeModel_->setTree(&tree_);
  TreeView1->setCurrentIndex(treeModel_->indexOfNode(FolderTree::kRoot));  // runs TreeCh
  TreeView1->expand(treeModel_->indexOfNode(FolderTree::kRoot));  // the first level shows at once
  N11->setEnabled(true);
  setStatus(statusTexts(state_));
  explainType();
  fitColumns();
  progressEnd();
}

void TMainForm1::TreeCh(const QModelIndex& index) {
  int node = treeModel_->nodeOf(index);
  if (node == FolderTree::kNone) return;
  Hourglass hourglass;
  treeModel_->setOpenNode(node);
  FillList(tree_.folder(node));
}

void TMainForm1::FillList(const std::string& folder) {
  // With a filter, the folder's matches and those below it.
  listModel_->setRows(search_.rowsOf(tree_, tree_.nodeOfFolder(folder)), search_.active());
  bool any = listModel_->rowCount() > 0;
  N8->setEnabled(any);
  N10->menuAction()->setEnabled(any);
  N13->setEnabled(any);
  N14->setEnabled(any);
  showFilterState();
}

void TMainForm1::N13Click() { ListView1->selectAll(); }

void TMainForm1::N14Click() {
  QItemSelectionModel* selectionModel = ListView1->selectionModel();
  QModelIndexList selected = selectionModel->selectedRows();
  if (selected.isEmpty()) return;
  std::vector<bool> chosen(static_cast<std::size_t>(listModel_->rowCount()), false);
  int first = listModel_->rowCount();
  for (const QModelIndex& index : selected) {
    chosen[static_cast<std::size_t>(index.row())] = true;
    first = std::min(first, index.row());
  }
  for (int row : sameKindRows(state_, listModel_->rows(), first)) chosen[static_cast<std::size_t>(row)] = true;
  // The selection model compares every new range with every old one: the
  // new selection goes in whole, into an empty selection, with neighbouring
  // rows as one range, so a large folder selects in one step.
  QItemSelection selection;
  int lastColumn = listModel_->columnCount() - 1;
  for (std::size_t row = 0; row < chosen.size();) {
    if (!chosen[row]) {
      ++row;
      continue;
    }
    std::size_t end = row;
    while (end + 1 < chosen.size() && chosen[end + 1]) ++end;
    selection.append(QItemSelectionRange(listModel_->index(static_cast<int>(row), 0),
                                         listModel_->index(static_cast<int>(end), lastColumn)));
    row = end + 1;
  }
  selectionModel->clearSelection();
  selectionModel->select(selection, QItemSelectionModel::Select);
}

// ---- extraction ----

std::vector<int> TMainForm1::selectedEntries() const {
  std::vector<int> rows;
  for (const QModelIndex& index : ListView1->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  std::vector<int> entries;
  entries.reserve(rows.size());
  for (int row : rows) entries.push_back(listModel_->entryOfRow(row));
  return entries;
}

FolderQuestions TMainForm1::folderQuestions() {
  FolderQuestions questions;
  questions.text = [this](int number) { return shown(text(number)); };
  questions.ask = [this](const QString& question) { return ask(question); };
  questions.complain = [this](const QString& words) { showBox(Box::Error, words); };
  return questions;
}

std::optional<QString> TMainForm1::SelectDir() {
  QString start = lastFolder_.isEmpty() ? QDir::homePath() : lastFolder_;
  QString chosen;
  if (folderChooser_) {
    chosen = folderChooser_(start).value_or(QString());
  } else {
    FolderDialog dialog(start, folderQuestions(), this);
    if (dialog.exec() == QDialog::Accepted) chosen = dialog.chosen();
  }
  if (chosen.isEmpty()) return std::nullopt;
  // Whatever answered, the folder used is one the user saw and may write in.
  std::optional<QString> folder = confirmFolder(QDir::cleanPath(QDir(chosen).absolutePath()), folderQuestions());
  if (folder) lastFolder_ = *folder;
  return folder;
}

void TMainForm1::extractInto(ExtractionController::Request request) {
  std::optional<QString> folder = SelectDir();
  if (!folder) return;
  request.folder = diskPath(*folder);
  try {
    Extraction1->start(std::move(request));
  } catch (const std::exception& error) {
    showBox(Box::Error, QString::fromUtf8(error.what()));
  }
}

void TMainForm1::N8Click() {
  if (!N8->isEnabled() || refuseWhileBusy()) return;
  ExtractionController::Request request;
  request.mode = ExtractMode::Flat;
  request.entries = selectedEntries();
  if (request.entries.empty()) return;
  request.askBeforeReplacing = true;
  extractInto(std::move(request));
}

void TMainForm1::N11Click() {
  if (!N11->isEnabled() || refuseWhileBusy()) return;
  ExtractionController::Request request;
  request.mode = ExtractMode::Tree;
  request.recordNames = true;
  request.projectFile = VexorPacker1->isChecked();
  extractInto(std::move(request));
}

}  // namespace vx::app
