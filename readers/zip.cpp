// ZIP-based archives: ordinary ZIP files under an extension of their own
// (PK3, PK4, VL2, NOB, ...). The directory is the published PKWARE layout;
// libzip reads it (catalogue/zip_listing.cpp), this reader only fills the
// table and picks the label from the extension.
//
// Every member gets Offset -1 (no position of its own in the file), its
// uncompressed size, method 2, and its central directory index in Scratch,
// by which extraction finds it again.

#include <array>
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
  std::size_t tooLarge = 0;
  std::string firstTooLarge;
  for (ZipMember& m : listing.members) {
    if (m.index > static_cast<std::uint64_t>(INT32_MAX)) break;  // beyond what the table can address
    TUps& e = state.entries.emplace_back();
    e.Name = std::move(m.name);
    e.Offset = -1;
    e.Method = method::kZip;
    e.Scratch = static_cast<std::int32_t>(m.index);
    if (m.size > static_cast<std::uint64_t>(INT32_MAX)) {
      // The table holds signed 32-bit sizes; -1 says "too large to show".
      // Extraction does not use the size, so the member still comes out whole.
      e.Size = -1;
      if (tooLarge++ == 0) firstTooLarge = state.nameUtf8(e);
    } else {
      e.Size = static_cast<std::int32_t>(m.size);
    }
  }
  state.label = labelFor(state.archiveExt);

  const std::string& shown = state.archivePath;
  if (!listing.problem.empty()) {
    state.host().message(shown + ": libzip cannot read the whole ZIP directory (" + listing.problem + "); " +
                         std::to_string(state.count()) + " members listed before the damage are shown.");
  }
  if (!listing.cannotExtract.empty()) state.host().message(shown + ": " + listing.cannotExtract + ".");
  if (tooLarge > 0) {
    state.host().message(shown + ": " + std::to_string(tooLarge) + " member(s) of 2 GiB or more, such as " +
                         firstTooLarge + ", show the size -1; they still extract whole.");
  }
  return true;
}

}  // namespace vx
