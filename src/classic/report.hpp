// The comparison table results.csv of the four scenarios.
#pragma once

#include <array>

#include "model/state.hpp"

namespace olg {

// Reads the output, deficit and replacement files of the four scenarios, writes
// results.csv in the working folder (replacing the earlier table only once the new
// one is complete) and deletes the intermediate files (unless OLG_KEEP_FILES=1).
// A value of the table that is not finite throws IoError naming its line, block,
// year and column, after the table is written.
void write_comparison_report(const RunSetup& run);

// The series results.csv compares, each a path whose periods 1..102 are read: the
// baseline, the 1999, 2011 and 2013 reforms, in that order.
struct ComparisonSeries {
  std::array<const Path*, 4> output;         // y
  std::array<const Path*, 4> deficit_share;  // pillar-I deficit / y
  std::array<const Path*, 4> replacement;    // replacement rate of the first pension
};

// The same table from series in memory (a study run): no file is read or deleted.  The
// values are those the result files would hold before their rounding to 10 decimals, so
// the table may differ from one formed from the files in its last decimal.
void write_comparison_report(const RunSetup& run, const ComparisonSeries& s);

}  // namespace olg
