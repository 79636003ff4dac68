// Directories kept apart from the member bytes, and directories found by
// scanning.
//
// GTA (Grand Theft Auto 3, Vice City): GAME.DIR holds 32-byte records to its
// end, GAME.IMG the members' bytes; positions and sizes count 2048-byte
// sectors.
//   0  4  position in sectors   4  4  size in sectors   8  24  padded name
//
// Ripper index ("VRF" 01): names a data file in the folder the file browser
// shows, and lists members in it.
//   0      4  "VRF" 01
//   4      1  K, length of the data file's name
//   5      K  the data file's name, without a folder
//   5 + K  4  N, record count
//   9 + K     N records: 1-byte name length L, L name bytes, size, offset
//
// Chicken Shoot PAK ("PAK" 00):
//   4   4  N, records of the table variant
//   16  4  V: not 0 means the table variant, whose N 32-byte records start
//          at 16 (position, size, 24-byte padded name); 0 means the scanned
//          variant, whose records (64-byte padded name, position, size) start
//          at 228 and are each followed by a run of zero bytes. The run that
//          ends at the first member's bytes ends the directory.

#include <optional>

#include "catalogue/companion.hpp"
#include "catalogue/extract.hpp"
#include "readers/readers.hpp"
#include "readers/walk.hpp"

namespace vx {
namespace {

constexpr std::int64_t kGtaRecordSize = 32;
constexpr std::size_t kGtaNameWidth = 24;
constexpr int kSectorShift = 11;  // 2048-byte sectors

// Closes the progress display however the reader leaves.
class ProgressShown {
 public:
  ProgressShown(Host& host, const std::string& firstLine) : host_(host) { host_.progressBegin(firstLine); }
  ~ProgressShown() { host_.progressEnd(); }
  ProgressShown(const ProgressShown&) = delete;
  ProgressShown& operator=(const ProgressShown&) = delete;

 private:
  Host& host_;
};

constexpr std::int64_t kVrfNameLength = 4;
constexpr std::int64_t kVrfSmallestRecord = 1 + 4 + 4;
constexpr const char* kVrfLabel = "VexorRipper-файл";
// The missing-data-file message begins with the caption of the File menu,
// where the user can open the data file.
constexpr int kFileMenuCaption = 0;

constexpr std::int64_t kChickenCount = 4;
constexpr std::int64_t kChickenVariant = 16;
constexpr std::int64_t kChickenTableRecord = 32;
constexpr std::size_t kChickenTableName = 24;
constexpr std::int64_t kChickenFirstScanned = 228;
constexpr std::size_t kChickenScannedName = 64;

void readChickenTable(BinaryReader& r, std::int32_t count, const NameCase& nameCase, EntryTable& entries) {
  r.requireCountAt(kChickenVariant, count, kChickenTableRecord);
  r.seek(kChickenVariant);
  entries.resize(static_cast<std::size_t>(count));
  for (TUps& e : entries) {
    e.Offset = r.i32();
    e.Size = r.i32();
    e.Name = nameCase(r.paddedName(kChickenTableName));
  }
}

// Each record is followed by zero bytes; the next begins at the first byte
// that is not zero. Positions only grow, so the scan ends at the end of the
// file when it never meets the first member's bytes.
void readChickenScanned(BinaryReader& r, const NameCase& nameCase, EntryTable& entries) {
  std::int64_t record = kChickenFirstScanned;
  while (true) {
    r.seek(record);
    TUps e;
    e.Name = nameCase(r.paddedName(kChickenScannedName));
    e.Offset = r.i32();
    e.Size = r.i32();
    if (!r.ok()) return;
    entries.push_back(std::move(e));
    bool more = false;
    while (!r.atEnd())
      if (r.u8() != 0) {
        more = true;
        break;
      }
    if (!more) return;
    record = r.pos() - 1;
    if (record == entries.front().Offset) return;
  }
}

}  // namespace

bool ProcessGta(ArchiveState& state) {
  std::optional<FilePair> pair = findPair(state, ".DIR", ".IMG");
  if (!pair) return false;
  Host& host = state.host();
  const std::string reading = host.text(text::kReadingDirectory);
  ProgressShown progress(host, reading);
  BinaryReader r(pair->directoryPath);
  state.entries.reserve(static_cast<std::size_t>(r.size() / kGtaRecordSize));
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  int shown = 0;
  while (!r.atEnd()) {
    TUps e;
    std::uint32_t sector = r.le32();
    std::uint32_t sectors = r.le32();
    e.Name = nameCase(r.paddedName(kGtaNameWidth));
    if (!r.ok()) break;  // a last record cut short
    e.Offset = static_cast<std::int32_t>(sector << kSectorShift);
    e.Size = static_cast<std::int32_t>(sectors << kSectorShift);
    state.entries.push_back(std::move(e));
    if (int percent = RoundedPercent(r.pos(), r.size()); percent != shown) host.progressPosition(shown = percent);
  }
  state.archivePath = pair->dataPath;
  state.label = "IMG";
  host.progressBegin(reading + "OK!");
  host.progressPosition(100);
  return true;
}

bool ProcessVrf(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  const CodePage& page = state.codePage();
  r.seek(kVrfNameLength);
  std::string stored = r.bytes(r.u8());
  if (auto zero = stored.find('\0'); zero != std::string::npos) stored.resize(zero);
  // Only the file name counts: the data file is looked for in the folder the
  // file browser shows, never in a folder the index names.
  stored = fileNamePart(stored);
  std::string folder = state.browseFolder;
  if (folder.empty()) {
    auto slash = state.archivePath.rfind('/');
    if (slash != std::string::npos) folder = state.archivePath.substr(0, slash + 1);
  }
  std::optional<std::string> data = findCompanion(folder, page.toUtf8(stored));
  if (!data) {
    Host& host = state.host();
    host.message(host.text(kFileMenuCaption) + " " + page.toUtf8(page.ansiUpper(stored)) + host.text(text::kMissingFileEnd));
    return false;
  }
  const std::int32_t count = r.i32();
  r.requireCount(count, kVrfSmallestRecord);
  state.entries.resize(static_cast<std::size_t>(count));
  const NameCase nameCase = state.nameCase(UpperCase::Ansi);
  for (std::size_t i = 0; i < state.entries.size(); ++i) {
    TUps& e = state.entries[i];
    e.Name = nameCase(r.storedName(r.u8()));
    e.Size = r.i32();
    e.Offset = r.i32();
    if (!r.ok()) {  // longer names than the count allowed for: the table ends here
      state.entries.resize(i);
      break;
    }
  }
  state.archivePath = *data;
  state.label = kVrfLabel;
  return true;
}

bool ProcessPak_chicken(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(kChickenCount);
  const std::int32_t count = r.i32();
  r.seek(kChickenVariant);
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  if (r.i32() != 0)
    readChickenTable(r, count, nameCase, state.entries);
  else
    readChickenScanned(r, nameCase, state.entries);
  state.label = "PAK";
  return true;
}

}  // namespace vx
