/*
 * Turns a path into a type code and then an outcome, with one shared state carrying the path and
 * table throughout; a second reader runs only when the first returns false.
 */
#include "catalogue/dispatch.hpp"

#include "catalogue/detect.hpp"
#include "catalogue/reader_table.hpp"

namespace vx {

bool readerBuilt(TypeCode code) { return ReadersOf(code).first != nullptr; }

OpenOutcome RunReaders(ArchiveState& state, TypeCode code) {
  CodeReaders readers = ReadersOf(code);
  if (!readers.hasReader) return OpenOutcome::NoReader;
  if (!readers.first) return OpenOutcome::NotBuilt;
  // A copy, so the second reader opens the same file whatever the first reader or Cls does to
  // archivePath.
  const std::string chosenPath = state.archivePath;
  if (readers.first(state)) return OpenOutcome::Shown;
  if (!readers.second) return OpenOutcome::Refused;
  // The second reader starts from an empty table, whatever the first left.
  state.Cls();
  state.archivePath = chosenPath;
  if (readers.second(state)) return OpenOutcome::Shown;
  return OpenOutcome::Refused;
}

OpenResult OpenArchive(ArchiveState& state, const std::string& path) {
  state.Cls();
  state.archivePath = path;
  state.archiveExt = asciiUpper(extensionOf(path));
  OpenResult result;
  // Needs archivePath set above; if this throws OpenError, the earlier table is already gone.
  result.code = DetectType(state);
  if (result.code == TypeCode::Unknown) {
    state.host().message(state.host().text(text::kUnknownFormat));
    result.outcome = OpenOutcome::Unknown;
    return result;
  }
  result.outcome = RunReaders(state, result.code);
  return result;
}

}  // namespace vx
