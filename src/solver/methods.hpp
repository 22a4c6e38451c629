// The one table of the transitions' solution methods: for each, the loop that solves a
// fixed-point map, what it reports and what it leaves when it does not converge.  The
// method's configuration name is its row of kTransitionMethods (model/choices.hpp).
// Nothing outside src/solver/ tests which method runs: it asks this table.
#pragma once

#include "model/choices.hpp"
#include "model/solve_summary.hpp"
#include "solver/fixed_point.hpp"

namespace olg {

struct MethodTraits {
  TransitionMethod method;
  // The loop: solves the map from the state as it stands (solver/solve.hpp).
  SolveSummary (*solve)(const FixedPointProblem&, FixedPointMap&);
  // A transition that does not converge ends with the state of its best iterate (else: its last).
  bool keeps_best_iterate;
  // The steady states stop as soon as their change of capital, relative to capital, is
  // below the transitions' accuracy (else: they run their fixed number of iterations).
  bool stops_steady_states_early;
  // The summary measures the largest relative change of a carried value against the
  // accuracy, and counts restarts and fall-backs (else: the summed capital gap against tol).
  bool relative_change;
  // After the iteration count in a summary line ("": nothing).
  const char* summary_label;
  // Solves a transition's market-clearing conditions first where the transition offers
  // them (FixedPointMap::markets, solver/market_newton.hpp).
  bool solves_markets;
};

// The traits of a method (the table's first row for a value not in it).
const MethodTraits& method_traits(TransitionMethod m);

// Which iterate a transition's results hold when its method did not converge: "best" or "last".
const char* iterate_kept(TransitionMethod m);

}  // namespace olg
