#include "catalogue/zip_member.hpp"

#include <sys/stat.h>
#include <zip.h>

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
      c.open->codePage == state.codePage().number())
    return c.open.get();
  c.open.reset();
  auto opened = std::make_unique<OpenZip>();
  opened->path = state.archivePath;
  opened->identity = id;
  opened->codePage = state.codePage().number();
  try {
    opened->listing = ListZip(state.archivePath, state.codePage(), &opened->archive);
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

ExtractResult copyMember(zip_t* archive, const ZipMember& m, const std::filesystem::path& destination) {
  zip_file_t* file = zip_fopen_index(archive, m.index, 0);
  if (!file) return ExtractResult::failure("libzip cannot open the member: " + std::string(zip_strerror(archive)));
  OutputFile out(destination);
  if (!out.isOpen()) {
    zip_fclose(file);
    return ExtractResult::failure(out.error());
  }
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
  bool closed = out.close();
  if (writeFailed || !closed) return ExtractResult::failure(out.error());
  if (!damage.empty())
    return ExtractResult::failure("the member is damaged (" + damage + "); " + std::to_string(written) + " of " +
                                  std::to_string(m.size) + " bytes written");
  return {};
}

}  // namespace

ExtractResult ExtractZipMember(const ArchiveState& state, const TUps& e, const std::filesystem::path& destination) {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  std::string why;
  OpenZip* zip = acquire(state, why);
  ExtractResult result;
  if (!zip) {
    result = ExtractResult::failure(why);
  } else if (const ZipMember* m = findMember(zip->listing, e)) {
    result = copyMember(zip->archive, *m, destination);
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
