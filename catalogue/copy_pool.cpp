/*
 * Runs jobs on worker threads and hands their results back in the order they were queued. Each
 * task sits in pending_ until its result is taken, and a task with a job also sits in waiting_
 * until a worker picks it up. One mutex guards both queues and the done flags; queued_ wakes
 * workers, finished_ wakes the caller.
 */
#include "catalogue/copy_pool.hpp"

namespace vx {

// A limit of zero would make the pool full even when empty, and with no workers no job would ever
// run, so each is raised to one.
CopyPool::CopyPool(std::size_t workers, std::size_t maxWaiting, std::size_t maxUnreported)
    : workerCount_(workers == 0 ? 1 : workers),
      maxWaiting_(maxWaiting == 0 ? 1 : maxWaiting),
      maxUnreported_(maxUnreported == 0 ? 1 : maxUnreported) {}

CopyPool::~CopyPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // Workers leave only once waiting_ is empty, so the joins below wait for all queued jobs.
  // Results nobody took are dropped.
  queued_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void CopyPool::start() {
  workers_.reserve(workerCount_);
  for (std::size_t i = 0; i < workerCount_; ++i) workers_.emplace_back([this] { work(); });
}

void CopyPool::work() {
  for (;;) {
    std::shared_ptr<Task> task;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;  // stopping, and every job has run
      task = std::move(waiting_.front());
      waiting_.pop_front();
    }
    finished_.notify_all();  // a caller waiting for room may queue the next job
    ExtractResult result = task->job();
    task->job = nullptr;  // lets go of what the job held (its open files)
    {
      std::lock_guard lock(mutex_);
      task->result = std::move(result);
      task->done = true;
    }
    finished_.notify_all();
  }
}

void CopyPool::submit(int index, Job job) {
  // workers_ is read and filled outside the mutex, so jobs must be submitted from one thread.
  if (workers_.empty()) start();
  auto task = std::make_shared<Task>();
  task->index = index;
  task->job = std::move(job);
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(task);
    waiting_.push_back(std::move(task));
  }
  queued_.notify_one();
}

void CopyPool::submitFinished(int index, ExtractResult result) {
  auto task = std::make_shared<Task>();
  task->index = index;
  task->result = std::move(result);
  task->done = true;
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(task));
}

bool CopyPool::fullLocked() const { return waiting_.size() >= maxWaiting_ || pending_.size() >= maxUnreported_; }

bool CopyPool::full() const {
  std::lock_guard lock(mutex_);
  return fullLocked();
}

void CopyPool::waitForRoom() {
  std::unique_lock lock(mutex_);
  // A finished oldest job must end the wait too: when unreported results fill the pool, only
  // taking one makes room, and this caller would otherwise sleep on.
  finished_.wait(lock, [this] { return !fullLocked() || pending_.empty() || pending_.front()->done; });
}

std::optional<std::pair<int, ExtractResult>> CopyPool::takeFinished(bool wait) {
  std::unique_lock lock(mutex_);
  if (pending_.empty()) return std::nullopt;
  if (wait)
    finished_.wait(lock, [this] { return pending_.front()->done; });
  else if (!pending_.front()->done)
    return std::nullopt;
  std::shared_ptr<Task> oldest = std::move(pending_.front());
  pending_.pop_front();
  // The worker no longer touches the result once done is set, so it can be moved out.
  return std::make_pair(oldest->index, std::move(oldest->result));
}

}  // namespace vx
