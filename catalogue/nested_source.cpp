/*
 * Resolves a source such as outer::inner::member by working inwards one archive at a time.
 * ParseSourcePath splits the text. NestedOpener::open then opens the outer file and, for each
 * member, finds it in the current state, copies it to the scratch folder and reopens the same
 * state on that copy. Each copy is charged to a NestingBudget before anything is extracted. The
 * opener owns the scratch folder, so the state's archive file lasts only until the next open or
 * the opener's end.
 */
#include "catalogue/nested_source.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "catalogue/extract.hpp"

namespace vx {
namespace {

namespace fs = std::filesystem;

std::string sizeWords(std::uint64_t bytes) { return ShownBytes(bytes); }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  return true;
}

}  // namespace

std::string SourcePath::text() const {
  std::string out = file;
  for (const std::string& m : members) out.append(kMemberSeparator).append(m);
  return out;
}

SourcePath ParseSourcePath(const std::string& typed) {
  SourcePath source;
  std::error_code ec;
  // With the error code, a path that cannot be checked counts as not existing and is split instead
  // of throwing.
  if (typed.find(kMemberSeparator) == std::string::npos || fs::exists(typed, ec)) {
    source.file = typed;
    return source;
  }
  std::size_t start = 0;
  bool first = true;
  // "a::b::c" gives file "a" and members "b" and "c". A trailing "::" leaves start at the text's
  // end, which substr accepts, so the last member is empty.
  while (true) {
    std::size_t at = typed.find(kMemberSeparator, start);
    std::string part = typed.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (first)
      source.file = part;
    else
      source.members.push_back(part);
    first = false;
    if (at == std::string::npos) break;
    start = at + kMemberSeparator.size();
  }
  return source;
}

ScratchFolder::ScratchFolder(const fs::path& base) {
  std::error_code ec;
  fs::path parent = base.empty() ? fs::temp_directory_path(ec) : base;
  // temp_directory_path returns an empty path when it fails, hence this fallback.
  if (parent.empty()) parent = "/tmp";
  // mkdtemp overwrites the six X's in place, so the pattern must be a modifiable string and holds
  // the real name afterwards.
  std::string pattern = (parent / "nested-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    throw OpenError("cannot make a private folder for archives inside archives in " + parent.string() + ": " +
                    std::strerror(errno));
  path_ = pattern;  // mkdtemp makes it 0700
}

ScratchFolder::~ScratchFolder() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path ScratchFolder::freshName(std::string_view extension) {
  // The counter alone makes names unique; two members with the same extension become m1.mpq and
  // m2.mpq.
  std::string name = "m" + std::to_string(++made_);
  // Dropping dots and slashes keeps the name inside the folder: an extension of "../x" would leave
  // just "x".
  std::string clean;
  for (char c : extension)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) clean += c;
  if (!clean.empty()) name += "." + clean.substr(0, 16);
  return path_ / name;
}

void NestingBudget::take(std::uint64_t bytes, int depth, const std::string& where) {
  // The limit itself is allowed: with a depth of 8, level 8 passes and level 9 throws.
  if (depth > limits_.depth)
    throw NestingError(where + ": archives nested more than " + std::to_string(limits_.depth) +
                       " deep are not opened (a nested archive bomb?)");
  if (archives_ >= limits_.archives)
    throw NestingError(where + ": more than " + std::to_string(limits_.archives) +
                       " archives inside archives; the rest are not opened (a nested archive bomb?)");
  // Written as a subtraction so that the sum cannot overflow; the first test keeps the subtraction
  // from wrapping. With a limit of 100 and 70 used, 40 more is refused because 70 > 60.
  if (bytes > limits_.bytes || bytes_ > limits_.bytes - bytes)
    throw NestingError(where + ": the archives inside archives would unpack to more than " +
                       sizeWords(limits_.bytes) + " (" + sizeWords(bytes_ + bytes) +
                       "); refused as a nested archive bomb");
  // Counted only after every test has passed, so a refused copy uses up nothing.
  bytes_ += bytes;
  ++archives_;
}

int FindMember(const ArchiveState& state, std::string_view typed) {
  std::string wanted(typed);
  for (char& c : wanted)
    if (c == '/') c = '\\';
  int folded = -1;
  for (int i = 0; i < state.count(); ++i) {
    const std::string name = state.nameUtf8(state.entries[static_cast<std::size_t>(i)]);
    if (name == wanted) return i;
    // Only the first inexact match is remembered, and the scan goes on because a later exact name
    // still wins.
    if (folded < 0 && sameIgnoringCase(name, wanted)) folded = i;
  }
  return folded;
}

fs::path CopyMember(const ArchiveState& state, int index, ScratchFolder& scratch, NestingBudget& budget, int depth,
                    const std::string& where) {
  const TUps& e = state.entries[static_cast<std::size_t>(index)];
  // A negative declared size is charged as zero, since the cast would otherwise turn it into a
  // huge number.
  budget.take(static_cast<std::uint64_t>(std::max<std::int64_t>(0, e.Size)), depth, where);
  fs::path copy = scratch.freshName(extensionOf(state.nameUtf8(e)));
  ExtractResult result = Extract(state, copy, index);
  if (!result.ok) {
    // Removes whatever was partly written; a failure to remove it must not hide the extraction
    // error.
    std::error_code ec;
    fs::remove(copy, ec);
    throw ArchiveError(where + ": cannot be read out of its archive: " + result.reason);
  }
  ::chmod(copy.c_str(), 0600);
  return copy;
}

NestedOpener::NestedOpener(const fs::path& scratchBase, NestingLimits limits) : base_(scratchBase), limits_(limits) {}

OpenResult NestedOpener::open(ArchiveState& state, const SourcePath& source) {
  // Deletes the previous open's copy first, so a state still reading from it must not be used for
  // extraction after this.
  scratch_.reset();
  OpenResult result = OpenArchive(state, source.file);
  if (!source.nested() || result.outcome != OpenOutcome::Shown) return result;
  scratch_ = std::make_unique<ScratchFolder>(base_);
  NestingBudget budget(limits_);
  std::string where = source.file;
  fs::path previous;
  for (std::size_t level = 0; level < source.members.size(); ++level) {
    const std::string& member = source.members[level];
    where += std::string(kMemberSeparator) + member;
    // The state holds the archive opened in the previous round, so the name is looked up one level
    // further in each time.
    const int index = FindMember(state, member);
    if (index < 0) throw NestingError(where + ": no such member");
    fs::path copy = CopyMember(state, index, *scratch_, budget, static_cast<int>(level) + 1, where);
    std::error_code ec;
    if (!previous.empty()) fs::remove(previous, ec);  // only the innermost copy is read from now on
    previous = copy;
    result = OpenArchive(state, copy.string());
    if (result.outcome != OpenOutcome::Shown) return result;
  }
  return result;
}

fs::path NestedOpener::fetch(ArchiveState& state, const SourcePath& source) {
  // A plain file is returned without being opened, and the state is left as it was.
  if (!source.nested()) return source.file;
  SourcePath outer = source;
  // For a::b::c this opens a::b and then copies c out of it.
  outer.members.pop_back();
  OpenResult result = open(state, outer);
  if (result.outcome != OpenOutcome::Shown) throw ArchiveError(outer.text() + ": not an archive this program reads");
  // open() makes no scratch folder when the outer source is a plain file.
  if (!scratch_) scratch_ = std::make_unique<ScratchFolder>(base_);
  const int index = FindMember(state, source.members.back());
  if (index < 0) throw NestingError(source.text() + ": no such member");
  // The budget of the walk so far is spent again for the last copy: a
  // chain within the limits stays within them.
  NestingBudget budget(limits_);
  return CopyMember(state, index, *scratch_, budget, static_cast<int>(source.members.size()), source.text());
}

}  // namespace vx
