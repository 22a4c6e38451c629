// The economy of one scenario as the kernels read it: its parameters, the contribution
// split, the demography, the steady-state records and what a transition starts from and
// hands back.  Nothing here depends on the configuration (config/config.hpp): the
// household, steady-state and transition kernels include this header alone.
#pragma once

#include "model/dimensions.hpp"

namespace olg {

// Parameters of one scenario (scenario_parameters).
struct Parameters {
  double alpha = 0, depr = 0, beta = 0, delta = 0, phi = 0;
  double theta_old = 0, theta_new = 0, contrib_rate = 0;
  double tau_k = 0, tC = 0, gy = 0;  // (the labour-income tax rate is tau_l_path alone)
  double debt_y = 0, debt_prem = 0, debt_cap = 0, pens_index = 0;
  double damp = 0, damp_hh = 0, c_min = 0, tol = 0;
  int t_reform = 0;          // first period of the rules of a reform that starts from the 1999 path
  int t_funds_capital = 0;   // first period in which the funds hold capital only (0: never)
  int t_bond_move = 0;       // the period in which the funds' bonds move to pillar I (0: never)
  Path pens_index_path;      // pens_index of every period (the final steady state reads pens_index)
  int debt_freeze_end = 0;   // last period the debt rule may freeze the debt ratio
  float debt_decay = 0;      // e-folding time of the debt ratio after it, in years (single precision)
  bool debt_settles = false; // the ratio reaches debt_y in the first year of the final steady state (the long run is the path's)
  double init_cap_rate = 0;  // the rate the initial pillar-I capital is counted at
  Path tau_l_path;  // the labour-income tax rate of every period (the steady states read their period's)
  Path tau_k_path, tC_path, gy_path, bond_ratio;
  TableF contrib_weight;  // single precision by design
  // Work past the pension age: 1 in the years in which those at or past the first
  // retirement age may work (at the wage of their age, while drawing their pension), 0
  // where they work no hours; the final steady state reads the last year's.
  Path work_past_age;
  bool works_past_age = false;  // some year allows it (else the kernels take the plain path)
  // The law as it is written (a reform's levers; the built-ins leave them off).
  bool debt_hold_ceiling = false;  // debt financing holds the ratio at debt_cap instead of freezing it
  Path pens_index_floor;           // lowest real growth of a running pension (−inf: none)
  Path pens_index_average;         // 1: indexation follows the average wage, 0: the wage bill
  int t_funds_move = 0;            // the period a share of the funds' whole balance moves to pillar I (0: never)
  double funds_move_share = 0;     // that share
  int t_move_retires_debt = 0;     // the assets the funds hand over in this period retire public debt (0: never)
};

// Contribution split between the pillars of one scenario (scenario_parameters).
struct ContributionSplit {
  Table tau_I, tau_II, tau_Ia;
  double tau_I_ss = 0, tau_II_ss = 0, tau_Ia_ss = 0;
  Path ofe_factor;  // share of the funded contribution that reaches the funds
  Path extra;       // of tau_Ia, the part paid on top of the statutory contribution (2013 law: 2 points from 2015)
  double extra_ss = 0;
  double ofe_factor_ss = 0;
  // The whole contribution above (below) the statutory one, in the model's units: a
  // reform's pillar1_contribution or total_contribution (0 for the built-in laws).
  Path total_added;
  double total_added_ss = 0;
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
  Path migrants_20;  // arrivals aged 20 of each period as a projection states them (input files: 0)
  // Derived from N and pi by derive_demography (read_inputs calls it), for the transitions:
  // with no migration in N (each cohort the survivors of the one before, to rounding)
  // deaths and the survivor factor are N's differences and ratios, on which the classic
  // bytes rest; with migration they come from survival alone (docs/demography.md).
  bool migration = false;
  Table surv;        // one-year survival from age j in t to j + 1 in t + 1 (pi ratio); 0 at j = 80; T repeats T − 1
  Table deaths;      // of those of age j in t, the number who die before t + 1 (N(j,t) − N(j+1,t+1) without migration)
  Table surv_ratio;  // N(j−1,t−1)/N(j,t) (with migration 1/surv(j−1,t−1)) for j, t ≥ 2; 0 for j = 1 or t = 1
  Table inv_N;       // 1/N(j,t)
  Profile deaths_old, deaths_new;  // the deaths of the two steady states' stationary populations
  // The people whose savings of age j in t are the wealth of t + 1: N(j,t) (without
  // migration, a copy of N), and with migration also the arrivals of age j + 1 in t + 1,
  // who bring the assets of residents of their age.  The steady states' profiles likewise.
  Table wealth_weight;
  Profile wealth_old, wealth_new;
  // The year's flows (period 1: 0): the population 20..99, those who reach 20 (migrants
  // at 20 excepted), those alive in t − 1 who die before t (all of 99 included), net arrivals.
  Path population, entrants, deaths_total, net_migration, life_expectancy_65;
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

// The arrays a transition fills for its caller: hours and consumption expenditure of
// every age and period, the consumption-tax path and the gross bond return.
struct TransitionPaths {
  Table l, c;
  Path tC_out, bond_gross;
};

}  // namespace olg
