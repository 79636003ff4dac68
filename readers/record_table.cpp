/*
 * Plays the field list once per entry against a reader that only moves forward, so one wrong width
 * shifts all later fields and records.
 */
#include "readers/record_table.hpp"

namespace vx::records {

void ReadRecords(BinaryReader& reader, ArchiveState& state, std::int64_t count, const Record& record,
                 UpperCase upper, NameShape shape) {
  const NameCase nameCase = state.nameCase(upper);
  state.entries.clear();
  if (count <= 0) return;
  reader.requireCount(count, record.bytes());
  state.entries.resize(static_cast<std::size_t>(count));
  for (TUps& e : state.entries) {
    for (const FieldSpec& f : record.fields) {
      switch (f.kind) {
        // Leaves the switch, not the field loop; an unused slot reads nothing.
        case Field::End: break;
        case Field::Name: {
          std::string name = nameCase(reader.paddedName(f.width));
          e.Name = shape ? shape(std::move(name)) : std::move(name);
          break;
        }
        // Reads four bytes whatever f.width says, while record.bytes() counts the width, so the
        // two must agree.
        case Field::Offset: e.Offset = reader.i32(); break;
        case Field::Size: e.Size = reader.i32(); break;
        case Field::Skip: reader.skip(f.width); break;
      }
    }
  }
}

}  // namespace vx::records
