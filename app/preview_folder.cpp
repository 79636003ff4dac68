#include "app/preview_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "catalogue/archive_state.hpp"
#include "catalogue/folders.hpp"

namespace vx::shell {
namespace {

bool isPrivateFolder(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

}  // namespace

std::filesystem::path previewFolderPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/' && isPrivateFolder(runtime)) return std::filesystem::path(runtime) / "vxtmp";
  return std::filesystem::temp_directory_path() / ("vxtmp-" + std::to_string(::getuid()));
}

std::optional<std::filesystem::path> preparePreviewFolder() {
  std::filesystem::path folder = previewFolderPath();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!isPrivateFolder(folder)) return std::nullopt;  // a link, a file, or someone else's
  ::chmod(folder.c_str(), 0700);
  return folder;
}

void cleanPreviewFolder() {
  std::filesystem::path folder = previewFolderPath();
  if (isPrivateFolder(folder)) DeleteFolderFiles(folder);
}

bool isViewableKind(const std::string& memberName) {
  static constexpr std::array<std::string_view, 8> kViewable = {".BMP", ".TXT", ".INI", ".JPG",
                                                                 ".TGA", ".WAV", ".MP3", ".OGG"};
  std::string ext = asciiUpper(extensionOf(memberName));
  for (auto kind : kViewable)
    if (ext == kind) return true;
  return false;
}

}  // namespace vx::shell
