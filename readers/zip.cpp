// ZIP-based archives: ordinary ZIP files under an extension of their own
// (PK3, PK4, VL2, NOB, ...). The directory is the published PKWARE layout;
// libzip reads it (catalogue/zip_listing.cpp), this reader only fills the
// table and picks the label from the extension.
//
// Every member gets Offset -1 (no position of its own in the file), its
// uncompressed size, method 2, and its central directory index in Scratch,
// by which extraction finds it again.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "catalogue/zip_listing.hpp"
#include "readers/readers.hpp"

namespace vx {
namespace {

struct ZipLabel {
  std::string_view extension;
  std::string_view label;
};

// Tested in this order; the first equal extension decides.
constexpr std::array<ZipLabel, 15> kZipLabels{{
    {".NOB", "NOB"}, {".VL2", "VL2"}, {".MGZ", "MGZ"}, {".MOB", "MOB"}, {".RVI", "RVI"},
    {".RVR", "RVR"}, {".RVM", "RVM"}, {".PK3", "PK3"}, {".ZA", "ZA"},   {".DAT", "DAT"},
    {".PAC", "PAC"}, {".CRF", "CRF"}, {".GRO", "GRO"}, {".BOS", "BOS"}, {".RES", "RES"},
}};
constexpr std::string_view kOtherLabel = "ZIP";

std::string_view labelFor(const std::string& extension) {
  for (const ZipLabel& row : kZipLabels)
    if (row.extension == extension) return row.label;
  return kOtherLabel;
}

}  // namespace

bool ProcessZip(ArchiveState& state) {
  ZipListing listing = ListZip(state);
  state.entries.reserve(listing.members.size());
  for (ZipMember& m : listing.members) {
    if (m.index > static_cast<std::uint64_t>(INT32_MAX)) break;  // beyond what the table can address
    TUps& e = state.entries.emplace_back();
    e.Name = std::move(m.name);
    e.Offset = -1;
    e.Method = method::kZip;
    e.Scratch = static_cast<std::int32_t>(m.index);
    // ZIP64 sizes are unsigned 64-bit; one past what a file can hold is
    // damage, shown as the largest size (extraction takes the directory's).
    e.Size = static_cast<std::int64_t>(std::min<std::uint64_t>(m.size, INT64_MAX));
  }
  state.label = labelFor(state.archiveExt);

  const std::string& shown = state.archivePath;
  if (!listing.problem.empty()) {
    state.host().message(shown + ": libzip cannot read the whole ZIP directory (" + listing.problem + "); " +
                         std::to_string(state.count()) + " members listed before the damage are shown.");
  }
  if (!listing.cannotExtract.empty()) state.host().message(shown + ": " + listing.cannotExtract + ".");
  return true;
}

}  // namespace vx
