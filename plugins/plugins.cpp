/*
 * Locates the folder that plug-in libraries load from, and registers the RFA and MPQ bridges as
 * the handlers of their storage methods.
 */
#include "plugins/plugins.hpp"

#include <cstdlib>
#include <system_error>

#include "catalogue/extract.hpp"
#include "catalogue/mpq_listing.hpp"
#include "plugins/mpq_bridge.hpp"
#include "plugins/rfa_bridge.hpp"

namespace vx::plugins {

std::filesystem::path executableFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the working directory stands in.
  return ec ? std::filesystem::current_path(ec) : exe.parent_path();
}

std::filesystem::path pluginFolder() {
  // An empty value counts as unset; any other is returned without checking that the folder exists.
  if (const char* folder = std::getenv("VEXOR_PLUGIN_DIR"); folder && *folder) return folder;
  std::filesystem::path beside = executableFolder() / "Plugins";
  // From /usr/bin this normalises to /usr/lib/vexor-extractor/Plugins.
  std::filesystem::path installed = executableFolder() / kInstalledPluginFolder;
  std::error_code ec;
  // With neither folder present the one beside the executable is still returned, so the RFA load
  // error names that path.
  if (!std::filesystem::is_directory(beside, ec) && std::filesystem::is_directory(installed, ec))
    return installed.lexically_normal();
  return beside;
}

void InstallPlugins(MPQ::Transport mpq) {
  MPQ::UseTransport(mpq);
  // Each plug-in's bridge registers its storage method here.
  SetMethodWriter(method::kRfa, ExtractRfaBlocks);
  SetMethodWriter(method::kMpq, MPQ::WriteMember);
  SetMpqLister(&MPQ::Lister());
}

}  // namespace vx::plugins
