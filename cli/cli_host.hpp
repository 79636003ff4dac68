#pragma once
// The command line's side of the archive code: messages on stderr and a
// progress bar there when stderr is a terminal.

#include <string>
#include <string_view>

#include "catalogue/host.hpp"

namespace vx::cli {

// A name from an archive (or a path made of one) as the command line prints
// it. Every name printed goes through here.
std::string shownName(std::string_view utf8);

class CliHost : public Host {
 public:
  CliHost();
  void message(const std::string& utf8) override;
  void progressBegin(const std::string& firstLine) override;
  void progressItem(const std::string& secondLine) override;
  void progressPosition(int percent) override;
  void progressEnd() override;
  void memberFailed(int index, const std::string& nameUtf8, const std::string& reason) override;
  // How many messages the archive code has shown so far.
  int messagesShown() const { return messages_; }

 private:
  void drawBar();
  void clearBar();
  bool terminal_;
  bool barShown_ = false;
  int messages_ = 0;
  int percent_ = -1;
  std::string first_;
};

}  // namespace vx::cli
