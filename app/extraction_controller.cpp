#include "app/extraction_controller.hpp"

#include <QApplication>
#include <QTimer>

#include "catalogue/language_texts.hpp"

namespace vx::app {
namespace {
constexpr int kReportRetryMilliseconds = 200;
}

ExtractionController::ExtractionController(ArchiveState& state, const Host& texts, Ui ui, QWidget* owner)
    : QObject(owner),
      state_(state),
      ui_(std::move(ui)),
      owner_(owner),
      window_(new JobProgressWindow(ui_.text, owner)),
      runner_(new JobRunner(texts, window_, this)) {}

ExtractionController::~ExtractionController() { stop(); }

void ExtractionController::stop() {
  if (!running()) return;
  reportWanted_ = false;
  runner_->cancel();
  runner_->wait();
}

bool ExtractionController::start(Request request) {
  if (running()) return false;
  // Planning looks at the disk (a folder of many files takes a moment): the
  // progress window is up while it does.
  window_->begin(ui_.text(text::kExtracting));
  window_->repaint();
  ExtractionPlan plan;
  {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    plan = PlanExtraction(state_, request.folder, request.mode, request.entries);
    QApplication::restoreOverrideCursor();
  }
  struct HideUnlessStarted {
    JobRunner* runner;
    JobProgressWindow* window;
    ~HideUnlessStarted() {
      if (!runner->running()) window->finish();
    }
  } hide{runner_, window_};
  // A question hides the progress window until it is answered: one Cancel
  // on screen at a time.
  if ((request.askBeforeReplacing || request.askAboutExisting) && plan.existingCount() > 0) window_->finish();
  if (request.askAboutExisting && request.mode == ExtractMode::Tree && plan.existingCount() > 0) {
    const QString folder = QString::fromStdString(request.folder.string());
    ExistingAsker ask = ui_.askExisting ? ui_.askExisting : [this, folder](int existing) {
      return askExistingInBox(owner_, ui_.text, folder, existing);
    };
    if (!askAboutExistingAll(plan, ask)) return false;
    window_->begin(ui_.text(text::kExtracting));
  }
  if (request.askBeforeReplacing && plan.existingCount() > 0) {
    const QString folder = QString::fromStdString(request.folder.string());
    ReplaceAsker ask = ui_.askReplace ? ui_.askReplace : [this, folder](const QString& file, int waiting) {
      return askReplaceInBox(owner_, ui_.text, file, folder, waiting);
    };
    if (!askAboutExisting(plan, ask)) return false;
    // Skipping or replacing frees or takes names: decided again before the
    // run, while the progress window is up.
    window_->begin(ui_.text(text::kExtracting));
  }
  if (!plan.fitsOnDisk()) {
    QString words = QString::fromStdString(NotEnoughSpaceText(state_, request.folder, plan.bytesToWrite(), plan.bytesFree));
    if (!ui_.ask(words + QLatin1Char('\n') + ui_.text(text::kExtractAnyway))) return false;
  }
  plan_ = std::make_shared<ExtractionPlan>(std::move(plan));
  reportWanted_ = true;
  RunOptions options;
  options.ignoreSpace = true;  // asked above
  options.projectFile = request.projectFile && request.mode == ExtractMode::Tree;
  Job job = [this, plan = plan_, options, record = request.recordNames](const std::atomic<bool>& cancel,
                                                                        Host& progress) {
    RunOptions run = options;
    run.cancel = &cancel;
    run.host = &progress;
    return record ? RunExtraction(state_, *plan, run) : RunExtractionReadOnly(state_, *plan, run);
  };
  std::filesystem::path folder = request.folder;
  return runner_->start(ui_.text(text::kExtracting), std::move(job),
                        [this, folder](const JobResult& result) { done(result, folder); });
}

void ExtractionController::done(const JobResult& result, const std::filesystem::path& folder) {
  plan_.reset();
  lastReport_ = result.report;
  if (!result.error.empty()) {
    if (reportWanted_) ui_.error(QString::fromStdString(result.error));
    emit finished();
    return;
  }
  showReport(folder);
}

void ExtractionController::showReport(const std::filesystem::path& folder) {
  // A question still open (the window asked whether to close) answers
  // first: the report waits for it, and is dropped when the window closes.
  if (reportWanted_ && !ui_.showReport && QApplication::activeModalWidget()) {
    QTimer::singleShot(kReportRetryMilliseconds, this, [this, folder] { showReport(folder); });
    return;
  }
  if (reportWanted_) {
    // A run the user stopped says so in its first line.
    const int heading = lastReport_.cancelled > 0 ? text::kExtractionCancelled : text::kExtractionDone;
    JobReportDialog report(lastReport_, folder, ui_.text(heading), ui_.text, ui_.openFolder, owner_);
    if (ui_.showReport)
      ui_.showReport(report);
    else
      report.exec();
  }
  emit finished();
}

}  // namespace vx::app
