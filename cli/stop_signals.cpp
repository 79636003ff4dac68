/*
 * Turns the first stop signal into a flag that ordinary code can poll. The constructor clears the
 * shared atomics before it installs the handler, the handler writes them, the accessors read them,
 * and the destructor reinstates the saved dispositions. That state belongs to the process and not
 * to an object, so a second StopSignals alive at the same time would clear the first one's flag
 * and save its handler as the previous one.
 */
#include "cli/stop_signals.hpp"

#include <signal.h>

#include <csignal>
#include <iterator>

namespace vx::cli {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");
std::atomic<bool> stopped{false};
std::atomic<int> firstSignal{0};
struct sigaction previous[std::size(kStopSignals)];

extern "C" void onStopSignal(int signal) {
  int none = 0;
  // The exchange succeeds only while the value is still 0, so a SIGTERM after a SIGINT leaves 2 in
  // place and exitStatus() gives 130.
  firstSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
  stopped.store(true, std::memory_order_relaxed);
}

}  // namespace

StopSignals::StopSignals() {
  stopped.store(false);
  firstSignal.store(0);
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: reads and writes under way go on; the work checks the flag.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    ::sigaction(kStopSignals[i], nullptr, &previous[i]);
    // A signal the caller ignores (a background job's SIGINT, nohup's
    // SIGHUP) stays ignored.
    if (previous[i].sa_handler != SIG_IGN) ::sigaction(kStopSignals[i], &action, nullptr);
  }
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) ::sigaction(kStopSignals[i], &previous[i], nullptr);
}

const std::atomic<bool>& StopSignals::flag() const { return stopped; }

int StopSignals::signal() const { return firstSignal.load(std::memory_order_relaxed); }

int StopSignals::exitStatus(int otherwise) const {
  const int s = signal();
  return s ? 128 + s : otherwise;
}

}  // namespace vx::cli
