// ZIP-based archives (PK3, PK4, VL2, GRO, ...), written through libzip:
// every member deflated, in order, under its name with "/" between folders.
// The reader takes names from an MS-DOS host as the OEM code page and
// others as the archive code page; names are written so that it reads them
// back as they were:
//   - ASCII names as they are;
//   - other names, when the OEM page holds every character, in the OEM page
//     with the host set to MS-DOS;
//   - the rest in UTF-8, flagged as such.
// libzip takes the member bytes from the files when the archive is closed.
// An archive without members is the 22-byte end record alone.

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "packer/template.hpp"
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
  std::string write(const std::filesystem::path& destination, std::span<const PackMember> members,
                    const CodePage& page, const PackProgress& progress,
                    const std::atomic<bool>* cancel) const override {
    if (members.empty()) return writeEmpty(destination);
    int error = 0;
    zip_t* archive = zip_open(destination.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive) {
      zip_error_t why;
      zip_error_init_with_code(&why, error);
      std::string text = "cannot create " + destination.string() + ": " + zip_error_strerror(&why);
      zip_error_fini(&why);
      return text;
    }
    std::int64_t total = 0;
    for (const PackMember& m : members) total += m.size;
    for (const PackMember& m : members) {
      if (std::string why = add(archive, m, page); !why.empty()) {
        zip_discard(archive);
        return why;
      }
    }
    ProgressState state{&progress, total};
    zip_register_progress_callback_with_state(archive, 0.01, onProgress, nullptr, &state);
    if (cancel) zip_register_cancel_callback_with_state(archive, onCancel, nullptr, const_cast<std::atomic<bool>*>(cancel));
    if (zip_close(archive) != 0) {
      std::string why = isCancelled(cancel) ? std::string(kCancelled) : "cannot write the archive: " + archiveError(archive);
      zip_discard(archive);
      return why;
    }
    return {};
  }
  std::string matchKey(std::string_view name, const CodePage& page) const override { return zipName(name, page).bytes; }

  // The original is copied and edited through libzip: members that stand
  // for the original's unchanged are left as they are (their compressed
  // bytes, method, time, comment and extra fields, copied raw when the
  // archive is written), changed ones are replaced (stored ones stay
  // stored), the original's other members are deleted, new ones added at
  // the end; folder entries and the archive comment stay. Members whose
  // order is not the original's are written as write does.
  std::string writeLike(const std::filesystem::path& destination, std::span<const PackMember> members,
                        const ArchiveTemplate& original, const CodePage& page, const PackProgress& progress,
                        const std::atomic<bool>* cancel) const override {
    bool inOrder = original.layout == "ZIP";
    bool added = false;
    std::int64_t last = -1;
    for (const PackMember& m : members) {
      if (m.like < 0 || static_cast<std::size_t>(m.like) >= original.members.size()) {
        added = true;
        continue;
      }
      const std::int64_t index = original.members[static_cast<std::size_t>(m.like)].index;
      if (added || index <= last) inOrder = false;
      last = index;
    }
    if (!inOrder) return write(destination, members, page, progress, cancel);
    if (std::string why = CopyWholeFile(original.path, destination, cancel); !why.empty()) return why;
    int error = 0;
    zip_t* archive = zip_open(destination.c_str(), 0, &error);
    if (!archive) {
      ::unlink(destination.c_str());
      return write(destination, members, page, progress, cancel);
    }
    std::vector<bool> kept(original.members.size());
    std::int64_t total = 0;
    std::string why;
    for (const PackMember& m : members) {
      total += m.size;
      if (m.like < 0) {
        if (why.empty()) why = add(archive, m, page);
        continue;
      }
      const TemplateMember& t = original.members[static_cast<std::size_t>(m.like)];
      kept[static_cast<std::size_t>(m.like)] = true;
      if (!why.empty()) continue;
      if (m.renamed) {
        const ZipName name = zipName(m.name, page);
        if (zip_file_rename(archive, static_cast<zip_uint64_t>(t.index), name.bytes.c_str(), name.encoding) != 0)
          why = "cannot rename " + page.toUtf8(m.name) + ": " + archiveError(archive);
      }
      if (why.empty() && !m.same) why = replace(archive, t, m);
    }
    for (std::size_t i = 0; i < kept.size() && why.empty(); ++i)
      if (!kept[i] && zip_delete(archive, static_cast<zip_uint64_t>(original.members[i].index)) != 0)
        why = "cannot leave out a member of the original: " + archiveError(archive);
    for (const TemplateFolder& f : original.folders) {
      if (!why.empty()) break;
      const auto at = static_cast<zip_uint64_t>(f.index);
      if (f.dropped ? zip_delete(archive, at) != 0
                    : !f.renamed.empty() && zip_file_rename(archive, at, f.renamed.c_str(), ZIP_FL_ENC_GUESS) != 0)
        why = "cannot change the folder entry " + f.name + ": " + archiveError(archive);
    }
    if (!why.empty()) {
      zip_discard(archive);
      return why;
    }
    ProgressState state{&progress, total};
    zip_register_progress_callback_with_state(archive, 0.01, onProgress, nullptr, &state);
    if (cancel) zip_register_cancel_callback_with_state(archive, onCancel, nullptr, const_cast<std::atomic<bool>*>(cancel));
    if (zip_close(archive) != 0) {
      why = isCancelled(cancel) ? std::string(kCancelled) : "cannot write the archive: " + archiveError(archive);
      zip_discard(archive);
      return why;
    }
    if (isCancelled(cancel)) return std::string(kCancelled);
    return {};
  }

 private:
  // New bytes for a member of the original: stored when it was stored.
  static std::string replace(zip_t* archive, const TemplateMember& t, const PackMember& m) {
    zip_source_t* source = zip_source_file(archive, m.file.c_str(), 0, m.size);
    if (!source) return "cannot read " + m.file + ": " + archiveError(archive);
    const auto at = static_cast<zip_uint64_t>(t.index);
    if (zip_file_replace(archive, at, source, 0) != 0) {
      zip_source_free(source);
      return "cannot replace " + m.file + ": " + archiveError(archive);
    }
    if (zip_set_file_compression(archive, at, t.plain ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0)
      return "cannot replace " + m.file + ": " + archiveError(archive);
    return {};
  }
  // libzip writes no file for an archive without members: the end record alone.
  static std::string writeEmpty(const std::filesystem::path& destination) {
    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot create " + destination.string() + ": " + std::strerror(errno);
    std::string end = "PK\x05\x06";
    end.append(18, '\0');
    std::string why = writeAll(fd, end);
    if (::close(fd) != 0 && why.empty()) why = "cannot write the archive: " + std::string(std::strerror(errno));
    return why;
  }
  static std::string add(zip_t* archive, const PackMember& m, const CodePage& page) {
    zip_source_t* source = zip_source_file(archive, m.file.c_str(), 0, m.size);
    if (!source) return "cannot read " + m.file + ": " + archiveError(archive);
    const ZipName name = zipName(m.name, page);
    const zip_int64_t index = zip_file_add(archive, name.bytes.c_str(), source, name.encoding);
    if (index < 0) {
      zip_source_free(source);
      return "libzip does not take the name of " + m.file + ": " + archiveError(archive);
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0) != 0 ||
        (name.dosHost && zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_DOS, 0) != 0))
      return "cannot add " + m.file + ": " + archiveError(archive);
    return {};
  }
};

}  // namespace

const ArchiveWriter& zipWriter() {
  static const ZipWriter writer;
  return writer;
}

}  // namespace vx::packer
