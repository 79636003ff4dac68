#pragma once
// Small archives built in code, and the scratch folders and hosts the tests
// use. Every fixture file written through writeFixture() also becomes a seed
// of the fuzz corpus when VEXOR_SEED_DIR is set.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/archive_state.hpp"
#include "catalogue/host.hpp"

namespace vx::test {

// Little-endian (and big-endian) byte writer for archive fixtures.
class Bytes {
 public:
  Bytes& u8(std::uint8_t v);
  Bytes& le16(std::uint16_t v);
  Bytes& le32(std::uint32_t v);
  Bytes& be16(std::uint16_t v);
  Bytes& be32(std::uint32_t v);
  Bytes& text(std::string_view s);                          // bytes as they are
  Bytes& padded(std::string_view s, std::size_t width);     // zero-padded field
  Bytes& zeros(std::size_t n);
  Bytes& append(const std::string& raw);
  std::size_t size() const { return data_.size(); }
  const std::string& str() const { return data_; }
  operator const std::string&() const { return data_; }

 private:
  std::string data_;
};

// A fresh folder under the temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `bytes` to dir/name and returns the path.
std::filesystem::path writeFixture(const std::filesystem::path& dir, const std::string& name,
                                   const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

// A GRP archive of (name, content) members.
std::string grpArchive(const std::vector<std::pair<std::string, std::string>>& members);

// A ZIP archive written by libzip itself, in memory (throws when libzip
// refuses a member).
struct LzMember {
  std::string name;
  std::string data;
  bool folder = false;
  bool stored = false;
};
std::string libzipArchive(const std::vector<LzMember>& members);

// Records what the archive code tells its host.
class RecordingHost : public Host {
 public:
  void message(const std::string& utf8) override { messages.push_back(utf8); }
  void progressBegin(const std::string& line) override { firstLines.push_back(line); }
  void progressItem(const std::string& line) override { items.push_back(line); }
  void progressPosition(int percent) override { positions.push_back(percent); }
  void memberFailed(int index, const std::string&, const std::string& reason) override {
    failures.emplace_back(index, reason);
  }
  std::vector<std::string> messages, firstLines, items;
  std::vector<int> positions;
  std::vector<std::pair<int, std::string>> failures;
};

// An archive file holding stored blobs back to back (after a 6-byte
// header), and a state whose entries point at them.
struct Blobs {
  TempDir dir;
  RecordingHost host;
  ArchiveState state{host};
  std::string content = "HEADER";
  // A member of `method` whose stored bytes are `stored` and whose size is
  // `size`.
  TUps& add(const std::string& stored, std::uint8_t method, std::int32_t size, const std::string& name);
  // A plain member.
  TUps& add(const std::string& stored, const std::string& name);
  // Writes the archive file (after the last add).
  void write();
  std::filesystem::path out(const std::string& name) const { return dir / ("out/" + name); }
};

// A tmpfs mounted over a fresh folder for the length of a test (options as
// for mount, "size=64k"); `skipReason` says why not when it cannot be.
struct Tmpfs {
  TempDir dir;
  std::string skipReason;
  explicit Tmpfs(const std::string& options);
  ~Tmpfs();
  void remountReadOnly();
  const std::filesystem::path& path() const { return dir.path(); }
};

// Every regular file below `root`, relative to it, sorted.
std::vector<std::string> filesBelow(const std::filesystem::path& root);

// A `list --tsv` output without the last column of its member lines (what
// each member holds), for the tests of the columns before it.
std::string withoutContentColumn(const std::string& tsv);

// Runs the command-line program; returns its exit status and what it printed.
struct CliRun {
  int status = -1;
  std::string out, err;
};
CliRun runCli(const std::vector<std::string>& args);
// The same, started in the folder `cwd`.
CliRun runCliIn(const std::filesystem::path& cwd, const std::vector<std::string>& args);

// Sets (or, given nothing, removes) one environment variable for a scope and
// puts back what it was.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::optional<std::string>& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace vx::test
