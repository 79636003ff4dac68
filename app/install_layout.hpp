#pragma once
// Where the program finds its files. A build folder, or a portable copy, has
// Plugins/ and help/ beside the executable and keeps its settings there too;
// an installed program (PREFIX/bin) has them in PREFIX/lib/vexor-extractor/
// and PREFIX/share/vexor-extractor/ and keeps its settings in the user's
// configuration folder.

#include <filesystem>

namespace vx::shell {

inline constexpr const char* kInstalledHelpFolder = "../share/vexor-extractor/help";
inline constexpr const char* kHelpFileName = "help!.html";

// help/help!.html beside the executable, else the installed help page (when
// neither exists: the one beside the executable, which the help command
// reports as missing).
std::filesystem::path helpFilePath();

// The executable's folder when the program runs from a build or portable
// folder (Plugins/ beside it); empty for an installed program, which never
// writes beside itself.
std::filesystem::path portableFolder();

}  // namespace vx::shell
