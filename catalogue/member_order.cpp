#include "catalogue/member_order.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "catalogue/tree.hpp"

namespace vx {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Appends the natural-order key of `text`: bytes that compare as plain bytes
// in natural order. Letters go through the code page's upper case; "\" becomes
// 01, below every other character; a run of digits becomes "0" (where digits
// sort), its length without leading zeros plus one, then its digits.
void appendNaturalKey(std::string& key, std::string_view text, const CodePage& page) {
  for (std::size_t i = 0; i < text.size();) {
    if (!isDigit(text[i])) {
      auto folded = page.upper(static_cast<std::uint8_t>(text[i++]));
      key += folded == '\\' ? '\x01' : static_cast<char>(folded);
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && isDigit(text[end])) ++end;
    while (i + 1 < end && text[i] == '0') ++i;
    if (text[i] == '0') ++i;  // a number that is all zeros has no digits
    key += '0';
    key += static_cast<char>(std::min<std::size_t>(end - i + 1, 255));
    key.append(text.substr(i, end - i));
    i = end;
  }
}

// One row while sorting: the key's first sixteen bytes as two numbers decide
// most comparisons without touching the rest, which lies in one shared block.
struct KeyedRow {
  std::uint64_t head = 0;
  std::uint64_t next = 0;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  int entry = 0;
};
constexpr std::uint32_t kHeadBytes = 16;

// Eight key bytes from `at` as a big-endian number (zeros past the end).
std::uint64_t wordAt(std::string_view key, std::size_t at) {
  std::uint64_t word = 0;
  for (std::size_t i = at; i < at + 8; ++i) word = word << 8 | (i < key.size() ? static_cast<std::uint8_t>(key[i]) : 0);
  return word;
}

// Compares two keyed rows' keys: <0, 0 or >0.
int compareKeys(const KeyedRow& a, const KeyedRow& b, const std::string& keys) {
  if (a.head != b.head) return a.head < b.head ? -1 : 1;
  if (a.next != b.next) return a.next < b.next ? -1 : 1;
  std::uint32_t shorter = std::min(a.length, b.length);
  if (shorter > kHeadBytes)
    if (int rest = std::memcmp(keys.data() + a.start + kHeadBytes, keys.data() + b.start + kHeadBytes,
                               shorter - kHeadBytes))
      return rest;
  return a.length == b.length ? 0 : a.length < b.length ? -1 : 1;
}

void appendTextKey(std::string& keys, const ArchiveState& state, const TUps& e, int column) {
  if (column == column::kKind) {
    appendNaturalKey(keys, captionExtension(memberCaption(e.Name)), state.codePage());
    keys += '\0';  // then by name: a shorter extension comes first
  }
  appendNaturalKey(keys, e.Name, state.codePage());
}

// The length of the start all keys share: the folder of a list of one
// folder. Rows compare on what follows it.
std::uint32_t sharedStart(const std::vector<KeyedRow>& keyed, std::string_view keys) {
  if (keyed.empty()) return 0;
  std::string_view first = keys.substr(keyed[0].start, keyed[0].length);
  std::size_t shared = first.size();
  for (const KeyedRow& row : keyed) {
    std::string_view key = keys.substr(row.start, std::min<std::size_t>(row.length, shared));
    std::size_t same = 0;
    while (same < key.size() && key[same] == first[same]) ++same;
    shared = same;
  }
  return static_cast<std::uint32_t>(shared);
}

void sortByText(const ArchiveState& state, std::vector<int>& rows, MemberOrder order) {
  std::string keys;
  keys.reserve(rows.size() * 32);
  std::vector<KeyedRow> keyed(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    KeyedRow& row = keyed[i];
    row.entry = rows[i];
    row.start = static_cast<std::uint32_t>(keys.size());
    appendTextKey(keys, state, state.entries[static_cast<std::size_t>(row.entry)], order.column);
    row.length = static_cast<std::uint32_t>(keys.size() - row.start);
  }
  const std::uint32_t shared = sharedStart(keyed, keys);
  for (KeyedRow& row : keyed) {
    row.start += shared;
    row.length -= shared;
    std::string_view key = std::string_view(keys).substr(row.start, row.length);
    row.head = wordAt(key, 0);
    row.next = wordAt(key, 8);
  }
  const int sign = order.descending ? -1 : 1;
  std::sort(keyed.begin(), keyed.end(), [&](const KeyedRow& a, const KeyedRow& b) {
    int byKey = sign * compareKeys(a, b, keys);
    return byKey != 0 ? byKey < 0 : a.entry < b.entry;
  });
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].entry;
}

std::int64_t numberOf(const TUps& e, int column) {
  switch (column) {
    case column::kSize: return e.Size;
    case column::kPacked: return e.PackedSize;
    default: return e.Offset;
  }
}

void sortByNumber(const ArchiveState& state, std::vector<int>& rows, MemberOrder order) {
  std::vector<std::pair<std::int64_t, int>> keyed(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::int64_t value = numberOf(state.entries[static_cast<std::size_t>(rows[i])], order.column);
    keyed[i] = {order.descending ? -value : value, rows[i]};
  }
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].second;
}

}  // namespace

int CompareNatural(std::string_view a, std::string_view b, const CodePage& page) {
  std::string keyA, keyB;
  appendNaturalKey(keyA, a, page);
  appendNaturalKey(keyB, b, page);
  return keyA.compare(keyB);
}

void SortMembers(const ArchiveState& state, std::vector<int>& rows, MemberOrder order) {
  switch (order.column) {
    case column::kName:
    case column::kKind: sortByText(state, rows, order); break;
    case column::kSize:
    case column::kPacked:
    case column::kOffset: sortByNumber(state, rows, order); break;
    default: std::sort(rows.begin(), rows.end());
  }
}

}  // namespace vx
