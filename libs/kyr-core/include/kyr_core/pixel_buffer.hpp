#pragma once
// Storage for pixel and mask buffers. Large buffers come straight from the
// kernel as zeroed memory backed by huge pages where the system allows: a new
// 8192 × 8192 surface then costs no zeroing pass on the allocating thread, and
// the pool workers that first write it fault in 2 MiB at a time.

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace kyr_core {

// Zeroed memory of `bytes` bytes; fatal when it cannot be had.
void* allocate_zeroed_pixels(std::size_t bytes);
void free_pixels(void* memory, std::size_t bytes) noexcept;
// Has the kernel back a whole buffer from allocate_zeroed_pixels with pages
// now, in one call, for a buffer that one thread is about to fill: one
// system call in place of a fault per huge page, which costs more than the
// zeroing where page faults are dear (virtual machines). Advisory: nothing
// happens where the kernel cannot, or for small buffers.
void prefault_pixels(void* memory, std::size_t bytes) noexcept;

// A vector allocator whose fresh memory is already zero, so default
// construction writes nothing. Buffers that use it are sized once and never
// grow in place (a shrink followed by a grow would expose old bytes).
template <typename T>
struct PixelAllocator {
  using value_type = T;

  PixelAllocator() = default;
  template <typename U>
  PixelAllocator(const PixelAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t n) { return static_cast<T*>(allocate_zeroed_pixels(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { free_pixels(p, n * sizeof(T)); }

  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) != 0) ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  friend bool operator==(const PixelAllocator&, const PixelAllocator<U>&) noexcept {
    return true;
  }
};

template <typename T>
using PixelBuffer = std::vector<T, PixelAllocator<T>>;

}  // namespace kyr_core
