// Storage of the accelerated transition solver: the iterates of its loop and the
// history of its least-squares step.  A run owns one (Workspace) and every transition
// of the run solves in it: it grows to the largest transition it serves and is never
// shrunk or cleared, so a run allocates it once and the later transitions neither
// allocate nor touch fresh memory.  Every value is written before it is read (the
// history counts its columns), so what an earlier transition left is never used.
#pragma once

#include <cstddef>
#include <vector>

namespace olg {

struct AndersonStorage {
  std::vector<double> x, g, x_best, g_best;  // the loop (AndersonLoop)
  std::vector<double> floor;                 // the loop's residual floors
  std::vector<double> x_prev, f_prev;        // the accelerator's pair last observed
  std::vector<float> dU, dF;                 // the accelerator's history columns

  // The first `count` values of v, v grown to hold them (a larger v stays as it is).
  template <class V>
  static V* at_least(std::vector<V>& v, std::size_t count) {
    if (v.size() < count) v.resize(count);
    return v.data();
  }
};

}  // namespace olg
