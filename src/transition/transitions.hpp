// The three transition solvers.  Each reads the model (never writes it) and the
// steady states it runs between, iterates its damped fixed point in its own
// workspace until the summed capital gap falls below tol (or the iteration cap),
// writes its result files and returns how it ended; its paths stay in the
// workspace and the four arrays for the caller.  A non-finite error sum throws
// RunError at once.  progress holds the run's progress bar and iteration counter.
#pragma once

#include "model/state.hpp"
#include "transition/path_state.hpp"
#include "transition/result_files.hpp"

namespace olg {

// Baseline: pay-as-you-go pillar I from ss_old to ss_new.
SolveSummary solve_payg_transition(const Model& m, const SteadyStates& ss, PathState& ps, TransitionArgs& args,
                                   RunProgress& progress);

// 1999 reform: three pension accounts, from ss_old to the reformed ss_new.
SolveSummary solve_funded_transition(const Model& m, const SteadyStates& ss, PathState& ps, TransitionArgs& args,
                                     RunProgress& progress);

// 2011 and 2013 reforms: the stored 1999 path up to the period before the reform, then
// the new rules.  funds_start: the pension funds' assets per effective labour unit the
// first capital share reads (the previous reform's last values; zero for the first).
// base: the 1999 path in memory instead of its result files (see switch_transition_start).
SolveSummary solve_reform_switch_transition(const Model& m, const SteadyStates& ss, const Path& funds_start,
                                            PathState& ps, TransitionArgs& args, RunProgress& progress,
                                            const StoredReformPath* base = nullptr);

}  // namespace olg
