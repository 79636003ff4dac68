#pragma once
// Archive writers: one per layout the packer can write. A writer checks the
// names its layout can hold and writes the members, in order, into a new
// file; member bytes are streamed from their files, never held whole.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/codepage.hpp"
#include "catalogue/safe_path.hpp"
#include "catalogue/type_code.hpp"

namespace vx::packer {

struct PackMember {
  std::string name;  // in the archive code page, "\" between folders, as the entry table holds it
  std::string file;          // its path below the folder the members are read from, "/" between parts
  std::int64_t size = 0;     // the file's size when it was checked
  std::int64_t modified = 0;  // the file's modification time then (seconds since 1970)
};

// The folder the member files are read from, open. The folder itself may be
// reached through a link (the user chose it, or the project file lies in
// it); the files below it are opened one part at a time, never through a
// symbolic link and never out of it (openBeneath), and only regular files
// are read. A FIFO is opened without blocking.
class MemberFolder {
 public:
  explicit MemberFolder(const std::filesystem::path& base);
  // Why the folder cannot be opened; empty when it is open.
  const std::string& error() const { return error_; }
  // The file's path, for messages.
  std::string shown(std::string_view relative) const;
  // Opens the regular file `relative` ("/" between parts) for reading: a
  // descriptor, with `st` filled; or -1 and `why` (naming the file).
  int open(std::string_view relative, struct stat& st, std::string& why);

 private:
  std::string base_;
  std::string error_;
  std::unique_ptr<FolderWalker> walker_;
};

// A member's file read for packing: exactly the bytes it had when it was
// checked. Opening it fails unless it is still a regular file of the
// checked size; reading it gives no more than that size; and at its end it
// must have no more bytes and the same size, so a file that grew, was cut
// or was rewritten with another size while packed fails the member instead
// of being stored cut short or mixed.
class MemberInput {
 public:
  MemberInput(MemberFolder& folder, const PackMember& member, const CodePage& page);
  ~MemberInput();
  MemberInput(const MemberInput&) = delete;
  MemberInput& operator=(const MemberInput&) = delete;
  // Why the member failed (naming it and its file); empty while all is well.
  const std::string& error() const { return error_; }
  bool ok() const { return error_.empty(); }
  int fd() const { return fd_; }
  // Bytes of the member not yet read.
  std::int64_t left() const { return left_; }
  // Up to `capacity` of the next bytes; 0 when all were read or on a failure
  // (see error()).
  std::size_t read(void* buffer, std::size_t capacity);
  // Counts `n` bytes read from fd() directly (copy_file_range).
  void consumed(std::int64_t n) { left_ -= n; }
  // After the last byte: whether the file ended there and kept its size.
  bool checkEnd();
  // Fails the member with `why`; false.
  bool fail(const std::string& why);

 private:
  std::string described_;  // "NAME" (FILE), for messages
  std::int64_t size_;
  std::int64_t left_;
  int fd_ = -1;
  std::string error_;
};

// What a writer answers when it was cancelled.
inline constexpr std::string_view kCancelled = "cancelled";
inline bool isCancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// Called with the bytes of member data written so far and in all.
using PackProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// What a writer writes into, and with.
struct PackOutput {
  int fd;  // the archive's file: new, empty, open for reading and writing
  MemberFolder& folder;  // where the member files are opened
  const CodePage& page;
  const PackProgress& progress;
  const std::atomic<bool>* cancel;  // may be null
};

class ArchiveWriter {
 public:
  virtual ~ArchiveWriter() = default;
  // The layout's name for --layout ("GRP").
  virtual std::string_view layout() const = 0;
  // The type code of the layout that reads what this writer writes.
  virtual TypeCode code() const = 0;
  // Why the layout cannot hold `name` (empty: it can).
  virtual std::string nameProblem(std::string_view name, const CodePage& page) const = 0;
  // The largest member the layout holds, in bytes.
  virtual std::int64_t largestMember() const { return INT32_MAX; }
  // Why the layout cannot hold the member as it is now (its name with its
  // size); asked once its file was checked. Empty: it can.
  virtual std::string memberProblem(const PackMember& member, const CodePage& page) const {
    (void)member, (void)page;
    return {};
  }
  // Why the members together cannot be written (empty: they can); asked once
  // every name and size is known to be fine.
  virtual std::string wholeProblem(std::span<const PackMember> members, const CodePage& page) const {
    (void)members, (void)page;
    return {};
  }
  // Writes the archive into `out.fd`. Empty, or why it could not (naming
  // the member at fault); the caller throws away what a failed writer
  // wrote. A set `out.cancel` stops it between members, with kCancelled.
  virtual std::string write(const PackOutput& out, std::span<const PackMember> members) const = 0;
};

// Layouts whose members lie back to back, in order, between a head and a
// tail that the writer builds from the names and sizes.
class BackToBackWriter : public ArchiveWriter {
 public:
  struct Frame {
    std::string head;  // the bytes before the first member
    std::string tail;  // the bytes after the last
  };
  // The layout's frame; names have passed nameProblem.
  virtual Frame frame(std::span<const PackMember> members, const CodePage& page) const = 0;
  // The archive's largest size (its offsets are signed 32-bit).
  virtual std::int64_t largestArchive() const { return INT32_MAX; }
  std::string wholeProblem(std::span<const PackMember> members, const CodePage& page) const override;
  std::string write(const PackOutput& out, std::span<const PackMember> members) const override;
};

// Every writer, in the order `vexor formats` and --layout name them.
std::span<const ArchiveWriter* const> allWriters();
// The writer of a layout name, ignoring case; null when there is none.
const ArchiveWriter* writerNamed(std::string_view layout);
// The writer for an archive of `code` whose first bytes are `signature`
// (WAD2 or WAD3, IWAD or PWAD, ...); null when the layout cannot be written.
const ArchiveWriter* writerForArchive(TypeCode code, std::string_view signature);
// The layout names that write archives of `code`, joined by ", " (empty: none).
std::string writableLayouts(TypeCode code);

// Why no layout takes `nameUtf8`: extraction would not put the member
// where its name says (an absolute name, "//server/...", a drive "C:", a
// ".." part), so the archive would be a trap for whoever extracts it with
// another tool. Empty when the name is fine.
std::string unsafeNameProblem(std::string_view nameUtf8);

// Shared by the writers: a name problem for a name field of `width` bytes
// (`terminated`: one byte of it is kept for the zero that ends the name),
// for zero bytes in the name, and (`flat`) for folders in it.
std::string fieldProblem(std::string_view name, std::size_t width, bool terminated, bool flat);

// Appends member files to an open archive file: small members gathered in
// a buffer of 1 MiB and written in large blocks, larger ones copied inside
// the kernel where it can. Memory does not grow with member size.
class MemberCopier {
 public:
  MemberCopier(int out, MemberFolder& folder, const CodePage& page) : out_(out), folder_(folder), page_(page) {}
  // Appends exactly the member's bytes; empty, or why not (its file changed,
  // cannot be read, the disk is full).
  std::string append(const PackMember& member);
  // Writes out what the buffer holds; empty, or why not.
  std::string flush();

 private:
  int out_;
  MemberFolder& folder_;
  const CodePage& page_;
  std::string buffer_;
};
// Writes all of `bytes` to `out`; empty, or why not.
std::string writeAll(int out, std::string_view bytes);

// The writers, one per source file.
const ArchiveWriter& grpWriter();
const ArchiveWriter& packWriter();
const ArchiveWriter& wad2Writer();
const ArchiveWriter& wad3Writer();
const ArchiveWriter& iwadWriter();
const ArchiveWriter& pwadWriter();
const ArchiveWriter& bigfWriter();
const ArchiveWriter& zipWriter();
const ArchiveWriter& mpqWriter();

// Little-endian and big-endian integers appended to a frame.
void putLe32(std::string& out, std::uint32_t value);
void putBe32(std::string& out, std::uint32_t value);
// `text` in a zero-padded field of `width` bytes.
void putPadded(std::string& out, std::string_view text, std::size_t width);

}  // namespace vx::packer
