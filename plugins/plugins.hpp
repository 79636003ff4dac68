#pragma once
// The plug-in libraries in the folder `Plugins/` beside the executable, and
// the storage methods they decode.

#include <filesystem>

#include "plugins/mpq_bridge.hpp"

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
// decode, and chooses where the MPQ library runs. The window and the command
// line call it once at start and keep the MPQ library in its own process;
// only the fuzz target runs it inside.
void InstallPlugins(MPQ::Transport mpq = MPQ::Transport::ChildProcess);

}  // namespace vx::plugins
