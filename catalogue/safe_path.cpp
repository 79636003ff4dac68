/*
 * Turns a member name into the pieces of a relative path and opens the folders such a path runs
 * through. One splitter does the cutting: it breaks the name at separators, drops or rewrites
 * parts and notes what it did to each. Both the tree form and the flat form are built from its
 * result, so they agree on what a part is. The folder half takes a relative path joined by "/" and
 * goes down it from descriptor to descriptor, keeping the chain it last opened for the next call.
 */
#include "catalogue/safe_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "catalogue/archive_state.hpp"
#include "catalogue/language_texts.hpp"

namespace vx {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Only an ASCII letter counts, so "1:x" has no drive prefix. splitName asks this once, for the
// start of the whole name: in "A\C:\b" the "C:" stays an ordinary part.
bool isDrivePrefix(std::string_view segment) {
  return segment.size() >= 2 && segment[1] == ':' &&
         ((segment[0] >= 'A' && segment[0] <= 'Z') || (segment[0] >= 'a' && segment[0] <= 'z'));
}

// Control characters have no place in a file name: each becomes "_".
std::string withoutControls(std::string_view segment, NameChanges& changes) {
  std::string clean(segment);
  for (char& c : clean) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative without this cast, compare
    // below 0x20 and be turned into "_".
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      c = '_';
      changes.add(NameChange::ControlCharacters);
    }
  }
  return clean;
}

// The longest start of `text` of at most `limit` bytes that does not end
// inside a UTF-8 character.
std::string_view utf8Prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[cut] is the first byte left out. While it has the form 10xxxxxx it continues a character
  // begun earlier, so the cut moves back: with limit 255 and a two-byte character at offsets 254
  // and 255, it ends at 254 and the whole character is left out.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// The count includes the dot, so a dot and 15 more bytes are the longest extension kept.
constexpr std::size_t kLongestKeptExtension = 16;

// The extension worth keeping when a name must be shortened: a short one,
// after a dot that is not the first character.
std::string_view keptExtension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kLongestKeptExtension) return {};
  return name.substr(dot);
}

// `stem` + `suffix` + `ext`, the stem shortened so that the whole fits
// kLongestSegment bytes.
std::string fitted(std::string_view stem, std::string_view suffix, std::string_view ext) {
  if (stem.size() + suffix.size() + ext.size() <= kLongestSegment)
    return std::string(stem) + std::string(suffix) + std::string(ext);
  // The subtraction is unsigned, so suffix and ext together must not exceed kLongestSegment. Both
  // callers see to that by passing an ext of at most kLongestKeptExtension bytes whenever the
  // whole is too long.
  return std::string(utf8Prefix(stem, kLongestSegment - suffix.size() - ext.size())) + std::string(suffix) +
         std::string(ext);
}

std::string shortened(const std::string& segment, NameChanges& changes) {
  if (segment.size() <= kLongestSegment) return segment;
  changes.add(NameChange::Shortened);
  std::string_view ext = keptExtension(segment);
  // A 300-byte segment ending in ".txt" has a stem of 296 bytes, which is cut to 251 so that the
  // extension still fits.
  return fitted(std::string_view(segment).substr(0, segment.size() - ext.size()), {}, ext);
}

// The kept parts of a name, each with the changes made to it; and the
// changes that belong to no kept part.
struct Parts {
  std::vector<std::string> texts;
  std::vector<NameChanges> changes;  // per kept part
  NameChanges overall;               // leading separators, parts dropped
  bool droppedAfterLast = false;     // a part after the last kept one was dropped
};

Parts splitName(std::string_view name) {
  Parts parts;
  // Holds the drive prefix cut until a part is kept, because the change is booked on that part:
  // memberFlatName reports it for "C:b.txt", but not for "C:\A\b.txt", where it went to "A".
  NameChanges firstPart;
  if (isDrivePrefix(name)) {
    name.remove_prefix(2);
    firstPart.add(NameChange::DrivePrefixCut);
  }
  if (!name.empty() && isSeparator(name.front())) {
    // A separator right after a drive prefix belongs to it ("C:\").
    if (!firstPart.has(NameChange::DrivePrefixCut)) parts.overall.add(NameChange::LeadingSeparatorDropped);
    while (!name.empty() && isSeparator(name.front())) name.remove_prefix(1);
  }
  std::size_t start = 0;
  // The "<=" gives the empty part after a trailing separator a turn of its own: "A/" yields "A" at
  // start 0 and then an empty part at start 2, which is noted as dropped.
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !isSeparator(name[end])) ++end;
    std::string_view segment = name.substr(start, end - start);
    const bool last = end >= name.size();
    // A ".." is left out, not resolved: "A\..\b" becomes the parts "A" and "b".
    if (segment.empty() || segment == "." || segment == "..") {
      // An empty name, or one that was only a drive prefix and separators,
      // is not a dropped part: it is a name that reduces to nothing.
      if (!(segment.empty() && last && start == 0)) {
        parts.overall.add(NameChange::DroppedParts);
        parts.droppedAfterLast = true;
      }
    } else {
      NameChanges changes = parts.texts.empty() ? firstPart : NameChanges{};
      // Both calls add to the same set, so it is stored only afterwards. texts and changes grow
      // together, and the same index in both means the same part.
      parts.texts.push_back(shortened(withoutControls(segment, changes), changes));
      parts.changes.push_back(changes);
      parts.droppedAfterLast = false;
    }
    start = end + 1;
  }
  // With no part kept, the drive prefix cut has nowhere else to go: "C:\" reports it here.
  if (parts.texts.empty()) parts.overall.add(firstPart);
  return parts;
}

}  // namespace

std::string_view nameChangeWords(NameChange change) {
  switch (change) {
    case NameChange::DroppedParts: return "\"..\", \".\" or empty parts dropped";
    case NameChange::DrivePrefixCut: return "drive prefix cut";
    case NameChange::LeadingSeparatorDropped: return "leading separator dropped";
    case NameChange::ControlCharacters: return "control characters replaced";
    case NameChange::Shortened: return "long name shortened";
    case NameChange::CollisionSuffix: return "name taken, _vx added";
    case NameChange::FallbackName: return "name reduced to nothing";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so a compiler that
  // checks enum switches can point out a missing case.
  return {};
}

int nameChangeText(NameChange change) {
  switch (change) {
    case NameChange::DroppedParts: return text::kRenamedDroppedParts;
    case NameChange::DrivePrefixCut: return text::kRenamedDrivePrefix;
    case NameChange::LeadingSeparatorDropped: return text::kRenamedLeadingSeparator;
    case NameChange::ControlCharacters: return text::kRenamedControlCharacters;
    case NameChange::Shortened: return text::kRenamedShortened;
    case NameChange::CollisionSuffix: return text::kRenamedCollision;
    case NameChange::FallbackName: return text::kRenamedFallback;
  }
  return 0;
}

std::string describeNameChanges(NameChanges changes) {
  std::string words;
  // The words follow the order of this table, not the order in which the changes happened.
  for (NameChange change : kEveryNameChange) {
    if (!changes.has(change)) continue;
    if (!words.empty()) words += ", ";
    words += nameChangeWords(change);
  }
  return words;
}

SafeName safeName(std::string_view nameUtf8) {
  Parts parts = splitName(nameUtf8);
  SafeName safe;
  safe.changes = parts.overall;
  for (const NameChanges& changes : parts.changes) safe.changes.add(changes);
  safe.segments = std::move(parts.texts);
  return safe;
}

std::vector<std::string> safeSegments(std::string_view nameUtf8) { return safeName(nameUtf8).segments; }

std::string fallbackMemberName(int index) { return "unnamed_" + std::to_string(index); }

std::string memberTreePath(std::string_view nameUtf8, int index, NameChanges* changes) {
  SafeName safe = safeName(nameUtf8);
  // Added before the test for an empty result, so that ".." reports the dropped part as well as
  // the fallback name.
  if (changes) changes->add(safe.changes);
  if (safe.segments.empty()) {
    if (changes) changes->add(NameChange::FallbackName);
    return fallbackMemberName(index);
  }
  std::string path = std::move(safe.segments.front());
  for (std::size_t i = 1; i < safe.segments.size(); ++i) {
    path += '/';
    path += safe.segments[i];
  }
  return path;
}

std::string memberFlatName(std::string_view nameUtf8, int index, NameChanges* changes) {
  Parts parts = splitName(nameUtf8);
  if (parts.texts.empty()) {
    if (changes) {
      changes->add(parts.overall);
      changes->add(NameChange::FallbackName);
    }
    return fallbackMemberName(index);
  }
  // Leaving the folders out is what flat extraction does; only what
  // happened to the file name itself is a change.
  if (changes) {
    changes->add(parts.changes.back());
    // For "b\.." the name's real last part was dropped and "b" took its place, which is reported;
    // in "A\..\b" the drop came before the file name and is not.
    if (parts.droppedAfterLast) changes->add(NameChange::DroppedParts);
  }
  return std::move(parts.texts.back());
}

std::string collisionName(const std::string& fileName, int n) {
  std::string_view name = fileName;
  // Only the length of the extension is taken from extensionOf; the view itself is cut from
  // fileName, which outlives it.
  std::string_view ext = name.substr(name.size() - extensionOf(fileName).size());
  std::string suffix = n <= 1 ? "_vx" : "_vx" + std::to_string(n);
  std::string_view stem = name.substr(0, name.size() - ext.size());
  // Only when the whole is too long does a long extension lose its place: the suffix then goes at
  // the very end of the shortened name.
  if (stem.size() + suffix.size() + ext.size() > kLongestSegment && ext.size() > kLongestKeptExtension) {
    stem = name;  // no extension worth keeping
    ext = {};
  }
  // "a.txt" with n = 2 gives "a_vx2.txt". A 255-byte name ending in ".txt" with n = 1 keeps 248
  // bytes of its stem: 248 + 3 + 4 = 255.
  return fitted(stem, suffix, ext);
}

std::filesystem::path SafeMemberPath(const std::filesystem::path& folder, std::string_view nameUtf8, int index) {
  return folder / memberTreePath(nameUtf8, index);
}

std::filesystem::path SafeFlatPath(const std::filesystem::path& folder, std::string_view nameUtf8, int index) {
  return folder / memberFlatName(nameUtf8, index);
}

// The result is a view into the argument, so the caller's string must outlive it.
std::string_view folderOfRelative(std::string_view relative) {
  std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

std::string_view fileOfRelative(std::string_view relative) {
  std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

// --- folders -----------------------------------------------------------------

namespace {

// Why the part `name` of `parent` could not be opened as a folder.
std::string whyNotAFolder(const FolderHandle& parent, const std::string& name, int openError) {
  std::string shown = parent.path() + "/" + name;
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW looks at the link itself; otherwise a link to a folder would pass for a
  // folder and get the general message below.
  if (::fstatat(parent.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return "the folder " + shown + " is a symbolic link, which is not followed";
    if (!S_ISDIR(st.st_mode)) return "cannot create the folder " + shown + ": " + kindOfFile(st.st_mode) + " of that name is in the way";
  }
  return "cannot open the folder " + shown + ": " + std::strerror(openError);
}

// O_DIRECTORY makes the open fail on anything but a folder.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK;

}  // namespace

std::shared_ptr<const FolderHandle> FolderWalker::open(std::string_view relative, bool create, std::string& why,
                                                       bool* missing) {
  if (missing) *missing = false;
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start < relative.size();) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    if (slash > start) parts.push_back(relative.substr(start, slash - start));
    start = slash + 1;
  }
  std::size_t common = 0;
  while (common < parts.size() && common < path_.size() && path_[common].name == parts[common]) ++common;
  // Keeps the steps shared with the last path: after "A/B/C", a request for "A/D" keeps "A" and
  // opens only "D". Folders already handed out stay valid, as their holders share ownership.
  path_.resize(common);
  for (std::size_t i = common; i < parts.size(); ++i) {
    // Refers to the shared FolderHandle, not to the Step, so growing path_ below cannot invalidate
    // it.
    const FolderHandle& parent = path_.empty() ? *root_ : *path_.back().folder;
    std::string name(parts[i]);
    int fd = openBeneath(parent.fd(), name.c_str(), kFolderFlags);
    if (fd < 0 && errno == ENOENT) {
      if (!create) {
        if (missing) *missing = true;
        return nullptr;
      }
      // EEXIST is no failure: something may have created the entry since the first attempt, and
      // the second open decides whether it is a folder.
      if (::mkdirat(parent.fd(), name.c_str(), 0755) != 0 && errno != EEXIST) {
        why = "cannot create the folder " + parent.path() + "/" + name + ": " + std::strerror(errno);
        return nullptr;
      }
      fd = openBeneath(parent.fd(), name.c_str(), kFolderFlags);
    }
    if (fd < 0) {
      // errno is passed by value because the fstatat inside can overwrite it. Steps opened before
      // the failure stay in path_, which remains a valid chain for the next call.
      why = whyNotAFolder(parent, name, errno);
      return nullptr;
    }
    path_.push_back({name, std::make_shared<const FolderHandle>(fd, parent.path() + "/" + name)});
  }
  return path_.empty() ? root_ : path_.back().folder;
}

}  // namespace vx
