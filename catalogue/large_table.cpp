#include "catalogue/large_table.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace vx {
namespace {

constexpr std::size_t kHugePage = kLargeTableBytes;

std::size_t roundUp(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

// Maps `bytes` (a multiple of the huge page) at a 2 MiB boundary: a mapping
// one huge page longer is made and the unaligned ends are given back.
void* mapAligned(std::size_t bytes) {
  const std::size_t mapped = bytes + kHugePage;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = roundUp(start, kHugePage);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = start + mapped;
  if (end > aligned + bytes) ::munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

void KeepFreedMemory() {
  // Setting one of these stops the allocator from adapting them, so both
  // are set: blocks under 32 MiB come from the heap, and the heap is trimmed
  // only when more than 64 MiB lie free at its top.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

void* allocateTable(std::size_t bytes) {
  if (bytes < kLargeTableBytes) {
    void* table = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (!table) throw std::bad_alloc();
    return table;
  }
  if (bytes > static_cast<std::size_t>(-1) - 2 * kHugePage) throw std::bad_alloc();
  void* table = mapAligned(roundUp(bytes, kHugePage));
  if (!table) throw std::bad_alloc();
  // Only advice: where huge pages are switched off the table still works.
  ::madvise(table, roundUp(bytes, kHugePage), MADV_HUGEPAGE);
  return table;
}

void releaseTable(void* table, std::size_t bytes) noexcept {
  if (!table) return;
  if (bytes < kLargeTableBytes)
    std::free(table);
  else
    ::munmap(table, roundUp(bytes, kHugePage));
}

}  // namespace vx
