// Storage of the accelerated transition solver: the iterates of its loop and the
// history of its least-squares step.  A run owns one (Workspace) and every transition
// of the run solves in it: it grows to the largest transition it serves and is never
// shrunk or cleared, so a run allocates it once and the later transitions neither
// allocate nor touch fresh memory.  Every value is written before it is read (the
// history counts its columns), so what an earlier transition left is never used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace olg {

// The quasi-Newton method's secant pairs, kept from one transition of the run to the
// next (solver/newton.hpp): `columns` columns of `n` values each, in the layout `keys`
// (the economic coordinates of the transition that left them), and the loop's vectors.
struct SecantStorage {
  std::vector<float> du, df;              // the pairs' columns ΔX + β·ΔF and ΔF, n values each (scaled)
  std::vector<std::uint32_t> keys;        // the coordinates of their rows
  std::size_t n = 0;                      // rows of the pairs held
  int columns = 0;                        // pairs held (0: none)
  std::vector<float> du_new, df_new;      // the columns of the transition being solved
  std::vector<std::uint32_t> keys_new;
  std::vector<std::int32_t> index;        // coordinate -> row of the transition being solved, or -1
  std::vector<double> x, g, f, f_prev, x_prev, x_best, g_best, floor;
};

struct AndersonStorage {
  std::vector<double> x, g, x_best, g_best;  // the loop (AndersonLoop)
  std::vector<double> floor;                 // the loop's residual floors
  std::vector<double> x_prev, f_prev;        // the accelerator's pair last observed
  std::vector<float> dU, dF;                 // the accelerator's history columns
  SecantStorage secant;                      // the quasi-Newton method's (kept from transition to transition)

  // The first `count` values of v, v grown to hold them (a larger v stays as it is).
  template <class V>
  static V* at_least(std::vector<V>& v, std::size_t count) {
    if (v.size() < count) v.resize(count);
    return v.data();
  }
};

}  // namespace olg
