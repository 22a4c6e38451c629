// The baseline (pay-as-you-go) transition in two pieces, for the solver and the
// benchmarks; the solver itself is declared in transitions.hpp.
#pragma once

#include "model/state.hpp"
#include "solver/iteration_settings.hpp"
#include "transition/path_state.hpp"

namespace olg {

// Initialisation: contribution factors, boundary and starting values, X and the
// starting pass over the paths.
void payg_transition_start(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args);

// One iteration, steps 1..17, then (18) the replacement rates unless the returned capital
// gap is below tol (or always, s.replacement_always), its damped updates weighted by
// s.damp.  The caller counts the iterations and makes the exit test.
double payg_transition_step(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args,
                            const IterationSettings& s);

}  // namespace olg
