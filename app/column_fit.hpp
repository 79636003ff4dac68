#pragma once
// Sharing the member list's width between its columns: the name takes what
// the number columns leave, and keeps at least a part of the list for
// itself. A number column wants room for its caption and its widest value;
// when the list is too narrow for all captions, the captions that are wider
// than their values are shortened first (the header's tooltip keeps them).

#include <vector>

namespace vx::app {

struct ColumnNeed {
  int wanted = 0;  // caption and values whole
  int needed = 0;  // the widest value whole
};

// The width the name keeps in a list `room` pixels wide.
int nameShare(int room);

// The widths of the number columns for a list `room` pixels wide.
std::vector<int> fitColumnWidths(const std::vector<ColumnNeed>& columns, int room);

}  // namespace vx::app
