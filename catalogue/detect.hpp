#pragma once
// Recognising an archive layout from the file's first 256 bytes and its
// extension.

#include <array>
#include <cstdint>
#include <string>

#include "catalogue/archive_state.hpp"
#include "catalogue/type_code.hpp"

namespace vx {

// Runs the detection chain over a probe and an upper-case extension.
TypeCode DetectType(const std::array<std::uint8_t, kProbeSize>& probe, const std::string& upperExtension);

// Reads the probe of the file at the state's archive path into the state
// (zeros past the end of a short file) and runs the chain. Throws OpenError
// when the file cannot be opened.
TypeCode DetectType(ArchiveState& state);

}  // namespace vx
