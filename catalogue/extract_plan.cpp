// Planning an extraction: where each member goes, decided in table order
// before anything is written, and whether the whole fits on the disk.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "catalogue/extract.hpp"
#include "catalogue/zip_member.hpp"

namespace vx {
namespace {

// The names in one folder on disk, and whether each is a regular file.
using FolderListing = std::unordered_map<std::string, bool>;

FolderListing readListing(const FolderHandle& folder) {
  FolderListing names;
  int fd = ::dup(folder.fd());
  if (fd < 0) return names;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return names;
  }
  while (const dirent* item = ::readdir(dir)) {
    std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    bool regular = item->d_type == DT_REG;
    if (item->d_type == DT_UNKNOWN) {
      struct stat st {};
      regular = ::fstatat(folder.fd(), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    names.emplace(name, regular);
  }
  ::closedir(dir);
  return names;
}

// What the chosen folder and the folders below it hold now, looked at
// without following links; each folder is read once.
class DiskView {
 public:
  explicit DiskView(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) walker_.emplace(std::make_shared<const FolderHandle>(fd, folder.string()));
  }

  // The listing of the folder `relative`; null when it does not exist yet.
  // `why` tells when a part of it is a link, a file or cannot be opened.
  const FolderListing* listing(std::string_view relative, std::string& why) {
    auto [it, isNew] = folders_.try_emplace(std::string(relative));
    Folder& folder = it->second;
    if (isNew && walker_) {
      bool missing = false;
      auto handle = walker_->open(relative, false, folder.trouble, &missing);
      if (handle) folder.names = readListing(*handle);
    }
    why = folder.trouble;
    return folder.names ? &*folder.names : nullptr;
  }

 private:
  struct Folder {
    std::optional<FolderListing> names;
    std::string trouble;
  };
  std::optional<FolderWalker> walker_;
  std::unordered_map<std::string, Folder> folders_;
};

// Free space of the file system that holds `folder`, or of its nearest
// existing parent when it does not exist yet.
std::optional<std::uint64_t> freeSpace(std::filesystem::path folder) {
  for (;;) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) == 0)
      return static_cast<std::uint64_t>(fs.f_bavail) * static_cast<std::uint64_t>(fs.f_frsize);
    if (errno != ENOENT || !folder.has_relative_path() || folder.parent_path() == folder) return std::nullopt;
    folder = folder.parent_path();
  }
}

std::string joined(std::string_view folder, const std::string& name) {
  return folder.empty() ? name : std::string(folder) + "/" + name;
}

std::string naturalPath(const ArchiveState& state, ExtractMode mode, int index, NameChanges& changes) {
  std::string name = state.nameUtf8(state.entries[static_cast<std::size_t>(index)]);
  return mode == ExtractMode::Tree ? memberTreePath(name, index, &changes) : memberFlatName(name, index, &changes);
}

// A converted member's path: its own with the new extension in place of the
// file name's (TITLEPIC -> TITLEPIC.png, gfx/conback.lmp -> gfx/conback.png).
std::string withExtension(std::string path, std::string_view extension) {
  const std::size_t file = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot > file) path.erase(dot);
  return path += extension;
}

bool validIndex(const ArchiveState& state, int index) { return index >= 0 && index < state.count(); }

// The size a member adds to the disk: its declared size (for a ZIP member
// whose table size is not the directory's, the central directory's).
std::uint64_t declaredBytes(const ArchiveState& state, const TUps& e, std::shared_ptr<const ZipIndex>& zip,
                            bool& zipTried) {
  if (e.Size >= 0) return static_cast<std::uint64_t>(e.Size);
  if (e.Method != method::kZip) return 0;
  if (!zipTried) {
    zipTried = true;
    std::string why;
    zip = ZipIndexOf(state, why);
  }
  const ZipCentralRecord* record = zip ? zip->find(e, state.nameCase(UpperCase::Ascii)) : nullptr;
  return record ? record->size : 0;
}

}  // namespace

std::uint64_t ExtractionPlan::bytesToWrite() const {
  std::uint64_t total = 0;
  for (const PlannedMember& m : members)
    if (!m.skipped() && m.failure.empty()) total += m.bytes;
  return total;
}

int ExtractionPlan::existingCount() const {
  int count = 0;
  for (const PlannedMember& m : members) count += m.existing ? 1 : 0;
  return count;
}

void ExtractionPlan::decide(std::size_t member, OnExisting what) {
  members.at(member).onExisting = what;
  namesSettled = false;
}

void ExtractionPlan::decideAll(OnExisting what) {
  for (PlannedMember& m : members)
    if (m.existing) m.onExisting = what;
  namesSettled = false;
}

void ExtractionPlan::leaveOut(std::size_t member) {
  members.at(member).leftOut = true;
  namesSettled = false;
}

namespace {

// The names a run takes. Every member's own path and every folder a member
// needs are known before any name is chosen: the first member of a name
// keeps it, unless a folder has it (folders win over files); a collision
// name never takes another member's own name, a folder's, or a collision
// name taken before it. Sorted views instead of a hash set of strings: a
// plan of 200,000 members holds no second copy of their paths.
class NameBook {
 public:
  // Reads the members' paths, which must not change while the book lives;
  // members left out take no name.
  // Members already failing (no such member, one that writes nothing) take
  // none either.
  // `folders` (the archive's own folder entries) are needed as well.
  NameBook(const std::vector<PlannedMember>& members, const std::vector<std::string>& folders)
      : first_(members.size(), false) {
    for (const std::string& folder : folders) {
      for (std::size_t slash = folder.find('/'); slash != std::string::npos; slash = folder.find('/', slash + 1))
        folders_.emplace_back(std::string_view(folder).substr(0, slash));
      folders_.emplace_back(folder);
    }
    std::vector<std::uint32_t> owners;  // members by own path, then table order
    owners.reserve(members.size());
    for (std::size_t k = 0; k < members.size(); ++k) {
      const std::string& path = members[k].path;
      if (path.empty() || members[k].leftOut || !members[k].failure.empty()) continue;
      owners.push_back(static_cast<std::uint32_t>(k));
      for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        folders_.emplace_back(std::string_view(path).substr(0, slash));
    }
    std::sort(owners.begin(), owners.end(), [&members](std::uint32_t a, std::uint32_t b) {
      int order = members[a].path.compare(members[b].path);
      return order < 0 || (order == 0 && a < b);
    });
    own_.reserve(owners.size());
    for (std::uint32_t k : owners) {
      if (!own_.empty() && own_.back() == members[k].path) continue;
      first_[k] = true;
      own_.push_back(members[k].path);
    }
    std::sort(folders_.begin(), folders_.end());
    folders_.erase(std::unique(folders_.begin(), folders_.end()), folders_.end());
  }

  // Whether member `k` may keep its own path.
  bool ownPathFree(std::size_t k, std::string_view path) const {
    return first_[k] && !std::binary_search(folders_.begin(), folders_.end(), path);
  }
  bool taken(const std::string& path) const {
    return std::binary_search(own_.begin(), own_.end(), path) ||
           std::binary_search(folders_.begin(), folders_.end(), path) || collisions_.count(path);
  }
  void takeCollisionName(const std::string& path) { collisions_.insert(path); }

 private:
  std::vector<bool> first_;             // per member: the first of its own path
  std::vector<std::string_view> own_;   // own paths, sorted
  std::vector<std::string_view> folders_;  // sorted
  std::unordered_set<std::string> collisions_;
};

// The folders a ZIP archive names by directory entries (names ending in
// "/"), in the names the members' folders get.
std::vector<std::string> zipFolderEntries(const ArchiveState& state) {
  static constexpr std::uint8_t kLocalHeader[] = {'P', 'K', 3, 4};
  if (!std::equal(std::begin(kLocalHeader), std::end(kLocalHeader), state.probe.begin())) return {};
  std::string why;
  std::shared_ptr<const ZipIndex> zip = ZipIndexOf(state, why);
  if (!zip) return {};
  const NameCase nameCase = state.nameCase(UpperCase::Ascii);
  std::vector<std::string> folders;
  for (const ZipCentralRecord& record : zip->records()) {
    std::string name = ZipEntryName(record.rawName, record.madeBy, record.flags, nameCase);
    if (name.empty() || name.back() != '\\') continue;  // a member, not a folder
    SafeName safe = safeName(state.codePage().toUtf8(name));
    if (safe.segments.empty()) continue;
    std::string path;
    for (const std::string& part : safe.segments) path += (path.empty() ? "" : "/") + part;
    folders.push_back(std::move(path));
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  return folders;
}

std::string tooLong(std::size_t length) {
  return "the path is too long to write (" + std::to_string(length) + " bytes)";
}

}  // namespace

void SettleNames(const ArchiveState& state, ExtractionPlan& plan) {
  DiskView disk(plan.folder);
  const std::size_t folderLength = plan.folder.native().size() + 1;
  for (PlannedMember& m : plan.members) {
    m.existing = m.replaces = false;
    m.failure.clear();
    m.path.clear();
    m.changes = {};
    if (!validIndex(state, m.index)) {
      m.failure = "no such member";
      continue;
    }
    m.path = naturalPath(state, plan.mode, m.index, m.changes);
    if (!m.convertTo.empty()) m.path = withExtension(std::move(m.path), m.convertTo);
    // A member that no method writes gets no file, so it takes no name: the
    // next member of its name gets the name itself.
    m.failure = NothingWrites(state.entries[static_cast<std::size_t>(m.index)]);
  }
  NameBook book(plan.members, plan.folders);
  // Collision names are put in place once the book is done with the paths.
  std::vector<std::pair<std::size_t, std::string>> collided;
  // Per own path, the collision number to try next: the ones before it are
  // taken already, so thousands of members of one name cost no more than
  // thousands of names.
  std::unordered_map<std::string_view, int> nextCollision;
  for (std::size_t k = 0; k < plan.members.size(); ++k) {
    PlannedMember& m = plan.members[k];
    if (!m.failure.empty()) continue;
    if (folderLength + m.path.size() >= kLongestPath) {
      m.failure = tooLong(folderLength + m.path.size());
      continue;
    }
    const std::string_view folder = folderOfRelative(m.path);
    const std::string name(fileOfRelative(m.path));
    std::string why;
    const FolderListing* there = disk.listing(folder, why);
    if (!why.empty()) {
      m.failure = why;
      continue;
    }
    m.existing = there && there->count(name);
    if (m.leftOut) continue;
    const bool ownPathFree = book.ownPathFree(k, m.path);
    if (ownPathFree && (!m.existing || m.onExisting != OnExisting::NewName)) {
      m.replaces = m.existing && m.onExisting == OnExisting::Replace;
      continue;  // its own name: new, replaced, or skipped
    }
    // The next free name: one no member and no folder of this run has,
    // where nothing is, or where a regular file from before the run is
    // (replaced).
    for (int& n = nextCollision.try_emplace(m.path, 1).first->second;; ++n) {
      std::string candidateName = collisionName(name, n);
      std::string candidate = joined(folder, candidateName);
      if (book.taken(candidate)) continue;
      if (auto it = there ? there->find(candidateName) : FolderListing::const_iterator(); there && it != there->end()) {
        if (!it->second) continue;  // a folder, a link, ...: not free
        m.replaces = true;
      }
      book.takeCollisionName(candidate);
      m.changes.add(NameChange::CollisionSuffix);
      if (folderLength + candidate.size() >= kLongestPath) m.failure = tooLong(folderLength + candidate.size());
      collided.emplace_back(k, std::move(candidate));
      ++n;
      break;
    }
  }
  for (auto& [k, path] : collided) plan.members[k].path = std::move(path);
  plan.namesSettled = true;
}

ExtractionPlan PlanExtraction(const ArchiveState& state, const std::filesystem::path& folder, ExtractMode mode,
                              const std::vector<int>& indices, const ConversionRequest& conversion) {
  ExtractionPlan plan;
  plan.mode = mode;
  plan.folder = folder;
  plan.converter = conversion.converter;
  const OnExisting rule = mode == ExtractMode::Tree ? OnExisting::NewName : OnExisting::Replace;
  std::shared_ptr<const ZipIndex> zip;
  bool zipTried = false;
  auto addOne = [&](int index, std::string convertTo) {
    PlannedMember& m = plan.members.emplace_back();
    m.index = index;
    m.onExisting = rule;
    m.convertTo = std::move(convertTo);
    if (validIndex(state, index))
      m.bytes = declaredBytes(state, state.entries[static_cast<std::size_t>(index)], zip, zipTried);
  };
  auto add = [&](int index) {
    if (!conversion.converter || !validIndex(state, index)) return addOne(index, {});
    std::string why;
    std::string extension = conversion.converter->convertedExtension(index, why);
    if (extension.empty()) {
      if (!why.empty())
        plan.notConverted.push_back({index, state.nameUtf8(state.entries[static_cast<std::size_t>(index)]), why});
      return addOne(index, {});
    }
    if (conversion.keepOriginals) addOne(index, {});
    addOne(index, std::move(extension));
  };
  if (mode == ExtractMode::Tree && indices.empty()) {
    plan.members.reserve(static_cast<std::size_t>(state.count()));
    for (int i = 0; i < state.count(); ++i) add(i);
    plan.folders = zipFolderEntries(state);
  } else {
    plan.members.reserve(indices.size());
    for (int index : indices) add(index);
  }
  if (auto space = freeSpace(folder)) {
    plan.bytesFree = *space;
    plan.freeSpaceKnown = true;
  }
  SettleNames(state, plan);
  return plan;
}

}  // namespace vx
