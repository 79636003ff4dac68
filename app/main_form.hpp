#pragma once
// TMainForm1: the main window. A file browser on the left (drive, folder,
// file and file-type pickers), the folder tree of the open archive in the
// middle, the member list on the right, the status bar below; it owns the
// archive state and answers the archive code as its host.

#include <QAction>
#include <QComboBox>
#include <QFileSystemModel>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <array>
#include <functional>
#include <optional>

#include "app/about_form.hpp"
#include "app/column_fit.hpp"
#include "app/desktop_opener.hpp"
#include "app/extract_form.hpp"
#include "app/extraction_controller.hpp"
#include "app/folder_dialog.hpp"
#include "app/filter_field.hpp"
#include "app/language_form.hpp"
#include "app/models.hpp"
#include "app/pack_command.hpp"
#include "app/path_field.hpp"
#include "app/recent_archives.hpp"
#include "app/view_notice.hpp"
#include "catalogue/archive_state.hpp"
#include "catalogue/extract.hpp"
#include "catalogue/member_filter.hpp"
#include "catalogue/tree.hpp"
#include "plugins/language_bridge.hpp"

namespace vx::app {

// The file browser's masks of every layout this program reads: the
// extensions of the format registry, of the all-supported row and of the
// game rows, and the ZIP family's own names (*.zip, *.pk3, *.wz, ...), sorted, each once.
QStringList everyReadableMask();

// The interface language a first start offers for a locale name such as
// "ru_RU" or "en_GB": Russian for Russian locales, English for all others.
int languageOfLocale(const QString& localeName);

class TMainForm1 : public QMainWindow, public Host {
  Q_OBJECT
 public:
  explicit TMainForm1(QWidget* parent = nullptr);
  ~TMainForm1() override;

  // ---- the archive code's host ----
  std::string text(int number) const override;
  void message(const std::string& utf8) override;
  void progressBegin(const std::string& firstLine) override;
  void progressItem(const std::string& secondLine) override;
  void progressPosition(int percent) override;
  void progressEnd() override;
  void processEvents() override;

  // ---- archive, tree and list ----
  void FileListBox1Click(const QString& path);
  void Cls();
  void FillAll();
  void TreeCh(const QModelIndex& node);
  void FillList(const std::string& folder);

  // ---- commands ----
  void N7Click();
  void N8Click();
  void N11Click();
  void N13Click();
  void N14Click();
  void N4Click();
  void N6Click();
  void N12Click();
  void ListView1DblClick();
  // Extracts every member the filter shows, keeping their folders.
  void ExtractShownClick();
  void OpenArchiveClick();

  // ---- browsing: filter, order, sizes ----
  // The filter's text changed (empty: the folders as they are).
  void applyFilter(const QString& typed);
  const MemberSearch& search() const { return search_; }
  void setSizesInBytes(bool bytes);
  // Sizes the member list's columns to what they show.
  void fitColumns();
  // Opens an archive from elsewhere than the file list (the path field,
  // the recent archives): its folder is shown in the browser too.
  void openArchiveFrom(const QString& file);

  // ---- language ----
  // Loads the language library and lists its languages in the language
  // dialog; false (after the message) when it cannot be loaded.
  bool LoadLangDll();
  // Takes language `number`'s texts from the library and applies them.
  void applyLanguage(int number);
  void ChangeLang();
  int language() const { return language_; }
  const plugins::LanguageLibrary& languageLibrary() const { return languageLibrary_; }

  // ---- settings ----
  void LoadINI();
  void SaveINI();
  const std::filesystem::path& settingsFile() const { return settingsFile_; }
  void setSettingsFile(std::filesystem::path file) { settingsFile_ = std::move(file); }
  // The code page of member names in archives (1250, 1251 or 1252).
  void setArchiveCodePage(int number);
  // Names as the archive stores them instead of upper-cased; an archive on
  // show is read again.
  void setKeepNamesAsStored(bool keep);
  // Members extraction writes at once; 0: one per core.
  void setExtractJobs(int jobs);
  // The folder the folder list shows.
  QString shownFolder() const;

  // The help page, help/help!.html beside the executable.
  const QString& helpFile() const { return helpFile_; }
  void setHelpFile(QString file) { helpFile_ = std::move(file); }

  // The folder dialog: shows the remembered folder, returns the chosen one.
  std::optional<QString> SelectDir();
  const QString& lastFolder() const { return lastFolder_; }
  // Replaces the folder dialog (tests answer it themselves).
  using FolderChooser = std::function<std::optional<QString>(const QString& start)>;
  void setFolderChooser(FolderChooser chooser) { folderChooser_ = std::move(chooser); }

  // Modal dialogs (language, about) run through here; tests answer them.
  using DialogRunner = std::function<int(QDialog&)>;
  void setDialogRunner(DialogRunner runner) { dialogRunner_ = std::move(runner); }
  // Files are opened with the desktop's default program; tests replace it.
  using UrlOpener = std::function<void(const QUrl&)>;
  void setUrlOpener(UrlOpener opener) { urlOpener_ = std::move(opener); }

  // Every box the window shows goes through here; a hook replaces the boxes.
  enum class Box { Plain, Information, Error };
  using BoxHook = std::function<void(Box, const QString&)>;
  void setBoxHook(BoxHook hook) { boxHook_ = std::move(hook); }

  // Yes/no questions the window asks go through here; a hook answers them.
  using QuestionHook = std::function<bool(const QString&)>;
  void setQuestionHook(QuestionHook hook) { questionHook_ = std::move(hook); }
  bool ask(const QString& question);

  // Shows a folder in the file browser.
  void browseFolder(const QString& folder);

  // ---- the desktop: files chosen outside the window, drops, drags ----
  // Brings the window to the front and opens `path`: an archive (its folder
  // in the file browser, the archive shown and its tree expanded) or a
  // folder (shown in the file browser). Before the first showing's work is
  // done, and while a dialog or an extraction runs, it waits.
  void openChosenFile(const QString& path);
  // What a drag of the selected members, or of a folder of the tree, offers.
  QMimeData* membersDragData();
  QMimeData* folderDragData(const QModelIndex& node);
  // Opens previews and help with the desktop's programs (tests replace its
  // program to play a desktop without one).
  DesktopOpener* desktopOpener() const { return desktopOpener_; }

  ArchiveState& state() { return state_; }
  const FolderTree& tree() const { return tree_; }
  FolderTreeModel* treeModel() const { return treeModel_; }
  MemberListModel* listModel() const { return listModel_; }
  // An extraction runs (or a member is being written for a preview): the
  // archive state must stay as it is.
  bool busy() const { return busy_ || Extraction1->running() || Pack1->running(); }
  const QString& programFolder() const { return programFolder_; }

  // Components, named as the window's designer named them.
  QWidget* Panel1;
  QComboBox* DriveComboBox1;
  QTreeView* DirectoryListBox1;
  QListView* FileListBox1;
  QComboBox* FilterComboBox1;
  QWidget* TreePanel;
  QTreeView* TreeView1;
  QWidget* Panel2;
  QTreeView* ListView1;
  QStatusBar* StatusBar1;
  std::array<QLabel*, 3> StatusPanels{};
  QMenu* N1;
  QAction* N7;
  QMenu* N2;
  QAction* N12;
  QMenu* N9;
  QAction* VexorPacker1;
  QMenu* N3;
  QAction* N4;
  QAction* N5;
  QAction* N6;
  QMenu* PopupMenu1;
  QAction* N8;
  QMenu* N10;
  QAction* N13;
  QAction* N14;
  QMenu* PopupMenu2;
  QAction* N11;
  QMenu* CodePageMenu;
  std::array<QAction*, 3> CodePageItems{};
  PathField* PathField1;
  FilterField* FilterField1;
  QAction* ExtractShown1;
  QAction* SizesInBytes1;
  RecentArchives* RecentArchives1;
  QMenu* HeaderMenu;
  QAction* ArchiveOrder1;
  QAction* KeepNamesItem;
  QMenu* JobsMenu;
  std::array<QAction*, 6> JobsItems{};
  QAction* PackItem = nullptr;  // File, "Pack from a project file..."
  QAction* OpenArchive1 = nullptr;         // File, "Open archive..." (Ctrl+O)
  QAction* FileExtractSelected1 = nullptr; // File, "Extract selected..." (runs N8)
  QAction* FileExtractAll1 = nullptr;      // File, "Extract all..." (runs N11)
  QMenu* EditMenu1 = nullptr;              // the selection commands
  QAction* EditSelectAll1 = nullptr;       // runs N13
  QAction* EditSelectKind1 = nullptr;      // runs N14
  TExtractF* ExtractF;
  ExtractionController* Extraction1;
  PackController* Pack1;  // File, "Pack from a project file..."
  TAboutForm* AboutForm;
  TForm3* Form3;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  void FormClose();
  int runDialog(QDialog& dialog);
  enum class OwnViewer { Member, Help };
  // With the desktop's program; with the program's own viewer when that fails.
  void openUrl(const QUrl& url, OwnViewer fallback);
  void showOwnViewer(const QString& file, OwnViewer viewer);
  void wireDesktop();
  void openPendingFile();
  void buildMenus();
  void buildFileBrowser();
  void buildViews();
  void buildBrowsing();
  void buildCommandMenus();
  void retranslateCommandMenus();
  bool focusesMembers(QObject* watched, QEvent* event);
  void retranslateBrowsing();
  // The count panel ("N of M files" while a filter is active), the notice
  // of an empty filtered list and the command extracting what it shows.
  void showFilterState();
  // The status bar's first panel tells in its tooltip why the archive was
  // read as it was.
  void explainType();
  void followFileList(const QString& folder);
  void placeColumns();
  bool eventFilter(QObject* watched, QEvent* event) override;
  void fillDrives();
  void showFolderInList(const QString& folder);
  void showBox(Box kind, const QString& text);
  void setStatus(const StatusTexts& texts);
  std::vector<int> selectedEntries() const;
  // Asks for the folder and starts the extraction into it.
  void extractInto(ExtractionController::Request request);
  // While an extraction runs: says so and returns true.
  bool refuseWhileBusy();
  FolderQuestions folderQuestions();

  ArchiveState state_;
  FolderTree tree_;
  MemberSearch search_;
  ViewNotice* fileNotice_ = nullptr;  // a folder that cannot be read
  ViewNotice* listNotice_ = nullptr;  // a filter that matches nothing
  std::vector<ColumnNeed> columnNeeds_;  // of the number columns
  FolderTreeModel* treeModel_;
  MemberListModel* listModel_;
  QFileSystemModel* folderModel_;
  QFileSystemModel* fileModel_;
  QString programFolder_;
  QString lastFolder_;
  QString pendingFolder_;  // the folder the folder list is still opening
  QString chosenArchive_;  // the file last opened from the file list
  QTimer followTimer_;
  FolderChooser folderChooser_;
  BoxHook boxHook_;
  QuestionHook questionHook_;
  bool closeAfterRun_ = false;  // the window was closed during a run: it closes once the run has stopped
  bool busy_ = false;  // an extraction runs: the state must stay as it is

  plugins::LanguageLibrary languageLibrary_;
  plugins::TextTable texts_;  // the texts of the current language
  int language_ = 1;
  int extractJobs_ = 0;
  std::string kindPrefix_;    // text 0 as last applied to the kind column
  std::filesystem::path settingsFile_;
  bool settingsRead_ = false;  // only settings that were read are written back
  bool shownOnce_ = false;
  QString helpFile_;
  DialogRunner dialogRunner_;
  UrlOpener urlOpener_;
  DesktopOpener* desktopOpener_ = nullptr;
  QString pendingFile_;   // a chosen file waiting for the window to be ready
  bool started_ = false;  // the first showing's work is done
};

}  // namespace vx::app
