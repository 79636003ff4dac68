#pragma once
// What every reader family's tests share: pieces for laying out fixtures,
// the entries a reader must produce, and the checks every case gets (the
// file opened through the dispatcher like a click in the file browser, every
// field of every entry, extraction byte for byte, and clean ends for the
// archive cut short anywhere or damaged).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/dispatch.hpp"
#include "catalogue/error.hpp"
#include "catalogue/extract.hpp"
#include "tests/fixtures.hpp"

namespace vx::test {

// ---- laying out fixtures ----

// A length or count as a fixture stores it.
inline std::uint32_t u32(std::size_t n) { return static_cast<std::uint32_t>(n); }

// Overwrites four little-endian bytes at `at` (for fields known only after
// the rest of the archive is laid out).
inline void patchLe32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// Bytes the readers must pass over: not zero, so a reader that reads them as
// a field or a name gets something visible.
inline std::string unread(std::size_t n) { return std::string(n, '\xEE'); }

// A member as a fixture stores it: its name field and its bytes.
struct Stored {
  std::string name;
  std::string data;
};
using StoredMembers = std::vector<Stored>;

// Offsets of the members when their data is stored back to back from `start`.
inline std::vector<std::uint32_t> offsetsFrom(std::size_t start, const StoredMembers& members) {
  std::vector<std::uint32_t> offsets;
  for (const Stored& m : members) {
    offsets.push_back(u32(start));
    start += m.data.size();
  }
  return offsets;
}

inline std::string dataOf(const StoredMembers& members) {
  std::string all;
  for (const Stored& m : members) all += m.data;
  return all;
}

// ---- what a reader must produce ----

// One entry of the table.
struct Want {
  std::string name;                   // as shown: UTF-8, "\" between folders
  std::optional<std::int32_t> offset = std::nullopt;  // not checked when none
  std::int32_t size = 0;
  std::optional<std::string> content = std::nullopt;  // what extraction writes; none: not extracted
  std::int32_t packed = 0;
  std::uint8_t method = method::kPlain;
  bool extracts = true;  // false: extraction must fail (and write nothing for an unknown method)
};

// A plain member whose size is its content's; the offset is not checked.
inline Want member(std::string name, std::string content) {
  auto size = static_cast<std::int32_t>(content.size());
  return {std::move(name), std::nullopt, size, std::move(content)};
}
// The same where the offset matters.
inline Want member(std::string name, std::int32_t offset, std::string content) {
  auto size = static_cast<std::int32_t>(content.size());
  return {std::move(name), offset, size, std::move(content)};
}
// A plain member checked for where it lies, not extracted.
inline Want at(std::string name, std::int32_t offset, std::int32_t size) { return {std::move(name), offset, size}; }

struct ReaderCase {
  std::string what;
  std::string file;  // the fixture's file name; its extension matters
  std::string bytes;
  TypeCode code;
  std::string label;
  std::vector<Want> entries;
  bool keepCase = false;  // read with names as stored
};

// A file opened as a click in the file browser opens it.
struct Opened {
  Opened() : state(host) {}
  explicit Opened(Host& other) : state(other) {}
  RecordingHost host;  // records what the archive code says, unless another host is given
  ArchiveState state;
  OpenResult result;
  Opened& open(const std::filesystem::path& path) {
    result = OpenArchive(state, path.string());
    return *this;
  }
};

inline std::string listing(const ArchiveState& state) {
  std::ostringstream out;
  for (const TUps& e : state.entries)
    out << "  " << state.nameUtf8(e) << " @" << e.Offset << " size " << e.Size << " packed " << e.PackedSize
        << " method " << int{e.Method} << "\n";
  return out.str();
}

// The table holds exactly the wanted entries, in order; members with a
// content extract to exactly it.
inline void expectEntries(const ArchiveState& state, const std::vector<Want>& want) {
  ASSERT_EQ(state.entries.size(), want.size()) << listing(state);
  TempDir scratch;
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i) + " " + want[i].name);
    const TUps& e = state.entries[i];
    const Want& w = want[i];
    EXPECT_EQ(state.nameUtf8(e), w.name);
    if (w.offset) {
      EXPECT_EQ(e.Offset, *w.offset);
    }
    EXPECT_EQ(e.Size, w.size);
    EXPECT_EQ(e.PackedSize, w.packed);
    EXPECT_EQ(e.Method, w.method);
    EXPECT_TRUE(e.WrittenPath.empty());
    if (w.method != method::kZip && w.method != method::kMpq) {
      EXPECT_EQ(e.Locale, 0);
      EXPECT_EQ(e.Scratch, 0);
    }
    if (!w.content && w.extracts) continue;
    auto out = scratch / ("member" + std::to_string(i));
    ExtractResult result = Extract(state, out, static_cast<int>(i));
    EXPECT_EQ(result.ok, w.extracts) << result.reason;
    if (w.extracts) {
      EXPECT_EQ(readFile(out), *w.content);
    } else if (e.Method > method::kRfa) {
      EXPECT_FALSE(std::filesystem::exists(out));  // unknown methods write nothing
    }
  }
}

// Opens the case's fixture through the dispatcher and checks the type code,
// the label, that nothing was said, and the table (see expectEntries).
// `more` adds checks of its own on the opened state.
inline void expectReads(const ReaderCase& c, const std::function<void(const ArchiveState&)>& more = {}) {
  SCOPED_TRACE(c.what);
  TempDir dir;
  auto path = writeFixture(dir.path(), c.file, c.bytes);
  Opened o;
  o.state.setKeepCase(c.keepCase);
  ASSERT_NO_THROW(o.open(path));
  EXPECT_EQ(o.result.code, c.code);
  ASSERT_EQ(o.result.outcome, OpenOutcome::Shown);
  EXPECT_TRUE(o.host.messages.empty());
  EXPECT_EQ(o.state.label, c.label);
  expectEntries(o.state, c.entries);
  if (more) more(o.state);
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

// A damaged archive that cannot be read: a clear error at once, saying so.
inline void expectDamaged(const std::string& what, const std::string& file, const std::string& bytes) {
  SCOPED_TRACE(what);
  TempDir dir;
  auto path = writeFixture(dir.path(), file, bytes);
  ArchiveState state;
  auto started = std::chrono::steady_clock::now();
  try {
    OpenArchive(state, path.string());
    ADD_FAILURE() << "opened without complaint";
  } catch (const ArchiveError& e) {
    EXPECT_NE(std::string(e.what()).find("damaged"), std::string::npos) << e.what();
  }
  EXPECT_LE(state.entries.size(), bytes.size());  // no table sized from the damaged count
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// An archive damaged part way through its directory: what reading it must
// give.
inline constexpr int kDamageError = -1;  // ArchiveError (see expectDamaged)
inline constexpr int kRefused = -2;      // the reader refuses the file
struct DamagedCase {
  std::string what;
  std::string file;
  std::string bytes;
  int keptEntries;  // the entries before the damage, or kDamageError, or kRefused
};

// The case reads as it must; kept entries begin with one named `firstName`.
inline void expectKeptBeforeDamage(const DamagedCase& c, const std::string& firstName) {
  if (c.keptEntries == kDamageError) return expectDamaged(c.what, c.file, c.bytes);
  SCOPED_TRACE(c.what);
  TempDir dir;
  Opened o;
  ASSERT_NO_THROW(o.open(writeFixture(dir.path(), c.file, c.bytes)));
  if (c.keptEntries == kRefused) {
    EXPECT_EQ(o.result.outcome, OpenOutcome::Refused);
    return;
  }
  EXPECT_EQ(o.result.outcome, OpenOutcome::Shown);
  ASSERT_EQ(o.state.count(), c.keptEntries) << listing(o.state);
  if (c.keptEntries > 0) {
    EXPECT_EQ(o.state.nameUtf8(o.state.entries[0]), firstName);
  }
}

}  // namespace vx::test
