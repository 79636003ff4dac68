#pragma once
// The one open archive: its entry table, where it lives and what it is.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/codepage.hpp"
#include "catalogue/host.hpp"
#include "catalogue/tups.hpp"

namespace vx {

inline constexpr std::size_t kProbeSize = 256;

// Path parts as the program understands them: the file name is the text after
// the last "\", "/" or ":", the extension the text from the last "." of the
// file name, dot included (empty when there is none).
std::string fileNamePart(const std::string& path);
std::string folderPart(const std::string& path);
std::string extensionOf(const std::string& path);

class ArchiveState {
 public:
  explicit ArchiveState(Host& host = silentHost()) : host_(&host) {}

  // The entry table; readers fill it, extract-all writes WrittenPath.
  EntryTable entries;
  // Real path of the file that holds the member bytes; every file access
  // uses it. A two-file reader replaces it with the data file.
  std::string archivePath;
  // Upper-case extension of the chosen file, dot included.
  std::string archiveExt;
  // The folder the window's file browser shows; a ripper index looks for its
  // data file there. Empty: the index file's own folder (the command line).
  std::string browseFolder;
  // Short name of the archive kind, UTF-8 ("GRP").
  std::string label;
  // The chosen file's first 256 bytes; zeros where the file is shorter.
  std::array<std::uint8_t, kProbeSize> probe{};

  std::int32_t count() const { return static_cast<std::int32_t>(entries.size()); }
  // The archive path in ASCII upper case: what the window shows and the
  // packer project file is named after.
  std::string shownPath() const { return asciiUpper(archivePath); }

  // Empties the table and the label before a new file is read.
  void Cls();

  Host& host() const { return *host_; }
  void setHost(Host& host) { host_ = &host; }
  const CodePage& codePage() const { return *codePage_; }
  void setCodePage(const CodePage& page) { codePage_ = &page; }
  // Member name decoded to UTF-8 for display and for file names.
  std::string nameUtf8(const TUps& entry) const { return codePage_->toUtf8(entry.Name); }

  // Names as the archive stores them: no layout's upper-casing is applied (a
  // setting, chosen before the reader runs; the table keeps what it was read
  // with until the archive is read again).
  bool keepCase() const { return keepCase_; }
  void setKeepCase(bool keep) { keepCase_ = keep; }
  // The name rule a reader applies to the names it reads: its layout's
  // upper-case rule, or none when names keep their case.
  NameCase nameCase(UpperCase layoutRule) const {
    return NameCase(keepCase_ ? UpperCase::None : layoutRule, *codePage_);
  }

 private:
  Host* host_;
  const CodePage* codePage_ = &CodePage::defaultPage();
  bool keepCase_ = false;
};

}  // namespace vx
