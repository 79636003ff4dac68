#pragma once
// The original archive as the template of a rebuilt one. Read from the
// original's own directory: each member's directory record, where its bytes
// lie and the bytes between it and the next (padding), where the directory
// lies, and the alignment the archive keeps. A writer given a template keeps
// all that for the members that stand for the original's; a member whose
// bytes did not change is copied from the original as it is stored there.
//
// The original is outside input: every offset and size is checked against
// the file, and an archive whose directory does not fit it gives no
// template (the rebuilt archive is then written by the usual rules).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/codepage.hpp"
#include "packer/writers.hpp"

namespace vx::packer {

struct TemplateMember {
  std::string key;     // the name as the layout stores it, ASCII upper case (ArchiveWriter::matchKey)
  std::string record;  // its directory record in the original (empty for ZIP)
  std::int64_t index = 0;   // ZIP: its index in the central directory
  std::int64_t offset = 0;  // where its stored bytes begin in the original
  std::int64_t stored = 0;  // how many bytes they take there
  std::int64_t size = 0;    // its size once extracted
  bool plain = true;        // the stored bytes are the member's bytes
  std::string gap;          // the bytes after it, kept when it is written unchanged
};

// A ZIP folder entry ("maps/"): kept unless an edit deletes or renames it.
struct TemplateFolder {
  std::int64_t index = 0;
  std::string name;     // as stored, "/" at the end
  bool dropped = false;
  std::string renamed;  // its new name ("/" at the end), or empty
};

struct ArchiveTemplate {
  std::filesystem::path path;
  std::string layout;                   // the writer's layout name ("IWAD")
  std::vector<TemplateMember> members;  // in directory order; ZIP folder entries are not members
  bool directoryFirst = false;          // the directory lies between the header and the members
  bool regular = true;                  // the members' bytes lie in directory order, none shared
  std::int64_t alignment = 1;           // members begin at multiples of this, padded with zeros
  std::string lead;                     // bytes between the header (and directory) and the first member
  std::string trail;                    // bytes after the end of the last member or the directory
  std::vector<TemplateFolder> folders;  // ZIP folder entries
};

// The template of `original`, an archive of `writer`'s layout; nullopt with
// `why` when its directory cannot be read or the layout keeps no template.
std::optional<ArchiveTemplate> ReadTemplate(const std::filesystem::path& original, const ArchiveWriter& writer,
                                            std::string& why);

// Pairs members with the template's: each member takes the first member of
// the original not yet taken whose key is its own (ignoring ASCII case),
// and is marked `same` when its file holds exactly the original member's
// bytes (its size, then its bytes compared). Members that cannot be
// compared are not `same`.
void MatchTemplate(std::vector<PackMember>& members, const ArchiveTemplate& original, const ArchiveWriter& writer,
                   MemberFolder& folder, const CodePage& page);

// True when the members are the original's, all of them, in its order, each
// unchanged: the original file is then the archive, byte for byte.
bool UnchangedFromTemplate(const std::vector<PackMember>& members, const ArchiveTemplate& original);

// Copies the file `from` into the empty file `out`; empty, or why not.
std::string CopyWholeFile(const std::filesystem::path& from, int out, const std::atomic<bool>* cancel);

}  // namespace vx::packer
