#pragma once
// Finding members by what the user types into the filter field, over the
// whole archive.
//
// A text without * or ? is looked for anywhere in the member's whole name,
// folders included ("sound" finds SOUND\A.WAV and X\SOUNDS.TXT). A text with
// * (any run of characters, "\" included) or ? (any one character) is a
// pattern: without a "\" it must match the member's file name ("*.wav",
// "e?m*"), with one the whole name from its start ("maps\*"). Letters are
// compared without case, through the archive code page's upper case (names
// are mostly upper-case; Cyrillic and accented letters fold too). A "/"
// typed stands for "\".

#include <string>
#include <string_view>
#include <vector>

#include "catalogue/archive_state.hpp"
#include "catalogue/tree.hpp"

namespace vx {

class MemberPattern {
 public:
  MemberPattern() = default;
  // `typed` as the user typed it, UTF-8.
  MemberPattern(std::string_view typed, const CodePage& page);

  bool empty() const { return empty_; }
  bool isGlob() const { return glob_; }
  // `name` as the entry table holds it: code page bytes, "\" between folders.
  bool matches(std::string_view name) const;

 private:
  bool contains(std::string_view name) const;
  bool globMatches(std::string_view name) const;
  std::uint8_t fold(char c) const { return page_->upper(static_cast<std::uint8_t>(c)); }

  std::string folded_;  // the pattern in code page bytes, upper case
  const CodePage* page_ = nullptr;
  bool empty_ = true;
  bool glob_ = false;
  bool wholeName_ = false;  // a pattern with a "\": matched from the name's start
  bool impossible_ = false;  // a character the code page has no byte for
};

// Entries whose names match, in table order. An empty pattern matches all.
std::vector<int> FilterMembers(const ArchiveState& state, const MemberPattern& pattern);

// For each node of the tree, how many of `matches` lie in it or below it.
std::vector<int> MatchesPerNode(const FolderTree& tree, const std::vector<int>& matches);

// The matches that lie in `node` or below it, in their order.
std::vector<int> MatchesWithin(const FolderTree& tree, const std::vector<int>& matches, int node);

// The filter of one shown archive: the typed text, its matches over the
// whole archive and how many of them each folder holds.
class MemberSearch {
 public:
  // A new text (empty: no filter). The tree must be the state's.
  void setText(const ArchiveState& state, const FolderTree& tree, std::string_view typed);
  void clear();

  bool active() const { return active_; }
  const std::string& text() const { return text_; }
  const std::vector<int>& matches() const { return matches_; }
  // Matches in each node and below it; empty while no filter is active.
  const std::vector<int>& perNode() const { return perNode_; }
  // What the list shows for a node: with a filter, its matches in the node
  // and below it; without one, the node's own members.
  std::vector<int> rowsOf(const FolderTree& tree, int node) const;

 private:
  std::string text_;
  bool active_ = false;
  std::vector<int> matches_;
  std::vector<int> perNode_;
};

}  // namespace vx
