#include "app/column_fit.hpp"

#include <algorithm>
#include <numeric>

namespace vx::app {

int nameShare(int room) { return std::max(110, room * 3 / 10); }

std::vector<int> fitColumnWidths(const std::vector<ColumnNeed>& columns, int room) {
  std::vector<int> widths;
  int wanted = 0, spare = 0;
  for (const ColumnNeed& c : columns) {
    wanted += c.wanted;
    spare += std::max(0, c.wanted - c.needed);
  }
  const int left = room - nameShare(room);
  const int over = std::clamp(wanted - left, 0, spare);
  // Each caption gives up its share of what is too much, in proportion to
  // how much wider than its values it is.
  int spareSeen = 0;
  for (const ColumnNeed& c : columns) {
    int own = std::max(0, c.wanted - c.needed);
    int before = spare ? over * spareSeen / spare : 0;
    spareSeen += own;
    int after = spare ? over * spareSeen / spare : 0;
    widths.push_back(c.wanted - (after - before));
  }
  return widths;
}

}  // namespace vx::app
