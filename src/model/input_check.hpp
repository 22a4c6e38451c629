// The ten input files checked once, before the first solver starts, so that a bad
// file stops the run before any computation (the scenarios read them again later,
// and then cannot fail).
#pragma once

#include "model/state.hpp"

namespace olg {

// Reads every input file in the working folder and checks each value against the
// range of its quantity:
//   population N > 0, survival pi in (0, 1], technology growth factor gamma > 0,
//   retirement age index jbar a whole number 11..80, pillar-II contributions in
//   [0, 1), initial pillar-I capital >= 0, productivity omega >= 0, and every
//   value finite.
// Throws IoError naming the file, the line and the problem.  Warns on standard
// error, once per file: lines after the expected number of values (ignored) and
// lines holding more than one value (only the first is used; a decimal comma).
void check_inputs(const RunSettings& run);

}  // namespace olg
