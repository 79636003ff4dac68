#pragma once
// Shared by the tests of walked directories, two-file archives and index
// files: an archive opened through the dispatcher, and its entry table
// compared with a table of expected rows.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/dispatch.hpp"
#include "tests/fixtures.hpp"

namespace vx::test {

// A length or count as a fixture stores it.
inline std::uint32_t u32(std::size_t n) { return static_cast<std::uint32_t>(n); }

struct Entry {
  std::string name;  // UTF-8
  std::int32_t offset;
  std::int32_t size;
  std::int32_t packed = 0;
  std::uint8_t method = 0;
};

inline std::string listing(const ArchiveState& state) {
  std::ostringstream out;
  for (const TUps& e : state.entries)
    out << "  " << state.nameUtf8(e) << " @" << e.Offset << " size " << e.Size << " packed " << e.PackedSize
        << " method " << int{e.Method} << "\n";
  return out.str();
}

inline void expectEntries(const ArchiveState& state, const std::vector<Entry>& want) {
  ASSERT_EQ(state.entries.size(), want.size()) << listing(state);
  for (std::size_t i = 0; i < want.size(); ++i) {
    const TUps& e = state.entries[i];
    EXPECT_EQ(state.nameUtf8(e), want[i].name) << "entry " << i;
    EXPECT_EQ(e.Offset, want[i].offset) << want[i].name;
    EXPECT_EQ(e.Size, want[i].size) << want[i].name;
    EXPECT_EQ(e.PackedSize, want[i].packed) << want[i].name;
    EXPECT_EQ(e.Method, want[i].method) << want[i].name;
    EXPECT_EQ(e.Locale, 0);
    EXPECT_EQ(e.Scratch, 0);
  }
}

// A file opened as a click in the file browser opens it.
struct Opened {
  explicit Opened(Host& host = silentHost()) : state(host) {}
  ArchiveState state;
  OpenResult result;
  Opened& open(const std::filesystem::path& path) {
    result = OpenArchive(state, path.string());
    return *this;
  }
};

}  // namespace vx::test
