// The 1999-reform transition in two pieces, for the solver and the benchmarks; the
// solver itself is declared in transitions.hpp.
#pragma once

#include "model/state.hpp"
#include "solver/iteration_settings.hpp"
#include "transition/path_state.hpp"

namespace olg {

// Initialisation: life expectancy, boundary and starting values, X and the aggregates
// of the starting values.
void funded_transition_start(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args);

// One iteration, the progress bar at its head fed with the gap of the previous one
// (prev_err), then the replacement rates unless the returned gap is below tol (or
// always, s.replacement_always), its damped updates weighted by s.damp.  The
// caller counts the iterations (progress.iteration) and makes the exit test.
double funded_transition_step(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args,
                              RunProgress& progress, double prev_err, const IterationSettings& s);

}  // namespace olg
