#pragma once
// The plug-in libraries in the folder `Plugins/` beside the executable, and
// the storage methods they decode.

#include <filesystem>

#include "plugins/mpq_bridge.hpp"

namespace vx::plugins {

// `Plugins/` beside the running executable; the environment variable
// VEXOR_PLUGIN_DIR points elsewhere (the tests use it).
std::filesystem::path pluginFolder();

// Installs the extraction writers of the storage methods that plug-ins
// decode, and chooses where the MPQ library runs. The window and the command
// line call it once at start and keep the MPQ library in its own process;
// only the fuzz target runs it inside.
void InstallPlugins(MPQ::Transport mpq = MPQ::Transport::ChildProcess);

}  // namespace vx::plugins
