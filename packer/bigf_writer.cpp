// BIGF archives (VIV/BIG of Need For Speed, NHL, FIFA), as written:
//
//   offset  width   meaning
//   0       4       "BIGF"
//   4       4       the archive's size, little-endian
//   8       4       N: member count, big-endian
//   12      4       H: where the first member begins, big-endian
//   16      ...     directory: 4 offset (BE), 4 size (BE), name with "/"
//                   between folders, ended by a zero byte
//   H       ...     member bytes back to back, in directory order
//
// Names are up to 255 bytes.

#include "packer/writers.hpp"

namespace vx::packer {
namespace {

constexpr std::size_t kLongestName = 255;
constexpr std::size_t kHeaderSize = 16;

class BigfWriter final : public BackToBackWriter {
 public:
  // A record of at least 9 bytes per member after the 16-byte header.
  std::int64_t mostMembers() const override { return (largestArchive() - static_cast<std::int64_t>(kHeaderSize)) / 9; }
  std::string_view layout() const override { return "BIGF"; }
  TypeCode code() const override { return TypeCode::Bigf; }
  std::string nameProblem(std::string_view name, const CodePage&) const override {
    return fieldProblem(name, kLongestName + 1, true, false);
  }
  Frame frame(std::span<const PackMember> members, const CodePage&) const override {
    std::size_t directory = 0;
    for (const PackMember& m : members) directory += 8 + m.name.size() + 1;
    const std::int64_t first = static_cast<std::int64_t>(kHeaderSize + directory);
    Frame f;
    f.head.reserve(first);
    f.head = "BIGF";
    std::int64_t total = first;
    for (const PackMember& m : members) total += m.size;
    putLe32(f.head, static_cast<std::uint32_t>(total));
    putBe32(f.head, static_cast<std::uint32_t>(members.size()));
    putBe32(f.head, static_cast<std::uint32_t>(first));
    std::int64_t offset = first;
    for (const PackMember& m : members) {
      putBe32(f.head, static_cast<std::uint32_t>(offset));
      putBe32(f.head, static_cast<std::uint32_t>(m.size));
      for (char c : m.name) f.head += c == '\\' ? '/' : c;
      f.head += '\0';
      offset += m.size;
    }
    return f;
  }
  std::size_t headerSize() const override { return kHeaderSize; }
  bool directoryInHead() const override { return true; }
  std::string header(std::size_t count, std::int64_t, std::int64_t, std::int64_t firstMember,
                     std::int64_t total) const override {
    std::string h = "BIGF";
    putLe32(h, static_cast<std::uint32_t>(total));
    putBe32(h, static_cast<std::uint32_t>(count));
    putBe32(h, static_cast<std::uint32_t>(firstMember));
    return h;
  }
  std::string record(const PackMember& m, std::int64_t offset, std::int64_t stored, std::string_view original, bool,
                     const CodePage&) const override {
    std::string r;
    if (original.size() > 8) {
      r = original;
    } else {
      r.append(8, '\0');
      for (char c : m.name) r += c == '\\' ? '/' : c;
      r += '\0';
    }
    setBe32(r, 0, static_cast<std::uint32_t>(offset));
    setBe32(r, 4, static_cast<std::uint32_t>(stored));
    return r;
  }
};

}  // namespace

const ArchiveWriter& bigfWriter() {
  static const BigfWriter writer;
  return writer;
}

}  // namespace vx::packer
