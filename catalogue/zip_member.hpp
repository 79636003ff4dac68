#pragma once
// Extraction of ZIP members (storage method 2) through libzip.

#include <filesystem>

#include "catalogue/extract.hpp"

namespace vx {

// Writes the member of entry `e` into `out`, streaming it through a fixed
// buffer. The member is found by the central directory index
// the reader kept in Scratch, checked against its name; when the archive has
// changed since it was listed, by its exact name. A damaged member (bad CRC,
// data cut short) keeps what decoded and fails with the reason.
ExtractResult ExtractZipMember(const ArchiveState& state, const TUps& e, OutputFile& out);

// While a session lives, the libzip handle of the archive extracted from
// last stays open between members, so that extracting many members reads the
// directory once, not once per member. Outside sessions every extraction
// opens and closes the archive; the last session to end closes it.
class ZipArchiveSession {
 public:
  ZipArchiveSession();
  ~ZipArchiveSession();
  ZipArchiveSession(const ZipArchiveSession&) = delete;
  ZipArchiveSession& operator=(const ZipArchiveSession&) = delete;
};

}  // namespace vx
