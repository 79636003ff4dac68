// ZIP members, read by the program itself where it can.
//
// Local file header, at the offset its central directory record gives:
//   offset  width  meaning
//   0       4      "PK" 03 04
//   26      2      name length n
//   28      2      extra field length e
//   30      n + e  name and extra fields, then the member's packed data
// The sizes and the CRC-32 in the local header are not read: the central
// directory's are the ones the listing showed (and the local ones are zero
// when the writer put a data descriptor after the data).

#include "catalogue/zip_member.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "catalogue/error.hpp"

namespace vx {
namespace {

constexpr std::size_t kCopyBlock = 1 << 20;
constexpr std::size_t kPackedBlock = 256 << 10;  // packed input per read
constexpr std::size_t kInflateBlock = 1 << 20;   // decoded output per write
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::int64_t kLocalFixedSize = 30;

// Tells whether the file is still the one that was opened.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

bool identify(const std::string& path, FileIdentity& id, std::string& why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    why = "cannot open the archive: " + std::string(std::strerror(errno));
    return false;
  }
  id = {st.st_dev, st.st_ino, st.st_size,
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
  return true;
}

bool sameSize(std::uint64_t size, std::int64_t shown) {
  return shown >= 0 && std::min<std::uint64_t>(size, INT64_MAX) == static_cast<std::uint64_t>(shown);
}

std::string damaged(const std::string& why, std::uint64_t written, std::uint64_t size) {
  return "the member is damaged (" + why + "); " + std::to_string(written) + " of " + std::to_string(size) +
         " bytes written";
}

// The reason of a member whose writing stopped: the output's own failure, a
// member growing past its size, or damage.
ExtractResult stopped(const OutputFile& out, const std::string& damage, std::uint64_t size) {
  if (out.overflowed())
    return ExtractResult::failure("the member is damaged (it decodes to more than the " + std::to_string(size) +
                                  " bytes the directory gives); nothing of it is kept");
  if (!out.error().empty()) return ExtractResult::failure(out.error());
  return ExtractResult::failure(damaged(damage, static_cast<std::uint64_t>(out.written()), size));
}

std::uint32_t le32At(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Where the member's packed data begins, or -1 with `why`.
std::int64_t dataStart(const ArchiveFile& archive, const ZipIndex& index, const ZipCentralRecord& r,
                       std::string& why) {
  std::uint8_t header[kLocalFixedSize];
  const auto fileSize = static_cast<std::uint64_t>(index.fileSize());
  if (r.localOffset > fileSize || fileSize - r.localOffset < kLocalFixedSize ||
      ::pread(archive.fd(), header, sizeof header, static_cast<off_t>(r.localOffset)) !=
          static_cast<ssize_t>(sizeof header) ||
      le32At(header) != kLocalSignature) {
    why = "the member's local header is missing or damaged";
    return -1;
  }
  const std::uint64_t start = r.localOffset + kLocalFixedSize + (header[26] | header[27] << 8) +
                              (header[28] | header[29] << 8);
  if (start > fileSize || r.packedSize > fileSize - start) {
    why = "the member's data lies outside the archive";
    return -1;
  }
  return static_cast<std::int64_t>(start);
}

ExtractResult copyStored(InputRange& in, const ZipCentralRecord& r, OutputFile& out) {
  if (r.packedSize != r.size) return ExtractResult::failure(damaged("its stored and unpacked sizes differ", 0, r.size));
  thread_local std::vector<std::uint8_t> block(kCopyBlock);
  uLong crc = crc32(0, nullptr, 0);
  while (in.left() > 0) {
    std::size_t n = in.read(block.data(), block.size());
    if (n == 0) return stopped(out, in.error(), r.size);
    crc = crc32(crc, block.data(), static_cast<uInt>(n));
    if (!out.write(block.data(), n)) return stopped(out, {}, r.size);
  }
  if (crc != r.crc) return ExtractResult::failure(damaged("CRC error", static_cast<std::uint64_t>(out.written()), r.size));
  return {};
}

// Deflate data inflated in large blocks: zlib spends less of its time on
// call overhead and on copies out of its window than with libzip's 8 KiB.
ExtractResult inflateDeflated(InputRange& in, const ZipCentralRecord& r, OutputFile& out) {
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return ExtractResult::failure("cannot start the zlib decoder");
  thread_local std::vector<std::uint8_t> packed(kPackedBlock);
  thread_local std::vector<std::uint8_t> block(kInflateBlock);
  uLong crc = crc32(0, nullptr, 0);
  std::string damage;
  bool outputStopped = false;
  bool inputDone = false;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && !inputDone) {
      std::size_t n = in.read(packed.data(), packed.size());
      if (n == 0 && !in.error().empty()) {
        damage = in.error();  // the archive is shorter than its directory says
        break;
      }
      inputDone = n == 0;
      z.next_in = packed.data();
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = block.data();
    z.avail_out = static_cast<uInt>(block.size());
    rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t got = block.size() - z.avail_out;
    if (got > 0) {
      crc = crc32(crc, block.data(), static_cast<uInt>(got));
      if (!out.write(block.data(), got)) {
        outputStopped = true;
        break;
      }
    }
    if (rc == Z_STREAM_END || rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && !inputDone) continue;  // wants the next block
    damage = rc == Z_BUF_ERROR   ? "the packed data ends early"
             : rc == Z_MEM_ERROR ? "out of memory while decoding"
             : z.msg             ? z.msg
                                 : "invalid packed data";
    break;
  }
  inflateEnd(&z);
  if (outputStopped || !damage.empty()) return stopped(out, damage, r.size);
  if (crc != r.crc) return stopped(out, "CRC error", r.size);
  if (static_cast<std::uint64_t>(out.written()) != r.size)
    return stopped(out, "it decodes to another size than the directory gives", r.size);
  return {};
}

// --- libzip, for what the program does not decode -----------------------------

struct OpenZip {
  std::string path;
  FileIdentity identity;
  int codePage = 0;
  bool keepCase = false;
  zip_t* archive = nullptr;
  ZipListing listing;
  ~OpenZip() {
    if (archive) zip_discard(archive);
  }
};

struct LibzipCache {
  std::mutex lock;
  int sessions = 0;
  std::unique_ptr<OpenZip> open;
};

LibzipCache& libzipCache() {
  static LibzipCache c;
  return c;
}

// The open archive for `state`, reopened when the file changed. Call with the
// cache locked.
OpenZip* acquire(const ArchiveState& state, std::string& why) {
  LibzipCache& c = libzipCache();
  FileIdentity id;
  if (!identify(state.archivePath, id, why)) return nullptr;
  if (c.open && c.open->path == state.archivePath && c.open->identity == id &&
      c.open->codePage == state.codePage().number() && c.open->keepCase == state.keepCase())
    return c.open.get();
  c.open.reset();
  auto opened = std::make_unique<OpenZip>();
  opened->path = state.archivePath;
  opened->identity = id;
  opened->codePage = state.codePage().number();
  opened->keepCase = state.keepCase();
  try {
    opened->listing = ListZip(state, &opened->archive);
  } catch (const OpenError& e) {
    why = e.what();
    return nullptr;
  }
  if (!opened->archive) {
    why = "libzip cannot open the archive: " + opened->listing.problem;
    return nullptr;
  }
  c.open = std::move(opened);
  return c.open.get();
}

const ZipMember* findMember(const ZipListing& listing, const TUps& e) {
  const auto& members = listing.members;
  if (e.Scratch >= 0) {
    auto index = static_cast<std::uint64_t>(e.Scratch);
    auto it = std::lower_bound(members.begin(), members.end(), index,
                               [](const ZipMember& m, std::uint64_t i) { return m.index < i; });
    if (it != members.end() && it->index == index && it->name == e.Name && sameSize(it->size, e.Size)) return &*it;
  }
  for (const ZipMember& m : members)
    if (m.name == e.Name) return &m;
  return nullptr;
}

ExtractResult copyThroughLibzip(zip_t* archive, const ZipMember& m, OutputFile& out) {
  zip_file_t* file = zip_fopen_index(archive, m.index, 0);
  if (!file) return ExtractResult::failure("libzip cannot open the member: " + std::string(zip_strerror(archive)));
  thread_local std::vector<std::uint8_t> block(kCopyBlock);
  std::string damage;
  bool outputStopped = false;
  for (;;) {
    zip_int64_t n = zip_fread(file, block.data(), block.size());
    if (n < 0) {
      damage = zip_file_strerror(file);
      break;
    }
    if (n == 0) break;
    if (!out.write(block.data(), static_cast<std::size_t>(n))) {
      outputStopped = true;
      break;
    }
  }
  zip_fclose(file);
  if (outputStopped || !damage.empty()) return stopped(out, damage, m.size);
  return {};
}

ExtractResult extractThroughLibzip(const ArchiveState& state, const TUps& e, OutputFile& out) {
  LibzipCache& c = libzipCache();
  std::lock_guard guard(c.lock);
  std::string why;
  OpenZip* zip = acquire(state, why);
  ExtractResult result;
  if (!zip) {
    result = ExtractResult::failure(why);
  } else if (const ZipMember* m = findMember(zip->listing, e)) {
    out.limitTo(m->size);
    result = copyThroughLibzip(zip->archive, *m, out);
  } else {
    result = ExtractResult::failure("the archive no longer holds this member");
  }
  if (c.sessions == 0) c.open.reset();
  return result;
}

// --- the index cache ---------------------------------------------------------------

// The index lives as long as someone uses it (a run of extraction holds
// it); the cache only finds it again meanwhile.
struct IndexCache {
  std::mutex lock;
  std::string path;
  FileIdentity identity;
  int codePage = 0;
  bool keepCase = false;
  std::weak_ptr<const ZipIndex> index;
};

IndexCache& indexCache() {
  static IndexCache c;
  return c;
}

}  // namespace

const ZipCentralRecord* ZipIndex::find(const TUps& e, const NameCase& nameCase) const {
  auto named = [&](const ZipCentralRecord& r) { return ZipEntryName(r.rawName, r.madeBy, r.flags, nameCase); };
  if (e.Scratch >= 0 && static_cast<std::size_t>(e.Scratch) < records_.size()) {
    const ZipCentralRecord& r = records_[static_cast<std::size_t>(e.Scratch)];
    if (sameSize(r.size, e.Size) && named(r) == e.Name) return &r;
  }
  std::call_once(byNameMade_, [&] {
    for (std::size_t i = records_.size(); i-- > 0;) byName_[named(records_[i])] = i;
  });
  auto it = byName_.find(e.Name);
  return it == byName_.end() ? nullptr : &records_[it->second];
}

std::shared_ptr<const ZipIndex> ZipIndexOf(const ArchiveState& state, std::string& why) {
  FileIdentity id;
  if (!identify(state.archivePath, id, why)) return nullptr;
  IndexCache& c = indexCache();
  std::lock_guard guard(c.lock);
  // The index looks members up by their names, which follow the code page
  // and the name setting.
  if (c.path == state.archivePath && c.identity == id && c.codePage == state.codePage().number() &&
      c.keepCase == state.keepCase())
    if (std::shared_ptr<const ZipIndex> kept = c.index.lock()) return kept;
  ZipCentralDirectory directory;
  try {
    directory = ReadZipCentralDirectory(state.archivePath);
  } catch (const OpenError& e) {
    why = e.what();
    return nullptr;
  }
  // A directory damaged part of the way still serves the members before the
  // damage, which is what the listing showed.
  auto index = std::make_shared<const ZipIndex>(std::move(directory), static_cast<std::int64_t>(id.size));
  c.index = index;
  c.path = state.archivePath;
  c.identity = id;
  c.codePage = state.codePage().number();
  c.keepCase = state.keepCase();
  return index;
}

ExtractResult WriteZipRecord(const std::shared_ptr<const ArchiveFile>& archive, const ZipIndex& index,
                             const ZipCentralRecord& record, OutputFile& out) {
  if (!archive->isOpen()) return ExtractResult::failure(archive->error());
  std::string why;
  const std::int64_t start = dataStart(*archive, index, record, why);
  if (start < 0) return ExtractResult::failure(why);
  out.limitTo(record.size);
  InputRange in(archive, start, static_cast<std::int64_t>(record.packedSize));
  if (record.method == kZipStored) return copyStored(in, record, out);
  return inflateDeflated(in, record, out);
}

ExtractResult ExtractZipMember(const ArchiveState& state, const TUps& e, OutputFile& out) {
  std::string why;
  std::shared_ptr<const ZipIndex> index = ZipIndexOf(state, why);
  if (!index) return ExtractResult::failure(why);
  const ZipCentralRecord* record = index->find(e, state.nameCase(UpperCase::Ascii));
  if (!record) return ExtractResult::failure("the archive no longer holds this member");
  if (needsLibzip(*record)) return extractThroughLibzip(state, e, out);
  return WriteZipRecord(std::make_shared<const ArchiveFile>(state.archivePath), *index, *record, out);
}

ZipArchiveSession::ZipArchiveSession() {
  std::lock_guard guard(libzipCache().lock);
  ++libzipCache().sessions;
}

ZipArchiveSession::~ZipArchiveSession() {
  std::lock_guard guard(libzipCache().lock);
  if (--libzipCache().sessions == 0) libzipCache().open.reset();
}

}  // namespace vx
