// Doom-family WADs, as written:
//
//   offset  width   meaning
//   0       4       "IWAD" or "PWAD"
//   4       4       N: lump count
//   8       4       D: directory offset
//   12      ...     lump bytes back to back, in directory order
//   D       16 * N  directory: 4 offset, 4 size, 8-byte zero-padded name
//
// An empty lump (a marker) gets the offset where the next lump would begin.
// The reader puts map lumps and the lumps between sprite, flat and patch
// markers into folders and lists a "\" of a lump name as "^": a lump's
// name is the last part of its member name, "^" back to "\", up to 8 bytes.

#include "packer/writers.hpp"

namespace vx::packer {
namespace {

constexpr std::size_t kNameWidth = 8;
constexpr std::uint32_t kHeaderSize = 12;

std::string lumpName(std::string_view name) {
  const std::size_t separator = name.rfind('\\');
  std::string lump(separator == std::string_view::npos ? name : name.substr(separator + 1));
  for (char& c : lump)
    if (c == '^') c = '\\';
  return lump;
}

class DoomWadWriter final : public BackToBackWriter {
 public:
  // A 16-byte record per lump after the 12-byte header.
  std::int64_t mostMembers() const override { return (largestArchive() - kHeaderSize) / 16; }
  explicit DoomWadWriter(std::string_view signature) : signature_(signature) {}
  std::string_view layout() const override { return signature_; }
  TypeCode code() const override { return TypeCode::DoomWad; }
  std::string nameProblem(std::string_view name, const CodePage&) const override {
    return fieldProblem(lumpName(name), kNameWidth, false, false);
  }
  Frame frame(std::span<const PackMember> members, const CodePage&) const override {
    Frame f;
    std::int64_t offset = kHeaderSize;
    f.tail.reserve(16 * members.size());
    for (const PackMember& m : members) {
      putLe32(f.tail, static_cast<std::uint32_t>(offset));
      putLe32(f.tail, static_cast<std::uint32_t>(m.size));
      putPadded(f.tail, lumpName(m.name), kNameWidth);
      offset += m.size;
    }
    f.head = signature_;
    putLe32(f.head, static_cast<std::uint32_t>(members.size()));
    putLe32(f.head, static_cast<std::uint32_t>(offset));
    return f;
  }
  std::string matchKey(std::string_view name, const CodePage&) const override { return lumpName(name); }
  std::size_t headerSize() const override { return kHeaderSize; }
  std::string header(std::size_t count, std::int64_t directoryOffset, std::int64_t, std::int64_t,
                     std::int64_t) const override {
    std::string h = signature_;
    putLe32(h, static_cast<std::uint32_t>(count));
    putLe32(h, static_cast<std::uint32_t>(directoryOffset));
    return h;
  }
  std::string record(const PackMember& m, std::int64_t offset, std::int64_t stored, std::string_view original, bool,
                     const CodePage&) const override {
    std::string r;
    if (original.size() == 16) {
      r = original;
    } else {
      r.append(8, '\0');
      putPadded(r, lumpName(m.name), kNameWidth);
    }
    setLe32(r, 0, static_cast<std::uint32_t>(offset));
    setLe32(r, 4, static_cast<std::uint32_t>(stored));
    return r;
  }

 private:
  std::string signature_;
};

}  // namespace

const ArchiveWriter& iwadWriter() {
  static const DoomWadWriter writer("IWAD");
  return writer;
}

const ArchiveWriter& pwadWriter() {
  static const DoomWadWriter writer("PWAD");
  return writer;
}

}  // namespace vx::packer
