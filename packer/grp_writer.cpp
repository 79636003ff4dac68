// GRP archives (Duke Nukem 3D, Redneck Rampage, Shadow Warrior), as written:
//
//   offset        width   meaning
//   0             12      "KenSilverman"
//   12            4       N: member count
//   16            16 * N  directory: 12-byte zero-padded name, 4-byte size
//   16 * (N + 1)  ...     member bytes back to back, in directory order
//
// Names are flat and up to 12 bytes (a name of 12 bytes has no zero after
// it).

#include "packer/writers.hpp"

namespace vx::packer {
namespace {

constexpr std::size_t kNameWidth = 12;

class GrpWriter final : public BackToBackWriter {
 public:
  // A 16-byte header and a 16-byte record per member.
  std::int64_t mostMembers() const override { return (largestArchive() - 16) / 16; }
  std::string_view layout() const override { return "GRP"; }
  TypeCode code() const override { return TypeCode::Grp; }
  std::string nameProblem(std::string_view name, const CodePage&) const override {
    return fieldProblem(name, kNameWidth, false, true);
  }
  Frame frame(std::span<const PackMember> members, const CodePage&) const override {
    Frame f;
    f.head.reserve(16 * (members.size() + 1));
    f.head = "KenSilverman";
    putLe32(f.head, static_cast<std::uint32_t>(members.size()));
    for (const PackMember& m : members) {
      putPadded(f.head, m.name, kNameWidth);
      putLe32(f.head, static_cast<std::uint32_t>(m.size));
    }
    return f;
  }
  std::size_t headerSize() const override { return 16; }
  bool directoryInHead() const override { return true; }
  std::string header(std::size_t count, std::int64_t, std::int64_t, std::int64_t, std::int64_t) const override {
    std::string h = "KenSilverman";
    putLe32(h, static_cast<std::uint32_t>(count));
    return h;
  }
  std::string record(const PackMember& m, std::int64_t, std::int64_t stored, std::string_view original, bool,
                     const CodePage&) const override {
    std::string r;
    if (original.size() == 16) {
      r = original;
      setLe32(r, 12, static_cast<std::uint32_t>(stored));
      return r;
    }
    putPadded(r, m.name, kNameWidth);
    putLe32(r, static_cast<std::uint32_t>(stored));
    return r;
  }
};

}  // namespace

const ArchiveWriter& grpWriter() {
  static const GrpWriter writer;
  return writer;
}

}  // namespace vx::packer
