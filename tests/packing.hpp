/*
 * Packs strings in memory with zlib, gzip or LZO so that tests can build archives with compressed
 * members. Each packer allocates for the worst case, compresses in one call and trims to the
 * length written. Results of the zlib and deflate calls are not checked.
 */
#pragma once
// Packed member bytes for fixtures: zlib streams and LZO1X blocks.

#include <lzo/lzo1x.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace vx::test {

inline std::string zlibPacked(const std::string& plain) {
  uLongf length = compressBound(static_cast<uLong>(plain.size()));
  std::string out(length, '\0');
  // On entry length is the room in the buffer, on return the bytes written.
  compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(plain.data()),
            static_cast<uLong>(plain.size()), 6);
  out.resize(length);
  return out;
}

// A gzip member (RFC 1952) with the plain 10-byte header.
inline std::string gzipPacked(const std::string& plain) {
  z_stream z{};
  // Adding 16 to the window bits selects the gzip wrapper.
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(plain.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  z.avail_in = static_cast<uInt>(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Read before deflateEnd, while the stream still holds its totals.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string lzoPacked(const std::string& plain) {
  // Initialises the library once per process; on failure the result is empty.
  static const bool ready = lzo_init() == LZO_E_OK;
  if (!ready) return {};
  std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
  std::string out(plain.size() + plain.size() / 16 + 64 + 3, '\0');
  lzo_uint length = 0;
  lzo1x_1_compress(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                   reinterpret_cast<unsigned char*>(out.data()), &length, work.data());
  out.resize(length);
  return out;
}

// Text that packs well but is not one repeated byte.
inline std::string sampleText(std::size_t n, char seed = 'a') {
  std::string s;
  s.reserve(n);
  for (std::size_t i = 0; s.size() < n; ++i) s += static_cast<char>(seed + (i * 7 + i / 13) % 26);
  return s;
}

}  // namespace vx::test
