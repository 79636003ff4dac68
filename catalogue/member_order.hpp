#pragma once
// Orders of the member list: the archive's own order (the entry table's), or
// by one column. Rows are entry indices, sorted as plain numbers so that a
// list of 200,000 members sorts at once.

#include <string_view>
#include <vector>

#include "catalogue/archive_state.hpp"

namespace vx {

// The column the list is sorted by; kArchiveOrder is the entry table's order.
struct MemberOrder {
  static constexpr int kArchiveOrder = -1;
  int column = kArchiveOrder;
  bool descending = false;
};

// Sorts entry indices by the column's values: sizes and offsets as numbers
// (no offset, -1, before every other), names and kind words in natural
// order ignoring case ("MAP2" before "map10"; folders before the files
// beside them). Equal values keep the archive's order.
void SortMembers(const ArchiveState& state, std::vector<int>& rows, MemberOrder order);

// Negative, zero or positive as `a` comes before, with or after `b` in
// natural order: runs of digits compare as numbers (leading zeros do not
// count), letters through the code page's upper case, "\" before any other
// character.
int CompareNatural(std::string_view a, std::string_view b, const CodePage& page);

}  // namespace vx
