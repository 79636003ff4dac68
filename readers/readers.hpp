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
bool ProcessPrince(ArchiveState& state);
bool ProcessEmperor(ArchiveState& state);
bool ProcessM4b(ArchiveState& state);
bool ProcessSsa(ArchiveState& state);
bool ProcessBf(ArchiveState& state);
bool ProcessDRes(ArchiveState& state);
bool ProcessRez(ArchiveState& state);
bool ProcessIRes(ArchiveState& state);
bool ProcessPbo(ArchiveState& state);
bool ProcessMoorDat(ArchiveState& state);
bool ProcessGta(ArchiveState& state);
bool ProcessVrf(ArchiveState& state);
bool ProcessPak_chicken(ArchiveState& state);
bool ProcessCDir(ArchiveState& state);
bool ProcessPkr(ArchiveState& state);
bool ProcessWDir(ArchiveState& state);

}  // namespace vx
