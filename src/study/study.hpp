// A study run: the command line with options (the first argument starts with "--"),
// a configuration from a TOML file and --set assignments, the scenarios solved in a
// private scratch folder, and into --out: results.csv (when the four built-in
// scenarios are solved), aggregates.csv, welfare.csv and manifest.json.
#pragma once

#include <string>
#include <vector>

namespace olg {

struct SharedRuns;

// Runs a study for the arguments after the program name; returns the exit status
// (0 success; 1 a failure, a transition that did not converge or a table that cannot
// be used; 2 a bad option).  Prints one English line per scenario and the files it
// wrote (not with --quiet), errors and warnings on standard error.  shared: what the
// points of a batch share (study/batch.hpp, study/study_run.hpp): the transitions' memory
// and the input files read (null: a run of its own).
int run_study(const std::vector<std::string>& args, SharedRuns* shared = nullptr);

// run_study, with a failure it did not handle itself (an exception) reported as the
// program reports it: what the run wrote removed, one line "olg_pensions: ..." on
// standard error, exit status 1.
int run_study_reporting(const std::vector<std::string>& args, SharedRuns* shared = nullptr);

}  // namespace olg
