#pragma once
// Runs the window's extraction commands: the plan is made on the window's
// thread (where each member goes, what exists already, whether it fits),
// the user answers what must be asked (replace or skip existing files, go
// on without the space), then the members are written on a worker thread
// with the progress window up, and the closing report says what happened.
// While it runs the archive state must stay as it is: the window refuses
// what would change it (running()).

#include <QObject>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/extraction_progress.hpp"
#include "app/extraction_report.hpp"
#include "app/job_runner.hpp"
#include "app/replace_prompt.hpp"
#include "catalogue/archive_state.hpp"
#include "catalogue/extract.hpp"

namespace vx::app {

class ExtractionController : public QObject {
  Q_OBJECT
 public:
  // What the window supplies; tests answer in its place.
  struct Ui {
    std::function<QString(int)> text;               // language texts by number
    std::function<bool(const QString&)> ask;        // a yes/no question
    std::function<void(const QString&)> error;      // an error that ends the command
    ReplaceAsker askReplace;                        // null: the replace box
    ExistingAsker askExisting;                      // null: the box of askExistingInBox
    std::function<void(JobReportDialog&)> showReport;  // null: the report is shown modally
    std::function<void(const QUrl&)> openFolder;    // the file manager
  };

  struct Request {
    ExtractMode mode = ExtractMode::Tree;
    std::vector<int> entries;      // Tree: empty for every entry
    std::filesystem::path folder;  // an existing folder the user chose
    bool recordNames = false;      // Tree: the table's WrittenPath records names changed (extract-all)
    bool askBeforeReplacing = false;
    bool askAboutExisting = false;  // Tree: one question when files of the archive are there already
    bool projectFile = false;      // Tree: the packer project file after the members
  };

  ExtractionController(ArchiveState& state, const Host& texts, Ui ui, QWidget* owner);
  ~ExtractionController() override;

  // Plans, asks, and starts writing; false when nothing was started (the
  // user cancelled, or a run is under way).
  bool start(Request request);
  bool running() const { return runner_->running(); }
  void cancel() { runner_->cancel(); }
  // Cancels and waits for the worker to end, without a report.
  void stop();
  // Whether the closing report is shown when the run ends.
  void setReportWanted(bool wanted) { reportWanted_ = wanted; }

  JobProgressWindow* progressWindow() const { return window_; }
  JobRunner* runner() const { return runner_; }
  const ExtractReport& lastReport() const { return lastReport_; }
  Ui& ui() { return ui_; }

 signals:
  void finished();

 private:
  void done(const JobResult& result, const std::filesystem::path& folder);
  void showReport(const std::filesystem::path& folder);

  ArchiveState& state_;
  Ui ui_;
  QWidget* owner_;
  JobProgressWindow* window_;
  JobRunner* runner_;
  std::shared_ptr<ExtractionPlan> plan_;
  ExtractReport lastReport_;
  bool reportWanted_ = true;
};

}  // namespace vx::app
