// The shared model state, grouped by who writes it.  One Model lives for the whole
// run; the front that runs it (classic or study) owns it and passes it by reference.
// The model keeps no globals (the register of the run's files, which a signal handler
// reads, lives in files/run_files.cpp).  Nothing here depends on the configuration
// (config/config.hpp): the kernels read the run's setup, the scenario's description and
// its economy, and a change to the configuration's types does not rebuild them.
#pragma once

#include <string>
#include <string_view>

#include "model/choices.hpp"
#include "model/dimensions.hpp"
#include "model/economy_state.hpp"
#include "model/run_observer.hpp"
#include "model/scenario.hpp"
#include "model/solve_summary.hpp"

namespace olg {

// The run as the kernels see it: the household type, the financing rule, where its files
// are, the solvers' options and how the transitions hand their paths on.  The whole
// configuration (config/config.hpp, RunSettings) extends it with what only the plan reads.
struct RunSetup {
  HouseholdType household = HouseholdType::Patient;
  Financing financing = Financing::PublicDebt;
  std::string workdir = ".";  // the scenarios' result files (and the inputs and outputs unless set apart)
  std::string data_dir;       // the input files; empty: workdir
  std::string out_dir;        // results.csv, the tables a user keeps and the folder lock; empty: workdir
  SteadyStateOptions steady;
  TransitionOptions transition;
  // The transitions write their result files (a study run only when its files are kept).
  bool write_result_files = true;
  // The switches that start from the 1999 path take it from the 1999 transition's
  // workspace, at full precision, instead of reading back its result files (a study run;
  // the classic program reads its files, on which its table's bytes rest).
  bool base_path_in_memory = false;
  // Each scenario's final steady state is solved under the rules its path ends with
  // (run.long_run = "path", a study's default), so that the path settles into it; false:
  // the classic program's (a reform's final steady state under the 1999 reform's account
  // rules, into which its path jumps in 2300).
  bool long_run_of_path = false;

  // Full path of a scenario result file: prefix + tags + base name in the working folder.
  std::string result_file(std::string_view prefix, std::string_view base) const;
  // An input file (a name in the data folder, or an absolute path).
  std::string input_file(const std::string& name) const;
  // A file the user keeps, in the output folder.
  std::string output_file(const std::string& name) const;
};

// The model of the scenario being solved: the run's setup, the scenario and its
// parameters, and the demography.  prepare_scenario (model/parameters.hpp) fills it from
// the run's settings; solvers read it and never write it.
struct Model {
  RunSetup run;
  ScenarioConfig scenario;
  Parameters par;
  ContributionSplit split;
  Demography demo;
};

// Whether a scenario's pension accounts follow the switch's rules from its reform period
// (the balances of those who die shared in the payout phase only, running pensions
// indexed) rather than the 1999 reform's: the transition's account update and, when the
// long run is the path's, the final steady state read this one answer.
inline bool switch_account_rules(const Model& m) { return m.scenario.switch_account_rules; }

}  // namespace olg
