#pragma once
// File, "Pack from a project file...": the user chooses a packer project
// file, then where the archive goes; the archive is packed with a progress
// window, and a message says how it ended (naming the members that cannot
// be packed).

#include <QAction>
#include <QMenu>
#include <QWidget>

#include "catalogue/archive_state.hpp"

namespace vx::app {

// Adds the command to `menu` before `before`; its texts come from the
// state's host, the project file's code page is the state's, its dialogs
// belong to `window`.
QAction* AddPackCommand(QMenu* menu, QAction* before, QWidget* window, const ArchiveState& state);

// Packs `project` into `archive` (replacing a file there: the save dialog
// has asked) with a progress window over `window`; shows how it ended.
// True when the archive was written.
bool PackWithProgress(QWidget* window, const Host& host, const CodePage& page, const QString& project,
                      const QString& archive);

}  // namespace vx::app
