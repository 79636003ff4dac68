#pragma once
// Ctrl+C (SIGINT), SIGTERM and SIGHUP end a long command cleanly instead of
// killing it half-way: while a StopSignals lives, the handler only records
// the signal (nothing else is safe in a handler); the command watches
// flag(), stops handing out work, lets what is under way clean up, reports,
// and exits with 128 + the signal's number (130, 143, 129), as a shell
// reports a command the signal ended. The handler is reset by its first
// signal, so a second one of the same kind ends the process at once.

#include <atomic>

namespace vx::cli {

class StopSignals {
 public:
  StopSignals();
  // Puts back the handlers that were there before.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Set once a stop signal has come.
  const std::atomic<bool>& flag() const;
  // The signal that came first; 0 when none has.
  int signal() const;
  // 128 + that signal, or `otherwise` when none has come.
  int exitStatus(int otherwise) const;
};

}  // namespace vx::cli
