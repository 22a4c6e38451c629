// The switch transitions (the 2011 and 2013 reforms, reforms of the user's own) in two
// pieces, for the solver and the benchmarks; the solver itself is declared in
// transitions.hpp.
#pragma once

#include "model/state.hpp"
#include "solver/iteration_settings.hpp"
#include "transition/path_state.hpp"
#include "transition/transitions.hpp"

namespace olg {

// Initialisation: life expectancy, boundary values, the stored base path (read from
// its result files), X and the starting aggregates; the funds' assets start from
// start.funds.  Throws RunError on a reform period outside 3..301, IoError on a missing
// or short stored file.
void switch_transition_start(const Model& m, const SteadyStates& ss, const SwitchStart& start, PathState& ps,
                             TransitionPaths& args);

// One iteration, as funded_transition_step does it for the 1999 reform.
double switch_transition_step(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args,
                              const IterationSettings& s);

}  // namespace olg
