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

}  // namespace olg
