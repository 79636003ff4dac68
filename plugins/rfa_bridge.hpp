#pragma once
// Storage method 6: members kept as a sequence of LZO1X blocks, decoded block
// by block through the RFA decoder library in the plug-in folder. The library
// is loaded the first time a member needs it, so the program runs without it.

#include <filesystem>
#include <string>

#include "catalogue/extract.hpp"
#include "plugins/rfa/rfa_unpack.hpp"

namespace vx::plugins {

// The decoder's rfa_unpack, loaded on first use; null when the library cannot
// be loaded (`error` then says why). A failed load is tried again next time.
rfa::UnpackFunction rfaDecoder(std::string& error);

// The method-6 writer. At the member's offset: u32 block count B, then B
// records (u32 packed length, u32 unpacked length, u32 position counted from
// the end of the table), then the blocks. A block that does not decode to
// its unpacked length shows "Ошибка!" and fails the member (which then
// leaves no file). Blocks that go on past the member's declared size end
// it there: exactly that many bytes are written.
ExtractResult ExtractRfaBlocks(const ArchiveState& state, const TUps& entry, OutputFile& out);

}  // namespace vx::plugins
