// The shared model state, grouped by who writes it.  One Model lives for the whole
// run; the front that runs it (classic or study) owns it and passes it by reference.
// The model keeps no globals (the register of the run's files, which a signal handler
// reads, lives in model/run_files.cpp).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "model/config.hpp"
#include "model/dimensions.hpp"

namespace olg {

// The run: fixed for all of its scenarios.
struct RunSettings {
  HouseholdType household = HouseholdType::Patient;
  Financing financing = Financing::PublicDebt;
  std::string workdir = ".";  // the scenarios' result files (and the inputs and outputs unless set apart)
  std::string data_dir;       // the input files; empty: workdir
  std::string out_dir;        // results.csv, the tables a user keeps and the folder lock; empty: workdir
  InputFiles inputs;          // names of the ten input files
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

// Parameters of one scenario (scenario_parameters).
struct Parameters {
  double alpha = 0, depr = 0, beta = 0, delta = 0, phi = 0;
  double theta_old = 0, theta_new = 0, contrib_rate = 0;
  double tau_l = 0, tau_k = 0, tC = 0, gy = 0;
  double debt_y = 0, debt_prem = 0, debt_cap = 0, pens_index = 0;
  double damp = 0, damp_hh = 0, c_min = 0, tol = 0;
  int t_reform = 0;          // first period of the rules of a reform that starts from the 1999 path
  int t_funds_capital = 0;   // first period in which the funds hold capital only (0: never)
  int t_bond_move = 0;       // the period in which the funds' bonds move to pillar I (0: never)
  Path pens_index_path;      // pens_index of every period (the final steady state reads pens_index)
  int debt_freeze_end = 0;   // last period the debt rule may freeze the debt ratio
  float debt_decay = 0;      // e-folding time of the debt ratio after it, in years (single precision)
  double init_cap_rate = 0;  // the rate the initial pillar-I capital is counted at
  Path tau_l_path, tau_k_path, tC_path, gy_path, bond_ratio;
  TableF contrib_weight;  // single precision by design
};

// Contribution split between the pillars of one scenario (scenario_parameters).
struct ContributionSplit {
  Table tau_I, tau_II, tau_Ia;
  double tau_I_ss = 0, tau_II_ss = 0, tau_Ia_ss = 0;
  Path ofe_factor;  // share of the funded contribution that reaches the funds
  Path extra;       // of tau_Ia, the part paid on top of the statutory contribution (2013 law: 2 points from 2015)
  double extra_ss = 0;
  double ofe_factor_ss = 0;
};

// Demography and technology, read from the input files once per run, and the
// snapshots of the first and last period for the two steady states.
struct Demography {
  Profile omega, init_cap;
  Path gamma, tech_level;
  Path t2switch, t2switch_2013;  // pillar-II contribution paths of the 2011 and the 2013 law
  IntPath jbar;        // the scenario's (prepare_scenario): the input's unless a reform moves it
  IntPath jbar_input;  // the input's, kept aside once a reform has moved jbar
  bool jbar_moved = false;
  Table pi, N;
  int jbar_old = 0, jbar_new = 0;
  double gamma_old = 0, gamma_new = 0;
  Profile pi_old, pi_new, N_old, N_new;
  Table omega_path;
  // Derived from N by derive_demography (read_inputs calls it), for the transitions:
  Table surv_ratio;  // N(j−1,t−1)/N(j,t) for j, t ≥ 2; 0 for j = 1 or t = 1
  Table inv_N;       // 1/N(j,t)
};

// The result record of one steady state.
struct SteadyStateResult {
  double k = 0, r_ss = 0, r_bar = 0, r_equity = 0, r_bond = 0, w = 0, tax_share = 0;
  Profile l, w_net, sv, c, b1, b2, pillarI, pillarII;
};

// The steady states a transition runs between, and the other values it starts from.
// The run fills it for each scenario (run/sequence.cpp, docs/architecture.md).
struct SteadyStates {
  SteadyStateResult ss_old;   // the baseline's initial steady state: period 1 of every transition
  SteadyStateResult ss_new;   // the scenario's final steady state: periods 302..381
  Profile s_old_ss;           // planning savings of period 1 (baseline)
  Profile s_last_ss;          // planning savings of periods 302..381 (baseline)
  Profile s_payg_last;        // savings of the final pay-as-you-go steady state (planning savings of the switch)
  double tC_ss = 0;           // consumption-tax rate of the final steady state
  double tau_l_ss = 0;        // labour-tax rate of the final steady state
  double g_ref = 0;           // government consumption of the 1999 reformed steady state (the switch keeps it)
  double upsilon_ref = 0;     // lump-sum tax of the 1999 reformed steady state (the switch keeps it)
  Profile bequest_left_old;   // bequests of the starting steady state (periods 1..301 of the starting tables)
  Profile bequest_left_new;   // bequests of the final steady state (periods 302..381)
};

enum class TransitionKind;
struct ScenarioConfig;

// What a front hears while the scenarios are solved (the classic console's step lines,
// progress bar and leaving line); every hook does nothing unless overridden.  The
// model and the solvers call it and know nothing of what it prints.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // A scenario is about to be prepared and solved.
  virtual void scenario_started(const ScenarioConfig&) {}
  // A transition has started (before its first iteration).
  virtual void transition_started() {}
  // The head of iteration `iteration` of a damped transition step: prev_error is the
  // error sum the previous iteration left, tol the tolerance, bar_cap the step cap of
  // that transition's progress bar.
  virtual void iteration_started(long /*iteration*/, double /*prev_error*/, double /*tol*/, int /*bar_cap*/) {}
  // A transition's iteration loop has converged.
  virtual void transition_converged(TransitionKind) {}
};

// What belongs to the run rather than to a scenario's model: the iteration counter of
// the transition running, and who is told of the progress (null: nobody).
struct RunProgress {
  long iteration = 0;
  RunObserver* observer = nullptr;
};

// The arrays a transition fills for its caller: hours and consumption expenditure of
// every age and period, the consumption-tax path and the gross bond return.
struct TransitionPaths {
  Table l, c;
  Path tC_out, bond_gross;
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

// How a solver ended.  A solver that meets a value that is not finite does not return:
// it ends the run with an error naming the scenario, the solver and the iteration.
enum class Termination {
  Converged,     // its error fell below its tolerance
  IterationCap,  // it reached its iteration cap (steady states: its fixed number of iterations) first
  Stalled,       // its error had not reached a new low for stall_iterations iterations
};

// How a solver ended; the caller decides what to print (solver/solve.hpp describes it).
struct SolveSummary {
  Termination termination = Termination::IterationCap;
  long iterations = 0;
  double final_error = 0;
  double tolerance = 0;  // what final_error had to fall below
  double seconds = 0;
  double best_error = 0;  // the lowest error reached
  // Transitions: the method, and for Anderson (final_error is then the largest relative
  // change of a carried value, tolerance the accuracy): the least-squares history
  // cleared for ill-conditioning (restarts) and the safeguard's returns to the best
  // iterate with half the mixing (fall-backs).
  TransitionMethod method = TransitionMethod::Damped;
  long restarts = 0;
  long fallbacks = 0;

  bool converged() const { return termination == Termination::Converged; }
  bool stalled() const { return termination == Termination::Stalled; }
};

// Zero every scalar and profile of one steady-state record.
void zero_record(SteadyStateResult& r);

}  // namespace olg
