// The run driver: command line, the fixed sequence of the four scenarios, the report.
#pragma once

#include <string>
#include <vector>

#include "model/state.hpp"
#include "transition/path_state.hpp"

namespace olg {

// Storage of the three transition solvers and the two sets of transition arrays,
// created once per run.
struct Workspace {
  PathState payg, funded, reform_switch;
  TransitionArgs args_first, args_second;  // baseline + 1999; 2011 + 2013
};

// Runs the four scenarios for the given command-line arguments (without the
// program name) and waits for ENTER.  Returns the exit status: 0 when every
// transition converged, 1 when one stopped at its iteration cap or stalled, 2 for
// more than three arguments.  Throws RunError on bad arguments, bad input files,
// numeric failure and a non-finite value in the table.
int run_comparison(Model& m, Workspace& ws, const std::vector<std::string>& args);

// True when the environment variable `name` is set to 1.
bool env_flag(const char* name);

}  // namespace olg
