#pragma once
// The interface texts, numbered, for the languages the program carries with
// it: 1 Russian, 2 English. Texts 0..32 are the record the language library's
// SetLang fills; the texts after them are read one at a time through its
// GetLangText export.

#include <array>
#include <string_view>

namespace vx {

// The record SetLang fills: texts 0..32.
inline constexpr int kRecordTextCount = 33;
// Every text the program shows, the record included.
inline constexpr int kLanguageTextCount = 170;
inline constexpr int kLanguageRussian = 1;
inline constexpr int kLanguageEnglish = 2;

using LanguageTexts = std::array<std::string_view, kLanguageTextCount>;

// Unknown language numbers fall back to Russian (language 1). Numbers with
// no text are empty.
const LanguageTexts& builtinTexts(int language);

// Texts after the record, by what they are for. Each area of the program
// keeps its numbers in a range of its own; numbers are never reused:
//    33..39   the window's own words
//    40..79   browsing: filter, sorting, sizes, path field, recent archives,
//             keyboard, about box
//    80..109  extraction in the window: progress, cancel, closing report,
//             replace prompt, folder check
//   110..129  the desktop: opening handed-over files, drag and drop, the
//             program's own viewer
//   130..139  names as stored, Doom-family WADs
//   140..159  the packer
//   160..169  extraction safety: space check and what it says
namespace text {
// The window's own words (33..39).
inline constexpr int kNotSupportedYet = 33;  // %1: type code of a layout without a reader
inline constexpr int kFailedMembers = 34;    // %1 of %2 members could not be extracted
inline constexpr int kCodePageMenu = 35;     // the settings submenu of the archives' code page
// Names as stored, Doom-family WADs (130..139).
inline constexpr int kKeepNamesAsStored = 130;  // the settings item that turns the layouts' upper case off
}  // namespace text

}  // namespace vx
