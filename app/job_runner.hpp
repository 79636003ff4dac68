#pragma once
// Long work off the window's thread. A job is a function run on a worker
// thread with a cancel flag and a progress sink, returning a report; the
// window shows its progress from a timer (never once per member) and hears
// of its end on its own thread. Extraction is one kind of job; packing from
// a project file is another.

#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "catalogue/extract.hpp"
#include "catalogue/host.hpp"

namespace vx::app {

class JobProgressWindow;

// What a running job tells the window. Written by the worker through the
// Host calls, read by the window's timer; texts come from the window's host
// (its language does not change while a job runs).
class JobProgress : public Host {
 public:
  explicit JobProgress(const Host& texts) : texts_(texts) {}
  std::string text(int number) const override { return texts_.text(number); }
  void progressItem(const std::string& secondLine) override;
  void progressMembers(int done, int total) override;
  void progressBytes(std::uint64_t done, std::uint64_t total) override;

  struct Snapshot {
    std::string current;  // the member being written
    int done = 0, total = 0;
    std::uint64_t bytesDone = 0, bytesTotal = 0;
  };
  Snapshot snapshot() const;
  void reset();

 private:
  const Host& texts_;
  mutable std::mutex mutex_;
  std::string current_;
  std::atomic<int> done_{0}, total_{0};
  std::atomic<std::uint64_t> bytesDone_{0}, bytesTotal_{0};
};

struct JobResult {
  ExtractReport report;
  std::string error;  // the job ended with an error instead of a report
};

// The job: runs on the worker; checks `cancel` between its steps and tells
// `progress` what it does.
using Job = std::function<ExtractReport(const std::atomic<bool>& cancel, Host& progress)>;

class JobRunner : public QObject {
  Q_OBJECT
 public:
  JobRunner(const Host& texts, JobProgressWindow* window, QObject* parent = nullptr);
  ~JobRunner() override;

  // Shows the progress window at once and starts `job` on a worker thread;
  // `done` runs on the window's thread once the worker has ended. False
  // when a job runs already.
  bool start(const QString& firstLine, Job job, std::function<void(const JobResult&)> done);
  bool running() const { return worker_.joinable(); }
  // The job stops after the step under way.
  void cancel();
  bool cancelled() const { return cancel_.load(); }
  // Blocks until the worker has ended (its end is then handled at once).
  void wait();
  JobProgressWindow* window() const { return window_; }
  JobProgress::Snapshot progress() const { return progress_.snapshot(); }

 signals:
  void finished();

 private:
  void show();
  void end();

  JobProgressWindow* window_;
  JobProgress progress_;
  QTimer timer_;
  std::thread worker_;
  std::atomic<bool> cancel_{false};
  unsigned generation_ = 0;  // which run a late notice of an end belongs to
  JobResult result_;
  std::function<void(const JobResult&)> done_;
};

}  // namespace vx::app
