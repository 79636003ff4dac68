#pragma once
// The fuzz target's input, read by the target and written by the test
// fixtures that seed it.
//
// Short form (byte 0 below 0x80): byte 0 picks the archive's extension (an
// index into supportedExtensions(); past the end: none), the rest is the
// archive, and the command is extract-all.
//
// Long form (byte 0 from 0x80):
//   offset  width  meaning
//   0       1      0x80 | extension of the archive, as above
//   1       1      command (Command, modulo its count)
//   2       1      choice: which members flat extraction takes, which one
//                  a single extraction writes
//   3       1      extension of the companion file (an index into
//                  companionExtensions(); past the end: no companion)
//   4       2      C, the companion file's length, little-endian
//   6       C      the companion file: the other file of a two-file layout,
//                  beside the archive under the same base name
//   6 + C   rest   the archive

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/formats.hpp"

namespace vx::fuzz {

enum class Command : std::uint8_t {
  ExtractAll,        // every member with its folders
  ExtractFlat,       // some members flat, as extract-selected
  ExtractTwice,      // extract-all twice into one folder: the second run meets the first's files
  ExtractProject,    // extract-all and the packer project file
  ExtractOne,        // one member to a path, as the preview does
  List,              // the folder tree, the member list's cells, the status bar, names as listed
  Count,
};

inline constexpr std::uint8_t kLongForm = 0x80;
inline constexpr std::uint8_t kNoCompanion = 0xFF;

// The extensions a companion file may have: every supported one, and the
// directory files of two-file layouts that are never chosen themselves.
inline std::vector<std::string> companionExtensions() {
  std::vector<std::string> all;
  for (std::string_view ext : supportedExtensions()) all.emplace_back(ext);
  all.emplace_back(".FAT");
  return all;
}

struct Input {
  std::string archiveExt;  // with its dot; empty: none
  Command command = Command::ExtractAll;
  std::uint8_t choice = 0;
  std::optional<std::string> companionExt;
  std::string_view companion;
  std::string_view archive;
};

inline std::string extensionAt(std::uint8_t index) {
  auto extensions = supportedExtensions();
  return index < extensions.size() ? std::string(extensions[index]) : std::string();
}

// Nothing for an empty input or a long form cut short.
inline std::optional<Input> parseInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return std::nullopt;
  Input input;
  input.archiveExt = extensionAt(data[0] & ~kLongForm);
  const auto* text = reinterpret_cast<const char*>(data);
  if (!(data[0] & kLongForm)) {
    input.archive = std::string_view(text + 1, size - 1);
    return input;
  }
  if (size < 6) return std::nullopt;
  input.command = static_cast<Command>(data[1] % static_cast<std::uint8_t>(Command::Count));
  input.choice = data[2];
  auto companions = companionExtensions();
  if (data[3] < companions.size()) input.companionExt = companions[data[3]];
  const std::size_t length = data[4] | static_cast<std::size_t>(data[5]) << 8;
  if (length > size - 6) return std::nullopt;
  input.companion = std::string_view(text + 6, length);
  input.archive = std::string_view(text + 6 + length, size - 6 - length);
  return input;
}

// The long form of an input; `extension` and `companionExt` as the
// extensions of files (any case), empty for none.
inline std::string encodeInput(const std::string& extension, Command command, std::uint8_t choice,
                               const std::string& companionExt, std::string_view companion,
                               std::string_view archive) {
  auto indexOf = [](const auto& list, const std::string& ext, std::size_t none) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (!ext.empty() && std::string_view(list[i]) == ext) return i;
    return none;
  };
  std::string out;
  out += static_cast<char>(kLongForm | indexOf(supportedExtensions(), extension, supportedExtensions().size()));
  out += static_cast<char>(command);
  out += static_cast<char>(choice);
  out += static_cast<char>(indexOf(companionExtensions(), companionExt, kNoCompanion));
  const std::size_t length = companion.size() > 0xFFFF ? 0xFFFF : companion.size();
  out += static_cast<char>(length & 0xFF);
  out += static_cast<char>(length >> 8);
  out.append(companion.substr(0, length));
  out.append(archive);
  return out;
}

}  // namespace vx::fuzz
