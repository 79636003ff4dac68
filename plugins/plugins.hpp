#pragma once
// The plug-in libraries in the folder `Plugins/` beside the executable, and
// the storage methods they decode.

#include <filesystem>

namespace vx::plugins {

// The folder of the running executable.
std::filesystem::path executableFolder();

// Where an installed program (PREFIX/bin) finds its plug-ins, relative to
// its executable's folder.
inline constexpr const char* kInstalledPluginFolder = "../lib/vexor-extractor/Plugins";

// `Plugins/` beside the running executable (a build or a portable copy),
// else the installed plug-in folder; the environment variable
// VEXOR_PLUGIN_DIR points elsewhere (the tests use it).
std::filesystem::path pluginFolder();

// Installs the extraction writers of the storage methods that plug-ins
// decode. The window and the command line call it once at start.
void InstallPlugins();

}  // namespace vx::plugins
