// The classic program: the positional command line, the fixed sequence of the four
// built-in scenarios with the Polish console lines and the progress bar, the report
// results.csv in the working folder.
#pragma once

#include <string>
#include <vector>

#include "config/config.hpp"
#include "run/sequence.hpp"
#include "model/state.hpp"

namespace olg {

// Runs the four scenarios of the run's settings for the given command-line arguments
// (without the program name) and waits for ENTER; m.demo must hold the input files already.
// Returns the exit status: 0 when every transition converged, 1 when one stopped at
// its iteration cap or stalled, 2 for more than three arguments.  Throws RunError on
// bad arguments and numeric failure, IoError on a file that cannot be read or written
// and on a non-finite value in the table.
int run_comparison(Model& m, RunSettings& run, Workspace& ws, const std::vector<std::string>& args);

}  // namespace olg
