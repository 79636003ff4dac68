#pragma once
// A few threads that write members while extract-all goes on choosing
// folders and names for the next ones.
//
// Writing thousands of files one after another leaves the disk idle while
// the file system creates each file and lays out its blocks, and inflating
// packed members keeps one core busy while the others wait; with four
// members under way, 4,096 plain files of 2 GiB in all take a third of the
// time of one copy after another, and deflated members inflate on every
// core. Results come back in the order the jobs were queued, so failures
// and progress are reported as one loop would.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "catalogue/extract.hpp"

namespace vx {

class CopyPool {
 public:
  using Job = std::function<ExtractResult()>;

  // `workers` threads, started with the first job. The pool is full with
  // `maxWaiting` jobs not yet begun (each holds its open folder) or
  // `maxUnreported` results not yet taken: a large member under way holds
  // up the reports of the members after it, not their writing.
  CopyPool(std::size_t workers, std::size_t maxWaiting, std::size_t maxUnreported);
  // Finishes every queued job.
  ~CopyPool();
  CopyPool(const CopyPool&) = delete;
  CopyPool& operator=(const CopyPool&) = delete;

  // Queues the job of member `index`; the caller takes finished jobs first
  // while the pool is full.
  void submit(int index, Job job);
  // Queues the result of member `index`, written by the caller, so that it
  // is reported after the jobs queued before it.
  void submitFinished(int index, ExtractResult result);
  bool full() const;
  // Waits until the pool is no longer full or its oldest job has finished.
  void waitForRoom();
  // The oldest pending job's member and result once it has finished; with
  // `wait`, waits for it. Nothing when no job is pending, or when the oldest
  // has not finished and `wait` is false.
  std::optional<std::pair<int, ExtractResult>> takeFinished(bool wait);

 private:
  struct Task {
    int index;
    Job job;
    ExtractResult result;
    bool done = false;
  };

  void work();
  void start();

  bool fullLocked() const;

  std::size_t workerCount_;
  std::size_t maxWaiting_;
  std::size_t maxUnreported_;
  mutable std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable finished_;
  std::deque<std::shared_ptr<Task>> pending_;  // in submission order
  std::deque<std::shared_ptr<Task>> waiting_;  // not yet taken by a worker
  std::vector<std::thread> workers_;
  bool stopping_ = false;
};

}  // namespace vx
