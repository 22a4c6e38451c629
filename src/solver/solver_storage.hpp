// Storage of the accelerated transition solver: the iterates of its loop and the
// history of its least-squares step.  A run owns one (Workspace) and every transition
// of the run solves in it: it grows to the largest transition it serves and is never
// shrunk or cleared, so a run allocates it once and the later transitions neither
// allocate nor touch fresh memory.  Every value is written before it is read (the
// history counts its columns), so what an earlier transition left is never used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "solver/market_newton.hpp"

namespace olg {

// Secant pairs a transition left (solver/newton.hpp): `columns` columns of `n` values
// each, in the layout `keys` (the economic coordinates of the transition that left
// them), under the transition's name (`who`).
struct SecantPairs {
  std::string who;
  std::vector<float> du, df;       // the columns ΔX + β·ΔF and ΔF, n values each (scaled)
  std::vector<std::uint32_t> keys;  // the coordinates of their rows
  std::vector<double> x;            // the transition's solution (n values, as carried)
  std::size_t n = 0;
  int columns = 0;                  // 0: none
};

// The quasi-Newton method's storage: the pairs the run's transitions left, one set per
// transition name (a later transition of the same name, as the same scenario at the
// next point of a sweep solved in one process, starts from its own; another from the
// last one left), and the loop's vectors.
struct SecantStorage {
  std::vector<SecantPairs> kept;    // by name; the last one left at `last`
  int last = -1;
  SecantPairs fresh;                // the columns of the transition being solved
  std::vector<std::int32_t> index;  // coordinate -> row of the transition being solved, or -1
  std::vector<double> x, g, f, f_prev, x_prev, x_best, g_best, floor, x_start;
};

// A transition's solution kept under its name (`who`), in its economic coordinates
// (`keys`, FixedPointMap::coordinates), for a later transition of the same name.
struct KeptSolution {
  std::string who;
  std::vector<std::uint32_t> keys;
  std::vector<double> x;  // as carried
};

// Starts from earlier solutions (a batch of points solved in one process,
// study/batch.hpp): when `enabled`, every transition that converges leaves its solution
// here, and a later transition of the same name (the same scenario at the next point)
// starts from it instead of the cold start and its warm-up.  A run of its own never
// enables it, so its transitions always start cold.
struct WarmStarts {
  bool enabled = false;
  std::vector<KeptSolution> kept;
  std::vector<std::int32_t> index;   // coordinate -> row of the transition being started, or -1
  std::vector<std::uint32_t> keys;   // the coordinates of the transition being started
  std::vector<double> x;             // its carried state
  bool last_started_warm = false;    // the last transition solved started from a kept solution
};

struct AndersonStorage {
  std::vector<double> x, g, x_best, g_best;  // the loop (AndersonLoop)
  std::vector<double> floor;                 // the loop's residual floors
  std::vector<double> x_prev, f_prev;        // the accelerator's pair last observed
  std::vector<float> dU, dF;                 // the accelerator's history columns
  SecantStorage secant;                      // the quasi-Newton method's (kept from transition to transition)
  WarmStarts warm;                           // earlier solutions to start from (a batch's)
  // Newton's market-clearing forms, by transition name: their solutions and Jacobians'
  // factors, for the same transition solved again (the next point of a sweep or batch).
  std::vector<std::pair<std::string, MarketMemory>> markets;

  // The first `count` values of v, v grown to hold them (a larger v stays as it is).
  template <class V>
  static V* at_least(std::vector<V>& v, std::size_t count) {
    if (v.size() < count) v.resize(count);
    return v.data();
  }
};

}  // namespace olg
