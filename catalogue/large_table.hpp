#pragma once
// Memory for the program's few big tables: the entry table of an archive with
// hundreds of thousands of members, and the MPQ plug-in's listing records.
//
// Such a table is written once from start to end right after it is made, so
// the cost that remains is the system's: one page fault per 4 KiB page the
// first time it is touched (17 MB of entries for 200,000 members are 4,300
// faults, a third of opening such an archive in a fresh process). Tables of
// 2 MiB and more are therefore mapped on their own, aligned to 2 MiB and
// advised as huge pages, which the system then faults in 2 MiB at a time.
// Smaller tables come from the ordinary allocator.

#include <cstddef>
#include <new>

namespace vx {

inline constexpr std::size_t kLargeTableBytes = std::size_t{2} << 20;

// Makes the allocator keep up to 64 MiB of freed memory for the next archive
// instead of giving it back to the system and faulting it in again page by
// page (member names of 200,000 entries are 10 MB of small blocks). Called
// once at the start of the program, before any archive is opened.
void KeepFreedMemory();

// Zero-filled memory of `bytes` bytes (at least one); throws std::bad_alloc.
void* allocateTable(std::size_t bytes);
// Gives back what allocateTable returned for the same `bytes`.
void releaseTable(void* table, std::size_t bytes) noexcept;

template <typename T>
struct LargeTableAllocator {
  using value_type = T;

  LargeTableAllocator() noexcept = default;
  template <typename U>
  LargeTableAllocator(const LargeTableAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocateTable(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { releaseTable(p, n * sizeof(T)); }

  template <typename U>
  bool operator==(const LargeTableAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace vx
