/*
 * Takes the packing command from the menu item to the closing report. The menu handler collects a
 * project path and an archive path and calls start(), which gives the worker its own copy of the
 * request and a report shared with the controller. When the worker has ended, done() moves that
 * report into lastReport_ and either starts again from the recorded folder or goes on to
 * showReport(), which emits finished(). reportWanted_ decides whether the user is asked or shown
 * anything at the end.
 */
#include "app/pack_command.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QTimer>

#include "app/window_scopes.hpp"
#include "catalogue/language_texts.hpp"

namespace vx::app {
namespace {

constexpr int kReportRetryMilliseconds = 200;

QString words(const Host& host, int number) { return shown(host.text(number)); }

// Where the save dialog starts: beside the project file, under the archive
// name it records (when it can be read).
QString suggestedArchive(const QString& project, const CodePage& page) {
  const QFileInfo info(project);
  try {
    const packer::Project p = packer::ReadProjectFile(project.toStdString());
    const std::string name = page.toUtf8(p.archiveName);
    // A recorded name with a slash is passed over, which keeps the suggestion beside the project.
    // Then, as when the project can't be read, "/home/u/game.prj" suggests "/home/u/game".
    if (!name.empty() && name.find('/') == std::string::npos) return info.dir().filePath(shown(name));
  } catch (const std::exception&) {
    // the packing says what is wrong with it
  }
  return info.dir().filePath(info.completeBaseName());
}

}  // namespace

QStringList PackReportLines(const packer::PackReport& report, const std::function<QString(int)>& text) {
  // The path goes in last: a chained arg() scans the text built so far, so a "%1" inside a path
  // put in earlier would be taken for a marker.
  if (report.ok()) return {text(text::kPackDone).arg(report.members).arg(shown(report.archive.string()))};
  if (report.failure == packer::PackFailure::Cancelled) return {text(text::kPackCancelled)};
  if (report.failure == packer::PackFailure::Members && report.error.empty())
    return {text(text::kPackMembersFailed).arg(report.problems.size()).arg(report.members)};
  return {text(text::kPackFailed).arg(shown(report.error))};
}

QString PackReportDetails(const packer::PackReport& report) {
  QString all;
  for (const packer::MemberProblem& p : report.problems)
    all += QStringLiteral("%1: %2\n").arg(shown(p.name), shown(p.problem));
  return all;
}

PackController::PackController(const Host& texts, Ui ui, QWidget* owner)
    : QObject(owner),
      ui_(std::move(ui)),
      owner_(owner),
      window_(new JobProgressWindow(ui_.text, owner)),
      runner_(new JobRunner(texts, window_, this)) {}

// The QObject base deletes runner_ only after the members here are gone, so the job has to end
// while they still exist.
PackController::~PackController() { stop(); }

void PackController::stop() {
  if (!running()) return;
  // Cleared before the cancel, so that a done() for this job neither asks nor shows a report.
  reportWanted_ = false;
  runner_->cancel();
  runner_->wait();
}

bool PackController::start(const QString& project, const QString& archive, const CodePage& page,
                           bool useRecordedFolder) {
  if (running()) return false;
  reportWanted_ = true;
  running_ = std::make_shared<packer::PackReport>();
  // Kept for a repeat by askForeignFolder(), whose arguments refer into started_ itself; the
  // braces build a complete copy first, so the strings survive the assignment. Of the code page
  // only the address is kept, so it must outlive the run.
  started_ = {project, archive, &page, useRecordedFolder};
  packer::PackRequest request;
  request.projectFile = project.toStdString();
  request.output = archive.toStdString();
  request.force = true;
  request.useRecordedFolder = useRecordedFolder;
  request.codePage = &page;
  Job job = [request, report = running_](const std::atomic<bool>& cancel, Host& progress) {
    // The captured request is const, so the cancel flag and the progress call go into a copy. Both
    // refer to this call's arguments and end with it.
    packer::PackRequest run = request;
    run.cancel = &cancel;
    run.progress = [&progress](std::int64_t done, std::int64_t total) {
      progress.progressBytes(static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(total));
    };
    *report = packer::Pack(run);
    // The outcome travels in the shared report; this empty one only satisfies the job's return
    // type.
    return ExtractReport{};
  };
  const std::filesystem::path destination = request.output;
  return runner_->start(ui_.text(text::kPacking), std::move(job),
                        [this, destination](const JobResult& result) { done(result, destination); });
}

void PackController::done(const JobResult& result, const std::filesystem::path& archive) {
  lastReport_ = std::move(*running_);
  // Emptied before a repeat can begin, since start() puts a new report here.
  running_.reset();
  if (!result.error.empty()) {
    lastReport_.failure = packer::PackFailure::Write;
    lastReport_.error = result.error;
  }
  // A repeat ends in a done() of its own, so finished() waits for that one. If start() refuses,
  // the report is shown after all.
  if (lastReport_.failure == packer::PackFailure::ForeignFolder && reportWanted_ && askForeignFolder()) return;
  showReport(lastReport_.archive.empty() ? archive.parent_path() : lastReport_.archive.parent_path());
}

bool PackController::askForeignFolder() {
  // A run that already used the recorded folder is not asked about again, so the question can't go
  // round in a loop.
  if (started_.useRecordedFolder || !ui_.ask) return false;
  const QString recorded = shown(lastReport_.foreignFolder.string());
  const QString own = QFileInfo(started_.project).absolutePath();
  if (!ui_.ask(ui_.text(text::kPackForeignFolder).arg(recorded, own))) return false;
  return start(started_.project, started_.archive, *started_.page, true);
}

void PackController::showReport(const std::filesystem::path& folder) {
  // A question still open (the window asked whether to close) answers
  // first: the report waits for it, and is dropped when the window closes.
  if (reportWanted_ && !ui_.showReport && QApplication::activeModalWidget()) {
    // Each attempt reads reportWanted_ anew. With `this` as the timer's context, a pending attempt
    // is dropped when the controller goes.
    QTimer::singleShot(kReportRetryMilliseconds, this, [this, folder] { showReport(folder); });
    return;
  }
  if (!reportWanted_) {
    emit finished();
    return;
  }
  JobReportDialog report(PackReportLines(lastReport_, ui_.text), PackReportDetails(lastReport_), !lastReport_.ok(),
                         folder, ui_.text, ui_.openFolder, owner_);
  if (ui_.showReport)
    ui_.showReport(report);
  else
    report.exec();
  emit finished();
}

QAction* AddPackCommand(QMenu* menu, QAction* before, QWidget* window, const ArchiveState& state,
                        PackController* controller, std::function<bool()> refuse) {
  const Host& host = state.host();
  auto* action = new QAction(words(host, text::kPackFromProject), menu);
  menu->insertAction(before, action);
  menu->insertSeparator(before);
  QObject::connect(action, &QAction::triggered, window, [window, &state, controller, refuse = std::move(refuse)] {
    if (refuse()) return;
    const Host& host = state.host();
    const QString project = QFileDialog::getOpenFileName(window, words(host, text::kPackChooseProject), QString(),
                                                         words(host, text::kPackProjectFiles));
    if (project.isEmpty()) return;
    const QString archive =
        QFileDialog::getSaveFileName(window, words(host, text::kPackSaveAs), suggestedArchive(project, state.codePage()));
    // Asked a second time because another job may have started while the dialogs were open.
    if (archive.isEmpty() || refuse()) return;
    controller->start(project, archive, state.codePage());
  });
  return action;
}

}  // namespace vx::app
