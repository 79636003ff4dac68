#pragma once
// Directories that are a counted table of records of one width, each record a
// padded name field, an offset and (mostly) a size, in some order, with bytes
// between them that are not read. The layouts differ only in where the count
// and the table lie and in the order and width of the fields; this engine
// reads the table once the caller has found the count and the first record.

#include <array>
#include <cstdint>
#include <string>

#include "catalogue/archive_state.hpp"
#include "catalogue/binary_reader.hpp"

namespace vx::records {

enum class Field : std::uint8_t { End, Name, Offset, Size, Skip };

struct FieldSpec {
  Field kind = Field::End;
  std::uint16_t width = 0;
};

constexpr FieldSpec name(std::uint16_t width) { return {Field::Name, width}; }
constexpr FieldSpec offset() { return {Field::Offset, 4}; }
constexpr FieldSpec size() { return {Field::Size, 4}; }
constexpr FieldSpec skip(std::uint16_t width) { return {Field::Skip, width}; }

// The fields of one record in stored order; unused slots stay Field::End.
struct Record {
  std::array<FieldSpec, 6> fields{};

  constexpr std::int64_t bytes() const {
    std::int64_t total = 0;
    for (const FieldSpec& f : fields) total += f.width;
    return total;
  }
};

// What a layout does to a name besides upper-casing it (separators, a drive
// cut off, an extension added); nullptr: nothing.
using NameShape = std::string (*)(std::string name);

// Reads `count` records from the reader's position into state.entries, in
// order: Name by the layout's upper-case rule (see ArchiveState::nameCase), then
// `shape`; Offset and Size as stored, everything else zero. A count of zero
// or less gives an empty table; a count whose records cannot all lie between
// the position and the end of the file raises ArchiveError before anything
// is sized.
void ReadRecords(BinaryReader& reader, ArchiveState& state, std::int64_t count, const Record& record,
                 UpperCase upper, NameShape shape = nullptr);

}  // namespace vx::records
