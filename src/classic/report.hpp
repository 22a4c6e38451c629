// The comparison table results.csv of the four scenarios.
#pragma once

#include "model/state.hpp"

namespace olg {

// Reads the output, deficit and replacement files of the four scenarios, writes
// results.csv in the working folder (replacing the earlier table only once the new
// one is complete) and deletes the intermediate files (unless OLG_KEEP_FILES=1).
// A value of the table that is not finite throws IoError naming its line, block,
// year and column, after the table is written.
void write_comparison_report(const RunSettings& run);

}  // namespace olg
