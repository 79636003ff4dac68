#pragma once
// Texts the desktop window shows besides the 33 numbered language texts,
// in the two languages the program speaks (1 Russian, 2 English; any other
// language number reads them in English).

#include <QString>

namespace vx::app {

enum class ShellText {
  NotSupportedYet,  // %1: the type code of a recognised layout without a reader
  FailedMembers,    // %1 members of %2 could not be extracted
  CodePageMenu,     // the settings submenu choosing the archives' code page
};

QString shellText(ShellText which, int language);

}  // namespace vx::app
