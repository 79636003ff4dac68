/*
 * Escapes text by copying runs: append() walks it, leaves acceptable characters in a pending run,
 * and flushes that run before each escape and once at the end. utf8Length() decides which bytes
 * from 0x80 up form a character, and the Form picks the spelling of the escapes. The public
 * functions differ in the form they pass and in where the result goes.
 */
#include "cli/terminal_text.hpp"

#include <cstdio>

namespace vx::cli {
namespace {

enum class Form { Terminal, Tsv };

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The length of the well-formed UTF-8 sequence at the start of `s` (shortest
// form, no surrogates, at most U+10FFFF), or 0.
std::size_t utf8Length(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  // The lead byte narrows these bounds: E0 needs A0 or more and F0 needs 90 or more to rule out
  // overlong forms, ED stops at 9F to keep out surrogates, and F4 stops at 8F to stay within
  // U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first, so byte(1) is not read past the end of a sequence that was cut off.
  if (s.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

void appendByte(std::string& out, unsigned char b) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0x0F];
}

// True for a backslash the tab-separated form must escape: one followed by
// "x" and two hex digits.
bool looksLikeEscape(std::string_view rest) {
  return rest.size() >= 4 && rest[1] == 'x' && isHexDigit(rest[2]) && isHexDigit(rest[3]);
}

void append(std::string& out, std::string_view text, Form form) {
  std::size_t plain = 0;  // start of the run copied as it is
  auto flush = [&](std::size_t upTo) { out.append(text.substr(plain, upTo - plain)); };
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F && (b != '\\' || form == Form::Terminal || !looksLikeEscape(text.substr(i)))) {
      ++i;
      continue;
    }
    std::size_t length = b < 0x80 ? 1 : utf8Length(text.substr(i));
    // U+0080 to U+009F are encoded as C2 80 to C2 9F, so U+0085 is valid UTF-8 and still has to
    // come out as \xC2\x85.
    const bool c1Control = length == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (length > 1 && !c1Control) {
      i += length;
      continue;
    }
    flush(i);
    // Stepping over one byte lets the scan pick up again at the next, so E2 41 becomes \xE2
    // followed by a plain A.
    if (length == 0) length = 1;  // one byte that is not UTF-8
    for (std::size_t k = 0; k < length; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if (form == Form::Terminal && c == '\t')
        out += "\\t";
      else if (form == Form::Terminal && c == '\n')
        out += "\\n";
      else if (form == Form::Terminal && c == '\r')
        out += "\\r";
      else
        appendByte(out, c);
    }
    i += length;
    plain = i;
  }
  flush(text.size());
}

}  // namespace

std::string ForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append(out, text, Form::Terminal);
  return out;
}

std::string ForTsv(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append(out, text, Form::Tsv);
  return out;
}

void AppendTsvField(std::string& out, std::string_view text) { append(out, text, Form::Tsv); }

void PrintStderrLine(std::string_view text) {
  std::string line = "vexor: ";
  append(line, text, Form::Terminal);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace vx::cli
