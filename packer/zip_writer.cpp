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

 private:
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
