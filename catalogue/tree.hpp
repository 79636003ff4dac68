#pragma once
// The folder tree and the member list of the open archive as plain data: the
// window wraps them in item models, the tests read them directly.
//
// The tree's root is the archive file; below it one node per distinct folder
// of the member names, siblings in the order the entry table first mentions
// them, segments compared case-sensitively. Every node keeps the indices of
// the members that lie directly in it, in table order, so showing a folder
// costs only its own members, however large the archive.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/archive_state.hpp"

namespace vx {

// The ten pictures of the shared image list, by index.
namespace image {
inline constexpr int kClosedFolder = 0;
inline constexpr int kOpenFolder = 1;
inline constexpr int kBlank = 2;
inline constexpr int kSound = 3;
inline constexpr int kUnknown = 4;
inline constexpr int kText = 5;
inline constexpr int kPicture = 6;
inline constexpr int kHelp = 7;
inline constexpr int kTools = 8;
inline constexpr int kForbidden = 9;
inline constexpr int kCount = 10;
}  // namespace image

// Parts of a member name ("\" between folders, archive code page bytes).
// The folder keeps its trailing backslash; empty for members in the root.
std::string_view memberFolder(std::string_view name);
// The text after the last backslash: the member list's caption.
std::string_view memberCaption(std::string_view name);
// The caption's extension, dot included; empty when it has none.
std::string_view captionExtension(std::string_view caption);
// The extension without its dot, in the case stored, or "???".
std::string kindWord(std::string_view name);
// The list icon of a kind word (compared case-sensitively).
int kindImage(std::string_view kind);

class FolderTree {
 public:
  static constexpr int kRoot = 0;
  static constexpr int kNone = -1;

  // Root node and folder nodes for the state's entries (replaces any tree).
  void build(const ArchiveState& state);
  void clear();

  bool empty() const { return nodes_.empty(); }
  int size() const { return static_cast<int>(nodes_.size()); }
  // Shown text, UTF-8: the archive's upper-case file name for the root, one
  // folder segment for the others.
  const std::string& text(int node) const { return nodes_[at(node)].text; }
  int parent(int node) const { return nodes_[at(node)].parent; }
  const std::vector<int>& children(int node) const { return nodes_[at(node)].children; }
  // Position of a node among its parent's children (0 for the root).
  int row(int node) const { return nodes_[at(node)].row; }
  // The node's folder as member names spell it ("A\B\"; empty for the root).
  const std::string& folder(int node) const { return nodes_[at(node)].folder; }
  // Entry indices of the members directly in the node, in table order.
  const std::vector<int>& members(int node) const { return nodes_[at(node)].members; }
  // The node a member lies in directly.
  int nodeOfMember(int entry) const { return memberNodes_[static_cast<std::size_t>(entry)]; }
  // True when `node` is `ancestor` or lies below it.
  bool isWithin(int node, int ancestor) const;

  // The child of `parent` whose segment (archive code page bytes) is
  // exactly `segment`, or kNone.
  int IsExist(std::string_view segment, int parent) const;
  // The node of a folder ("A\B\", or empty for the root), or kNone.
  int nodeOfFolder(std::string_view folder) const;
  // Entry indices of the members whose folder part is exactly `folder`.
  const std::vector<int>& FillList(std::string_view folder) const;

 private:
  struct Node {
    std::string text;
    std::string folder;
    int parent = kNone;
    int row = 0;
    std::vector<int> children;
    std::vector<int> members;
  };
  std::size_t at(int node) const { return static_cast<std::size_t>(node); }
  int addChild(int parent, std::string folder, std::string text);
  void FillTree(const ArchiveState& state);

  std::vector<Node> nodes_;
  std::vector<int> memberNodes_;
  std::unordered_map<std::string, int> byFolder_;
};

// Texts of the member list's five columns for one entry.
namespace column {
inline constexpr int kName = 0;
inline constexpr int kSize = 1;
inline constexpr int kPacked = 2;
inline constexpr int kOffset = 3;
inline constexpr int kKind = 4;
inline constexpr int kCount = 5;
}  // namespace column
// Header captions and widths of the columns.
std::string columnCaption(const Host& host, int column);
int columnWidth(int column);

// How cells are written: sizes as decimal byte counts or readable ("1.4
// MiB"); the name column with the member's folders (a list of members from
// many folders) or its file name alone.
struct CellStyle {
  bool sizesInBytes = true;
  bool wholeName = false;
};
// The text of one cell, UTF-8.
std::string memberCell(const ArchiveState& state, int index, int column, CellStyle style = {});

// A size in the largest binary unit that keeps it at least 1, with one
// decimal below 10 ("1.4 MiB", "14 MiB", "512 B"), in the host's words for
// the units and the decimal point.
std::string ReadableSize(std::int64_t bytes, const Host& texts);

// Rows (positions in `rows`, a list of entry indices) whose caption has the
// same extension as the caption of row `first` (case-sensitive; captions
// without extension match each other). `first` itself is included.
std::vector<int> sameKindRows(const ArchiveState& state, const std::vector<int>& rows, int first);

// The three status-bar panels after an archive was shown.
struct StatusTexts {
  std::string label;  // panel 0: the format label
  std::string count;  // panel 1: "<count> <text 13>"
  std::string size;   // panel 2: "<text 14> <bytes> <text 15>"
};
StatusTexts statusTexts(const ArchiveState& state);

}  // namespace vx
