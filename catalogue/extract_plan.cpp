// Planning an extraction: where each member goes, decided in table order
// before anything is written, and whether the whole fits on the disk.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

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
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

// Every folder that a member written in `path` needs ("A" and "A/B" for
// "A/B/C").
void addFolders(std::string_view path, std::unordered_set<std::string>& folders) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    folders.emplace(path.substr(0, slash));
}

std::string joined(std::string_view folder, const std::string& name) {
  return folder.empty() ? name : std::string(folder) + "/" + name;
}

std::string naturalPath(const ArchiveState& state, ExtractMode mode, int index, NameChanges& changes) {
  std::string name = state.nameUtf8(state.entries[static_cast<std::size_t>(index)]);
  return mode == ExtractMode::Tree ? memberTreePath(name, index, &changes) : memberFlatName(name, index, &changes);
}

bool validIndex(const ArchiveState& state, int index) { return index >= 0 && index < state.count(); }

// The size a member adds to the disk: its declared size (for ZIP members of
// 2 GiB and more, which the table shows as -1, the central directory's).
std::uint64_t declaredBytes(const ArchiveState& state, const TUps& e, std::shared_ptr<const ZipIndex>& zip,
                            bool& zipTried) {
  if (e.Size >= 0) return static_cast<std::uint64_t>(e.Size);
  if (e.Method != method::kZip) return 0;
  if (!zipTried) {
    zipTried = true;
    std::string why;
    zip = ZipIndexOf(state, why);
  }
  const ZipCentralRecord* record = zip ? zip->find(e, state.codePage()) : nullptr;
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

void SettleNames(const ArchiveState& state, ExtractionPlan& plan) {
  DiskView disk(plan.folder);
  const std::size_t folderLength = plan.folder.native().size() + 1;
  std::vector<std::string> natural(plan.members.size());
  std::vector<NameChanges> naturalChanges(plan.members.size());
  // Folders win over files: every folder a member will need is taken before
  // any file name is chosen, so a file never takes a name a later member
  // needs for its folder.
  std::unordered_set<std::string> taken;
  for (std::size_t k = 0; k < plan.members.size(); ++k) {
    const PlannedMember& m = plan.members[k];
    if (!validIndex(state, m.index)) continue;
    natural[k] = naturalPath(state, plan.mode, m.index, naturalChanges[k]);
    if (!m.leftOut) addFolders(natural[k], taken);
  }
  for (std::size_t k = 0; k < plan.members.size(); ++k) {
    PlannedMember& m = plan.members[k];
    m.existing = m.replaces = false;
    m.failure.clear();
    m.path = natural[k];
    m.changes = naturalChanges[k];
    if (!validIndex(state, m.index)) {
      m.failure = "no such member";
      continue;
    }
    if (folderLength + m.path.size() >= kLongestPath) {
      m.failure = "the path is too long to write (" + std::to_string(folderLength + m.path.size()) + " bytes)";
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
    const bool ownNameFree = !taken.count(m.path);
    if (ownNameFree && !m.existing) {
      taken.insert(m.path);
      continue;
    }
    if (ownNameFree && m.onExisting != OnExisting::NewName) {
      if (m.onExisting == OnExisting::Replace) {
        m.replaces = true;
        taken.insert(m.path);
      }
      continue;  // replaced, or skipped
    }
    // The next free name: one this run has not taken, where nothing is, or
    // where a regular file from before the run is (replaced).
    for (int n = 1;; ++n) {
      std::string candidateName = collisionName(name, n);
      std::string candidate = joined(folder, candidateName);
      if (taken.count(candidate)) continue;
      if (auto it = there ? there->find(candidateName) : FolderListing::const_iterator(); there && it != there->end()) {
        if (!it->second) continue;  // a folder, a link, ...: not free
        m.replaces = true;
      }
      m.path = std::move(candidate);
      m.changes.add(NameChange::CollisionSuffix);
      taken.insert(m.path);
      break;
    }
    if (folderLength + m.path.size() >= kLongestPath)
      m.failure = "the path is too long to write (" + std::to_string(folderLength + m.path.size()) + " bytes)";
  }
  plan.namesSettled = true;
}

ExtractionPlan PlanExtraction(const ArchiveState& state, const std::filesystem::path& folder, ExtractMode mode,
                              const std::vector<int>& indices) {
  ExtractionPlan plan;
  plan.mode = mode;
  plan.folder = folder;
  const OnExisting rule = mode == ExtractMode::Tree ? OnExisting::NewName : OnExisting::Replace;
  std::shared_ptr<const ZipIndex> zip;
  bool zipTried = false;
  auto add = [&](int index) {
    PlannedMember& m = plan.members.emplace_back();
    m.index = index;
    m.onExisting = rule;
    if (validIndex(state, index))
      m.bytes = declaredBytes(state, state.entries[static_cast<std::size_t>(index)], zip, zipTried);
  };
  if (mode == ExtractMode::Tree && indices.empty()) {
    plan.members.reserve(static_cast<std::size_t>(state.count()));
    for (int i = 0; i < state.count(); ++i) add(i);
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
