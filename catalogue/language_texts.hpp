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

// Extraction safety (160..169).
inline constexpr int kNotEnoughSpace = 160;  // %1 folder, %2 bytes needed, %3 bytes free
inline constexpr int kExtractAnyway = 161;   // the question after kNotEnoughSpace
// How a member's name changed on its way to disk (NameChange).
inline constexpr int kRenamedDroppedParts = 162;
inline constexpr int kRenamedDrivePrefix = 163;
inline constexpr int kRenamedLeadingSeparator = 164;
inline constexpr int kRenamedControlCharacters = 165;
inline constexpr int kRenamedShortened = 166;
inline constexpr int kRenamedCollision = 167;
inline constexpr int kRenamedFallback = 168;
inline constexpr int kProjectFileRenamed = 169;  // %1: the name the packer project file was written under
}  // namespace text

}  // namespace vx
