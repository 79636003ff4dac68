/*
 * Translates archive names between single-byte code pages and UTF-8 and upper-cases them by the
 * page's own letters. A page is built on first request in byNumber: the C library's converter
 * decodes all 256 byte values once, and an upper-case table is derived from the result. After that
 * a page does not change, and conversions only look up its two tables. UTF-8 input is read one
 * code point at a time by nextUtf8, which moves the index itself.
 */
#include "catalogue/codepage.hpp"

#include <iconv.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace vx {
namespace {

struct PageInfo {
  int number;
  int oem;
  const char* iconvName;
};

// A Windows page names its DOS partner and a DOS page names itself, so oem() on a DOS page gives
// the same page back.
constexpr PageInfo kPages[] = {
    {1250, 852, "CP1250"}, {1251, 866, "CP1251"}, {1252, 437, "CP1252"},
    {437, 437, "CP437"},   {850, 850, "CP850"},   {852, 852, "CP852"},
    {866, 866, "CP866"},
};

const PageInfo* findPage(int number) {
  for (const auto& p : kPages)
    if (p.number == number) return &p;
  return nullptr;
}

// Decodes each of the 256 bytes with the C library's converter; bytes the page
// leaves undefined stay as U+FFFD.
std::array<char32_t, 256> decodeTable(const char* iconvName) {
  std::array<char32_t, 256> table{};
  iconv_t cd = iconv_open("UTF-32LE", iconvName);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no converter for ") + iconvName);
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    unsigned char out[4] = {};
    char* inp = &in;
    size_t inLeft = 1;
    char* outp = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof out;
    // Resets the converter, so that a byte that failed leaves no state behind for the next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // One byte must give exactly one 4-byte code point; an output buffer that is not full counts
    // as undefined. Naming the byte order (LE) in the target keeps a byte order mark out of the
    // output.
    if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1) || outLeft != 0) {
      table[b] = 0xFFFD;
    } else {
      table[b] = static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
    }
  }
  iconv_close(cd);
  return table;
}

// Simple upper-case mapping for the letters that the single-byte pages hold:
// Latin-1, the Latin Extended-A letters of 1250/1252, Greek lower case of the
// DOS pages, and Cyrillic.
char32_t unicodeUpper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 32;
  // 0xF7 is the division sign, which sits among the lower-case letters and has no capital.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs: even upper, odd lower, except the 0x139..0x148
    // and 0x179..0x17E runs, which are odd upper, even lower.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 0) ? c - 1 : c;
    // These have no capital one below them; the parity rule would turn dotless i (0x131) into
    // 0x130.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c % 2 == 1) ? c - 1 : c;
  }
  // Final sigma (0x3C2) is left alone, since 32 below it no letter is assigned.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  // This Cyrillic run lies 80 above its capitals: 0x451 becomes 0x401.
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  if (c == 0x491) return 0x490;
  return c;
}

}  // namespace

// Example: U+0416 takes the two-byte form, 0xC0 | 0x10 and 0x80 | 0x16, giving D0 96.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {
// Reads one code point; malformed sequences yield U+FFFD and advance one byte.
char32_t nextUtf8(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The top bits of the lead byte give the length: 110 means two bytes, 1110 three, 11110 four. A
  // stray continuation byte gives 0, and a sequence cut off by the end of the text is treated as
  // malformed too.
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += len;
  return cp;
}
}  // namespace

// The number must be in kPages, as the lookup result is used unchecked; byNumber tests it before
// coming here.
CodePage::CodePage(int number, int oemNumber) : number_(number), oemNumber_(oemNumber) {
  unicode_ = decodeTable(findPage(number)->iconvName);
  std::map<char32_t, std::uint8_t> byteOf;
  // emplace keeps the first byte found for a code point, so when several bytes decode alike the
  // lowest one wins.
  for (int b = 0; b < 256; ++b) byteOf.emplace(unicode_[b], static_cast<std::uint8_t>(b));
  for (int b = 0; b < 256; ++b) {
    auto it = byteOf.find(unicodeUpper(unicode_[b]));
    // A byte whose capital is missing from the page maps to itself. In page 437, 0x82 (e acute)
    // becomes 0x90, while 0x98 (y diaeresis) stays because its capital is not in the page.
    upper_[b] = (unicode_[b] != 0xFFFD && it != byteOf.end()) ? it->second : static_cast<std::uint8_t>(b);
  }
}

bool CodePage::isSupported(int number) { return findPage(number) != nullptr; }

const CodePage& CodePage::byNumber(int number) {
  static std::mutex lock;
  static std::map<int, std::unique_ptr<CodePage>> pages;
  const PageInfo* info = findPage(number);
  if (!info) throw std::invalid_argument("unsupported code page " + std::to_string(number));
  std::lock_guard guard(lock);
  // Pages are held by pointer and are not erased, so a returned reference stays valid while others
  // are added. If building a page throws, the slot stays empty and the next call tries again.
  auto& slot = pages[number];
  if (!slot) slot.reset(new CodePage(info->number, info->oem));
  return *slot;
}

std::string CodePage::toUtf8(std::string_view bytes) const {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  appendAsUtf8(out, bytes);
  return out;
}

void CodePage::appendAsUtf8(std::string& out, std::string_view bytes) const {
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80)
      out += c;
    else
      appendUtf8(out, unicode_[b]);
  }
}

std::string CodePage::fromUtf8(std::string_view utf8) const {
  std::string out;
  out.reserve(utf8.size());
  // The loop has no increment because nextUtf8 moves i by at least one, even on malformed input.
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = nextUtf8(utf8, i);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
      continue;
    }
    char mapped = '?';
    for (int b = 0x80; b < 256; ++b)
      if (unicode_[b] == cp) {
        mapped = static_cast<char>(b);
        break;
      }
    out += mapped;
  }
  return out;
}

bool CodePage::canHold(std::string_view utf8) const {
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = nextUtf8(utf8, i);
    if (cp < 0x80) continue;
    bool found = false;
    for (int b = 0x80; b < 256 && !found; ++b) found = unicode_[b] == cp;
    if (!found) return false;
  }
  return true;
}

// Each byte maps to one byte, so the length of a name does not change.
std::string CodePage::ansiUpper(std::string_view bytes) const {
  std::string out(bytes);
  for (char& c : out) c = static_cast<char>(upper_[static_cast<unsigned char>(c)]);
  return out;
}

std::string asciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = asciiUpper(c);
  return out;
}

}  // namespace vx
