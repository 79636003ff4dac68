// MPQ archives (Blizzard's games), written by the MPQ library in the MPQ
// host process; the byte map of what it writes is at the top of
// plugins/mpq_write.hpp. Members go in the order given, each packed with
// zlib, with a listfile of their names. Members named like the library's
// own files ("(listfile)", "(attributes)", "(signature)") are left out: the
// new archive gets a listfile of its own.

#include "packer/writers.hpp"
#include "plugins/mpq/host_protocol.hpp"
#include "plugins/mpq_write.hpp"

namespace vx::packer {
namespace {

class MpqWriter final : public ArchiveWriter {
 public:
  std::string_view layout() const override { return "MPQ"; }
  TypeCode code() const override { return TypeCode::Mpq; }

  std::string nameProblem(std::string_view name, const CodePage&) const override {
    if (name.empty()) return "its name is empty";
    return fieldProblem(name, mpqhost::kLongestName, false, false);
  }

  // The library writes no tables for an archive it was given nothing for:
  // what it leaves is a header that no reader takes.
  std::string wholeProblem(std::span<const PackMember> members, const CodePage&) const override {
    return members.empty() ? "an MPQ archive needs at least one member" : std::string();
  }

  std::string write(const PackOutput& out, std::span<const PackMember> members) const override {
    // The helper process writes the whole archive at once: Cancel is heard before it starts.
    if (isCancelled(out.cancel)) return std::string(kCancelled);
    std::vector<plugins::MPQ::PackSource> sources;
    sources.reserve(members.size());
    std::int64_t total = 0;
    for (const PackMember& m : members) {
      sources.push_back({m.name, m.file});
      total += m.size;
    }
    MemberFolder& folder = out.folder;
    const auto open = [&folder](const plugins::MPQ::PackSource& source, struct stat& st, std::string& why) {
      return folder.open(source.file.string(), st, why);
    };
    std::string why = plugins::MPQ::WriteArchiveInto(out.fd, sources, open);
    if (why.empty() && out.progress) out.progress(total, total);
    return why;
  }
};

}  // namespace

const ArchiveWriter& mpqWriter() {
  static const MpqWriter writer;
  return writer;
}

}  // namespace vx::packer
