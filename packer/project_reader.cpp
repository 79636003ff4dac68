// The packer project file, read back:
//
//   offset  width  meaning
//   0       4      "VPP" 01
//   4       1      L: length of the archive's file name
//   5       L      the archive's file name
//   5+L     4      C: record count, signed 32-bit little-endian
//   9+L     ...    C records: u16 P, P bytes disk path, u16 M, M bytes name
//
// The file ends with the last record. A record takes at least 4 bytes, so a
// count is checked against a quarter of what follows it before the table
// is sized, and every length against what is left.

#include "packer/project_reader.hpp"

#include "catalogue/binary_reader.hpp"

namespace vx::packer {
namespace {

constexpr char kSignature[] = {'V', 'P', 'P', '\x01'};
constexpr std::int64_t kSmallestRecord = 4;

[[noreturn]] void damaged(const std::string& path, const std::string& why) {
  throw ProjectError(path + " is damaged: " + why);
}

std::string text(BinaryReader& r, std::size_t length, const std::string& path, const std::string& what) {
  if (static_cast<std::int64_t>(length) > r.remaining())
    damaged(path, what + " of " + std::to_string(length) + " bytes at offset " + std::to_string(r.pos()) +
                      " runs past the end of the file (" + std::to_string(r.size()) + " bytes)");
  return r.bytes(length);
}

// Reads and checks the signature, the archive name and the count.
ProjectHead readHead(BinaryReader& r, const std::string& path) {
  char signature[4];
  r.read(signature, sizeof signature);
  if (!r.ok() || std::string_view(signature, 4) != std::string_view(kSignature, 4))
    throw ProjectError(path + " is not a packer project file: it does not begin with \"VPP\" and the byte 01");
  ProjectHead head;
  const std::size_t nameLength = r.u8();
  head.archiveName = text(r, nameLength, path, "the archive name");
  if (r.remaining() < 4) damaged(path, "it ends before the member count");
  head.count = r.i32();
  if (head.count < 0) damaged(path, "it claims " + std::to_string(head.count) + " members");
  if (head.count > r.remaining() / kSmallestRecord)
    damaged(path, "it claims " + std::to_string(head.count) + " members, but the rest of the file can hold at most " +
                      std::to_string(r.remaining() / kSmallestRecord));
  return head;
}

std::string which(std::size_t i, std::int32_t count) {
  return "member record " + std::to_string(i + 1) + " of " + std::to_string(count);
}

// A record's text: its length, then its bytes. The words of an error are
// put together only for an error.
std::string recordText(BinaryReader& r, const std::string& path, std::size_t i, std::int32_t count, const char* what) {
  if (r.remaining() < 2) damaged(path, which(i, count) + " is cut short");
  const std::size_t length = r.le16();
  if (static_cast<std::int64_t>(length) > r.remaining())
    return text(r, length, path, std::string(what) + " of " + which(i, count));
  return r.bytes(length);
}

}  // namespace

ProjectHead ReadProjectHead(const std::string& path) {
  BinaryReader r(path);
  return readHead(r, path);
}

Project ReadProjectFile(const std::string& path) {
  BinaryReader r(path);
  ProjectHead head = readHead(r, path);
  Project project;
  project.archiveName = std::move(head.archiveName);
  const std::int32_t count = head.count;
  project.records.resize(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < project.records.size(); ++i) {
    ProjectRecord& record = project.records[i];
    record.diskPath = recordText(r, path, i, count, "the disk path");
    record.name = recordText(r, path, i, count, "the name");
  }
  if (r.remaining() > 0)
    damaged(path, std::to_string(r.remaining()) + " bytes follow the last of its " + std::to_string(count) +
                      " member records");
  return project;
}

}  // namespace vx::packer
