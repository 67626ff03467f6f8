/*
 * Hands out zeroed pixel memory, mapped from the kernel from a size threshold up and taken from
 * the C heap below it; the byte count alone picks the route, so freeing needs the size that was
 * allocated.
 */
#include "kyr_core/pixel_buffer.hpp"

#include <sys/mman.h>

#include <cstdlib>

#include "kyr_core/check.hpp"

namespace kyr_core {

namespace {
// Below this, malloc's arenas are faster than a system call per buffer.
constexpr std::size_t mapped_threshold = std::size_t{4} << 20;
}  // namespace

void* allocate_zeroed_pixels(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  if (bytes >= mapped_threshold) {
    // Anonymous pages read as zero, so no clearing pass is needed.
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    KYR_CHECK(memory != MAP_FAILED, "out of memory");
    madvise(memory, bytes, MADV_HUGEPAGE);  // advisory: ignored where huge pages are off
    return memory;
  }
  void* memory = std::calloc(bytes, 1);
  KYR_CHECK(memory != nullptr, "out of memory");
  return memory;
}

void prefault_pixels(void* memory, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
  // Faults the pages in now and keeps their contents; if this fails, they still arrive at first
  // touch.
  if (memory != nullptr && bytes >= mapped_threshold) madvise(memory, bytes, MADV_POPULATE_WRITE);
#else
  (void)memory;
  (void)bytes;
#endif
}

void free_pixels(void* memory, std::size_t bytes) noexcept {
  if (memory == nullptr) return;
  if (bytes >= mapped_threshold) {
    munmap(memory, bytes);
  } else {
    std::free(memory);
  }
}

}  // namespace kyr_core
