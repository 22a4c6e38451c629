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

// One iteration, its damped updates weighted by s.damp; returns the capital gap.  The
// solver counts the iterations, makes the exit test and finishes an iteration it goes on
// from (finish_iteration: the replacement rates).
double funded_transition_step(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args,
                              const IterationSettings& s);

}  // namespace olg
