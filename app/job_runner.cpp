/*
 * Runs one job at a time on a worker thread and brings its result back to the runner's own thread.
 * The worker reports into JobProgress, whose mutex guards the text and whose counters are atomic,
 * and the timer passes snapshots to the window. When the job returns or throws a std::exception, a
 * queued call leads to end(), which joins the worker before it reads result_; wait() takes the
 * same way without the queue.
 */
#include "app/job_runner.hpp"

#include "app/extraction_progress.hpp"

namespace vx::app {
namespace {
constexpr int kRefreshMilliseconds = 100;
}

void JobProgress::progressItem(const std::string& secondLine) {
  std::lock_guard lock(mutex_);
  current_ = secondLine;
}

// Relaxed order is enough for figures that are only displayed: a snapshot may pair a new total
// with an older count until the next tick.
void JobProgress::progressMembers(int done, int total) {
  total_.store(total, std::memory_order_relaxed);
  done_.store(done, std::memory_order_relaxed);
}

void JobProgress::progressBytes(std::uint64_t done, std::uint64_t total) {
  bytesTotal_.store(total, std::memory_order_relaxed);
  bytesDone_.store(done, std::memory_order_relaxed);
}

JobProgress::Snapshot JobProgress::snapshot() const {
  Snapshot s;
  {
    std::lock_guard lock(mutex_);
    s.current = current_;
  }
  s.done = done_.load(std::memory_order_relaxed);
  s.total = total_.load(std::memory_order_relaxed);
  s.bytesDone = bytesDone_.load(std::memory_order_relaxed);
  s.bytesTotal = bytesTotal_.load(std::memory_order_relaxed);
  return s;
}

void JobProgress::reset() {
  std::lock_guard lock(mutex_);
  current_.clear();
  done_ = total_ = 0;
  bytesDone_ = bytesTotal_ = 0;
}

JobRunner::JobRunner(const Host& texts, JobProgressWindow* window, QObject* parent)
    : QObject(parent), window_(window), progress_(texts) {
  timer_.setInterval(kRefreshMilliseconds);
  connect(&timer_, &QTimer::timeout, this, &JobRunner::show);
  connect(window_, &JobProgressWindow::cancelRequested, this, &JobRunner::cancel);
}

JobRunner::~JobRunner() {
  // The job reads what its owner holds: it ends before they go.
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
}

bool JobRunner::start(const QString& firstLine, Job job, std::function<void(const JobResult&)> done) {
  if (running()) return false;
  cancel_ = false;
  progress_.reset();
  result_ = {};
  done_ = std::move(done);
  window_->begin(firstLine);
  timer_.start();
  // If wait() ends run 1, its queued notice is still pending; should run 2 start before it
  // arrives, 1 no longer matches and the notice cannot end run 2.
  const unsigned generation = ++generation_;
  worker_ = std::thread([this, generation, job = std::move(job)] {
    try {
      result_.report = job(cancel_, progress_);
    } catch (const std::exception& error) {
      result_.error = error.what();
    }
    // Runs on the window's thread; dropped if the runner is gone by then.
    QMetaObject::invokeMethod(
        this, [this, generation] { if (generation == generation_) end(); }, Qt::QueuedConnection);
  });
  return true;
}

void JobRunner::cancel() {
  // exchange() returns the old flag, so the window is told once per run, however often cancel is
  // asked for.
  if (!running() || cancel_.exchange(true)) return;
  window_->cancelling();
}

void JobRunner::wait() {
  if (!running()) return;
  worker_.join();
  end();
}

void JobRunner::show() {
  JobProgress::Snapshot s = progress_.snapshot();
  window_->showState(QString::fromStdString(s.current), s.done, s.total, s.bytesDone, s.bytesTotal);
}

void JobRunner::end() {
  // Already handled by wait().
  if (!worker_.joinable()) return;
  worker_.join();
  timer_.stop();
  // Shows the final figures, which the last timer tick may have missed.
  show();
  window_->finish();
  // Result and callback are moved out first because the callback may start the next job, which
  // overwrites both members.
  JobResult result = std::move(result_);
  auto done = std::move(done_);
  done_ = nullptr;
  if (done) done(result);
  emit finished();
}

}  // namespace vx::app
