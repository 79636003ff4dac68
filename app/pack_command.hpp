#pragma once
// File, "Pack from a project file...": the user chooses a packer project
// file, then where the archive goes; the archive is packed on a worker
// thread with the progress window up (Cancel leaves no archive), and the
// closing report says how it ended, naming the members that cannot be
// packed and why.

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QUrl>
#include <QWidget>
#include <filesystem>
#include <functional>

#include "app/extraction_progress.hpp"
#include "app/extraction_report.hpp"
#include "app/job_runner.hpp"
#include "catalogue/archive_state.hpp"
#include "packer/packer.hpp"

namespace vx::app {

class PackController : public QObject {
  Q_OBJECT
 public:
  // What the window supplies; tests answer in its place.
  struct Ui {
    std::function<QString(int)> text;                  // language texts by number
    std::function<void(JobReportDialog&)> showReport;  // null: the report is shown modally
    std::function<void(const QUrl&)> openFolder;       // the file manager
    std::function<bool(const QString&)> ask;           // a yes/no question; null: the answer is no
  };

  PackController(const Host& texts, Ui ui, QWidget* owner);
  ~PackController() override;

  // Packs `project` into `archive` (replacing a file there: the save dialog
  // has asked); false when a packing runs already.
  // A project file that reads its members from a folder other than its own
  // (and not below it) asks first whether to read them from there
  // (`useRecordedFolder` answers yes).
  bool start(const QString& project, const QString& archive, const CodePage& page, bool useRecordedFolder = false);
  bool running() const { return runner_->running(); }
  void cancel() { runner_->cancel(); }
  // Cancels and waits for the worker to end, without a report.
  void stop();
  void setReportWanted(bool wanted) { reportWanted_ = wanted; }

  JobProgressWindow* progressWindow() const { return window_; }
  JobRunner* runner() const { return runner_; }
  const packer::PackReport& lastReport() const { return lastReport_; }
  Ui& ui() { return ui_; }

 signals:
  void finished();

 private:
  void done(const JobResult& result, const std::filesystem::path& archive);
  // Asks whether to read the members from the recorded folder; true when
  // packing starts again from there.
  bool askForeignFolder();
  void showReport(const std::filesystem::path& folder);

  Ui ui_;
  QWidget* owner_;
  JobProgressWindow* window_;
  JobRunner* runner_;
  std::shared_ptr<packer::PackReport> running_;  // written by the worker, read once it has ended
  packer::PackReport lastReport_;
  bool reportWanted_ = true;
  struct Started {
    QString project, archive;
    const CodePage* page = nullptr;
    bool useRecordedFolder = false;
  } started_;
};

// The closing report's lines and details ("name: problem", one a line).
QStringList PackReportLines(const packer::PackReport& report, const std::function<QString(int)>& text);
QString PackReportDetails(const packer::PackReport& report);

// Adds the command to `menu` before `before`; its texts come from the
// state's host, the project file's code page is the state's, its dialogs
// belong to `window`. `refuse` is asked first: true while another job runs.
QAction* AddPackCommand(QMenu* menu, QAction* before, QWidget* window, const ArchiveState& state,
                        PackController* controller, std::function<bool()> refuse);

}  // namespace vx::app
