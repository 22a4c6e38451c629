// The shared model state, grouped by who writes it.  One Model lives for the whole
// run; the front that runs it (classic or study) owns it and passes it by reference.
// The model keeps no globals (the register of the run's files, which a signal handler
// reads, lives in model/run_files.cpp).  The economic state alone (parameters,
// demography, steady-state records) is model/economy_state.hpp, which does not depend
// on the configuration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "demography/settings.hpp"
#include "model/config.hpp"
#include "model/dimensions.hpp"
#include "model/economy_state.hpp"
#include "model/run_observer.hpp"
#include "model/solve_summary.hpp"

namespace olg {

// The run: fixed for all of its scenarios.
struct RunSettings {
  HouseholdType household = HouseholdType::Patient;
  Financing financing = Financing::PublicDebt;
  std::string workdir = ".";  // the scenarios' result files (and the inputs and outputs unless set apart)
  std::string data_dir;       // the input files; empty: workdir
  std::string out_dir;        // results.csv, the tables a user keeps and the folder lock; empty: workdir
  InputFiles inputs;          // names of the ten input files
  DemographySettings demography;  // the input files' population, or a projection ([demography])
  ModelValues values;         // every built-in value
  std::vector<ReformSpec> reforms;  // reforms of the user's own
  std::vector<CompareSpec> compares;  // further welfare comparisons ([[compare]])
  std::vector<std::string> scenarios;  // the scenarios to solve, by table name; empty: all
  SteadyStateOptions steady;
  TransitionOptions transition;
  // The transitions write their result files (a study run only when its files are kept).
  bool write_result_files = true;
  // The switches that start from the 1999 path take it from the 1999 transition's
  // workspace, at full precision, instead of reading back its result files (a study run;
  // the classic program reads its files, on which its table's bytes rest).
  bool base_path_in_memory = false;

  // Full path of a scenario result file: prefix + tags + base name in the working folder.
  std::string result_file(std::string_view prefix, std::string_view base) const;
  // An input file (a name in the data folder, or an absolute path).
  std::string input_file(const std::string& name) const;
  // A file the user keeps, in the output folder.
  std::string output_file(const std::string& name) const;
};

// The model of the scenario being solved: the run, the scenario and its parameters,
// and the demography.  Solvers read it and never write it.
struct Model {
  RunSettings run;
  ScenarioConfig scenario;
  Parameters par;
  ContributionSplit split;
  Demography demo;
};

}  // namespace olg
