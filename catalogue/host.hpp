#pragma once
// What the archive code needs from whoever runs it: messages, the language
// texts and the progress display. The desktop window implements it with Qt,
// the command line on stderr; the default does nothing (tests, fuzzing).

#include <cstdint>
#include <string>

namespace vx {

// Language texts by number (0..32); the ones the archive code shows.
namespace text {
inline constexpr int kUnknownFormat = 19;
inline constexpr int kExtractionDone = 22;
inline constexpr int kBuildingTree = 23;
inline constexpr int kMissingFileStart = 24;
inline constexpr int kReadingDirectory = 25;
inline constexpr int kMissingFileEnd = 26;
inline constexpr int kExtracting = 27;
}  // namespace text

class Host {
 public:
  virtual ~Host() = default;
  // Language text by number, UTF-8.
  virtual std::string text(int number) const;
  // A plain message (the window's message box; stderr in the command line).
  virtual void message(const std::string& utf8) { (void)utf8; }
  // The progress display: a first line, a second line, a bar of 0..100.
  virtual void progressBegin(const std::string& firstLine) { (void)firstLine; }
  virtual void progressItem(const std::string& secondLine) { (void)secondLine; }
  virtual void progressPosition(int percent) { (void)percent; }
  // Bytes of the members reported so far, of all the run will write; called
  // with each member reported, so it must be cheap (the window throttles).
  virtual void progressBytes(std::uint64_t done, std::uint64_t total) { (void)done, (void)total; }
  // Members reported so far, of all in the run; called with each member
  // reported, so it must be cheap.
  virtual void progressMembers(int done, int total) { (void)done, (void)total; }
  virtual void progressEnd() {}
  // Lets the window handle pending events between members.
  virtual void processEvents() {}
  // A member that could not be written or decoded, and why.
  virtual void memberFailed(int index, const std::string& nameUtf8, const std::string& reason) {
    (void)index, (void)nameUtf8, (void)reason;
  }
};

// A host that shows nothing and answers texts in English.
Host& silentHost();

}  // namespace vx
