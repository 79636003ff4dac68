// vexor mount: an archive, an archive inside archives or a game folder shown
// as a read-only folder through FUSE.
//
// The tree is made once, at the mount, from the names extract-all would
// write (the same rules: "\" becomes "/", ".." and control characters go,
// collisions take "_vx" names); a game folder shows the copy of each path
// the game uses. Members stored as they are are read straight from the
// archive at their position; the others are decoded whole on first read
// into a file in memory, of which the most recently read are kept up to a
// bound. Nothing is ever written: no write callback exists and the mount is
// read-only.

#define FUSE_USE_VERSION 31
#include <fuse.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>

#include "catalogue/dispatch.hpp"
#include "catalogue/extract.hpp"
#include "catalogue/file_io.hpp"
#include "catalogue/game_folder.hpp"
#include "cli/cli_host.hpp"
#include "cli/commands.hpp"

namespace vx::cli {
namespace {

namespace fs = std::filesystem;

// Decoded members kept at most, by their sizes (one member is always kept,
// however large).
constexpr std::uint64_t kCacheBytes = std::uint64_t{256} << 20;

struct Node {
  bool folder = true;
  std::size_t archive = 0;
  int index = -1;
  std::uint64_t size = 0;
  std::map<std::string, int> children;  // name -> node, in name order
};

class MountedTree {
 public:
  MountedTree() { nodes_.emplace_back(); }
  // Adds a member at `relative` ("a/b/c.wav"); a later one of the same
  // path replaces an earlier one. False when a folder stands there.
  void addMember(const std::string& relative, std::size_t archive, int index, std::uint64_t size) {
    int at = 0;
    std::size_t start = 0;
    while (true) {
      const std::size_t slash = relative.find('/', start);
      const std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      if (part.empty()) return;
      auto found = nodes_[static_cast<std::size_t>(at)].children.find(part);
      int next;
      if (found == nodes_[static_cast<std::size_t>(at)].children.end()) {
        next = static_cast<int>(nodes_.size());
        nodes_.emplace_back();
        nodes_[static_cast<std::size_t>(at)].children.emplace(part, next);
      } else {
        next = found->second;
      }
      Node& node = nodes_[static_cast<std::size_t>(next)];
      if (slash == std::string::npos) {
        if (!node.folder || node.children.empty()) {
          node.folder = false;
          node.archive = archive;
          node.index = index;
          node.size = size;
        }
        return;
      }
      if (!node.folder) return;  // a member stands where a folder would go
      at = next;
      start = slash + 1;
    }
  }

  // The node at a FUSE path ("/", "/maps/e1m1.bsp"), or -1.
  int find(const char* path) const {
    int at = 0;
    std::string_view rest(path);
    while (!rest.empty()) {
      if (rest.front() == '/') {
        rest.remove_prefix(1);
        continue;
      }
      const std::size_t slash = rest.find('/');
      const std::string part(rest.substr(0, slash));
      const auto& children = nodes_[static_cast<std::size_t>(at)].children;
      auto found = children.find(part);
      if (found == children.end()) return -1;
      at = found->second;
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    return at;
  }

  const Node& node(int n) const { return nodes_[static_cast<std::size_t>(n)]; }

 private:
  std::vector<Node> nodes_;
};

struct Decoded {
  int fd = -1;
  std::uint64_t size = 0;
  std::list<int>::iterator recent;
};

// What the callbacks read: the archives, the tree, the decoded members.
class Mounted {
 public:
  Mounted(OpenedArchives archives, MountedTree tree, std::vector<int> archiveFds, struct timespec time)
      : archives_(std::move(archives)), tree_(std::move(tree)), archiveFds_(std::move(archiveFds)), time_(time) {}
  ~Mounted() {
    for (auto& [node, d] : decoded_) ::close(d.fd);
    for (int fd : archiveFds_)
      if (fd >= 0) ::close(fd);
  }

  int getattr(const char* path, struct stat* st) const {
    const int n = tree_.find(path);
    if (n < 0) return -ENOENT;
    attributes(n, st);
    return 0;
  }

  void attributes(int n, struct stat* st) const {
    const Node& node = tree_.node(n);
    std::memset(st, 0, sizeof *st);
    st->st_ino = static_cast<ino_t>(n) + 1;
    st->st_mode = node.folder ? (S_IFDIR | 0555) : (S_IFREG | 0444);
    st->st_nlink = node.folder ? 2 : 1;
    st->st_size = node.folder ? 0 : static_cast<off_t>(node.size);
    st->st_blocks = (st->st_size + 511) / 512;
    st->st_uid = ::getuid();
    st->st_gid = ::getgid();
    st->st_atim = st->st_mtim = st->st_ctim = time_;
  }

  // With the kernel's "plus" reading each name comes with its attributes,
  // so listing a folder needs no lookup per member.
  int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, bool plus) const {
    const int n = tree_.find(path);
    if (n < 0) return -ENOENT;
    const Node& node = tree_.node(n);
    if (!node.folder) return -ENOTDIR;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    struct stat st {};
    for (const auto& [name, child] : node.children) {
      if (plus) attributes(child, &st);
      if (fill(buffer, name.c_str(), plus ? &st : nullptr, 0, plus ? FUSE_FILL_DIR_PLUS : static_cast<fuse_fill_dir_flags>(0)))
        break;
    }
    return 0;
  }

  int open(const char* path, fuse_file_info* fi) const {
    const int n = tree_.find(path);
    if (n < 0) return -ENOENT;
    if (tree_.node(n).folder) return -EISDIR;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    fi->fh = static_cast<std::uint64_t>(n);
    fi->keep_cache = 1;
    return 0;
  }

  int read(fuse_file_info* fi, char* buffer, std::size_t size, off_t offset) {
    const int n = static_cast<int>(fi->fh);
    const Node& node = tree_.node(n);
    if (offset < 0) return -EINVAL;
    if (static_cast<std::uint64_t>(offset) >= node.size) return 0;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, node.size - static_cast<std::uint64_t>(offset)));
    const ArchiveState& state = *archives_.view.archives()[node.archive].state;
    const TUps& e = state.entries[static_cast<std::size_t>(node.index)];
    int fd;
    off_t at = offset;
    if (e.Method == method::kPlain && e.Offset >= 0 && archiveFds_[node.archive] >= 0) {
      fd = archiveFds_[node.archive];
      at += e.Offset;
    } else {
      fd = decode(n, state, node);
      if (fd < 0) return fd;
    }
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got = ::pread(fd, buffer + done, size - done, at + static_cast<off_t>(done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return -EIO;
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return static_cast<int>(done);
  }

 private:
  // The member decoded into a file in memory: kept from an earlier read, or
  // decoded now (the least recently read go while the total is too big).
  int decode(int n, const ArchiveState& state, const Node& node) {
    if (auto found = decoded_.find(n); found != decoded_.end()) {
      recent_.splice(recent_.begin(), recent_, found->second.recent);
      return found->second.fd;
    }
    const int fd = ::memfd_create("vexor-member", MFD_CLOEXEC);
    if (fd < 0) return -EIO;
    OutputFile out(::dup(fd));
    ExtractResult result = ExtractInto(state, node.index, out);
    if (!out.close() || !result.ok) {
      ::close(fd);
      return -EIO;
    }
    recent_.push_front(n);
    decoded_[n] = Decoded{fd, node.size, recent_.begin()};
    cached_ += node.size;
    while (cached_ > kCacheBytes && recent_.size() > 1) {
      const int oldest = recent_.back();
      recent_.pop_back();
      auto gone = decoded_.find(oldest);
      cached_ -= gone->second.size;
      ::close(gone->second.fd);
      decoded_.erase(gone);
    }
    return fd;
  }

  OpenedArchives archives_;
  MountedTree tree_;
  std::vector<int> archiveFds_;
  struct timespec time_;
  std::unordered_map<int, Decoded> decoded_;
  std::list<int> recent_;  // most recently read first
  std::uint64_t cached_ = 0;
};

Mounted* mounted() { return static_cast<Mounted*>(fuse_get_context()->private_data); }

int onGetattr(const char* path, struct stat* st, fuse_file_info*) { return mounted()->getattr(path, st); }
int onReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
              fuse_readdir_flags flags) {
  return mounted()->readdir(path, buffer, fill, (flags & FUSE_READDIR_PLUS) != 0);
}
int onOpen(const char* path, fuse_file_info* fi) { return mounted()->open(path, fi); }
int onRead(const char*, char* buffer, std::size_t size, off_t offset, fuse_file_info* fi) {
  return mounted()->read(fi, buffer, size, offset);
}
void* onInit(fuse_conn_info*, fuse_config* config) {
  // Nothing in the mount ever changes: the kernel may keep what it learnt.
  config->kernel_cache = 1;
  config->use_ino = 1;
  config->entry_timeout = config->attr_timeout = config->negative_timeout = 3600;
  return fuse_get_context()->private_data;
}

}  // namespace

int runMount(const std::string& source, const std::string& mountpoint, bool foreground, const NameSettings& names) {
  std::error_code ec;
  if (!fs::is_directory(mountpoint, ec)) {
    complain(mountpoint + ": not a folder to mount on");
    return kUsage;
  }
  // The mount runs from "/" once it is in the background: every path it
  // keeps is absolute.
  SourcePath where = ParseSourcePath(source);
  where.file = fs::absolute(where.file, ec).lexically_normal().string();
  CliHost host;
  OpenedArchives opened = openSources({where.text()}, names, host);
  if (opened.view.size() == 0) return opened.status == kDone ? kNotRead : opened.status;
  if (opened.status != kDone) return opened.status;

  // Names as extract-all makes them, planned against the (empty) mount
  // point; later archives of a game replace the same path of earlier ones.
  MountedTree tree;
  std::vector<int> archiveFds;
  for (std::size_t a = 0; a < opened.view.size(); ++a) {
    const ArchiveState& state = *opened.view.archives()[a].state;
    archiveFds.push_back(::open(state.archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<int> used = opened.view.usedMembers(a);
    if (used.empty()) continue;
    ExtractionPlan plan = PlanExtraction(state, mountpoint, ExtractMode::Tree, used);
    for (const PlannedMember& m : plan.members)
      if (m.failure.empty()) tree.addMember(m.path, a, m.index, m.bytes);
  }
  struct stat sourceStat {};
  ::stat(where.file.c_str(), &sourceStat);

  fuse_operations operations{};
  operations.getattr = onGetattr;
  operations.readdir = onReaddir;
  operations.open = onOpen;
  operations.read = onRead;
  operations.init = onInit;

  std::vector<std::string> words = {"vexor", "-o", "ro,default_permissions,fsname=vexor,subtype=vexor"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  auto state = std::make_unique<Mounted>(std::move(opened), std::move(tree), std::move(archiveFds),
                                         sourceStat.st_mtim);
  fuse* fs = fuse_new(&args, &operations, sizeof operations, state.get());
  if (!fs) {
    complain("cannot start the FUSE file system");
    return kCannotOpen;
  }
  if (fuse_mount(fs, mountpoint.c_str()) != 0) {
    complain("cannot mount on " + mountpoint + " (is /dev/fuse usable, and the folder empty?)");
    fuse_destroy(fs);
    return kCannotOpen;
  }
  int status = kDone;
  if (fuse_daemonize(foreground ? 1 : 0) != 0 || fuse_set_signal_handlers(fuse_get_session(fs)) != 0) {
    status = kCannotOpen;
  } else {
    if (fuse_loop(fs) != 0) status = kCannotOpen;
    fuse_remove_signal_handlers(fuse_get_session(fs));
  }
  fuse_unmount(fs);
  fuse_destroy(fs);
  fuse_opt_free_args(&args);
  return status;
}

}  // namespace vx::cli
