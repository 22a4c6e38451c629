// Pieces of the 2011 and 2013 reform transitions that are their own: the result
// files.  The solver itself is declared in transitions.hpp.
#pragma once

#include "model/state.hpp"
#include "transition/path_state.hpp"

namespace olg {

// The three result files of a reform-switch scenario ("y", "subsidy" = pillar-I
// deficit/output without the bond switch, "replacement" _trans_ff.txt), periods
// 1..302, one fixed-point field of width 20 with 10 decimals per line.  Throws
// IoError naming a file that cannot be written, RunError on a non-finite value.
void write_switch_results(const RunSettings& run, const PathState& ps);

// The solver in two pieces (solve_reform_switch_transition runs the first once, then the
// second until the gap falls below tol).  Initialisation: life expectancy, boundary
// values, the stored 1999 path (read from its result files), X and the starting
// aggregates.  Throws RunError on a reform period outside 3..301, IoError on a
// missing or short stored file.
void switch_transition_start(Model& m, PathState& ps, TransitionArgs& args);

// One iteration, the progress bar at its head fed with the gap of the previous one
// (prev_err), then the replacement rates unless the returned gap is below tol.  The
// caller counts iterations (m.iter) and makes the exit test.
double switch_transition_step(Model& m, PathState& ps, TransitionArgs& args, double prev_err);

}  // namespace olg
