#include "readers/record_table.hpp"

namespace vx::records {

void ReadRecords(BinaryReader& reader, ArchiveState& state, std::int64_t count, const Record& record,
                 NameRule rule) {
  state.entries.clear();
  if (count <= 0) return;
  reader.requireCount(count, record.bytes());
  state.entries.resize(static_cast<std::size_t>(count));
  for (TUps& e : state.entries) {
    for (const FieldSpec& f : record.fields) {
      switch (f.kind) {
        case Field::End: break;
        case Field::Name: e.Name = rule(state, reader.paddedName(f.width)); break;
        case Field::Offset: e.Offset = reader.i32(); break;
        case Field::Size: e.Size = reader.i32(); break;
        case Field::Skip: reader.skip(f.width); break;
      }
    }
  }
}

}  // namespace vx::records
