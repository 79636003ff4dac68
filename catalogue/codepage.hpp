#pragma once
// Single-byte code pages of archive names. Names in archives are bytes of the
// code page the game was made for (Windows-1251 for the games this program
// grew up with); they are decoded to UTF-8 for display and for file names.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vx {

class CodePage {
 public:
  // 1250, 1251 (default), 1252 and the DOS pages 437, 850, 852, 866.
  static const CodePage& byNumber(int number);  // throws std::invalid_argument
  static const CodePage& defaultPage() { return byNumber(1251); }
  static bool isSupported(int number);

  int number() const { return number_; }
  // The DOS ("OEM") code page that goes with this Windows page.
  const CodePage& oem() const { return byNumber(oemNumber_); }

  std::string toUtf8(std::string_view bytes) const;
  // The same, appended to `out`.
  void appendAsUtf8(std::string& out, std::string_view bytes) const;
  // Characters the page cannot hold become '?'.
  std::string fromUtf8(std::string_view utf8) const;
  // True when every character of utf8 has a byte in this page.
  bool canHold(std::string_view utf8) const;

  // The page's own upper-case mapping (letters with accents and Cyrillic too).
  std::uint8_t upper(std::uint8_t byte) const { return upper_[byte]; }
  std::string ansiUpper(std::string_view bytes) const;

 private:
  CodePage(int number, int oemNumber);
  int number_;
  int oemNumber_;
  std::array<char32_t, 256> unicode_{};
  std::array<std::uint8_t, 256> upper_{};
};

// Only a to z change.
std::string asciiUpper(std::string_view text);
inline char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// How a layout's names are upper-cased: most layouts come from a platform
// whose file names ignore case and list their names in upper case, some
// changing only a to z, some by the code page's own mapping.
enum class UpperCase : std::uint8_t {
  None,   // as stored
  Ascii,  // only a to z change
  Ansi,   // the code page's upper-case mapping: accented and Cyrillic letters too
};

// One upper-case rule bound to the archive's code page: what a reader
// applies to every name it reads (see ArchiveState::nameCase).
class NameCase {
 public:
  NameCase(UpperCase rule, const CodePage& page) : rule_(rule), page_(&page) {}
  const CodePage& page() const { return *page_; }
  std::string operator()(std::string name) const {
    switch (rule_) {
      case UpperCase::None: break;
      case UpperCase::Ascii:
        for (char& c : name) c = asciiUpper(c);
        break;
      case UpperCase::Ansi:
        for (char& c : name) c = static_cast<char>(page_->upper(static_cast<std::uint8_t>(c)));
        break;
    }
    return name;
  }

 private:
  UpperCase rule_;
  const CodePage* page_;
};

// UTF-8 helpers shared with the readers and the command line.
void appendUtf8(std::string& out, char32_t cp);

}  // namespace vx
