#pragma once
// Every archive reader. A reader reads the directory of the archive at
// state.archivePath into state.entries, sets state.label and returns true; it
// returns false when the file is not its layout after all or a companion file
// or plug-in it needs is missing (after showing its own message, where it has
// one). Damage it cannot read past raises ArchiveError.

#include "catalogue/archive_state.hpp"

namespace vx {

using Reader = bool (*)(ArchiveState& state);

bool ProcessGrp(ArchiveState& state);
bool ProcessMpq(ArchiveState& state);

}  // namespace vx
