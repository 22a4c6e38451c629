// The 1999 reform's transition path, taken back from its result files, from which
// the 2011 and 2013 transitions start.
#pragma once

#include "model/dimensions.hpp"
#include "model/state.hpp"

namespace olg {

// Reads periods 2..301 of thirteen "1999_" + hh_tag + fin_tag result files (in
// run.workdir) into the targets; period 1 and periods 302..381 are left as they are.
// Period series: line t is period t.  Tables: line (t - 1)*80 + j is age j of period t.
// Throws IoError naming the file on a missing file, a short file or a value that
// is not a finite number.
void read_stored_reform_path(const RunSettings& run, Path& k, Path& tC, Table& l, Table& c, Table& sv, Table& b1,
                             Table& b2, Table& pillarI, Table& pillarI_a, Table& pillarII, Path& g, Path& upsilon,
                             Table& bequest_left);

}  // namespace olg
