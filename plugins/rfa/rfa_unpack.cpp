// The RFA decoder library. RFA members are sequences of independently packed
// LZO1X blocks; the caller walks the block table and hands each block here.

#include "plugins/rfa/rfa_unpack.hpp"

#include <lzo/lzo1x.h>

namespace {

bool decoderReady() {
  static const bool ready = lzo_init() == LZO_E_OK;
  return ready;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t rfa_unpack(const void* packed, std::int32_t packedLength,
                                                                          void* output, std::int32_t* outputLength) {
  if (!packed || !output || !outputLength || packedLength < 0 || *outputLength < 0) return vx::rfa::kBadArguments;
  if (!decoderReady()) return LZO_E_ERROR;
  const lzo_uint expected = static_cast<lzo_uint>(*outputLength);
  lzo_uint decoded = expected;
  // The safe decoder never reads past the packed bytes nor writes past the
  // output buffer; it reports either as an error.
  int rc = lzo1x_decompress_safe(static_cast<const lzo_bytep>(packed), static_cast<lzo_uint>(packedLength),
                                 static_cast<lzo_bytep>(output), &decoded, nullptr);
  *outputLength = static_cast<std::int32_t>(decoded);
  if (rc != LZO_E_OK) return rc;
  return decoded == expected ? 0 : vx::rfa::kLengthDiffers;
}
