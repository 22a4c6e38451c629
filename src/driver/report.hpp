// The comparison table results.csv of the four scenarios.
#pragma once

#include "model/state.hpp"

namespace olg {

// Reads the output, deficit and replacement files of the four scenarios, writes
// results.csv in the working folder and deletes the intermediate files (unless
// OLG_KEEP_FILES=1).
void write_comparison_report(const RunSettings& run);

}  // namespace olg
