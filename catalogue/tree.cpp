/*
 * Builds the folder tree of an archive from its member names and writes the texts shown for
 * members, columns and the status bar. Nodes live in one vector and refer to each other by index,
 * while a hash map from whole folder path to node serves both building and lookup. Folder paths
 * stay in the archive's own bytes as keys and are converted to UTF-8 only for display. A build
 * discards the previous tree, so node numbers and references taken from it must not be used
 * afterwards.
 */
#include "catalogue/tree.hpp"

#include <array>
#include <iterator>
#include <filesystem>
#include <system_error>

#include "catalogue/language_texts.hpp"

namespace vx {

// Keeping the backslash means that folder and caption together give the whole name again:
// "A\B\C.TXT" splits into "A\B\" and "C.TXT".
std::string_view memberFolder(std::string_view name) {
  auto cut = name.rfind('\\');
  return cut == std::string_view::npos ? std::string_view() : name.substr(0, cut + 1);
}

std::string_view memberCaption(std::string_view name) {
  auto cut = name.rfind('\\');
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::string_view captionExtension(std::string_view caption) {
  auto dot = caption.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : caption.substr(dot);
}

std::string kindWord(std::string_view name) {
  std::string_view ext = captionExtension(memberCaption(name));
  return ext.empty() ? std::string("???") : std::string(ext.substr(1));
}

int kindImage(std::string_view kind) {
  struct KindIcon {
    std::string_view kind;
    int image;
  };
  static constexpr std::array<KindIcon, 18> kTable = {{
      {"IMG", image::kPicture}, {"FSH", image::kPicture}, {"TXR", image::kPicture}, {"SPR", image::kPicture},
      {"GIF", image::kPicture}, {"DDS", image::kPicture}, {"BMP", image::kPicture}, {"JPG", image::kPicture},
      {"TGA", image::kPicture}, {"DTX", image::kPicture}, {"PCX", image::kPicture},
      {"INI", image::kText},    {"TXT", image::kText},
      {"IWAVE", image::kSound}, {"WAV", image::kSound}, {"MP3", image::kSound}, {"OGG", image::kSound},
      {"???", image::kUnknown},
  }};
  for (const KindIcon& row : kTable)
    if (row.kind == kind) return row.image;
  return image::kBlank;
}

void FolderTree::clear() {
  nodes_.clear();
  memberNodes_.clear();
  byFolder_.clear();
}

void FolderTree::build(const ArchiveState& state) {
  clear();
  Node root;
  root.text = fileNamePart(state.shownPath());
  nodes_.push_back(std::move(root));
  // The root must be the first node, since kRoot is 0. Its empty key lets members without a folder
  // find it by the ordinary lookup.
  byFolder_.emplace(std::string(), kRoot);
  FillTree(state);
}

int FolderTree::addChild(int parent, std::string folder, std::string text) {
  int node = size();
  Node child;
  child.text = std::move(text);
  child.folder = folder;
  child.parent = parent;
  // Read before the child is appended to its parent, so the count is the child's own position.
  child.row = static_cast<int>(nodes_[at(parent)].children.size());
  nodes_.push_back(std::move(child));
  // The parent is indexed afresh because the push_back above may have moved the nodes; a reference
  // taken earlier would dangle.
  nodes_[at(parent)].children.push_back(node);
  byFolder_.emplace(std::move(folder), node);
  return node;
}

// Sibling segments are unique under one parent, so finding a child through
// its whole folder path gives the same node as scanning the siblings; the
// whole-folder lookup first makes the common case (a folder already seen)
// one hash probe per member.
void FolderTree::FillTree(const ArchiveState& state) {
  memberNodes_.resize(static_cast<std::size_t>(state.count()));
  for (int i = 0; i < state.count(); ++i) {
    std::string_view folder = memberFolder(state.entries[static_cast<std::size_t>(i)].Name);
    int node = nodeOfFolder(folder);
    if (node == kNone) {
      node = kRoot;
      std::size_t start = 0;
      while (start < folder.size()) {
        // Always finds a backslash, because a non-empty folder ends in one. For "A\B\" the
        // prefixes are "A\" and then "A\B\", and each one not yet known is added under the node
        // before it.
        std::size_t end = folder.find('\\', start);
        std::string_view prefix = folder.substr(0, end + 1);
        int next = nodeOfFolder(prefix);
        if (next == kNone)
          next = addChild(node, std::string(prefix), state.codePage().toUtf8(folder.substr(start, end - start)));
        node = next;
        start = end + 1;
      }
    }
    // Entries are visited in ascending order, which keeps each node's member list in table order.
    nodes_[at(node)].members.push_back(i);
    memberNodes_[static_cast<std::size_t>(i)] = node;
  }
}

// Climbs the parent links until it passes the root, whose parent is kNone; a node of kNone is
// within nothing.
bool FolderTree::isWithin(int node, int ancestor) const {
  for (; node != kNone; node = nodes_[at(node)].parent)
    if (node == ancestor) return true;
  return false;
}

int FolderTree::IsExist(std::string_view segment, int parent) const {
  if (parent < 0 || parent >= size()) return kNone;
  std::string folder = nodes_[at(parent)].folder;
  folder.append(segment).push_back('\\');
  int node = nodeOfFolder(folder);
  // The parent is compared because a segment may itself contain a backslash: "B\C" asked under
  // "A\" would find "A\B\C\", which is a grandchild.
  return node != kNone && nodes_[at(node)].parent == parent ? node : kNone;
}

int FolderTree::nodeOfFolder(std::string_view folder) const {
  // The match is exact, trailing backslash included: "A\B" does not find the node of "A\B\".
  auto found = byFolder_.find(std::string(folder));
  return found == byFolder_.end() ? kNone : found->second;
}

const std::vector<int>& FolderTree::FillList(std::string_view folder) const {
  // Static, so that the reference returned for an unknown folder stays valid after the call.
  static const std::vector<int> kNoMembers;
  int node = nodeOfFolder(folder);
  return node == kNone ? kNoMembers : nodes_[at(node)].members;
}

namespace {
constexpr std::string_view kNoOffset = "<N/A>";
// Text numbers asked of the host. kLanguageFile serves both as the caption of the name column and
// as the first word of each kind cell.
constexpr int kLanguageFile = 0;
constexpr int kLanguageSize = 7;
constexpr int kLanguageOffset = 8;
constexpr int kLanguageKind = 9;
constexpr int kLanguageFiles = 13;
constexpr int kLanguageArchiveSize = 14;
constexpr int kLanguageBytes = 15;
}  // namespace

std::string columnCaption(const Host& host, int column) {
  switch (column) {
    case column::kName: return host.text(kLanguageFile);
    case column::kSize: return host.text(kLanguageSize);
    case column::kPacked: return host.text(text::kPackedSize);
    case column::kOffset: return host.text(kLanguageOffset);
    case column::kKind: return host.text(kLanguageKind);
    default: return {};
  }
}

int columnWidth(int column) { return column == column::kName ? 170 : 100; }

std::string ReadableSize(std::int64_t bytes, const Host& texts) {
  constexpr int kUnits[] = {text::kUnitBytes, text::kUnitKiB, text::kUnitMiB, text::kUnitGiB};
  if (bytes < 1024) return std::to_string(bytes) + " " + texts.text(kUnits[0]);
  // One decimal below 10, whole numbers above; a figure that rounds up to
  // 1024 goes on to the next unit.
  std::int64_t scale = 1024;
  // Adding half the scale rounds to nearest. 1048166 bytes come to 1024 whole KiB, so the loop
  // goes on and gives 1.0 MiB; the last unit has no successor and takes figures of 1024 and more.
  for (std::size_t unit = 1;; ++unit, scale *= 1024) {
    const std::string word = " " + texts.text(kUnits[unit]);
    std::int64_t tenths = (bytes * 10 + scale / 2) / scale;
    // The test is made on the rounded tenths: 10189 bytes give 100 tenths, so they are written as
    // 10 KiB and not as 10.0.
    if (tenths < 100) return std::to_string(tenths / 10) + texts.text(text::kDecimalPoint) + std::to_string(tenths % 10) + word;
    std::int64_t whole = (bytes + scale / 2) / scale;
    if (whole < 1024 || unit + 1 == std::size(kUnits)) return std::to_string(whole) + word;
  }
}

std::string memberCell(const ArchiveState& state, int index, int column, CellStyle style) {
  if (index < 0 || index >= state.count()) return {};
  const TUps& e = state.entries[static_cast<std::size_t>(index)];
  auto size = [&](std::int64_t bytes) {
    return style.sizesInBytes ? std::to_string(bytes) : ReadableSize(bytes, state.host());
  };
  switch (column) {
    case column::kName: return state.codePage().toUtf8(style.wholeName ? std::string_view(e.Name) : memberCaption(e.Name));
    case column::kSize: return size(e.Size);
    case column::kPacked: return size(e.PackedSize);
    // An offset of -1 marks an entry without one.
    case column::kOffset: return e.Offset == -1 ? std::string(kNoOffset) : std::to_string(e.Offset);
    case column::kKind: return state.host().text(kLanguageFile) + " " + state.codePage().toUtf8(kindWord(e.Name));
    default: return {};
  }
}

std::vector<int> sameKindRows(const ArchiveState& state, const std::vector<int>& rows, int first) {
  std::vector<int> same;
  if (first < 0 || first >= static_cast<int>(rows.size())) return same;
  auto extensionOfRow = [&](int row) {
    // Two steps of indexing: a row selects an entry index in rows, and that selects the entry. The
    // entry indices are not checked here and must be valid for state.
    return captionExtension(memberCaption(state.entries[static_cast<std::size_t>(rows[static_cast<std::size_t>(row)])].Name));
  };
  std::string_view wanted = extensionOfRow(first);
  // Collects rows, not entry indices: for rows {4, 7, 9} with captions a.TXT, b.INI and c.INI,
  // first = 1 gives {1, 2}.
  for (int row = 0; row < static_cast<int>(rows.size()); ++row)
    if (extensionOfRow(row) == wanted) same.push_back(row);
  return same;
}

StatusTexts statusTexts(const ArchiveState& state) {
  const Host& host = state.host();
  std::error_code ec;
  auto bytes = std::filesystem::file_size(state.archivePath, ec);
  // On failure file_size returns the largest value of its type, which would otherwise be shown as
  // the size.
  if (ec) bytes = 0;
  StatusTexts texts;
  texts.label = state.label;
  texts.count = std::to_string(state.count()) + " " + host.text(kLanguageFiles);
  texts.size = host.text(kLanguageArchiveSize) + " " + std::to_string(bytes) + " " + host.text(kLanguageBytes);
  return texts;
}

}  // namespace vx
