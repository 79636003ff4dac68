#pragma once
// The one export of the RFA decoder library (Plugins/rfaunpack.so).
//
//   int32_t rfa_unpack(const void* packed, int32_t packedLength,
//                      void* output, int32_t* outputLength);
//
// Decodes one LZO1X block of `packedLength` bytes into `output`, a buffer of
// *outputLength bytes. Returns 0 when the block decoded to exactly
// *outputLength bytes; any other value is a failure. On return
// *outputLength holds the number of bytes decoded.

#include <cstdint>

namespace vx::rfa {

inline constexpr const char* kLibraryName = "rfaunpack.so";
inline constexpr const char* kExportName = "rfa_unpack";

using UnpackFunction = std::int32_t (*)(const void* packed, std::int32_t packedLength, void* output,
                                        std::int32_t* outputLength);

// Failure results besides the decoder's own (negative) error codes.
inline constexpr std::int32_t kBadArguments = -100;
inline constexpr std::int32_t kLengthDiffers = -101;
// The decoder's LZO_E_OUTPUT_OVERRUN: the block goes on past the buffer.
// The *outputLength bytes decoded before it are the block's first bytes.
inline constexpr std::int32_t kOutputFull = -5;

}  // namespace vx::rfa
