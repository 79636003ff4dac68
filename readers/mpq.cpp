// MPQ archives (Diablo, Diablo 2, Starcraft, Warcraft 3).
//
//   offset  width  meaning
//   0       4      "MPQ" 1A
//   4       4      header size, 32 in the archives of format version 1
//   ...            hash table, block table and members: the MPQ plug-in
//                  library reads them (encrypted tables, packed sectors)
//
// The program does not read the layout itself: the plug-in lists the archive
// into 280-byte records (catalogue/mpq_listing.hpp), one per slot of the
// archive's hash table, and extraction later reads each member through the
// plug-in by name and locale (storage method 5).

#include <algorithm>
#include <cstring>
#include <memory>

#include "catalogue/binary_reader.hpp"
#include "catalogue/large_table.hpp"
#include "catalogue/mpq_listing.hpp"
#include "readers/readers.hpp"

namespace vx {
namespace {

// Every listing slot stands for a 16-byte hash table entry in the file: a
// slot count beyond that is damage, not a table to allocate.
constexpr std::int64_t kHashEntrySize = 16;
constexpr std::size_t kLongestName = sizeof(MpqListRecord::name) - 1;

void appendMember(ArchiveState& state, const NameCase& nameCase, const MpqListRecord& record) {
  TUps e;
  e.Name = nameCase(std::string(record.name, strnlen(record.name, kLongestName)));
  e.Offset = -1;
  e.Size = record.size;
  e.Method = method::kMpq;
  e.Locale = record.locale;
  state.entries.push_back(std::move(e));
}

struct TableRelease {
  std::size_t bytes;
  void operator()(MpqListRecord* table) const noexcept { releaseTable(table, bytes); }
};

}  // namespace

bool ProcessMpq(ArchiveState& state) {
  const MpqLister* mpq = mpqLister();
  if (!mpq || !mpq->load()) return false;
  if (!mpq->openArchive(state.archivePath)) return false;
  std::int32_t slots = std::max<std::int32_t>(mpq->listingSize(), 0);
  BinaryReader(state.archivePath).requireCount(slots, kHashEntrySize, "MPQ listing slot");
  // One 280-byte record per hash slot (73 MB for 262,144 slots), zero-filled
  // as the library expects: fresh pages from the system, faulted in as huge
  // pages (clearing and faulting such a table in 4 KiB pages was two fifths
  // of opening an archive of 200,000 members).
  const std::size_t listingBytes = static_cast<std::size_t>(std::max(slots, 1)) * sizeof(MpqListRecord);
  std::unique_ptr<MpqListRecord, TableRelease> records(static_cast<MpqListRecord*>(allocateTable(listingBytes)),
                                                       TableRelease{listingBytes});
  state.entries.clear();
  if (mpq->listFiles(records.get())) {
    const MpqListRecord* all = records.get();
    // Room for every slot: a big table is mapped and only the part filled
    // is ever touched, so this costs no memory, where counting the filled
    // slots first read the whole listing twice.
    state.entries.reserve(static_cast<std::size_t>(slots));
    const NameCase nameCase = state.nameCase(UpperCase::Ascii);
    for (std::int32_t i = 0; i < slots; ++i)
      if (all[i].exists != 0) appendMember(state, nameCase, all[i]);
  }
  state.label = "MPQ";
  return true;
}

}  // namespace vx
