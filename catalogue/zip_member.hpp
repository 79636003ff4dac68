#pragma once
// Extraction of ZIP members (storage method 2).
//
// Stored and deflated members are read by the program itself: their central
// directory record (the program's own walk) gives the local header, whose
// data is read with positioned reads and checked against the directory's
// CRC-32 and size, and never written past that size. That needs no libzip
// handle and no shared state, so any number of threads extract members of
// one archive at once, each at its own read position. Encrypted members and
// the other methods (bzip2, LZMA, zstd, ...) are left to libzip.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/extract.hpp"
#include "catalogue/zip_listing.hpp"

namespace vx {

// The central directory of one ZIP archive, as a run of extraction needs it.
class ZipIndex {
 public:
  ZipIndex(ZipCentralDirectory directory, std::int64_t fileSize)
      : records_(std::move(directory.records)), fileSize_(fileSize) {}

  // The record of entry `e`: the one at the directory index the reader kept
  // in Scratch, when its name and size are still the entry's; otherwise
  // (the archive changed since it was listed) the first of the entry's
  // name. Null when the archive holds no such member.
  // `nameCase` must be the one the listing used; an index answers for one.
  const ZipCentralRecord* find(const TUps& e, const NameCase& nameCase) const;
  std::int64_t fileSize() const { return fileSize_; }
  // Every record, folder entries included, in directory order.
  const std::vector<ZipCentralRecord>& records() const { return records_; }

 private:
  std::vector<ZipCentralRecord> records_;
  std::int64_t fileSize_;
  mutable std::once_flag byNameMade_;
  mutable std::unordered_map<std::string, std::size_t> byName_;
};

// The index of the state's archive (null with `why` when it cannot be
// read). While one is held, the same is handed out again until the file or
// the code page changes. Safe on any thread.
std::shared_ptr<const ZipIndex> ZipIndexOf(const ArchiveState& state, std::string& why);

// Writes a stored or deflated member (!needsLibzip) from `archive` into
// `out`: exactly the directory's size, its CRC-32 checked. A member that
// decodes to more fails at once, writing nothing past its size. Safe on any
// thread.
ExtractResult WriteZipRecord(const std::shared_ptr<const ArchiveFile>& archive, const ZipIndex& index,
                             const ZipCentralRecord& record, OutputFile& out);

// The method-2 writer for one entry: the program's own reading where it
// can, libzip for the rest (one member at a time). A damaged member (bad
// CRC, data cut short) fails with the reason and leaves no file.
ExtractResult ExtractZipMember(const ArchiveState& state, const TUps& e, OutputFile& out);

// While a session lives, the libzip handle of the archive extracted from
// last stays open between members, so that extracting many members reads the
// directory once, not once per member. Outside sessions every extraction
// through libzip opens and closes the archive; the last session to end
// closes it.
class ZipArchiveSession {
 public:
  ZipArchiveSession();
  ~ZipArchiveSession();
  ZipArchiveSession(const ZipArchiveSession&) = delete;
  ZipArchiveSession& operator=(const ZipArchiveSession&) = delete;
};

}  // namespace vx
