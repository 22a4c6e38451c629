#include "study/run_memory.hpp"

#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__) && defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace olg {

void reserve_run_heap(std::size_t bytes) {
#if defined(__GLIBC__) && defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  // Every table from the heap (not a mapping of its own, returned when freed), nothing
  // given back to the system while the run lasts, and the heap grown by the whole
  // region at the next allocation that needs room.
  // (The C library caps the threshold at 32 MB; a table is 0.24 MB.)
  if (!mallopt(M_MMAP_THRESHOLD, 16 << 20) || !mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * bytes)) ||
      !mallopt(M_TOP_PAD, static_cast<int>(bytes)))
    return;
  void* const before = sbrk(0);
  // Grows the heap: the region lies above `before`.  (Through a volatile pointer, as a
  // compiler may drop a malloc whose block is freed unused.)
  void* volatile grow = std::malloc(kHuge);
  std::free(grow);
  const auto lo = reinterpret_cast<std::uintptr_t>(before);
  const auto hi = reinterpret_cast<std::uintptr_t>(sbrk(0));
  if (hi <= lo) return;
  const std::uintptr_t first = (lo + kHuge - 1) & ~(kHuge - 1), last = hi & ~(kHuge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a hint: failure is harmless
  mallopt(M_TOP_PAD, 0);  // later growth (a run larger than the region) as usual
#else
  (void)bytes;
#endif
}

}  // namespace olg
