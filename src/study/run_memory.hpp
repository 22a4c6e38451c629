// Memory of a study run: one region of the heap, reserved at its start, that the run's
// storage comes from.
#pragma once

#include <cstddef>

namespace olg {

// The heap grows once by `bytes`, backed by transparent huge pages (2 MB) where the
// system offers them, and storage freed during the run stays in the heap for the next
// scenario.  A study run touches about 30 MB of fresh storage (three transition
// workspaces, the solver's history, the inputs): in 4 KB pages some 7,500 page faults,
// which on a virtual machine cost a fifth of an accurate run; with the first 24 MB in
// huge pages about 2,000.  The values are not touched here, so the resident memory
// grows only as the run uses it (in steps of 2 MB inside the region).  Does nothing
// where the C library or the system does not offer it.  Call once, before the run
// allocates its storage.
void reserve_run_heap(std::size_t bytes);

// The size the study run reserves: a larger region saves more faults but raises the
// peak resident memory (huge pages are committed whole): 32 MB gives 41 MB at the peak
// instead of 38 MB.
inline constexpr std::size_t kStudyHeapBytes = std::size_t{24} << 20;

}  // namespace olg
