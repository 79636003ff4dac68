#pragma once
// Opening a chosen file: empty the state, detect the layout, run its reader.

#include <string>

#include "catalogue/archive_state.hpp"
#include "catalogue/type_code.hpp"

namespace vx {

enum class OpenOutcome {
  Shown,     // a reader filled the table: show it
  Refused,   // the reader(s) found the file is not their layout after all
  Unknown,   // no test recognised the file (the unknown-format message was shown)
  NoReader,  // recognised, but the layout has no reader (nothing is shown)
  NotBuilt,  // the layout's reader is not part of this build yet
};

struct OpenResult {
  TypeCode code = TypeCode::Unknown;
  OpenOutcome outcome = OpenOutcome::Unknown;
};

// The whole of a file click without the window: Cls, archive path and
// extension, DetectType, the reader(s). Throws OpenError when the file cannot
// be opened and ArchiveError when a reader meets damage it cannot read past.
OpenResult OpenArchive(ArchiveState& state, const std::string& path);

// Runs the reader (or the two readers) of a type code over the state.
OpenOutcome RunReaders(ArchiveState& state, TypeCode code);

// True when this build has a reader for the type code.
bool readerBuilt(TypeCode code);

}  // namespace vx
