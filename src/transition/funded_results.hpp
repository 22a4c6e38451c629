// Result files of the 1999-reform transition: eight period series and nine
// age x period tables, one fixed-point value per line.
#pragma once

#include "model/state.hpp"
#include "transition/path_state.hpp"

namespace olg {

// Writes the seventeen "_trans_ff.txt" files named by the run's prefix and tags.
// Period series (381 lines, line t = period t): y, kapital, subsidy (deficit/output),
// replacement, tC, debt_share, upsilon, g.  Tables (30480 lines, line (t-1)*80 + j):
// l, c, sv, b1, b2, pillarII, pillarI, pillarI_a, bequest_left.  tC, upsilon and g
// carry 16 decimals, everything else 10.  Throws IoError naming a file that cannot
// be written.
void write_funded_results(const Model& m, const PathState& ps, const TransitionArgs& args);

}  // namespace olg
