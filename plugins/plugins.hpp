#pragma once
// The plug-in libraries in the folder `Plugins/` beside the executable, and
// the storage methods they decode.

#include <filesystem>

namespace vx::plugins {

// `Plugins/` beside the running executable; the environment variable
// VEXOR_PLUGIN_DIR points elsewhere (the tests use it).
std::filesystem::path pluginFolder();

// Installs the extraction writers of the storage methods that plug-ins
// decode. The window and the command line call it once at start.
void InstallPlugins();

}  // namespace vx::plugins
