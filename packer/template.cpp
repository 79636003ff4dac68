/*
 * Reads an existing archive's directory into an ArchiveTemplate, pairs the members to be packed
 * with it, and copies the original whole when asked. ReadTemplate hands ZIP to libzip; other
 * layouts go through readDirectory, which parses the records and checks them against the file
 * size, then readPlacement, which decides whether the bytes between members can be kept.
 * MatchTemplate needs that template and fills in `like` and `same`, which UnchangedFromTemplate
 * then reads. ReadTemplate and MatchTemplate each open the original by its path, so the template
 * holds no open descriptor.
 */
#include "packer/template.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <utility>

namespace vx::packer {
namespace {

namespace fs = std::filesystem;

// Gaps larger than this are not padding: the archive is taken as one whose
// members lie where its tool chose, and no bytes between them are kept.
constexpr std::int64_t kLargestGap = 64 * 1024;
constexpr std::int64_t kLargestEnd = 1 << 20;  // lead and trail
// Has to be a power of two: readPlacement halves it until it divides the offset of each member
// that has bytes.
constexpr std::int64_t kLargestAlignment = 4096;

// Owns a descriptor and closes it at the end of the scope, so the early returns below need no
// cleanup. A negative value means no descriptor and is left alone.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Exactly `size` bytes at `offset`, or false.
bool readAt(int fd, std::int64_t offset, std::int64_t size, std::string& out) {
  // A size of 0 succeeds with an empty string and reads nothing. The size must not be negative, as
  // the cast would make it huge; callers check their ranges first.
  out.assign(static_cast<std::size_t>(size), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    // pread may give fewer bytes than asked, hence the loop. It leaves the descriptor's own
    // position where it was.
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // 0 is the end of the file: a partial result counts as failure.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The bytes pass through unsigned char so that one of 0x80 or more is not sign-extended into the
// higher bits. Example: 10 01 00 00 (hex) gives 0x110, or 272. The caller makes sure four bytes
// exist at `at`.
std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint32_t be32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// A zero-padded name field up to its first zero.
std::string field(std::string_view b, std::size_t at, std::size_t width) {
  // A name that fills the field has no zero; find then gives npos and the whole width is taken.
  std::string_view f = b.substr(at, width);
  return std::string(f.substr(0, f.find('\0')));
}

// What a layout's directory tells, before the bytes between members are read.
struct Directory {
  std::int64_t headerSize = 0;
  std::int64_t offset = 0;  // where the directory lies
  std::int64_t size = 0;
  bool inHead = false;  // the layout puts it after the header
  std::vector<TemplateMember> members;
};

// Each branch sets the header size and the directory's place and cuts the directory into members;
// the check that each member lies within the file is shared at the end. On failure the result is
// empty and `why` holds the reason.
std::optional<Directory> readDirectory(int fd, std::int64_t fileSize, std::string_view layout, std::string& why) {
  Directory d;
  std::string head;
  auto fail = [&](std::string text) {
    why = std::move(text);
    return std::optional<Directory>();
  };
  auto records = [&](std::int64_t count, std::int64_t width, std::string& bytes) {
    // Dividing the room left, rather than multiplying the count, bounds the table before anything
    // is allocated. Example: with 1000 bytes and the directory at 900, 32-byte records may number
    // at most 3.
    if (count < 0 || d.offset < 0 || count > (fileSize - d.offset) / width) return false;
    d.size = count * width;
    return readAt(fd, d.offset, d.size, bytes);
  };
  std::string dir;
  if (layout == "GRP") {
    d.headerSize = 16;
    d.inHead = true;
    if (!readAt(fd, 0, 16, head)) return fail("it is shorter than its header");
    d.offset = 16;
    if (!records(le32(head, 12), 16, dir)) return fail("its directory does not fit the file");
    // This layout records sizes but no offsets, so each offset is the sum of what comes before.
    // Example: two records end the directory at 48; if the first member has 100 bytes, the second
    // begins at 148.
    std::int64_t at = 16 + d.size;
    for (std::size_t i = 0; i < dir.size(); i += 16) {
      TemplateMember m;
      m.key = field(dir, i, 12);
      m.record = dir.substr(i, 16);
      m.offset = at;
      m.stored = m.size = le32(dir, i + 12);
      at += m.stored;
      d.members.push_back(std::move(m));
    }
  } else if (layout == "PAK") {
    d.headerSize = 12;
    if (!readAt(fd, 0, 12, head)) return fail("it is shorter than its header");
    d.offset = le32(head, 4);
    const std::uint32_t length = le32(head, 8);
    // The header gives the length in bytes, not records: 128 means two records, while 100 is
    // refused.
    if (length % 64 != 0) return fail("its directory length is not a whole number of records");
    if (!records(length / 64, 64, dir)) return fail("its directory does not fit the file");
    for (std::size_t i = 0; i < dir.size(); i += 64) {
      TemplateMember m;
      m.key = field(dir, i, 56);
      m.record = dir.substr(i, 64);
      m.offset = le32(dir, i + 56);
      m.stored = m.size = le32(dir, i + 60);
      d.members.push_back(std::move(m));
    }
  } else if (layout == "WAD2" || layout == "WAD3") {
    d.headerSize = 12;
    if (!readAt(fd, 0, 12, head)) return fail("it is shorter than its header");
    d.offset = le32(head, 8);
    if (!records(le32(head, 4), 32, dir)) return fail("its directory does not fit the file");
    for (std::size_t i = 0; i < dir.size(); i += 32) {
      TemplateMember m;
      m.key = field(dir, i + 16, 16);
      // The type becomes an extension because the reader lists these lumps that way, and the key
      // has to equal the one made from a listed name.
      switch (dir[i + 12]) {
        case 'B': m.key += ".PSB"; break;
        case 'F': m.key += ".PCP"; break;
        case 'C': m.key += ".PMM"; break;
        default: break;
      }
      m.record = dir.substr(i, 32);
      m.offset = le32(dir, i);
      m.stored = le32(dir, i + 4);
      m.size = le32(dir, i + 8);
      // Only uncompressed bytes can be compared directly with a file on disk; MatchTemplate leaves
      // other lumps of these layouts not `same`.
      m.plain = dir[i + 13] == 0 && m.stored == m.size;
      d.members.push_back(std::move(m));
    }
  } else if (layout == "IWAD" || layout == "PWAD") {
    d.headerSize = 12;
    if (!readAt(fd, 0, 12, head)) return fail("it is shorter than its header");
    d.offset = le32(head, 8);
    if (!records(le32(head, 4), 16, dir)) return fail("its directory does not fit the file");
    for (std::size_t i = 0; i < dir.size(); i += 16) {
      TemplateMember m;
      m.key = field(dir, i + 8, 8);
      m.record = dir.substr(i, 16);
      m.offset = le32(dir, i);
      m.stored = m.size = le32(dir, i + 4);
      d.members.push_back(std::move(m));
    }
  } else if (layout == "BIGF") {
    d.headerSize = 16;
    d.inHead = true;
    d.offset = 16;
    if (!readAt(fd, 0, 16, head)) return fail("it is shorter than its header");
    const std::int64_t count = be32(head, 8);
    // Records are at least 9 bytes: the count cannot claim more than the file holds.
    if (count > (fileSize - 16) / 9) return fail("it claims more members than the file holds");
    // Records vary in length, so the directory's size is unknown until it is walked. This is the
    // longest it can be: 8 bytes of numbers, a name of up to 255 and its zero, or 264 a record,
    // cut off at the end of the file.
    const std::int64_t window = std::min<std::int64_t>(fileSize - 16, count * (8 + 256));
    if (!readAt(fd, 16, window, dir)) return fail("its directory cannot be read");
    std::size_t at = 0;
    for (std::int64_t i = 0; i < count; ++i) {
      // The bounds test comes first so that the search starts inside the buffer, past the two
      // numbers, whose bytes may themselves be zero.
      const std::size_t end = at + 8 >= dir.size() ? std::string::npos : dir.find('\0', at + 8);
      if (end == std::string::npos || end - at - 8 > 255) return fail("its directory does not fit the file");
      TemplateMember m;
      m.key = dir.substr(at + 8, end - at - 8);
      std::replace(m.key.begin(), m.key.end(), '\\', '/');
      // Cut from the directory itself, so the record keeps the original backslashes and the
      // closing zero. Example: a 3-byte name at 0 has its zero at 11, making a 12-byte record, and
      // the next begins at 12.
      m.record = dir.substr(at, end + 1 - at);
      m.offset = be32(dir, at);
      m.stored = m.size = be32(dir, at + 4);
      d.members.push_back(std::move(m));
      at = end + 1;
    }
    d.size = static_cast<std::int64_t>(at);
  } else {
    return fail("the layout " + std::string(layout) + " keeps no template");
  }
  // Needed for computed offsets as well as recorded ones, since sizes added up can run past the
  // end. Subtracting from the file size keeps the comparison from overflowing.
  for (const TemplateMember& m : d.members)
    if (m.offset < 0 || m.stored < 0 || m.offset > fileSize || m.stored > fileSize - m.offset)
      return fail("a member's bytes lie outside the file");
  return d;
}

// Where the members lie: the bytes between them are kept when they lie in
// directory order without sharing bytes.
void readPlacement(int fd, std::int64_t fileSize, Directory& d, ArchiveTemplate& t) {
  const std::int64_t dirEnd = d.offset + d.size;
  // Empty members are left out: they take no room, so their offsets do not bear on order or gaps.
  std::vector<std::size_t> used;  // members with bytes, in directory order
  for (std::size_t i = 0; i < d.members.size(); ++i)
    if (d.members[i].stored > 0) used.push_back(i);
  const std::int64_t firstData = used.empty() ? fileSize : d.members[used.front()].offset;
  // Applies when a layout that records its directory's offset has it directly after the header and
  // ending before the first data. Layouts with a fixed place there are covered by `inHead`.
  t.directoryFirst = !d.inHead && d.offset == d.headerSize && dirEnd <= firstData;
  const bool headFirst = d.inHead || t.directoryFirst;
  const std::int64_t headEnd = headFirst ? dirEnd : d.headerSize;
  // Where the gap after the last member ends: bytes after the last member
  // of an archive whose directory comes first are its trail.
  const std::int64_t lastEnd = used.empty() ? headEnd : d.members[used.back()].offset + d.members[used.back()].stored;
  // With the directory in front, the last member gets no gap here and what follows is trail;
  // otherwise its gap runs up to the directory.
  const std::int64_t lastStop = headFirst ? lastEnd : d.offset;
  bool regular = firstData >= headEnd && (headFirst || d.offset >= headEnd);
  for (std::size_t k = 0; regular && k < used.size(); ++k) {
    const TemplateMember& m = d.members[used[k]];
    const std::int64_t end = m.offset + m.stored;
    const std::int64_t next = k + 1 < used.size() ? d.members[used[k + 1]].offset : lastStop;
    // A next offset below this end means shared bytes or another order. Example: a member at 12
    // with 10 bytes ends at 22; a next one at 24 leaves a gap of 2, while one at 20 makes the
    // archive irregular.
    if (next < end || next - end > kLargestGap) regular = false;
  }
  const std::int64_t trailFrom = headFirst ? lastEnd : dirEnd;
  // Also refuses a start of the trail beyond the end of the file, which would make the length read
  // below negative.
  if (regular && (firstData - headEnd > kLargestEnd || fileSize - trailFrom > kLargestEnd || fileSize < trailFrom))
    regular = false;
  t.regular = regular;
  bool padded = false;
  if (regular) {
    if (!used.empty() && !readAt(fd, headEnd, firstData - headEnd, t.lead)) t.regular = false;
    for (std::size_t k = 0; t.regular && k < used.size(); ++k) {
      TemplateMember& m = d.members[used[k]];
      const std::int64_t end = m.offset + m.stored;
      const std::int64_t next = k + 1 < used.size() ? d.members[used[k + 1]].offset : lastStop;
      if (!readAt(fd, end, next - end, m.gap)) t.regular = false;
      padded = padded || !m.gap.empty();
    }
    if (t.regular && !readAt(fd, trailFrom, fileSize - trailFrom, t.trail)) t.regular = false;
    // All or nothing: one failed read drops the pieces already kept, so an irregular template
    // carries no partial padding.
    if (!t.regular) {
      t.lead.clear();
      t.trail.clear();
      for (TemplateMember& m : d.members) m.gap.clear();
    }
  }
  // The alignment the padding keeps: the largest power of two every member begins at.
  if (t.regular && padded && !used.empty()) {
    // Example: offsets 2048, 4096 and 6144 reduce 4096 to 2048. An odd offset brings it down to 1,
    // meaning no alignment. Without any gap bytes this is skipped and the default of 1 stays.
    std::int64_t a = kLargestAlignment;
    for (std::size_t i : used)
      while (a > 1 && d.members[i].offset % a != 0) a /= 2;
    t.alignment = a;
    // Zeros that pad the last member of an archive whose directory comes
    // first are its padding, not a trail: a member added after it begins
    // where the archive's alignment wants it.
    if (headFirst && a > 1 && static_cast<std::int64_t>(t.trail.size()) < a &&
        (lastEnd + static_cast<std::int64_t>(t.trail.size())) % a == 0 &&
        t.trail.find_first_not_of('\0') == std::string::npos) {
      // Example: with alignment 16 and the last member ending at 1000, 8 zeros up to 1008 become
      // its gap, while 24 zeros stay a trail. The gap was empty until now, so nothing is lost.
      d.members[used.back()].gap = std::move(t.trail);
      t.trail.clear();
    }
  }
}

// Only names, indexes, sizes and the stored flag are filled in; offsets, gaps and alignment keep
// their defaults.
std::optional<ArchiveTemplate> readZipTemplate(const fs::path& original, std::string& why) {
  int error = 0;
  zip_t* archive = zip_open(original.c_str(), ZIP_RDONLY, &error);
  if (!archive) {
    why = "libzip cannot open it";
    return std::nullopt;
  }
  ArchiveTemplate t;
  t.path = original;
  t.layout = "ZIP";
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // Raw names are the bytes as stored, without libzip guessing or converting their encoding.
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!name || zip_stat_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0) continue;
    const std::string_view n(name);
    if (!n.empty() && n.back() == '/') {  // a folder entry: kept by the writer, not a member
      t.folders.push_back({i, std::string(n), false, {}});
      continue;
    }
    TemplateMember m;
    m.key = asciiUpper(n);
    // Not the same as the position in `members`, because folder entries take indexes too: with
    // "maps/" at 0 and a file at 1, the file is member 0 with index 1.
    m.index = i;
    m.size = static_cast<std::int64_t>(st.size);
    m.stored = static_cast<std::int64_t>(st.comp_size);
    m.plain = st.comp_method == ZIP_CM_STORE;
    t.members.push_back(std::move(m));
  }
  // Closes the archive without writing anything. Names from libzip belong to the archive, so they
  // are copied before this.
  zip_discard(archive);
  return t;
}

// The file holds exactly `size` bytes that `next` gives, chunk by chunk.
template <typename Reader>
bool fileHolds(MemberFolder& folder, const std::string& file, std::int64_t size, Reader next) {
  struct stat st {};
  std::string why;
  Fd in(folder.open(file, st, why));
  // The size settles most differences without reading any content.
  if (in.get() < 0 || st.st_size != size) return false;
  constexpr std::size_t kChunk = 1 << 16;
  std::unique_ptr<char[]> mine(new char[kChunk]), theirs(new char[kChunk]);
  std::int64_t left = size;
  while (left > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, kChunk));
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = ::read(in.get(), mine.get() + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    // `next` must fill exactly `want` bytes or return false, and is called in order from the
    // start, so it may keep its own position.
    if (!next(theirs.get(), want) || std::memcmp(mine.get(), theirs.get(), want) != 0) return false;
    left -= static_cast<std::int64_t>(want);
  }
  char extra;
  // One more read must find the end: a file that grew after its size was taken is not the same.
  return ::read(in.get(), &extra, 1) == 0;
}

}  // namespace

std::optional<ArchiveTemplate> ReadTemplate(const fs::path& original, const ArchiveWriter& writer, std::string& why) {
  const std::string layout(writer.layout());
  if (layout == "ZIP") return readZipTemplate(original, why);
  // O_NONBLOCK keeps the open from hanging on a FIFO; the regular-file test below then turns it
  // away.
  Fd fd(::open(original.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "it cannot be read";
    return std::nullopt;
  }
  std::optional<Directory> d = readDirectory(fd.get(), st.st_size, layout, why);
  if (!d) return std::nullopt;
  ArchiveTemplate t;
  t.path = original;
  t.layout = layout;
  // Has to run before the members are moved out, because it stores the gaps in them.
  readPlacement(fd.get(), st.st_size, *d, t);
  t.members = std::move(d->members);
  for (TemplateMember& m : t.members) m.key = asciiUpper(m.key);
  return t;
}

void MatchTemplate(std::vector<PackMember>& members, const ArchiveTemplate& original, const ArchiveWriter& writer,
                   MemberFolder& folder, const CodePage& page) {
  // A queue for each key lets duplicate names pair in order. Example: if original members 0 and 3
  // share a key, the first new member with it takes 0, the second 3, and a third stays at -1.
  std::map<std::string, std::deque<int>> free;
  for (std::size_t i = 0; i < original.members.size(); ++i) free[original.members[i].key].push_back(static_cast<int>(i));
  // If the original cannot be opened, members still get their `like`; they are just not marked
  // `same`.
  Fd fd(original.layout == "ZIP" ? -1 : ::open(original.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  int error = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(
      original.layout == "ZIP" ? zip_open(original.path.c_str(), ZIP_RDONLY, &error) : nullptr, zip_discard);
  for (PackMember& m : members) {
    m.like = -1;
    m.same = false;
    auto at = free.find(asciiUpper(writer.matchKey(m.name, page)));
    if (at == free.end() || at->second.empty()) continue;
    m.like = at->second.front();
    at->second.pop_front();
    const TemplateMember& t = original.members[static_cast<std::size_t>(m.like)];
    // `like` stays set for a changed member, so its counterpart in the original is still known.
    if (t.size != m.size) continue;
    if (zip) {
      std::unique_ptr<zip_file_t, decltype(&zip_fclose)> in(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(t.index), 0),
                                                             zip_fclose);
      if (!in) continue;
      m.same = fileHolds(folder, m.file, m.size, [&](char* into, std::size_t want) {
        std::size_t got = 0;
        while (got < want) {
          // Gives extracted bytes, so a compressed entry compares correctly with the file on disk.
          const zip_int64_t n = zip_fread(in.get(), into + got, want - got);
          if (n <= 0) return false;
          got += static_cast<std::size_t>(n);
        }
        return true;
      });
    } else if (fd.get() >= 0 && t.plain) {
      // Captured by reference: each chunk moves it on, so the next call continues where this one
      // ended.
      std::int64_t offset = t.offset;
      std::string chunk;
      m.same = fileHolds(folder, m.file, m.size, [&](char* into, std::size_t want) {
        if (!readAt(fd.get(), offset, static_cast<std::int64_t>(want), chunk)) return false;
        std::memcpy(into, chunk.data(), want);
        offset += static_cast<std::int64_t>(want);
        return true;
      });
    }
  }
}

// Equal counts and `like` equal to the position rule out added, removed and reordered members.
// Example: two swapped members have `like` 1 and 0, which fails at once. Two empty lists count as
// unchanged.
bool UnchangedFromTemplate(const std::vector<PackMember>& members, const ArchiveTemplate& original) {
  if (members.size() != original.members.size()) return false;
  for (std::size_t i = 0; i < members.size(); ++i)
    if (members[i].like != static_cast<int>(i) || !members[i].same) return false;
  return true;
}

std::string CopyWholeFile(const fs::path& from, int out, const std::atomic<bool>* cancel) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return "cannot open the original " + from.string() + ": " + std::strerror(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return "cannot read the original " + from.string() + ": " + std::strerror(errno);
  constexpr std::int64_t kStep = 64 << 20;  // Cancel is heard between steps
  // Example: 150 MiB is copied in steps of 64, 64 and 22 MiB.
  for (std::int64_t at = 0; at < st.st_size; at += kStep) {
    if (isCancelled(cancel)) return std::string(kCancelled);
    loff_t offset = at;
    std::int64_t left = std::min<std::int64_t>(kStep, st.st_size - at);
    while (left > 0) {
      // The input offset is passed and advanced by the call, while the null output offset makes it
      // write at the position of `out` and move that. The buffered way below can therefore take
      // over at any point.
      const ssize_t copied = ::copy_file_range(in.get(), &offset, out, nullptr, static_cast<std::size_t>(left), 0);
      if (copied > 0) {
        left -= copied;
        continue;
      }
      if (copied < 0 && errno == EINTR) continue;
      if (copied == 0) return "the original " + from.string() + " became shorter";
      // Not between these files: through a buffer.
      std::string chunk;
      // Copies at most 1 MiB, after which the loop tries copy_file_range again for the rest.
      if (!readAt(in.get(), offset, std::min<std::int64_t>(left, 1 << 20), chunk))
        return "cannot read the original " + from.string() + ": " + std::strerror(errno);
      if (std::string why = writeAll(out, chunk); !why.empty()) return why;
      // pread does not move `offset` as copy_file_range does, so it is advanced by hand.
      offset += static_cast<loff_t>(chunk.size());
      left -= static_cast<std::int64_t>(chunk.size());
    }
  }
  // Compares with the size taken at the start, which also catches an `out` that already held more
  // bytes than were copied.
  struct stat written {};
  if (::fstat(out, &written) != 0 || written.st_size != st.st_size)
    return "the archive came out at another size than the original's " + std::to_string(st.st_size) + " bytes";
  return {};
}

}  // namespace vx::packer
