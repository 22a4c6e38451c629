// A study run: the command line with options (the first argument starts with "--"),
// a configuration from a TOML file and --set assignments, the scenarios solved in a
// private scratch folder, and into --out: results.csv (when the four built-in
// scenarios are solved), aggregates.csv, welfare.csv and manifest.json.
#pragma once

#include <string>
#include <vector>

namespace olg {

// Runs a study for the arguments after the program name; returns the exit status
// (0 success; 1 a failure, a transition that did not converge or a table that cannot
// be used; 2 a bad option).  Prints one English line per scenario and the files it
// wrote (not with --quiet), errors and warnings on standard error.
int run_study(const std::vector<std::string>& args);

}  // namespace olg
