#pragma once
// The 33 interface texts, numbered 0..32, for the languages the program
// carries with it: 1 Russian, 2 English.

#include <array>
#include <string_view>

namespace vx {

inline constexpr int kLanguageTextCount = 33;
inline constexpr int kLanguageRussian = 1;
inline constexpr int kLanguageEnglish = 2;

using LanguageTexts = std::array<std::string_view, kLanguageTextCount>;

// Unknown language numbers fall back to Russian (language 1).
const LanguageTexts& builtinTexts(int language);

}  // namespace vx
