// Starting a transition from an earlier solution of the same transition (WarmStarts in
// solver/solver_storage.hpp): a batch of points solved in one process starts each
// scenario's transition from where the previous point's ended, which the next point's
// equilibrium is usually near.  The values are matched by their economic coordinates
// (quantity, year, age), so a point whose layout differs (another pension age, another
// reform year) takes the values both carry and keeps its cold start for the rest.
#pragma once

#include <algorithm>
#include <string>

#include "solver/fixed_point.hpp"

namespace olg {

// Evaluations a transition started from an earlier solution may take before it is solved
// again from the cold start (which takes 40–80 on the default data and the examples,
// warm-up included).
inline constexpr long kWarmStartEvaluations = 100;

// The options of a transition started from an earlier solution: its iteration cap and
// stall bound no more than kWarmStartEvaluations.
inline TransitionOptions warm_start_options(const TransitionOptions& o) {
  TransitionOptions capped = o;
  capped.max_iterations = std::min(o.max_iterations, kWarmStartEvaluations);
  capped.stall_iterations = std::min(o.stall_iterations, kWarmStartEvaluations);
  return capped;
}

// When warm.enabled and warm keeps a solution named `who`: the state := the map's carried
// state with that solution's values wherever it carried the same coordinate.  Returns
// whether it did.
bool start_from_kept_solution(const std::string& who, FixedPointMap& map, WarmStarts& warm);

// When warm.enabled: the state as it stands (a converged transition's) kept under `who`,
// in place of what was kept under that name before.
void keep_solution(const std::string& who, const FixedPointMap& map, WarmStarts& warm);

}  // namespace olg
