// Quake PACK archives (Quake, Quake 2, Half-Life, Heretic 2, Hexen 2), as
// written:
//
//   offset  width   meaning
//   0       4       "PACK"
//   4       4       D: directory offset
//   8       4       directory length: 64 * N
//   12      ...     member bytes back to back, in directory order
//   D       64 * N  directory: 56-byte zero-padded name, 4-byte offset,
//                   4-byte size
//
// Names use "/" between folders and are up to 55 bytes, so a zero always
// ends them.

#include "packer/writers.hpp"

namespace vx::packer {
namespace {

constexpr std::size_t kNameWidth = 56;
constexpr std::uint32_t kRecordSize = 64;
constexpr std::uint32_t kHeaderSize = 12;

class PackWriter final : public BackToBackWriter {
 public:
  // A 64-byte record per member after the 12-byte header.
  std::int64_t mostMembers() const override { return (largestArchive() - kHeaderSize) / kRecordSize; }
  std::string_view layout() const override { return "PAK"; }
  TypeCode code() const override { return TypeCode::Pack; }
  std::string nameProblem(std::string_view name, const CodePage&) const override {
    return fieldProblem(name, kNameWidth, true, false);
  }
  Frame frame(std::span<const PackMember> members, const CodePage&) const override {
    Frame f;
    std::int64_t offset = kHeaderSize;
    f.tail.reserve(kRecordSize * members.size());
    for (const PackMember& m : members) {
      std::string name = m.name;
      for (char& c : name)
        if (c == '\\') c = '/';
      putPadded(f.tail, name, kNameWidth);
      putLe32(f.tail, static_cast<std::uint32_t>(offset));
      putLe32(f.tail, static_cast<std::uint32_t>(m.size));
      offset += m.size;
    }
    f.head = "PACK";
    putLe32(f.head, static_cast<std::uint32_t>(offset));
    putLe32(f.head, static_cast<std::uint32_t>(f.tail.size()));
    return f;
  }
  std::size_t headerSize() const override { return kHeaderSize; }
  std::string header(std::size_t, std::int64_t directoryOffset, std::int64_t directorySize, std::int64_t,
                     std::int64_t) const override {
    std::string h = "PACK";
    putLe32(h, static_cast<std::uint32_t>(directoryOffset));
    putLe32(h, static_cast<std::uint32_t>(directorySize));
    return h;
  }
  std::string record(const PackMember& m, std::int64_t offset, std::int64_t stored, std::string_view original, bool,
                     const CodePage&) const override {
    std::string r;
    if (original.size() == kRecordSize) {
      r = original;
    } else {
      std::string name = m.name;
      for (char& c : name)
        if (c == '\\') c = '/';
      putPadded(r, name, kNameWidth);
      r.append(8, '\0');
    }
    setLe32(r, 56, static_cast<std::uint32_t>(offset));
    setLe32(r, 60, static_cast<std::uint32_t>(stored));
    return r;
  }
};

}  // namespace

const ArchiveWriter& packWriter() {
  static const PackWriter writer;
  return writer;
}

}  // namespace vx::packer
