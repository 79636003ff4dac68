/*
 * Prints the archive code's messages and failed members as lines on stderr and draws a progress
 * bar there. The bar is redrawn in place on one line, so a message or a failure clears it first; a
 * failure then draws it again, while a message leaves that to the next changed percentage. Without
 * a terminal no bar is drawn.
 */
#include "cli/cli_host.hpp"

#include <unistd.h>

#include <cstdio>

#include "cli/terminal_text.hpp"

namespace vx::cli {

std::string shownName(std::string_view utf8) { return ForTerminal(utf8); }

CliHost::CliHost() : terminal_(::isatty(STDERR_FILENO) == 1) {}

void CliHost::message(const std::string& utf8) {
  ++messages_;
  clearBar();
  PrintStderrLine(utf8);
}

void CliHost::progressBegin(const std::string& firstLine) {
  first_ = firstLine;
  // No percentage equals -1, so on a terminal the call with 0 draws the new bar.
  percent_ = -1;
  progressPosition(0);
}

void CliHost::progressItem(const std::string&) {}

void CliHost::progressPosition(int percent) {
  if (!terminal_ || percent == percent_) return;
  percent_ = percent;
  drawBar();
}

void CliHost::drawBar() {
  constexpr int kWidth = 40;
  int filled = percent_ * kWidth / 100;
  std::string bar(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kWidth - filled), '.');
  std::fprintf(stderr, "\r%s [%s] %3d%%", first_.c_str(), bar.c_str(), percent_);
  std::fflush(stderr);
  barShown_ = true;
}

void CliHost::clearBar() {
  if (!barShown_) return;
  std::fprintf(stderr, "\r\033[K");
  barShown_ = false;
}

void CliHost::progressEnd() { clearBar(); }

void CliHost::memberFailed(int, const std::string& nameUtf8, const std::string& reason) {
  clearBar();
  PrintStderrLine(nameUtf8 + ": " + reason);
  if (percent_ >= 0 && terminal_) drawBar();
}

}  // namespace vx::cli
