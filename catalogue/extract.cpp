#include "catalogue/extract.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>

#include "catalogue/copy_pool.hpp"
#include "catalogue/folders.hpp"
#include "catalogue/safe_path.hpp"
#include "catalogue/zip_member.hpp"

namespace vx {
namespace {

constexpr std::size_t kCopyBlock = 1 << 20;       // plain copies
constexpr std::size_t kInflateBlock = 50000;      // decoded output per write
constexpr std::size_t kPackedBlock = 64 * 1024;   // packed input per read
constexpr std::uint8_t kXorKey = 0x78;
constexpr std::int64_t kGzipHeader = 10;
constexpr std::int64_t kGzipTrailer = 4;
// Members written at the same time by extract-all, and how many may be
// under way or waiting to be reported.
constexpr std::size_t kCopyThreads = 4;
constexpr std::size_t kCopiesUnderWay = 32;
constexpr std::int32_t kWorthAThread = 64 * 1024;  // bytes of a member

std::array<MethodWriter, 256>& methodWriters() {
  static std::array<MethodWriter, 256> writers{};
  return writers;
}

ExtractResult finish(OutputFile& out, ExtractResult result) {
  bool closed = out.close();
  if (result.ok && !closed) return ExtractResult::failure(out.error());
  return result;
}

CopyPool::Job failed(std::string why) {
  return [why = std::move(why)] { return ExtractResult::failure(why); };
}

// Opens the member's bytes and its output file now and returns the job that
// writes the one into the other: `write(in, out)`. Opening the output first
// claims its name, so a later member wanting the same name sees it taken
// even before the job has run.
template <typename Write>
CopyPool::Job prepare(const ArchiveState& state, std::int64_t offset, std::int64_t length,
                      const std::filesystem::path& destination, Write write) {
  auto in = std::make_shared<InputRange>(state.archivePath, offset, length);
  if (!in->isOpen()) return failed(in->error());
  auto out = std::make_shared<OutputFile>(destination);
  if (!out->isOpen()) return failed(out->error());
  return [in, out, write] { return finish(*out, write(*in, *out)); };
}

ExtractResult copyPlain(InputRange& in, OutputFile& out, std::int32_t size) {
  if (size < 0) return ExtractResult::failure("the archive gives a negative size");
  out.reserve(size);
  if (!in.copyAllTo(out)) return ExtractResult::failure(in.error().empty() ? out.error() : in.error());
  return {};
}

ExtractResult copyXored(InputRange& in, OutputFile& out, std::int32_t size) {
  if (size < 0) return ExtractResult::failure("the archive gives a negative size");
  // A member with bytes but no position (a negative offset) has nothing to copy.
  if (size > 0 && in.left() == 0) return ExtractResult::failure(in.error());
  // Small members get a small buffer: archives of thousands of tiny members
  // would otherwise allocate and clear a whole block for each.
  const auto blockSize = static_cast<std::size_t>(std::clamp<std::int64_t>(in.left(), 1, kCopyBlock));
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[blockSize]);
  while (in.left() > 0) {
    std::size_t n = in.read(block.get(), blockSize);
    if (n == 0) return ExtractResult::failure(in.error());
    for (std::size_t i = 0; i < n; ++i) block[i] ^= kXorKey;
    if (!out.write(block.get(), n)) return ExtractResult::failure(out.error());
  }
  return {};
}

CopyPool::Job prepareInflate(const ArchiveState& state, const TUps& e, const std::filesystem::path& destination,
                             std::int64_t skip, std::int64_t packedLength, int windowBits) {
  const bool impossible = e.Offset < 0 || e.Size < 0 || packedLength < 0;
  return prepare(state, static_cast<std::int64_t>(e.Offset) + skip, packedLength, destination,
                 [impossible, size = e.Size, windowBits](InputRange& in, OutputFile& out) {
                   if (impossible) return ExtractResult::failure("the archive gives an impossible packed size");
                   return InflateCopy(in, windowBits, size, out);
                 });
}

// The job that writes a member of the storage methods the program decodes
// itself, which need nothing but the archive file and can run on any thread;
// empty for the other methods.
CopyPool::Job prepareOwnMethod(const ArchiveState& state, const TUps& e, const std::filesystem::path& destination) {
  switch (e.Method) {
    case method::kPlain:
      return prepare(state, e.Offset, e.Size, destination,
                     [size = e.Size](InputRange& in, OutputFile& out) { return copyPlain(in, out, size); });
    case method::kXor78:
      return prepare(state, e.Offset, e.Size, destination,
                     [size = e.Size](InputRange& in, OutputFile& out) { return copyXored(in, out, size); });
    case method::kGzip:
      // The gzip header is taken to be the plain 10 bytes; the 4 bytes after
      // the deflate data are its CRC, then its size, which are not read.
      return prepareInflate(state, e, destination, kGzipHeader,
                            static_cast<std::int64_t>(e.PackedSize) - kGzipHeader - kGzipTrailer, -MAX_WBITS);
    case method::kZlib:
      return prepareInflate(state, e, destination, 0, e.PackedSize, MAX_WBITS);
    default:
      return nullptr;
  }
}

bool isOwnMethod(std::uint8_t m) {
  return m == method::kPlain || m == method::kXor78 || m == method::kGzip || m == method::kZlib;
}

}  // namespace

void SetMethodWriter(std::uint8_t method, MethodWriter writer) { methodWriters()[method] = writer; }

ExtractResult InflateCopy(InputRange& source, int windowBits, std::int64_t size, OutputFile& out) {
  z_stream z{};
  if (inflateInit2(&z, windowBits) != Z_OK) return ExtractResult::failure("cannot start the zlib decoder");
  std::unique_ptr<std::uint8_t[]> packed(new std::uint8_t[kPackedBlock]);
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kInflateBlock]);
  std::int64_t produced = 0;
  ExtractResult result;
  bool inputDone = false;
  while (produced < size && result.ok) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(size - produced, kInflateBlock));
    z.next_out = block.get();
    z.avail_out = static_cast<uInt>(want);
    int rc = Z_OK;
    while (z.avail_out > 0) {
      if (z.avail_in == 0 && !inputDone) {
        z.next_in = packed.get();
        z.avail_in = static_cast<uInt>(source.read(packed.get(), kPackedBlock));
        inputDone = z.avail_in == 0;
      }
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_STREAM_END || rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR) break;
      if (rc == Z_BUF_ERROR && inputDone) break;
    }
    std::size_t got = want - z.avail_out;
    if (got > 0 && !out.write(block.get(), got)) result = ExtractResult::failure(out.error());
    produced += static_cast<std::int64_t>(got);
    if (produced >= size || !result.ok) break;
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) {
      result = ExtractResult::failure("damaged packed data" + std::string(z.msg ? std::string(": ") + z.msg : ""));
    } else if (rc == Z_MEM_ERROR) {
      result = ExtractResult::failure("out of memory while decoding");
    } else if (rc == Z_STREAM_END || inputDone) {
      std::string why = !source.error().empty() ? source.error() : "the packed data ends early";
      result = ExtractResult::failure(why + " (" + std::to_string(produced) + " of " + std::to_string(size) +
                                      " bytes decoded)");
    }
  }
  inflateEnd(&z);
  return result;
}

ExtractResult Extract(const ArchiveState& state, const std::filesystem::path& destination, int index) {
  if (index < 0 || index >= state.count()) return ExtractResult::failure("no such member");
  const TUps& e = state.entries[static_cast<std::size_t>(index)];
  if (CopyPool::Job write = prepareOwnMethod(state, e, destination)) return write();
  MethodWriter writer = nullptr;
  switch (e.Method) {
    case method::kForeign:
      // Written by no method: the layout gives no way to unpack it.
      return ExtractResult::failure("stored packed (" + std::to_string(e.PackedSize) + " bytes for " +
                                    std::to_string(e.Size) + "), in a packing this program does not unpack");
    case method::kZip:
      writer = ExtractZipMember;
      break;
    default:
      writer = methodWriters()[e.Method];
      if (!writer) return ExtractResult::failure("storage method " + std::to_string(e.Method) + " is not supported");
  }
  OutputFile out(destination);
  if (!out.isOpen()) return ExtractResult::failure(out.error());
  ExtractResult result = finish(out, writer(state, e, out));
  // A member the library could not even begin to deliver leaves no file.
  std::error_code ec;
  if (!result.ok && out.written() == 0) std::filesystem::remove(destination, ec);
  return result;
}

int RoundedPercent(std::int64_t done, std::int64_t total) {
  if (total <= 0) return 100;
  std::int64_t scaled = done * 100;
  std::int64_t whole = scaled / total;
  std::int64_t twiceRest = 2 * (scaled % total);
  if (twiceRest > total || (twiceRest == total && whole % 2 == 1)) ++whole;
  return static_cast<int>(whole);
}

std::string collisionName(const std::string& fileName) {
  std::string folder = folderPart(fileName);
  std::string name = fileName.substr(folder.size());
  std::string ext = extensionOf(name);
  return folder + name.substr(0, name.size() - ext.size()) + "_vx" + ext;
}

namespace {

void reportFailure(const ArchiveState& state, int index, const std::string& reason, ExtractReport& report) {
  ++report.failed;
  state.host().memberFailed(index, state.nameUtf8(state.entries[static_cast<std::size_t>(index)]), reason);
}

// The WrittenPath of a member written under its collision name: the chosen
// folder and the member's path as written, "\" between them, in the
// archive's code page (the form the packer project file records).
std::string recordedPath(const ArchiveState& state, const std::filesystem::path& folder,
                         const std::filesystem::path& written) {
  std::string path = state.codePage().fromUtf8(folder.string());
  for (const auto& part : written.lexically_relative(folder)) {
    path += '\\';  // appended apart: GCC 12 at -O3 warns falsely about "\\" + string
    path += state.codePage().fromUtf8(part.string());
  }
  return path;
}

bool tooLong(const std::filesystem::path& destination) { return destination.native().size() >= kLongestPath; }

std::string tooLongReason(const std::filesystem::path& destination) {
  return "the path is too long to write (" + std::to_string(destination.native().size()) + " bytes)";
}

}  // namespace

ExtractReport ExtractAll(ArchiveState& state, const std::filesystem::path& folder) {
  Host& host = state.host();
  ExtractReport report;
  report.total = state.count();
  ZipArchiveSession zipKeptOpen;
  // Members of the methods decoded here are written by the pool; a member of
  // any other method waits until the jobs before it are reported, so
  // failures and progress come in table order.
  CopyPool copies(kCopyThreads, kCopiesUnderWay);
  int reported = 0;
  auto reportOne = [&](int index, const ExtractResult& result) {
    if (!result.ok) reportFailure(state, index, result.reason, report);
    host.progressPosition(RoundedPercent(++reported, state.count()));
  };
  auto reportCopies = [&](bool wait) {
    while (auto finished = copies.takeFinished(wait)) reportOne(finished->first, finished->second);
  };
  // The chosen folder is the user's own: it may be reached through links.
  const bool folderReady = ForceDirectories(folder);
  host.progressBegin(host.text(text::kExtracting));
  for (int i = 0; i < state.count(); ++i) {
    TUps& e = state.entries[static_cast<std::size_t>(i)];
    std::filesystem::path destination = SafeMemberPath(folder, state.nameUtf8(e), i);
    std::error_code ec;
    e.WrittenPath.clear();  // a name chosen by an earlier run is no longer true
    std::string folderTrouble = !folderReady ? "cannot create the folder " + folder.string()
                                : tooLong(destination) ? tooLongReason(destination)
                                                       : MakeMemberFolders(folder, destination);
    const bool copiedByPool = folderTrouble.empty() && isOwnMethod(e.Method);
    if (!copiedByPool) reportCopies(true);
    if (!folderTrouble.empty()) {
      reportOne(i, ExtractResult::failure(folderTrouble));
      continue;
    }
    if (std::filesystem::exists(std::filesystem::symlink_status(destination, ec))) {
      destination = destination.parent_path() / collisionName(destination.filename().string());
      e.WrittenPath = recordedPath(state, folder, destination);
    }
    host.progressItem(destination.string());
    if (copiedByPool) {
      while (copies.full()) {
        auto oldest = copies.takeFinished(true);
        reportOne(oldest->first, oldest->second);
      }
      CopyPool::Job write = prepareOwnMethod(state, e, destination);
      // Creating a file costs more than writing a few bytes into it: small
      // members are written here, without handing them to another thread.
      if (std::max(e.Size, e.PackedSize) >= kWorthAThread)
        copies.submit(i, std::move(write));
      else
        copies.submitFinished(i, write());
      reportCopies(false);
    } else {
      reportOne(i, Extract(state, destination, i));
    }
  }
  reportCopies(true);
  host.progressEnd();
  return report;
}

ExtractReport ExtractSel(const ArchiveState& state, const std::filesystem::path& folder,
                         const std::vector<int>& indices) {
  Host& host = state.host();
  ExtractReport report;
  report.total = static_cast<int>(indices.size());
  ZipArchiveSession zipKeptOpen;
  host.progressBegin(host.text(text::kExtracting));
  int done = 0;
  for (int index : indices) {
    if (index < 0 || index >= state.count()) {
      ++report.failed;
      continue;
    }
    std::filesystem::path destination = SafeFlatPath(folder, state.nameUtf8(state.entries[index]), index);
    host.progressItem(destination.string());
    ExtractResult result =
        tooLong(destination) ? ExtractResult::failure(tooLongReason(destination)) : Extract(state, destination, index);
    if (!result.ok) reportFailure(state, index, result.reason, report);
    host.progressPosition(RoundedPercent(++done, report.total));
    host.processEvents();
  }
  host.progressEnd();
  return report;
}

// ---- some members, keeping their folders ----

ExtractReport ExtractWithFolders(const ArchiveState& state, const std::filesystem::path& folder,
                                 const std::vector<int>& indices) {
  Host& host = state.host();
  ExtractReport report;
  report.total = static_cast<int>(indices.size());
  ZipArchiveSession zipKeptOpen;
  const bool folderReady = ForceDirectories(folder);
  host.progressBegin(host.text(text::kExtracting));
  int done = 0;
  for (int index : indices) {
    if (index < 0 || index >= state.count()) {
      ++report.failed;
      continue;
    }
    std::filesystem::path destination =
        SafeMemberPath(folder, state.nameUtf8(state.entries[static_cast<std::size_t>(index)]), index);
    std::string trouble = !folderReady           ? "cannot create the folder " + folder.string()
                          : tooLong(destination) ? tooLongReason(destination)
                                                 : MakeMemberFolders(folder, destination);
    std::error_code ec;
    if (trouble.empty() && std::filesystem::exists(std::filesystem::symlink_status(destination, ec)))
      destination = destination.parent_path() / collisionName(destination.filename().string());
    host.progressItem(destination.string());
    ExtractResult result = trouble.empty() ? Extract(state, destination, index) : ExtractResult::failure(trouble);
    if (!result.ok) reportFailure(state, index, result.reason, report);
    host.progressPosition(RoundedPercent(++done, report.total));
    host.processEvents();
  }
  host.progressEnd();
  return report;
}

}  // namespace vx
