#pragma once
// Recognising an archive layout from the file's first 256 bytes and its
// extension, and telling which test of the chain decided it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/archive_state.hpp"
#include "catalogue/type_code.hpp"

namespace vx {

using Probe = std::array<std::uint8_t, kProbeSize>;

// Runs the detection chain over a probe and an upper-case extension.
TypeCode DetectType(const Probe& probe, const std::string& upperExtension);

// Reads the probe of the file at the state's archive path into the state
// (zeros past the end of a short file) and runs the chain. Throws OpenError
// when the file cannot be opened.
TypeCode DetectType(ArchiveState& state);

// The kinds of test in the chain.
enum class DetectionTest {
  SlfName,        // the probe's first zero-terminated text names an .SLF file
  DirectorFin,    // "DIRECTOR.FIN" anywhere in the probe, or the extension
  Prefix,         // the probe begins with one of the signatures
  PrefixWithExt,  // a signature and the extension, both
  DatWord0005,    // the extension, and probe bytes 2 and 3 are 05 00
  BfNotBig,       // the extension, and the probe does not begin with "BIG" 00
  Extension,      // the extension alone
  Nothing,        // the end of the chain: not recognised
};

// The test that decided a file's type code, and what it saw.
struct DetectionReason {
  int test = 0;  // the test's number in the chain, from 1
  TypeCode code = TypeCode::Unknown;
  DetectionTest kind = DetectionTest::Nothing;
  std::string_view layout;     // what the test recognises ("Build engine GRP")
  std::string_view signature;  // the bytes found (or, for BfNotBig, not found)
  std::string_view extension;  // the extension that held
  std::size_t position = 0;    // where "DIRECTOR.FIN" was found in the probe
  std::string name;            // SlfName: the text before the first zero byte
};

// The number of tests in the chain.
int DetectionTestCount();

// The same chain as DetectType, keeping the test that held.
DetectionReason ExplainDetection(const Probe& probe, const std::string& upperExtension);

// The reason in words from the host's language texts:
//   test 7 (Build engine GRP): the file begins with "KenSilverman"
std::string DescribeDetection(const DetectionReason& reason, const Host& texts);

// Bytes as the reason shows them: runs of two or more printable characters
// in double quotes, other bytes (and spaces at either end of a run) in
// hexadecimal: "PAK" 20.
std::string ShownBytes(std::string_view bytes);

}  // namespace vx
