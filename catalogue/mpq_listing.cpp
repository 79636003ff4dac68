/*
 * Keeps one process-wide lister pointer, which stays null until SetMpqLister stores one.
 */
#include "catalogue/mpq_listing.hpp"

namespace vx {
namespace {
const MpqLister*& installedLister() {
  static const MpqLister* lister = nullptr;
  return lister;
}
}  // namespace

void SetMpqLister(const MpqLister* lister) { installedLister() = lister; }
const MpqLister* mpqLister() { return installedLister(); }

}  // namespace vx
