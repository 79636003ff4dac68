/*
 * Finds the help page and the portable folder by probing the disk around the executable; the
 * error_code overloads make a failed probe count as absent instead of throwing.
 */
#include "app/install_layout.hpp"

#include "plugins/plugins.hpp"

namespace vx::shell {

std::filesystem::path helpFilePath() {
  std::filesystem::path beside = plugins::executableFolder() / "help" / kHelpFileName;
  std::filesystem::path installed = plugins::executableFolder() / kInstalledHelpFolder / kHelpFileName;
  std::error_code ec;
  // The copy beside the executable wins when both exist.
  if (!std::filesystem::exists(beside, ec) && std::filesystem::exists(installed, ec))
    return installed.lexically_normal();
  return beside;
}

std::filesystem::path portableFolder() {
  std::error_code ec;
  std::filesystem::path folder = plugins::executableFolder();
  return std::filesystem::is_directory(folder / "Plugins", ec) ? folder : std::filesystem::path();
}

}  // namespace vx::shell
