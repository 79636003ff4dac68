// GRP archives (Duke Nukem 3D, Redneck Rampage, Shadow Warrior).
//
//   offset        width   meaning
//   0             12      "KenSilverman"
//   12            4       N: member count
//   16            16 * N  directory: 12-byte padded name, 4-byte size
//   16 * (N + 1)  ...     member bytes back to back, in directory order
//
// No offsets are stored: each member follows the one before it.

#include "catalogue/binary_reader.hpp"
#include "readers/readers.hpp"

namespace vx {
namespace {
constexpr std::int64_t kCountOffset = 12;
constexpr std::int64_t kRecordSize = 16;
constexpr std::size_t kNameWidth = 12;
}  // namespace

bool ProcessGrp(ArchiveState& state) {
  BinaryReader r(state.archivePath);
  r.seek(kCountOffset);
  std::int32_t count = r.i32();
  r.requireCount(count, kRecordSize);
  state.entries.resize(static_cast<std::size_t>(count));
  std::int64_t offset = kRecordSize * (static_cast<std::int64_t>(count) + 1);
  const NameCase nameCase = state.nameCase(UpperCase::Ansi);
  for (TUps& e : state.entries) {
    e.Name = nameCase(r.paddedName(kNameWidth));
    e.Size = r.i32();
    e.Offset = static_cast<std::int32_t>(offset);
    offset += e.Size;
  }
  state.label = "GRP";
  return true;
}

}  // namespace vx
