// The three transition solvers.  Each iterates its damped fixed point until the
// summed capital gap falls below tol (or the iteration cap), writes its result
// files and returns how it ended.  A non-finite error sum throws RunError at once.
#pragma once

#include "model/state.hpp"
#include "transition/path_state.hpp"

namespace olg {

// Baseline: pay-as-you-go pillar I from ss_old to ss_new.
SolveSummary solve_payg_transition(Model& m, PathState& ps, TransitionArgs& args);

// 1999 reform: three pension accounts, from ss_old to the reformed ss_new.
SolveSummary solve_funded_transition(Model& m, PathState& ps, TransitionArgs& args);

// 2011 and 2013 reforms: the stored 1999 path up to period 13, then the new rules.
SolveSummary solve_reform_switch_transition(Model& m, PathState& ps, TransitionArgs& args);

}  // namespace olg
