// The run driver: the classic command line, the fixed sequence of the four
// scenarios, the report.
#pragma once

#include <string>
#include <vector>

#include "driver/scenarios.hpp"
#include "model/state.hpp"

namespace olg {

// Runs the four scenarios for the given command-line arguments (without the
// program name) and waits for ENTER; m.demo must hold the input files already.
// Returns the exit status: 0 when every transition converged, 1 when one stopped at
// its iteration cap or stalled, 2 for more than three arguments.  Throws RunError on
// bad arguments and numeric failure, IoError on a file that cannot be read or written
// and on a non-finite value in the table.
int run_comparison(Model& m, Workspace& ws, const std::vector<std::string>& args);

// True when the environment variable `name` is set to 1.
bool env_flag(const char* name);

}  // namespace olg
