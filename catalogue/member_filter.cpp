#include "catalogue/member_filter.hpp"

#include <algorithm>

namespace vx {

MemberPattern::MemberPattern(std::string_view typed, const CodePage& page) : page_(&page) {
  empty_ = typed.empty();
  std::string utf8(typed);
  std::replace(utf8.begin(), utf8.end(), '/', '\\');
  // A character no name in this code page can hold matches nothing (and
  // must not turn into the '?' wildcard the conversion writes for it).
  impossible_ = !page.canHold(utf8);
  glob_ = utf8.find_first_of("*?") != std::string::npos;
  wholeName_ = glob_ && utf8.find('\\') != std::string::npos;
  for (char c : page.fromUtf8(utf8)) folded_ += static_cast<char>(fold(c));
}

bool MemberPattern::matches(std::string_view name) const {
  if (empty_) return true;
  if (impossible_) return false;
  if (!glob_) return contains(name);
  return globMatches(wholeName_ ? name : memberCaption(name));
}

bool MemberPattern::contains(std::string_view name) const {
  if (folded_.size() > name.size()) return false;
  const auto first = static_cast<std::uint8_t>(folded_[0]);
  const std::size_t last = name.size() - folded_.size();
  for (std::size_t at = 0; at <= last; ++at) {
    if (fold(name[at]) != first) continue;
    std::size_t i = 1;
    while (i < folded_.size() && fold(name[at + i]) == static_cast<std::uint8_t>(folded_[i])) ++i;
    if (i == folded_.size()) return true;
  }
  return false;
}

// The classic matcher with one backtracking point: on a mismatch after a
// star, the star takes one more character. Linear in practice, never
// exponential.
bool MemberPattern::globMatches(std::string_view name) const {
  const std::string_view p = folded_;
  std::size_t pi = 0, ni = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (ni < name.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      resume = ni;
    } else if (pi < p.size() && (p[pi] == '?' || static_cast<std::uint8_t>(p[pi]) == fold(name[ni]))) {
      ++pi;
      ++ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ni = ++resume;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::vector<int> FilterMembers(const ArchiveState& state, const MemberPattern& pattern) {
  std::vector<int> found;
  for (int i = 0; i < state.count(); ++i)
    if (pattern.matches(state.entries[static_cast<std::size_t>(i)].Name)) found.push_back(i);
  return found;
}

std::vector<int> MatchesPerNode(const FolderTree& tree, const std::vector<int>& matches) {
  std::vector<int> counts(static_cast<std::size_t>(tree.size()), 0);
  for (int entry : matches) ++counts[static_cast<std::size_t>(tree.nodeOfMember(entry))];
  // A node is always made after its parent: adding from the last node back
  // carries every count up to the root.
  for (int node = tree.size() - 1; node > FolderTree::kRoot; --node)
    counts[static_cast<std::size_t>(tree.parent(node))] += counts[static_cast<std::size_t>(node)];
  return counts;
}

std::vector<int> MatchesWithin(const FolderTree& tree, const std::vector<int>& matches, int node) {
  if (node == FolderTree::kRoot) return matches;
  std::vector<int> within;
  for (int entry : matches)
    if (tree.isWithin(tree.nodeOfMember(entry), node)) within.push_back(entry);
  return within;
}

void MemberSearch::setText(const ArchiveState& state, const FolderTree& tree, std::string_view typed) {
  text_ = std::string(typed);
  active_ = !typed.empty() && !tree.empty();
  if (!active_) {
    matches_.clear();
    perNode_.clear();
    return;
  }
  matches_ = FilterMembers(state, MemberPattern(typed, state.codePage()));
  perNode_ = MatchesPerNode(tree, matches_);
}

void MemberSearch::clear() {
  text_.clear();
  active_ = false;
  matches_.clear();
  perNode_.clear();
}

std::vector<int> MemberSearch::rowsOf(const FolderTree& tree, int node) const {
  if (node < 0 || node >= tree.size()) return {};
  return active_ ? MatchesWithin(tree, matches_, node) : tree.members(node);
}

}  // namespace vx
