/*
 * Builds archive images as byte strings, puts them on disk and runs the command-line program on
 * them for the tests. Bytes and the archive builders return plain strings; writeFixture() turns
 * such a string into a file and hands it to recordSeed(), which adds fuzz seeds when
 * VEXOR_SEED_DIR is set. TempDir owns the scratch folder that Blobs, Tmpfs and runCliIn() work in,
 * and its destructor clears it. With Blobs, the calls to add() come first and write() last,
 * because the entries hold offsets into the content that write() stores.
 */
#include "tests/fixtures.hpp"

#include <sys/mount.h>
#include <sys/wait.h>
#include <zip.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "catalogue/archive_state.hpp"
#include "catalogue/codepage.hpp"
#include "catalogue/formats.hpp"
#include "fuzz/fuzz_input.hpp"

namespace vx::test {

// The fixed-width writers end here one byte at a time, so the result does not depend on the byte
// order of the machine: le16(0x1234) appends 34 12 and be16(0x1234) appends 12 34.
Bytes& Bytes::u8(std::uint8_t v) {
  data_ += static_cast<char>(v);
  return *this;
}
Bytes& Bytes::le16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
Bytes& Bytes::le32(std::uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
Bytes& Bytes::be16(std::uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
Bytes& Bytes::be32(std::uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
Bytes& Bytes::text(std::string_view s) {
  data_.append(s);
  return *this;
}
// The field takes exactly `width` bytes. A longer string is cut, and one that fills the field gets
// no closing zero; padded("abc", 5) appends "abc" and two zeros.
Bytes& Bytes::padded(std::string_view s, std::size_t width) {
  std::string field(s.substr(0, width));
  field.resize(width, '\0');
  return text(field);
}
Bytes& Bytes::zeros(std::size_t n) {
  data_.append(n, '\0');
  return *this;
}
Bytes& Bytes::append(const std::string& raw) { return text(raw); }

// mkdtemp() replaces the six X in place with a unique suffix, so it needs a writable buffer, and
// `pattern` holds the real name afterwards.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vexor-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken rights away from the folder, which would stop the removal, so the
  // owner's rights come back first. Both calls report through `ec`, because an exception leaving a
  // destructor would end the program.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

namespace {

// The caller must have checked that VEXOR_SEED_DIR is set. Random names let several test processes
// fill one seed folder without agreeing on a numbering.
void writeSeed(const std::string& bytes, const std::string& ext) {
  static std::mt19937_64 random{std::random_device{}()};
  std::filesystem::path path = std::filesystem::path(std::getenv("VEXOR_SEED_DIR")) / (std::to_string(random()) + ext);
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Every fixture becomes seeds of the fuzz target (its input is laid out in
// fuzz/fuzz_input.hpp): the short form, extract-all; the long form with the
// next command in turn; and, when a file of the same base name and another
// extension was written into the same folder before it (the two files of a
// two-file layout), each of the two with the other as its companion.
void recordSeed(const std::filesystem::path& path, const std::string& bytes) {
  const char* seedDir = std::getenv("VEXOR_SEED_DIR");
  if (!seedDir || !*seedDir) return;
  const std::string name = path.filename().string();
  const std::string ext = asciiUpper(extensionOf(name));
  auto extensions = supportedExtensions();
  // One past the last index marks an unknown extension. With 40 extensions, 0 to 39 select one of
  // them and 40 selects none.
  std::size_t selector = extensions.size();  // no supported extension
  for (std::size_t i = 0; i < extensions.size(); ++i)
    if (extensions[i] == ext) selector = i;
  writeSeed(static_cast<char>(selector) + bytes, ext);
  // The counter lives as long as the process, so successive fixtures walk through the commands and
  // wrap at Count. The byte passed after the command is read after the increment: the first
  // fixture gets command 0 and byte 1.
  static unsigned turn = 0;
  const auto command = static_cast<fuzz::Command>(turn++ % static_cast<unsigned>(fuzz::Command::Count));
  writeSeed(fuzz::encodeInput(ext, command, static_cast<std::uint8_t>(turn), "", {}, bytes), ext);

  const std::string stem = asciiUpper(name.substr(0, name.size() - ext.size()));
  std::error_code ec;
  // The file just written turns up in this walk too and is skipped because its extension equals
  // `ext`. A folder that cannot be read sets `ec` and gives an empty walk instead of an exception.
  for (const auto& item : std::filesystem::directory_iterator(path.parent_path(), ec)) {
    const std::string other = item.path().filename().string();
    const std::string otherExt = asciiUpper(extensionOf(other));
    if (otherExt == ext || otherExt.empty() || asciiUpper(other.substr(0, other.size() - otherExt.size())) != stem)
      continue;
    const std::string companion = readFile(item.path());
    // The pair is stored in both roles, since either file may be the one that is opened: the first
    // seed opens the new file, the second opens the older one with the new file as companion.
    writeSeed(fuzz::encodeInput(ext, fuzz::Command::ExtractAll, 0, otherExt, companion, bytes), ext);
    writeSeed(fuzz::encodeInput(otherExt, fuzz::Command::ExtractAll, 0, ext, bytes, companion), otherExt);
  }
}

}  // namespace

std::filesystem::path writeFixture(const std::filesystem::path& dir, const std::string& name,
                                   const std::string& bytes) {
  std::filesystem::path path = dir / name;
  // `name` may contain folders, so the parent is created from the joined path and not from `dir`.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write fixture " + path.string());
  out.close();
  recordSeed(path, bytes);
  return path;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. Comparing the
// result with expected non-empty bytes therefore also covers a missing file.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The records hold sizes but no offsets, so the data must follow in the order of the records. Two
// members of 3 and 4 bytes start at 16 + 2 * 16 = 48 and at 51.
std::string grpArchive(const std::vector<std::pair<std::string, std::string>>& members) {
  Bytes b;
  b.text("KenSilverman").le32(static_cast<std::uint32_t>(members.size()));
  for (const auto& [name, content] : members) b.padded(name, 12).le32(static_cast<std::uint32_t>(content.size()));
  for (const auto& member : members) b.text(member.second);
  return b.str();
}

std::string libzipArchive(const std::vector<LzMember>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close() gives up the archive's reference to the source. This extra reference keeps the
  // buffer alive so that the finished bytes can be read from it below.
  zip_source_keep(buffer);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (!za) throw std::runtime_error(std::string("libzip cannot start an archive: ") + zip_error_strerror(&error));
  for (const LzMember& m : members) {
    if (m.folder) {
      zip_dir_add(za, m.name.c_str(), ZIP_FL_ENC_GUESS);
      continue;
    }
    // The last argument 0 leaves ownership with the caller, and libzip reads the bytes when it
    // closes the archive. `members` must therefore stay unchanged until zip_close() has returned.
    zip_source_t* data = zip_source_buffer(za, m.data.data(), m.data.size(), 0);
    zip_int64_t index = zip_file_add(za, m.name.c_str(), data, ZIP_FL_ENC_GUESS);
    if (index < 0) throw std::runtime_error("libzip refuses " + m.name + ": " + zip_strerror(za));
    if (m.stored) zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  // The archive is written here, so the size of the buffer is known only after this call.
  if (zip_close(za) != 0) throw std::runtime_error("libzip cannot write the archive");
  zip_stat_t st;
  zip_source_stat(buffer, &st);
  std::string bytes(st.size, '\0');
  zip_source_open(buffer);
  zip_int64_t read = zip_source_read(buffer, bytes.data(), st.size);
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  if (read != static_cast<zip_int64_t>(st.size)) throw std::runtime_error("libzip's archive cannot be read back");
  return bytes;
}

// The offset is taken before the bytes are appended. The first blob starts at 6, after "HEADER";
// if it has 10 bytes, the next starts at 16. The reference is to the entry inside `state`, so a
// test can change further fields.
TUps& Blobs::add(const std::string& stored, std::uint8_t method, std::int32_t size, const std::string& name) {
  TUps e;
  e.Name = name;
  e.Offset = static_cast<std::int32_t>(content.size());
  e.PackedSize = static_cast<std::int32_t>(stored.size());
  e.Size = size;
  e.Method = method;
  content += stored;
  state.entries.push_back(e);
  return state.entries.back();
}

TUps& Blobs::add(const std::string& stored, const std::string& name) {
  return add(stored, method::kPlain, static_cast<std::int32_t>(stored.size()), name);
}

void Blobs::write() { state.archivePath = writeFixture(dir.path(), "arc.bin", content).string(); }

// A refused mount, as is usual without the needed privileges, is kept as text and not thrown, so a
// test can read `skipReason` and skip itself.
Tmpfs::Tmpfs(const std::string& options) {
  if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, options.c_str()) != 0)
    skipReason = "cannot mount a tmpfs here (" + std::string(std::strerror(errno)) + ")";
}

void Tmpfs::remountReadOnly() {
  if (::mount("tmpfs", dir.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    skipReason = "cannot remount read-only (" + std::string(std::strerror(errno)) + ")";
}

Tmpfs::~Tmpfs() {
  // This body runs before `dir` is destroyed, so the tmpfs is detached before TempDir removes the
  // folder. MNT_DETACH works even while a file on the mount is still open.
  if (skipReason.empty()) ::umount2(dir.path().c_str(), MNT_DETACH);
}

std::vector<std::string> filesBelow(const std::filesystem::path& root) {
  std::vector<std::string> files;
  std::error_code ec;
  // A missing root gives an empty list, and an error on the way ends the walk with the files found
  // so far.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path().lexically_relative(root).string());
  // Directory order is unspecified; sorting lets tests compare the whole list with a fixed one.
  std::sort(files.begin(), files.end());
  return files;
}

CliRun runCli(const std::vector<std::string>& args) { return runCliIn({}, args); }

CliRun runCliIn(const std::filesystem::path& cwd, const std::vector<std::string>& args) {
  TempDir capture;
  std::filesystem::path outPath = capture / "out", errPath = capture / "err";
  pid_t pid = ::fork();
  if (pid == 0) {
    // The redirection comes before chdir(), so the capture paths resolve from the folder the test
    // runs in. A failure in the child ends it with 127 through _exit(), which skips the parent's
    // exit handlers and buffered output.
    std::FILE* out = std::freopen(outPath.c_str(), "w", stdout);
    std::FILE* err = std::freopen(errPath.c_str(), "w", stderr);
    if (!out || !err) ::_exit(127);
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv;
    std::string program = VEXOR_CLI;
    argv.push_back(program.data());
    // execv() wants writable char pointers, so the arguments are copied. `copies` must not grow
    // once the pointers are taken.
    std::vector<std::string> copies(args);
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  CliRun run;
  // A program killed by a signal has no exit status and yields -1, so a crash cannot pass for a
  // normal exit.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  return run;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
  // The old value is copied at once, because setenv() may invalidate the pointer from getenv(). An
  // empty `old_` means the variable was unset, which differs from set but empty.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

ScopedEnvironment::~ScopedEnvironment() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

std::string withoutContentColumn(const std::string& tsv) {
  std::string out;
  std::size_t start = 0;
  while (start < tsv.size()) {
    std::size_t end = tsv.find('\n', start);
    if (end == std::string::npos) end = tsv.size();
    std::string_view line(tsv.data() + start, end - start);
    // Header lines stay whole. In a member line the text from the last tab on goes: "0\tA\t12\tx"
    // becomes "0\tA\t12". Without a tab rfind() gives npos, and min() then keeps the full line.
    if (!line.starts_with("#")) line = line.substr(0, std::min(line.size(), line.rfind('\t')));
    out.append(line);
    if (end < tsv.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace vx::test
