#pragma once
// Extraction commands write on a worker thread: these helpers start one and
// wait for its end, and record the closing report's words instead of
// showing it.

#include <QSignalSpy>
#include <QTest>
#include <functional>

#include "app/main_form.hpp"

namespace vx::test {

// Runs `command` (N8Click, N11Click, ...) and waits until its extraction,
// if it started one, has ended and reported.
inline bool runToEnd(app::TMainForm1& form, const std::function<void()>& command, int milliseconds = 60000) {
  QSignalSpy ended(form.Extraction1, &app::ExtractionController::finished);
  command();
  if (ended.count() > 0 || !form.Extraction1->running()) return true;
  return ended.wait(milliseconds);
}

// The report's lines, joined by line breaks, go to `record`.
// Also answers the question of extract-all about files already there with
// its default (write beside them), unless a test answers it itself.
inline void recordReports(app::TMainForm1& form, std::function<void(bool warns, const QString& words)> record) {
  form.Extraction1->ui().showReport = [record = std::move(record)](app::JobReportDialog& report) {
    record(report.warns(), report.lines().join(QLatin1Char('\n')));
  };
  form.Extraction1->ui().askExisting = [](int) { return app::ExistingAnswer::Beside; };
}

}  // namespace vx::test
