#pragma once
// Table rows for reader tests: an archive built in code, what the dispatcher
// must make of it, and the checks every row gets (entries, extraction byte
// for byte, and clean ends for the archive cut short anywhere).

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/dispatch.hpp"
#include "catalogue/error.hpp"
#include "catalogue/extract.hpp"
#include "tests/fixtures.hpp"

namespace vx::test {
// Its own namespace: other test helpers have types of the same names.
inline namespace reader_cases {

struct Member {
  std::string name;  // as stored in the entry table (code-page bytes)
  std::int32_t offset;
  std::int32_t size;
  std::optional<std::string> content = std::nullopt;  // what extraction writes
  std::int32_t packed = 0;
};

struct ReaderCase {
  std::string what;
  std::string file;  // the fixture's file name; its extension matters
  std::string bytes;
  TypeCode code;
  std::string label;
  std::vector<Member> members;
};

inline void expectReads(const ReaderCase& c) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  auto path = writeFixture(dir.path(), c.file, c.bytes);
  RecordingHost host;
  ArchiveState state(host);
  OpenResult result = OpenArchive(state, path.string());
  EXPECT_EQ(result.code, c.code);
  ASSERT_EQ(result.outcome, OpenOutcome::Shown);
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(state.label, c.label);
  ASSERT_EQ(state.entries.size(), c.members.size());
  for (std::size_t i = 0; i < c.members.size(); ++i) {
    SCOPED_TRACE("member " + std::to_string(i));
    const TUps& e = state.entries[i];
    const Member& m = c.members[i];
    EXPECT_EQ(e.Name, m.name);
    EXPECT_EQ(e.Offset, m.offset);
    EXPECT_EQ(e.Size, m.size);
    EXPECT_EQ(e.PackedSize, m.packed);
    EXPECT_EQ(e.Method, 0);
    EXPECT_EQ(e.Locale, 0);
    if (m.content) {
      auto out = dir / ("member" + std::to_string(i));
      EXPECT_TRUE(Extract(state, out, static_cast<int>(i)).ok);
      EXPECT_EQ(readFile(out), *m.content);
    }
  }
}

// The archive cut short at a spread of lengths: each piece is read or ends
// in ArchiveError, quickly, and nothing else escapes.
inline void expectCutsEndCleanly(const ReaderCase& c, std::size_t pieces = 12) {
  SCOPED_TRACE(c.what + " cut short");
  TempDir dir;
  std::size_t step = std::max<std::size_t>(1, c.bytes.size() / pieces);
  for (std::size_t length = 0; length < c.bytes.size(); length += step) {
    auto path = writeFixture(dir.path(), c.file, c.bytes.substr(0, length));
    ArchiveState state;
    auto started = std::chrono::steady_clock::now();
    try {
      OpenArchive(state, path.string());
    } catch (const ArchiveError&) {
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << length;
  }
}

// A damaged archive whose counts the file cannot hold: a clear error at once.
inline void expectDamaged(const std::string& what, const std::string& file, const std::string& bytes) {
  SCOPED_TRACE(what);
  TempDir dir;
  auto path = writeFixture(dir.path(), file, bytes);
  ArchiveState state;
  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(OpenArchive(state, path.string()), ArchiveError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// Overwrites four little-endian bytes at `at` (for fields known only after
// the rest of the archive is laid out).
inline void patchLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

}  // namespace reader_cases
}  // namespace vx::test
