#include "catalogue/zip_member.hpp"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "catalogue/error.hpp"
#include "catalogue/zip_listing.hpp"

namespace vx {
namespace {

constexpr std::size_t kCopyBlock = 1 << 20;
constexpr std::size_t kPackedBlock = 256 << 10;  // packed input per read
constexpr std::size_t kInflateBlock = 1 << 20;   // decoded output per write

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

struct Cache {
  std::mutex lock;
  int sessions = 0;
  std::unique_ptr<OpenZip> open;
};

Cache& cache() {
  static Cache c;
  return c;
}

// The open archive for `state`, reopened when the file changed. Call with the
// cache locked.
OpenZip* acquire(const ArchiveState& state, std::string& why) {
  Cache& c = cache();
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

bool sameSize(const ZipMember& m, std::int32_t shown) {
  return shown < 0 ? m.size > static_cast<std::uint64_t>(INT32_MAX) : m.size == static_cast<std::uint64_t>(shown);
}

const ZipMember* findMember(const ZipListing& listing, const TUps& e) {
  const auto& members = listing.members;
  if (e.Scratch >= 0) {
    auto index = static_cast<std::uint64_t>(e.Scratch);
    auto it = std::lower_bound(members.begin(), members.end(), index,
                               [](const ZipMember& m, std::uint64_t i) { return m.index < i; });
    if (it != members.end() && it->index == index && it->name == e.Name && sameSize(*it, e.Size)) return &*it;
  }
  for (const ZipMember& m : members)
    if (m.name == e.Name) return &m;
  return nullptr;
}

std::string damaged(const std::string& why, std::uint64_t written, std::uint64_t size) {
  return "the member is damaged (" + why + "); " + std::to_string(written) + " of " + std::to_string(size) +
         " bytes written";
}

ExtractResult copyMember(zip_t* archive, const ZipMember& m, OutputFile& out) {
  zip_file_t* file = zip_fopen_index(archive, m.index, 0);
  if (!file) return ExtractResult::failure("libzip cannot open the member: " + std::string(zip_strerror(archive)));
  thread_local std::vector<std::uint8_t> block(kCopyBlock);
  std::uint64_t written = 0;
  std::string damage;
  bool writeFailed = false;
  for (;;) {
    zip_int64_t n = zip_fread(file, block.data(), block.size());
    if (n < 0) {
      damage = zip_file_strerror(file);
      break;
    }
    if (n == 0) break;
    if (!out.write(block.data(), static_cast<std::size_t>(n))) {
      writeFailed = true;
      break;
    }
    written += static_cast<std::uint64_t>(n);
  }
  zip_fclose(file);
  if (writeFailed) return ExtractResult::failure(out.error());
  if (!damage.empty()) return ExtractResult::failure(damaged(damage, written, m.size));
  return {};
}

// A deflated member, read packed through libzip and inflated here in large
// blocks. libzip's own decoder hands zlib 8 KiB of packed data per call (and
// reads the archive 4 KiB at a time through stdio): zlib then spends far more
// of its time on call overhead and on copies out of its window, and a 1 GiB
// extract-all took about 35% longer than inflating the same streams in 64 KiB
// blocks. The CRC-32 and the size of what decoded are checked against the
// central directory, as libzip checks them.
ExtractResult inflateMember(zip_t* archive, const ZipMember& m, const zip_stat_t& st, OutputFile& out) {
  zip_file_t* file = zip_fopen_index(archive, m.index, ZIP_FL_COMPRESSED);
  if (!file) return ExtractResult::failure("libzip cannot open the member: " + std::string(zip_strerror(archive)));
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    zip_fclose(file);
    return ExtractResult::failure("cannot start the zlib decoder");
  }
  thread_local std::vector<std::uint8_t> packed(kPackedBlock);
  thread_local std::vector<std::uint8_t> block(kInflateBlock);
  std::uint64_t written = 0;
  uLong crc = crc32(0, nullptr, 0);
  std::string damage;
  bool writeFailed = false;
  bool inputDone = false;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && !inputDone) {
      zip_int64_t n = zip_fread(file, packed.data(), packed.size());
      if (n < 0) {
        damage = zip_file_strerror(file);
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
        writeFailed = true;
        break;
      }
      written += got;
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
  zip_fclose(file);
  if (writeFailed) return ExtractResult::failure(out.error());
  if (damage.empty() && (st.valid & ZIP_STAT_CRC) && crc != st.crc) damage = "CRC error";
  if (damage.empty() && (st.valid & ZIP_STAT_SIZE) && written != st.size)
    damage = "it decodes to another size than the directory gives";
  if (!damage.empty()) return ExtractResult::failure(damaged(damage, written, m.size));
  return {};
}

ExtractResult extractMember(zip_t* archive, const ZipMember& m, OutputFile& out) {
  zip_stat_t st;
  zip_stat_init(&st);
  const zip_uint64_t needed = ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  if (zip_stat_index(archive, m.index, 0, &st) == 0 && (st.valid & needed) == needed &&
      st.comp_method == ZIP_CM_DEFLATE && st.encryption_method == ZIP_EM_NONE)
    return inflateMember(archive, m, st, out);
  // Stored members, encrypted ones and other methods: libzip decodes them
  // and says what it cannot do.
  return copyMember(archive, m, out);
}

}  // namespace

ExtractResult ExtractZipMember(const ArchiveState& state, const TUps& e, OutputFile& out) {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  std::string why;
  OpenZip* zip = acquire(state, why);
  ExtractResult result;
  if (!zip) {
    result = ExtractResult::failure(why);
  } else if (const ZipMember* m = findMember(zip->listing, e)) {
    result = extractMember(zip->archive, *m, out);
  } else {
    result = ExtractResult::failure("the archive no longer holds this member");
  }
  if (c.sessions == 0) c.open.reset();
  return result;
}

ZipArchiveSession::ZipArchiveSession() {
  std::lock_guard guard(cache().lock);
  ++cache().sessions;
}

ZipArchiveSession::~ZipArchiveSession() {
  std::lock_guard guard(cache().lock);
  if (--cache().sessions == 0) cache().open.reset();
}

}  // namespace vx
