#pragma once
// What the tests of the counted-record readers share: members to lay out in
// a fixture, the entries a reader must produce, and one check that opens a
// fixture through the dispatcher and compares the table and every member's
// extracted bytes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalogue/dispatch.hpp"
#include "catalogue/extract.hpp"
#include "tests/fixtures.hpp"

namespace vx::test {
// Its own namespace: other test helpers have types of the same names.
inline namespace record_tables {

struct Member {
  std::string name;  // as stored in the name field
  std::string data;
};
using Members = std::vector<Member>;

// Offsets of the members when their data is stored back to back from `start`.
inline std::vector<std::uint32_t> offsetsFrom(std::size_t start, const Members& members) {
  std::vector<std::uint32_t> offsets;
  for (const Member& m : members) {
    offsets.push_back(static_cast<std::uint32_t>(start));
    start += m.data.size();
  }
  return offsets;
}

inline std::string dataOf(const Members& members) {
  std::string all;
  for (const Member& m : members) all += m.data;
  return all;
}

// Bytes the readers must pass over: not zero, so a reader that reads them as
// a field or a name gets something visible.
inline std::string unread(std::size_t n) { return std::string(n, '\xEE'); }

// One entry a reader must produce. `content` is checked by extracting the
// member; `offset` where the case is about where the member lies.
struct Want {
  std::string name;
  std::int32_t size = 0;
  std::optional<std::string> content;
  std::optional<std::int32_t> offset;
};
inline Want member(std::string name, std::string content) {
  auto size = static_cast<std::int32_t>(content.size());
  return {std::move(name), size, std::move(content), std::nullopt};
}
inline Want at(std::string name, std::int32_t offset, std::int32_t size) {
  return {std::move(name), size, std::nullopt, offset};
}

struct ArchiveCase {
  const char* what;
  std::string fileName;
  std::string bytes;
  TypeCode code;
  std::string label;
  std::vector<Want> entries;
};

// Opens the case's fixture like a file click and checks type code, label,
// the table in order, and that each member extracts to exactly its content.
inline void expectArchive(const ArchiveCase& c) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  auto path = writeFixture(dir.path(), c.fileName, c.bytes);
  ArchiveState state;
  OpenResult result;
  ASSERT_NO_THROW(result = OpenArchive(state, path.string()));
  ASSERT_EQ(result.outcome, OpenOutcome::Shown);
  EXPECT_EQ(result.code, c.code);
  EXPECT_EQ(state.label, c.label);
  ASSERT_EQ(state.entries.size(), c.entries.size());
  for (std::size_t i = 0; i < c.entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const TUps& e = state.entries[i];
    const Want& w = c.entries[i];
    EXPECT_EQ(e.Name, w.name);
    EXPECT_EQ(e.Size, w.size);
    if (w.offset) {
      EXPECT_EQ(e.Offset, *w.offset);
    }
    EXPECT_EQ(e.Method, method::kPlain);
    EXPECT_EQ(e.PackedSize, 0);
    EXPECT_EQ(e.Locale, 0);
    if (w.content) {
      auto out = dir / ("member" + std::to_string(i));
      EXPECT_TRUE(Extract(state, out, static_cast<int>(i)).ok);
      EXPECT_EQ(readFile(out), *w.content);
    }
  }
}

}  // namespace record_tables
}  // namespace vx::test
