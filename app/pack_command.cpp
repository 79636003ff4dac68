#include "app/pack_command.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>

#include "app/window_scopes.hpp"
#include "catalogue/language_texts.hpp"
#include "packer/packer.hpp"

namespace vx::app {
namespace {

QString words(const Host& host, int number) { return shown(host.text(number)); }

// Where the save dialog starts: beside the project file, under the archive
// name it records (when it can be read).
QString suggestedArchive(const QString& project, const CodePage& page) {
  const QFileInfo info(project);
  try {
    const packer::Project p = packer::ReadProjectFile(project.toStdString());
    const std::string name = page.toUtf8(p.archiveName);
    if (!name.empty() && name.find('/') == std::string::npos) return info.dir().filePath(shown(name));
  } catch (const std::exception&) {
    // the packing says what is wrong with it
  }
  return info.dir().filePath(info.completeBaseName());
}

QString outcome(const Host& host, const packer::PackReport& report) {
  if (report.ok())
    return words(host, text::kPackDone).arg(report.members).arg(shown(report.archive.string()));
  if (report.failure == packer::PackFailure::Members && report.error.empty()) {
    QString all = words(host, text::kPackMembersFailed).arg(report.problems.size()).arg(report.members);
    constexpr std::size_t kShown = 30;
    for (std::size_t i = 0; i < report.problems.size() && i < kShown; ++i)
      all += "\n" + shown(report.problems[i].name) + ": " + shown(report.problems[i].problem);
    if (report.problems.size() > kShown) all += QStringLiteral("\n…");
    return all;
  }
  return words(host, text::kPackFailed).arg(shown(report.error));
}

}  // namespace

bool PackWithProgress(QWidget* window, const Host& host, const CodePage& page, const QString& project,
                      const QString& archive) {
  QProgressDialog progress(words(host, text::kPacking), QString(), 0, 1000, window);
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(300);
  progress.setValue(0);
  packer::PackRequest request;
  request.projectFile = project.toStdString();
  request.output = archive.toStdString();
  request.force = true;
  request.codePage = &page;
  request.progress = [&progress](std::int64_t done, std::int64_t total) {
    progress.setValue(total > 0 ? static_cast<int>(done * 1000 / total) : 1000);
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  };
  const packer::PackReport report = packer::Pack(request);
  progress.reset();
  if (report.ok())
    QMessageBox::information(window, QApplication::applicationDisplayName(), outcome(host, report));
  else
    QMessageBox::warning(window, QApplication::applicationDisplayName(), outcome(host, report));
  return report.ok();
}

QAction* AddPackCommand(QMenu* menu, QAction* before, QWidget* window, const ArchiveState& state) {
  const Host& host = state.host();
  auto* action = new QAction(words(host, text::kPackFromProject), menu);
  menu->insertAction(before, action);
  menu->insertSeparator(before);
  QObject::connect(action, &QAction::triggered, window, [window, &state] {
    const Host& host = state.host();
    const QString project = QFileDialog::getOpenFileName(window, words(host, text::kPackChooseProject), QString(),
                                                         words(host, text::kPackProjectFiles));
    if (project.isEmpty()) return;
    const QString archive =
        QFileDialog::getSaveFileName(window, words(host, text::kPackSaveAs), suggestedArchive(project, state.codePage()));
    if (archive.isEmpty()) return;
    PackWithProgress(window, host, state.codePage(), project, archive);
  });
  return action;
}

}  // namespace vx::app
