// ZIP-based archives (PK3, PK4, VL2, GRO, ...), written through libzip:
// every member deflated, in order, under its name with "/" between folders.
// The reader takes names from an MS-DOS host as the OEM code page and
// others as the archive code page; names are written so that it reads them
// back as they were:
//   - ASCII names as they are;
//   - other names, when the OEM page holds every character, in the OEM page
//     with the host set to MS-DOS;
//   - the rest in UTF-8, flagged as such.
// libzip takes the member bytes from the files when the archive is closed,
// through a source of our own that opens each file below the member folder
// and gives exactly the bytes it had when it was checked (MemberInput), and
// writes the archive into the file it was given, through a second source:
// it makes no temporary file of its own. Once written, the archive's
// directory is read back and must list every member with its size. An
// archive without members is the 22-byte end record alone.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "packer/writers.hpp"

namespace vx::packer {
namespace {

constexpr std::size_t kLongestName = 65535;

struct ZipName {
  std::string bytes;
  zip_flags_t encoding = ZIP_FL_ENC_RAW;
  bool dosHost = false;
};

ZipName zipName(std::string_view name, const CodePage& page) {
  std::string slashed(name);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  ZipName out;
  if (std::all_of(slashed.begin(), slashed.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.bytes = std::move(slashed);
    out.encoding = ZIP_FL_ENC_CP437;
    return out;
  }
  const std::string utf8 = page.toUtf8(slashed);
  if (page.oem().canHold(utf8)) {
    out.bytes = page.oem().fromUtf8(utf8);
    out.encoding = ZIP_FL_ENC_CP437;
    out.dosHost = true;
    return out;
  }
  out.bytes = utf8;
  out.encoding = ZIP_FL_ENC_UTF_8;
  return out;
}

std::string archiveError(zip_t* archive) { return zip_strerror(archive); }

struct ProgressState {
  const PackProgress* progress;
  std::int64_t total;
};

int onCancel(zip_t*, void* cancel) { return isCancelled(static_cast<const std::atomic<bool>*>(cancel)) ? 1 : 0; }

void onProgress(zip_t*, double fraction, void* state) {
  auto* s = static_cast<ProgressState*>(state);
  if (*s->progress) (*s->progress)(static_cast<std::int64_t>(fraction * static_cast<double>(s->total)), s->total);
}

// The archive's file as libzip's source: an empty file that libzip writes
// from its start (it seeks back to complete the local headers). Reading is
// there because libzip asks for it; nothing is read from a new archive.
struct ArchiveFileSource {
  int fd;
  zip_uint64_t readAt = 0;
  zip_uint64_t writeAt = 0;
  zip_uint64_t length = 0;
  zip_error_t error{};

  zip_int64_t failed(int zipError) {
    zip_error_set(&error, zipError, errno);
    return -1;
  }

  static zip_int64_t call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    return static_cast<ArchiveFileSource*>(state)->run(data, length, command);
  }

  zip_int64_t run(void* data, zip_uint64_t len, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = length;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_OPEN:
        readAt = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        if (readAt >= length) return 0;
        const ssize_t got = ::pread(fd, data, std::min<zip_uint64_t>(len, length - readAt), static_cast<off_t>(readAt));
        if (got < 0) return failed(ZIP_ER_READ);
        readAt += static_cast<zip_uint64_t>(got);
        return got;
      }
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t at = zip_source_seek_compute_offset(readAt, length, data, len, &error);
        if (at < 0) return -1;
        readAt = static_cast<zip_uint64_t>(at);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(readAt);
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_COMMIT_WRITE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_BEGIN_WRITE:
      case ZIP_SOURCE_ROLLBACK_WRITE:
      case ZIP_SOURCE_REMOVE:
        writeAt = length = 0;
        return ::ftruncate(fd, 0) == 0 ? 0 : failed(ZIP_ER_WRITE);
      case ZIP_SOURCE_WRITE: {
        const auto* bytes = static_cast<const char*>(data);
        for (zip_uint64_t put = 0; put < len;) {
          const ssize_t n = ::pwrite(fd, bytes + put, len - put, static_cast<off_t>(writeAt + put));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return failed(ZIP_ER_WRITE);
          put += static_cast<zip_uint64_t>(n);
        }
        writeAt += len;
        length = std::max(length, writeAt);
        return static_cast<zip_int64_t>(len);
      }
      case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t at = zip_source_seek_compute_offset(writeAt, length, data, len, &error);
        if (at < 0) return -1;
        writeAt = static_cast<zip_uint64_t>(at);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(writeAt);
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error, data, len);
      default:
        zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

// One member's bytes, as libzip reads them when the archive is closed.
// Owned by libzip (freed with the source). The first member that fails
// leaves its reason in `failure`.
struct MemberSource {
  const PackOutput* out;
  const PackMember* member;
  std::string* failure;
  std::unique_ptr<MemberInput> input;
  zip_error_t error{};

  zip_int64_t failed() {
    if (failure->empty()) *failure = input->error();
    zip_error_set(&error, ZIP_ER_READ, 0);
    return -1;
  }

  static zip_int64_t call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* self = static_cast<MemberSource*>(state);
    const zip_int64_t result = self->run(data, length, command);
    if (command == ZIP_SOURCE_FREE) delete self;
    return result;
  }

  zip_int64_t run(void* data, zip_uint64_t len, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = static_cast<zip_uint64_t>(member->size);
        st->mtime = static_cast<time_t>(member->modified);
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_OPEN:
        input = std::make_unique<MemberInput>(out->folder, *member, out->page);
        return input->ok() ? 0 : failed();
      case ZIP_SOURCE_READ: {
        if (!input) return 0;
        if (input->left() == 0) return input->checkEnd() ? 0 : failed();
        const std::size_t got = input->read(data, static_cast<std::size_t>(std::min<zip_uint64_t>(len, 1 << 30)));
        return got > 0 ? static_cast<zip_int64_t>(got) : failed();
      }
      case ZIP_SOURCE_CLOSE:
        input.reset();
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error, data, len);
      case ZIP_SOURCE_FREE:
        return 0;
      default:
        zip_error_set(&error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

// The archive as written lists every member, in order, with its size.
std::string checkWritten(int fd, std::span<const PackMember> members, const CodePage& page) {
  const int copy = ::dup(fd);
  if (copy < 0) return "cannot read the archive back: " + std::string(std::strerror(errno));
  ::lseek(copy, 0, SEEK_SET);
  int error = 0;
  zip_t* archive = zip_fdopen(copy, ZIP_CHECKCONS, &error);
  if (!archive) {
    ::close(copy);
    zip_error_t why;
    zip_error_init_with_code(&why, error);
    std::string text = "the archive as written cannot be read back: " + std::string(zip_error_strerror(&why));
    zip_error_fini(&why);
    return text;
  }
  std::string problem;
  const zip_int64_t listed = zip_get_num_entries(archive, 0);
  if (listed != static_cast<zip_int64_t>(members.size()))
    problem = "the archive as written lists " + std::to_string(listed) + " members instead of " +
              std::to_string(members.size());
  for (std::size_t i = 0; problem.empty() && i < members.size(); ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
        st.size != static_cast<zip_uint64_t>(members[i].size))
      problem = "the member \"" + page.toUtf8(members[i].name) + "\" came out at another size than its " +
                std::to_string(members[i].size) + " bytes";
  }
  zip_discard(archive);
  return problem;
}

class ZipWriter final : public ArchiveWriter {
 public:
  std::string_view layout() const override { return "ZIP"; }
  TypeCode code() const override { return TypeCode::Zip; }
  std::string nameProblem(std::string_view name, const CodePage& page) const override {
    if (name.find('\0') != std::string_view::npos) return "its name holds a zero byte";
    if (name.empty()) return "its name is empty";
    if (zipName(name, page).bytes.size() > kLongestName) return "its name is longer than the 65,535 bytes ZIP holds";
    return {};
  }
  // A name ending in a separator is a folder in ZIP: it holds no data.
  std::string memberProblem(const PackMember& member, const CodePage&) const override {
    const char last = member.name.empty() ? '\0' : member.name.back();
    if ((last == '\\' || last == '/') && member.size > 0)
      return "its name ends in a folder separator, which makes it a folder in a ZIP archive, and its file holds " +
             std::to_string(member.size) + " bytes";
    return {};
  }
  std::string write(const PackOutput& out, std::span<const PackMember> members) const override {
    if (members.empty()) return writeEmpty(out.fd);
    ArchiveFileSource file{out.fd};
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(ArchiveFileSource::call, &file, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
    if (!archive) {
      if (source) zip_source_free(source);
      std::string text = "cannot write the archive: " + std::string(zip_error_strerror(&error));
      zip_error_fini(&error);
      return text;
    }
    zip_error_fini(&error);
    std::int64_t total = 0;
    for (const PackMember& m : members) total += m.size;
    std::string failure;
    for (const PackMember& m : members) {
      if (std::string why = add(archive, out, m, failure); !why.empty()) {
        zip_discard(archive);
        return why;
      }
    }
    ProgressState state{&out.progress, total};
    zip_register_progress_callback_with_state(archive, 0.01, onProgress, nullptr, &state);
    if (out.cancel)
      zip_register_cancel_callback_with_state(archive, onCancel, nullptr, const_cast<std::atomic<bool>*>(out.cancel));
    if (zip_close(archive) != 0) {
      std::string why = isCancelled(out.cancel) ? std::string(kCancelled)
                        : !failure.empty()      ? failure
                                                : "cannot write the archive: " + archiveError(archive);
      zip_discard(archive);
      return why;
    }
    if (!failure.empty()) return failure;
    return checkWritten(out.fd, members, out.page);
  }

 private:
  // libzip writes no file for an archive without members: the end record alone.
  static std::string writeEmpty(int fd) {
    std::string end = "PK\x05\x06";
    end.append(18, '\0');
    return writeAll(fd, end);
  }
  static std::string add(zip_t* archive, const PackOutput& out, const PackMember& m, std::string& failure) {
    const std::string shown = out.folder.shown(m.file);
    auto* state = new MemberSource{&out, &m, &failure, nullptr};
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(MemberSource::call, state, &error);
    zip_error_fini(&error);
    if (!source) {
      delete state;
      return "cannot read " + shown + ": " + archiveError(archive);
    }
    const ZipName name = zipName(m.name, out.page);
    const zip_int64_t index = zip_file_add(archive, name.bytes.c_str(), source, name.encoding);
    if (index < 0) {
      zip_source_free(source);
      return "libzip does not take the name of " + shown + ": " + archiveError(archive);
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_mtime(archive, at, static_cast<time_t>(m.modified), 0) != 0 ||
        (name.dosHost && zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_DOS, 0) != 0))
      return "cannot add " + shown + ": " + archiveError(archive);
    return {};
  }
};

}  // namespace

const ArchiveWriter& zipWriter() {
  static const ZipWriter writer;
  return writer;
}

}  // namespace vx::packer
