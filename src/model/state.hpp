// The shared model state, grouped by who writes it.  One Model lives for the whole
// run; the driver owns it and passes it by reference.  There are no globals.
#pragma once

#include <array>
#include <string>

#include "model/dimensions.hpp"

namespace olg {

// Run settings, written by the driver.
struct RunSettings {
  int param_type = 0;    // 0 start-up set, 1 patient, 3 impatient household
  int contrib_case = 0;  // contribution split: 0 (baseline, 1999), 1 (2011), 4 (2013)
  int fin_rule = 0;      // financing of the transition: 1 consumption tax, 3 public debt
  int ss_rule_new = 0;   // budget closure of the final steady state
  int regime_new = 0;
  int regime_trans = 0;
  int reform_flag = 0;
  int sw_2011_2013 = 0;  // 1 in the 2011 and 2013 scenarios
  std::string scen_prefix = "     ";  // 5 characters
  std::string hh_tag = "    ";        // 4 characters
  std::string fin_tag = "      ";     // 6 characters

  // Not model settings: where the input and result files live, the scenario name
  // used in messages, the iteration cap of the transitions, and how many iterations
  // a transition may go without a new lowest error before it counts as stalled.
  std::string workdir = ".";
  std::string scenario_name = "start-up";
  long max_iterations = 10'000'000;
  long stall_iterations = 20'000;

  // Full path of a scenario result file: prefix + tags + base name in the working folder.
  std::string result_file(const std::string& prefix, const std::string& base) const;
  std::string result_file(const std::string& base) const { return result_file(scen_prefix, base); }
  std::string input_file(const std::string& name) const;
};

// Parameters, written by set_parameters.
struct Parameters {
  double alpha = 0, depr = 0, beta = 0, delta = 0, phi = 0;
  double theta_old = 0, theta_new = 0, contrib_rate = 0;
  double tau_l = 0, tau_k = 0, tC = 0, gy = 0;
  double debt_y = 0, debt_prem = 0, debt_cap = 0, pens_index = 0;
  double damp = 0, damp_hh = 0, c_min = 0, tol = 0, t_reform = 0;
  Path tau_l_path, tau_k_path, tC_path, gy_path, bond_ratio;
  TableF contrib_weight;  // single precision by design
};

// Contribution split between the pillars, written by set_parameters.
struct ContributionSplit {
  Table tau_I, tau_II, tau_Ia;
  double tau_I_ss = 0, tau_II_ss = 0, tau_Ia_ss = 0;
  Path ofe_factor;
  double ofe_factor_ss = 0;
  int switch_bonds = 0, switch_ofe_part = 0, switch_2013 = 0;
};

// Demography and technology, read from the input files, and the snapshots of the
// first and last period for the two steady states.
struct Demography {
  Profile omega, init_cap;
  Path gamma, tech_level, t2switch;
  IntPath jbar;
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

// What the steady states leave for the transitions.
struct SteadyStates {
  SteadyStateResult ss_old, ss_new;
  Profile s_old_ss, s_last_ss, s_payg_last;
  double tC_ss = 0, tau_l_ss = 0, g_ref = 0, upsilon_ref = 0;
  Profile bequest_left_old, bequest_left_new;
};

// Console progress bar: lives for the whole run, never reset.
struct ProgressBar {
  std::array<char, 27> bar_text{'?', '?', '?', '%', ' ', '|', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', '|'};
  int bar_step = 0;
};

// The four arrays the driver hands to the transitions (two sets per run).
struct TransitionArgs {
  Table l, c;
  Path tC_out, bond_gross;
};

struct Model {
  RunSettings run;
  Parameters par;
  ContributionSplit split;
  Demography demo;
  SteadyStates ss;
  ProgressBar bar;
  int iter = 0;  // iteration counter shared by the three transitions
};

// How a solver ended; the caller decides what to print.
struct SolveSummary {
  long iterations = 0;
  double final_error = 0;
  bool converged = false;
  double seconds = 0;
  bool stalled = false;   // stopped because the error had not reached a new low for stall_iterations
  double best_error = 0;  // the lowest error reached
};

// Zero every scalar and profile of one steady-state record.
void zero_record(SteadyStateResult& r);

// Zero both steady-state records and the three rule flags.
void zero_results(Model& m);

}  // namespace olg
