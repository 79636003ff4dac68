#pragma once
// Which reader reads which type code. The table itself lives beside the
// readers (readers/reader_table.cpp), so that the catalogue depends on no
// reader: the dispatcher only asks it.

#include "catalogue/archive_state.hpp"
#include "catalogue/type_code.hpp"

namespace vx {

// A reader reads the directory of the archive at state.archivePath into
// state.entries, sets state.label and returns true; it returns false when
// the file is not its layout after all or a companion file or plug-in it
// needs is missing (after showing its own message, where it has one).
// Damage it cannot read past raises ArchiveError.
using Reader = bool (*)(ArchiveState& state);

struct CodeReaders {
  Reader first = nullptr;
  Reader second = nullptr;  // tried when the first refuses the file
  bool hasReader = true;    // false: recognised, deliberately without a reader
};

// The reader(s) of a type code; a code outside the enumeration has none.
CodeReaders ReadersOf(TypeCode code);

}  // namespace vx
