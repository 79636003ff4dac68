#pragma once
// What `vexor formats` and the help page tell about each layout.

#include <span>
#include <string_view>

#include "catalogue/type_code.hpp"

namespace vx {

struct FormatInfo {
  TypeCode code;
  std::string_view readers;     // "ProcessViv, ProcessCBigf"
  std::string_view label;       // format label the reader sets (UTF-8)
  std::string_view extensions;  // ".GRP"
  std::string_view games;       // "Duke Nukem 3D; Redneck Rampage; Shadow Warrior"
};

// Every type code that has a reader in the dispatch table, in code order.
std::span<const FormatInfo> allFormats();

// The extensions of the file browser's all-supported row, upper case with
// the dot (".DPK", ".UBN", ...), in the row's order.
std::span<const std::string_view> supportedExtensions();

}  // namespace vx
