// Fuzz target: arbitrary bytes as a packer project file, packed into a
// scratch folder. Byte 0 picks the layout (an index into the writers; past
// the end: the one the recorded archive name tells), the rest is the
// project file. Two member files lie beside it ("A" and "SUB/B"), so some
// records find theirs. Nothing may crash or hang, and the scratch folder
// may only gain the archive, and only when packing succeeded: no
// half-written or temporary file is left.
//
// Byte 0 of the archive target's short-form seeds is its extension, so
// the project files among those seeds serve here as they are.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packer/packer.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("vexor-fuzz-project-" + std::to_string(::getpid()));
    fs::create_directories(d / "SUB");
    std::ofstream(d / "A") << "member A";
    std::ofstream(d / "SUB" / "B") << "member B";
    return d;
  }();
  return dir;
}

std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& item : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(item.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const fs::path& dir = scratch();
  const fs::path project = dir / "P.VPP";
  {
    std::ofstream out(project, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  const std::vector<std::string> before = filesIn(dir);
  vx::packer::PackRequest request;
  request.projectFile = project;
  request.output = dir / "OUT";
  const auto writers = vx::packer::allWriters();
  if (data[0] < writers.size()) request.layout = std::string(writers[data[0]]->layout());
  const vx::packer::PackReport report = vx::packer::Pack(request);

  std::vector<std::string> after = filesIn(dir);
  const auto out = std::find(after.begin(), after.end(), "OUT");
  if (report.ok() != (out != after.end())) std::abort();  // an archive without success, or success without one
  if (out != after.end()) after.erase(out);
  if (after != before) std::abort();  // a file left behind
  fs::remove(dir / "OUT");
  fs::remove(project);
  return 0;
}
