#include "catalogue/project_file.hpp"

#include <cstdint>

#include "catalogue/file_io.hpp"

namespace vx {
namespace {

void putLength16(std::string& out, std::size_t length) {
  out += static_cast<char>(length & 0xFF);
  out += static_cast<char>((length >> 8) & 0xFF);
}

void putInt32(std::string& out, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
}

}  // namespace

std::string projectFileName(const ArchiveState& state) {
  std::string name = fileNamePart(state.shownPath());
  std::size_t position = state.archiveExt.empty() ? std::string::npos : name.find(state.archiveExt);
  std::string prefix = position == std::string::npos ? std::string() : name.substr(0, position + 1);
  return prefix + "VPP";
}

std::string projectFileBytes(const ArchiveState& state, const std::filesystem::path& folder) {
  const CodePage& page = state.codePage();
  std::string archiveName = page.fromUtf8(fileNamePart(state.shownPath()));
  std::string folderText = page.fromUtf8(folder.string());
  std::string out = "VPP\x01";
  out += static_cast<char>(archiveName.size() & 0xFF);
  out += archiveName;
  putInt32(out, state.count());
  for (const TUps& e : state.entries) {
    std::string diskPath = e.WrittenPath.empty() ? folderText + "\\" + e.Name : e.WrittenPath;
    putLength16(out, diskPath.size());
    out += diskPath;
    putLength16(out, e.Name.size());
    out += e.Name;
  }
  return out;
}

bool WriteProjectFile(const ArchiveState& state, const std::filesystem::path& folder, std::string* error) {
  OutputFile out(folder / projectFileName(state));
  std::string bytes = projectFileBytes(state, folder);
  bool ok = out.write(bytes.data(), bytes.size());
  ok = out.close() && ok;
  if (!ok && error) *error = out.error();
  return ok;
}

}  // namespace vx
