#pragma once
// The interface texts, numbered, for the languages the program carries with
// it: 1 Russian, 2 English. Texts 0..32 are the record the language library's
// SetLang fills; the texts after them are read one at a time through its
// GetLangText export.

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vx {

// The record SetLang fills: texts 0..32.
inline constexpr int kRecordTextCount = 33;
// Every text the program shows, the record included.
inline constexpr int kLanguageTextCount = 175;
inline constexpr int kLanguageRussian = 1;
inline constexpr int kLanguageEnglish = 2;

using LanguageTexts = std::array<std::string_view, kLanguageTextCount>;

// Unknown language numbers fall back to Russian (language 1). Numbers with
// no text are empty.
const LanguageTexts& builtinTexts(int language);

// A text with its places filled in: "%1" takes the first argument, "%2" the
// second, and so on up to %9; an argument is never read for places itself.
std::string FillIn(std::string_view pattern, std::initializer_list<std::string_view> arguments);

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
//   170..174  extraction on several cores
namespace text {
// The window's own words (33..39).
inline constexpr int kNotSupportedYet = 33;  // %1: type code of a layout without a reader
inline constexpr int kFailedMembers = 34;    // %1 of %2 members could not be extracted
inline constexpr int kCodePageMenu = 35;     // the settings submenu of the archives' code page

// Browsing (40..79).
inline constexpr int kFilterPlaceholder = 40;  // the empty filter field
inline constexpr int kFilterTooltip = 41;      // what the filter field matches
inline constexpr int kFilteredCount = 42;      // %1 shown of %2 members
inline constexpr int kExtractShown = 43;       // the command extracting what the filter shows
inline constexpr int kPackedSize = 44;         // member-list column 2
inline constexpr int kArchiveOrder = 45;       // the header menu item going back to the archive's order
inline constexpr int kSizesInBytes = 46;       // the settings toggle
inline constexpr int kUnitBytes = 47;          // 47..50: B, KiB, MiB, GiB
inline constexpr int kUnitKiB = 48;
inline constexpr int kUnitMiB = 49;
inline constexpr int kUnitGiB = 50;
inline constexpr int kDecimalPoint = 51;
inline constexpr int kPathPlaceholder = 52;    // the empty path field
inline constexpr int kNoSuchFolder = 53;       // %1: the path typed
inline constexpr int kRecentArchives = 54;     // the File submenu
inline constexpr int kClearRecent = 55;
inline constexpr int kFolderUnreadable = 56;   // the word in the file list
inline constexpr int kAboutVersion = 57;
inline constexpr int kAboutSupports = 58;
inline constexpr int kAboutTotalMemory = 59;
inline constexpr int kAboutAvailableMemory = 60;
inline constexpr int kMegabytes = 61;          // the about box's memory unit (1024417 bytes)
inline constexpr int kTypeTooltip = 62;        // %1: type code, %2: the reason below
inline constexpr int kExplainTest = 63;        // %1: test number, %2: layout, %3: what held
inline constexpr int kExplainBegins = 64;      // %1: bytes
inline constexpr int kExplainContains = 65;    // %1: bytes, %2: position
inline constexpr int kExplainExtension = 66;   // %1: extension
inline constexpr int kExplainBeginsWithExtension = 67;  // %1: bytes, %2: extension
inline constexpr int kExplainDatWord = 68;     // %1: extension
inline constexpr int kExplainNotBegins = 69;   // %1: extension, %2: bytes
inline constexpr int kExplainSlfName = 70;     // %1: the name
inline constexpr int kExplainNothing = 71;
inline constexpr int kFolderMatches = 72;      // %1: matches in a folder and below it
inline constexpr int kNoMatches = 73;          // the word in an empty filtered list
inline constexpr int kArchiveMissing = 74;     // %1: a recent archive that is gone

// Extraction in the window (80..109).
inline constexpr int kProgressCount = 80;        // %1 of %2 files, %3 of %4 (bytes)
inline constexpr int kCancel = 81;               // the progress window's button, the replace prompt's last answer
inline constexpr int kCancelling = 82;           // the progress window once Cancel was pressed
inline constexpr int kReportWritten = 83;        // %1 files written of %2
inline constexpr int kReportFolder = 84;         // %1: the folder, as a link
inline constexpr int kReportCancelled = 85;      // %1 files not extracted: the run was cancelled
inline constexpr int kReportSkipped = 86;        // %1 files left as they were (skipped)
inline constexpr int kOpenFolder = 87;           // the closing report's button
inline constexpr int kShowDetails = 88;          // the closing report's toggle of the details
inline constexpr int kDetailsFailed = 89;        // heading of the failed members with their reasons
inline constexpr int kDetailsRenamed = 90;       // heading of "name in archive → file written"
inline constexpr int kReportRenamed = 91;        // %1 files written under another name
inline constexpr int kReplaceTitle = 92;         // the replace prompt's caption
inline constexpr int kReplaceQuestion = 93;      // %1: a file name, %2: the folder
inline constexpr int kReplace = 94;
inline constexpr int kSkip = 95;
inline constexpr int kReplaceAll = 96;
inline constexpr int kSkipAll = 97;
inline constexpr int kReplaceHowMany = 98;       // %1: how many chosen members have a file of their name there
inline constexpr int kFolderCreate = 99;         // %1: a folder that does not exist; create it?
inline constexpr int kFolderNotAFolder = 100;    // %1: a path that is something else than a folder
inline constexpr int kFolderNotWritable = 101;   // %1: a folder that cannot be written to
inline constexpr int kFolderCannotCreate = 102;  // %1: a folder that could not be created
inline constexpr int kBusyRefused = 103;         // what a command says while an extraction runs
inline constexpr int kCloseWhileBusy = 104;      // the question when the window is closed during a run
inline constexpr int kReportProjectFile = 105;   // %1: the packer project file written
inline constexpr int kFolderDialogTitle = 106;   // the folder dialog's caption

// The desktop: drops, drags, the program's own viewer (110..129).
inline constexpr int kDropOnlyFirst = 110;      // %1: how many files were dropped; the first was opened
inline constexpr int kDropRefused = 111;        // a drop of anything but files and folders
inline constexpr int kViewerPicture = 112;      // the viewer's picture tab
inline constexpr int kViewerText = 113;         // the viewer's text tab
inline constexpr int kViewerBytes = 114;        // the viewer's tab of bytes in hexadecimal
inline constexpr int kViewerCodePage = 115;     // the label of the text tab's code-page list
inline constexpr int kViewerTextCut = 116;      // %1: MiB of a long text that are shown
inline constexpr int kViewerPictureSize = 117;  // %1 by %2 pixels
inline constexpr int kDragFailed = 118;         // %1 of %2 dragged members could not be written
inline constexpr int kViewerCannotRead = 119;   // %1: a file the viewer cannot read
// Names as stored, Doom-family WADs (130..139).
inline constexpr int kKeepNamesAsStored = 130;  // the settings item that turns the layouts' upper case off
// Packing from a packer project file (140..159).
inline constexpr int kPackFromProject = 140;    // the File menu's command
inline constexpr int kPackChooseProject = 141;  // the title of the dialog that chooses the project file
inline constexpr int kPackSaveAs = 142;         // the title of the dialog that chooses where the archive goes
inline constexpr int kPackProjectFiles = 143;   // the project files' row of the file-type list
inline constexpr int kPacking = 144;            // the progress window's line
inline constexpr int kPackDone = 145;           // %1 members packed into the archive %2
inline constexpr int kPackMembersFailed = 146;  // %1 of %2 members cannot be packed; the members follow
inline constexpr int kPackFailed = 147;         // %1: why nothing was packed
inline constexpr int kPackCancelled = 148;      // the closing report's line after Cancel
inline constexpr int kProgressBytes = 149;      // %1 of %2 (bytes): a job that counts no files
inline constexpr int kPackBusyRefused = 150;    // what a command says while a packing runs
inline constexpr int kCloseWhilePacking = 151;  // the question when the window is closed during a packing
inline constexpr int kPackForeignFolder = 152;  // %1: the folder a project file reads from, %2: its own; read from %1?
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

// Extraction on several cores (170..174).
inline constexpr int kWritersMenu = 170;     // the extraction options submenu: members written at once
inline constexpr int kWritersPerCore = 171;  // its first item; %1: the number of cores used
}  // namespace text

}  // namespace vx
