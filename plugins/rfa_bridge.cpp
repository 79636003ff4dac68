#include "plugins/rfa_bridge.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <memory>

#include "catalogue/binary_reader.hpp"
#include "catalogue/error.hpp"
#include "catalogue/file_io.hpp"
#include "plugins/plugins.hpp"

namespace vx::plugins {
namespace {

constexpr std::int64_t kBlockRecord = 12;
constexpr const char* kBlockFailed = "Ошибка!";

// LZO1X spends at least one packed byte for every 255 bytes it produces, so a
// block claiming more than this for its packed length cannot be genuine; the
// check keeps a damaged table from asking for gigabytes of output buffer.
constexpr std::int64_t kMostUnpackedPerPackedByte = 256;
constexpr std::int64_t kUnpackedSlack = 1024;
// A block that decodes past the member's size is decoded into a buffer this
// much larger than what is wanted of it.
constexpr std::int64_t kPastTheEnd = 1 << 20;

}  // namespace

rfa::UnpackFunction rfaDecoder(std::string& error) {
  static rfa::UnpackFunction decoder = nullptr;
  if (decoder) return decoder;
  std::filesystem::path library = pluginFolder() / rfa::kLibraryName;
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    error = "the RFA decoder " + library.string() + " cannot be loaded" + (why ? std::string(": ") + why : "");
    return nullptr;
  }
  decoder = reinterpret_cast<rfa::UnpackFunction>(::dlsym(handle, rfa::kExportName));
  if (!decoder) {
    error = "the RFA decoder " + library.string() + " has no " + rfa::kExportName;
    ::dlclose(handle);
  }
  return decoder;
}

ExtractResult ExtractRfaBlocks(const ArchiveState& state, const TUps& e, OutputFile& out) {
  std::string loadError;
  rfa::UnpackFunction unpack = rfaDecoder(loadError);
  if (!unpack) return ExtractResult::failure(loadError);
  std::unique_ptr<BinaryReader> archive;
  try {
    archive = std::make_unique<BinaryReader>(state.archivePath);
  } catch (const OpenError& error) {
    return ExtractResult::failure(error.what());
  }
  BinaryReader& r = *archive;

  auto fail = [&](const std::string& why) {
    state.host().message(kBlockFailed);
    return ExtractResult::failure(why);
  };
  const std::int64_t table = static_cast<std::int64_t>(e.Offset) + 4;
  if (!fits(e.Offset, 4, r.size())) return fail("the block table lies outside the archive");
  r.seek(e.Offset);
  const std::int64_t blocks = r.le32();
  if (blocks > (r.size() - table) / kBlockRecord) return fail("the block table runs past the end of the archive");
  const std::int64_t dataArea = table + kBlockRecord * blocks;

  for (std::int64_t k = 0; k < blocks; ++k) {
    r.seek(table + kBlockRecord * k);
    const std::int64_t packedLength = r.le32(), unpackedLength = r.le32(), position = r.le32();
    const std::string where = "block " + std::to_string(k + 1) + " of " + std::to_string(blocks);
    if (!fits(dataArea + position, packedLength, r.size()) || unpackedLength > INT32_MAX)
      return fail(where + " lies outside the archive");
    if (unpackedLength > packedLength * kMostUnpackedPerPackedByte + kUnpackedSlack)
      return fail(where + " claims more unpacked bytes than its packed bytes can hold");
    // The member is its declared size: a block that goes on past it ends it
    // there, and the blocks after it are not read.
    const std::int64_t room = static_cast<std::int64_t>(e.Size) - out.written();
    if (room <= 0 && unpackedLength > 0) break;
    r.seek(dataArea + position);
    std::string packed = r.bytes(static_cast<std::size_t>(packedLength));
    std::int64_t taken = unpackedLength;
    std::unique_ptr<std::uint8_t[]> output;
    if (unpackedLength > room) {
      // Only the first `room` bytes are wanted: decoded into a buffer a
      // little larger than that, the block stops where it runs out.
      const std::int64_t buffer = std::min(unpackedLength, room + kPastTheEnd);
      output.reset(new std::uint8_t[static_cast<std::size_t>(buffer)]);
      std::int32_t length = static_cast<std::int32_t>(buffer);
      std::int32_t rc = unpack(packed.data(), static_cast<std::int32_t>(packedLength), output.get(), &length);
      if ((rc == 0 || rc == rfa::kOutputFull) && length >= room)
        taken = room;
      else
        output.reset();  // a run crossing the end longer than the margin: the whole block
    }
    if (!output) {
      output.reset(new std::uint8_t[static_cast<std::size_t>(unpackedLength) + 1]);
      std::int32_t length = static_cast<std::int32_t>(unpackedLength);
      std::int32_t rc = unpack(packed.data(), static_cast<std::int32_t>(packedLength), output.get(), &length);
      if (rc != 0 || length != unpackedLength)
        return fail(where + " could not be decoded (decoder result " + std::to_string(rc) + ")");
      taken = std::min(unpackedLength, room);
    }
    if (!out.write(output.get(), static_cast<std::size_t>(taken))) return ExtractResult::failure(out.error());
    if (taken < unpackedLength) break;
  }
  return {};
}

}  // namespace vx::plugins
