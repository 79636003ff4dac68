// Quake WAD2 and Half-Life WAD3 archives, as written:
//
//   offset  width   meaning
//   0       4       "WAD2" or "WAD3"
//   4       4       N: lump count
//   8       4       D: directory offset
//   12      ...     lump bytes back to back, in directory order
//   D       32 * N  directory: 4 offset, 4 size on disk, 4 size, 1 type,
//                   1 compression (0), 2 zero, 16-byte zero-padded name
//
// The reader lists a lump of type 'B' as NAME.PSB, 'F' as NAME.PCP and 'C'
// as NAME.PMM; those extensions are taken off again and give the type. A
// lump without one gets type 'D' (a Quake mip texture). Names are flat and,
// without that extension, up to 16 bytes.

#include "packer/writers.hpp"

namespace vx::packer {
namespace {

constexpr std::size_t kNameWidth = 16;
constexpr std::uint32_t kHeaderSize = 12;
constexpr char kPlainType = 'D';

struct TypedName {
  std::string_view name;
  char type;
};

TypedName typedName(std::string_view name) {
  static constexpr std::pair<std::string_view, char> kExtensions[] = {{".PSB", 'B'}, {".PCP", 'F'}, {".PMM", 'C'}};
  for (const auto& [extension, type] : kExtensions)
    if (name.size() >= extension.size() && asciiUpper(name.substr(name.size() - extension.size())) == extension)
      return {name.substr(0, name.size() - extension.size()), type};
  return {name, kPlainType};
}

class WadWriter final : public BackToBackWriter {
 public:
  // A 32-byte record per lump after the 12-byte header.
  std::int64_t mostMembers() const override { return (largestArchive() - kHeaderSize) / 32; }
  explicit WadWriter(std::string_view signature) : signature_(signature) {}
  std::string_view layout() const override { return signature_; }
  TypeCode code() const override { return TypeCode::Wad; }
  std::string nameProblem(std::string_view name, const CodePage&) const override {
    return fieldProblem(typedName(name).name, kNameWidth, false, true);
  }
  Frame frame(std::span<const PackMember> members, const CodePage&) const override {
    Frame f;
    std::int64_t offset = kHeaderSize;
    f.tail.reserve(32 * members.size());
    for (const PackMember& m : members) {
      const TypedName typed = typedName(m.name);
      putLe32(f.tail, static_cast<std::uint32_t>(offset));
      putLe32(f.tail, static_cast<std::uint32_t>(m.size));
      putLe32(f.tail, static_cast<std::uint32_t>(m.size));
      f.tail += typed.type;
      f.tail.append(3, '\0');
      putPadded(f.tail, typed.name, kNameWidth);
      offset += m.size;
    }
    f.head = signature_;
    putLe32(f.head, static_cast<std::uint32_t>(members.size()));
    putLe32(f.head, static_cast<std::uint32_t>(offset));
    return f;
  }
  std::size_t headerSize() const override { return kHeaderSize; }
  std::string header(std::size_t count, std::int64_t directoryOffset, std::int64_t, std::int64_t,
                     std::int64_t) const override {
    std::string h = signature_;
    putLe32(h, static_cast<std::uint32_t>(count));
    putLe32(h, static_cast<std::uint32_t>(directoryOffset));
    return h;
  }
  // A kept record keeps the lump's type; one written plain loses the
  // original's compression.
  std::string record(const PackMember& m, std::int64_t offset, std::int64_t stored, std::string_view original,
                     bool plain, const CodePage&) const override {
    std::string r;
    if (original.size() == 32) {
      r = original;
      if (plain) r[13] = '\0';
    } else {
      const TypedName typed = typedName(m.name);
      r.append(12, '\0');
      r += typed.type;
      r.append(3, '\0');
      putPadded(r, typed.name, kNameWidth);
    }
    setLe32(r, 0, static_cast<std::uint32_t>(offset));
    setLe32(r, 4, static_cast<std::uint32_t>(stored));
    setLe32(r, 8, static_cast<std::uint32_t>(plain ? stored : m.size));
    return r;
  }

 private:
  std::string signature_;
};

}  // namespace

const ArchiveWriter& wad2Writer() {
  static const WadWriter writer("WAD2");
  return writer;
}

const ArchiveWriter& wad3Writer() {
  static const WadWriter writer("WAD3");
  return writer;
}

}  // namespace vx::packer
