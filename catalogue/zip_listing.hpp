#pragma once
// The members of a ZIP archive as the program shows them: libzip lists the
// archive; the central directory is also walked here, because libzip 1.7 does
// not tell the "version made by" byte or the UTF-8 name flag, and because a
// directory that libzip refuses as a whole still shows the members before the
// damage.

#include <zip.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/archive_state.hpp"
#include "catalogue/codepage.hpp"

namespace vx {

// General purpose flag bit 11: the name and comment are UTF-8.
inline constexpr std::uint16_t kZipUtf8Flag = 0x0800;

// A member name as the table holds it: UTF-8-flagged names and names that an
// MS-DOS or OS/2 host (or an NTFS host of made-by version 5.0) stored in the
// OEM code page are converted to the code page of `nameCase` (characters it
// cannot hold become "?"); other names are taken as bytes of that page. "/"
// becomes "\", then `nameCase` applies (ZIP names: ASCII upper case, unless
// names keep their case).
std::string ZipEntryName(std::string_view raw, std::uint16_t madeBy, std::uint16_t flags, const NameCase& nameCase);

// General purpose flag bit 0: the member is encrypted.
inline constexpr std::uint16_t kZipEncryptedFlag = 0x0001;
inline constexpr std::uint16_t kZipStored = 0;
inline constexpr std::uint16_t kZipDeflated = 8;

// One record of the central directory: what the names need, and what the
// program's own reading of stored and deflated members needs.
struct ZipCentralRecord {
  std::uint16_t madeBy = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::string rawName;
  // From the ZIP64 extra field where the 32-bit field holds FFFFFFFF.
  std::uint64_t size = 0;  // uncompressed
  std::uint64_t packedSize = 0;
  std::uint64_t localOffset = 0;  // of the member's local header
};

// Members the program does not decode itself (encrypted ones, and methods
// other than stored and deflate) are left to libzip.
bool needsLibzip(const ZipCentralRecord& record);

struct ZipCentralDirectory {
  std::vector<ZipCentralRecord> records;  // in directory order, up to any damage
  std::string problem;                    // empty when the whole directory was read
  std::uint64_t declaredCount = 0;        // the member count the end record gives
};

// Walks the central directory of the file at `path` (throws OpenError when
// it cannot be opened).
ZipCentralDirectory ReadZipCentralDirectory(const std::string& path);

struct ZipMember {
  std::uint64_t index = 0;  // position in the central directory (libzip's index)
  std::string name;         // as ZipEntryName gives it
  std::uint64_t size = 0;   // uncompressed
};

struct ZipListing {
  std::vector<ZipMember> members;  // files only: folder entries are left out
  std::string problem;             // why the listing stops early; empty when complete
  // Why some listed members cannot be extracted (members left to libzip in
  // an archive libzip refuses); empty when every member can be.
  std::string cannotExtract;
};

// Lists the archive at state.archivePath with names in the state's code page
// and case. When `archive` is given, the libzip handle of a complete listing
// is handed over to the caller (null otherwise), who closes it with
// zip_discard.
ZipListing ListZip(const ArchiveState& state, zip_t** archive = nullptr);

// libzip's words for an error code.
std::string ZipErrorText(int code);

}  // namespace vx
