#include "app/desktop_opener.hpp"

#include <QPointer>
#include <QProcess>

namespace vx::app {
namespace {
constexpr qint64 kQuickFailureMilliseconds = 15000;
}

void DesktopOpener::open(const QString& file, std::function<void()> fallback) {
  // The process has no parent: an opener that runs the viewer in the
  // foreground (xdg-open without a desktop session does) must outlive the
  // window, and a QProcess kills its child when it is destroyed.
  auto* process = new QProcess;
  process->setProgram(program_);
  process->setArguments({file});
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  auto started = std::make_shared<QElapsedTimer>();
  QPointer<QObject> owner(this);
  auto fallBack = [owner, fallback] {
    if (owner && fallback) fallback();
  };
  connect(process, &QProcess::errorOccurred, process, [process, fallBack](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    process->deleteLater();
    fallBack();
  });
  connect(process, &QProcess::finished, process, [process, started, fallBack](int code, QProcess::ExitStatus status) {
    process->deleteLater();
    if ((status != QProcess::NormalExit || code != 0) && started->elapsed() < kQuickFailureMilliseconds) fallBack();
  });
  started->start();
  process->start();
}

}  // namespace vx::app
