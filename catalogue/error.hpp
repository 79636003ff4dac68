#pragma once
#include <stdexcept>
#include <string>

namespace vx {

// A damaged archive that a reader cannot read past. The message is meant for
// the user: the window shows it in an error box, the command prints it.
class ArchiveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The archive (or a companion file) cannot be opened at all.
class OpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vx
