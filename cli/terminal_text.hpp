#pragma once
// Text that came from outside (member names, file names, messages that
// quote them) made safe to print: no byte of it can move the cursor, clear
// the screen, set a title, or start a new line or field of the output.
//
// Escapes: \xNN (two upper-case hex digits) stands for one byte; the
// terminal form also writes TAB, LF and CR as \t, \n and \r. What is escaped:
// the control characters (bytes below 0x20, DEL 0x7F, and the C1 controls
// U+0080 to U+009F), and bytes that are not part of well-formed UTF-8.
// Everything else, backslashes included, is printed as it is: a backslash in
// a member name is the archive's folder separator.
//
// The tab-separated form must read back unambiguously, so it uses \xNN only,
// and writes a backslash as \x5C where it is followed by "x" and two of
// 0-9 A-F (which would otherwise read as an escape). To read a field back:
// "\x" and two of 0-9 A-F are one byte; every other backslash is itself.
// Well-formed names (printable UTF-8 without such a sequence) come out byte
// for byte as they are.

#include <string>
#include <string_view>

namespace vx::cli {

// For a line on the terminal: the table of `list`, lines on standard error.
std::string ForTerminal(std::string_view text);

// For a field of `list --tsv` and `detect`.
std::string ForTsv(std::string_view text);
void AppendTsvField(std::string& out, std::string_view text);

// Prints "vexor: " and the text in its terminal form as one line on
// standard error. Every line the command prints there goes through it.
void PrintStderrLine(std::string_view text);

}  // namespace vx::cli
