// The 2011 and 2013 reform transitions in two pieces, for the solver and the
// benchmarks; the solver itself is declared in transitions.hpp.
#pragma once

#include "model/state.hpp"
#include "transition/iteration_settings.hpp"
#include "transition/path_state.hpp"
#include "transition/result_files.hpp"

namespace olg {

// Initialisation: life expectancy, boundary values, the stored 1999 path (read from
// its result files), X and the starting aggregates; the funds' assets start from
// funds_start.  Throws RunError on a reform period outside 3..301, IoError on a missing
// or short stored file.  base: the 1999 path in memory (run.base_path_in_memory), read
// instead of the files when given.
void switch_transition_start(const Model& m, const SteadyStates& ss, const Path& funds_start, PathState& ps,
                             TransitionArgs& args, const StoredReformPath* base = nullptr);

// One iteration, as funded_transition_step does it for the 1999 reform.
double switch_transition_step(const Model& m, const SteadyStates& ss, PathState& ps, TransitionArgs& args,
                              RunProgress& progress, double prev_err, const IterationSettings& s);

}  // namespace olg
