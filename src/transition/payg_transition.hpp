// Pieces of the baseline (pay-as-you-go) transition that are its own: the defined
// benefit of pillar I, its aggregates, the bequests of the baseline and the result
// files.  The solver itself is declared in transitions.hpp.
#pragma once

#include "model/state.hpp"
#include "transition/path_state.hpp"

namespace olg {

// The baseline's net wages, (1 − τ_I − τ_II)(j,t)·(1 − τ_l(t))·ω(j,t)·w(t), come from labour_and_net_wages
// (wage_share without τ_Ia); its net pensions are formed with the benefits (payg_benefits).

// Defined benefit, t = 2..381, jb = jbar(t): 0 below jb; at jb index(t)·b1(jb−1,t−1) when jbar rose by one
// (the cohort already draws a pension), else θ_new·base(t); above jb θ_old·base(t) for a cohort whose
// b1(j−1,t−1) is 0, else index(t)·b1(j−1,t−1).  Then pinc = (1 − τ_l)·b1 in every period.
void payg_benefits(const Parameters& p, const Demography& d, PathState& ps);

// sum_b = Σ_j N·b1/L;  sum_contrib = Σ_j N·τ_I·w·ω·l/L;  subsidy = sum_b − sum_contrib
void payg_pension_aggregates(const Demography& d, const ContributionSplit& s, const Table& l, PathState& ps);

// a_per_L(t) = Σ_j N·sv/L
void household_assets(const Demography& d, PathState& ps);

// bequest_left(j,T) = (N(j,T) − N(j+1,T+1))·sv(j,T)·R(T+1)/(γ(T+1)·Lg(T+1)), j < 80; everybody alive at 80
// leaves N(80,T)·sv(80,T)·R(T+1)/(γ(T+1)·Lg(T+1)); T = 1..380
void payg_bequests_left(const Demography& d, PathState& ps);
// The same for period T alone (T = 1..380).
void payg_bequests_left_at(int T_, const Demography& d, PathState& ps);

// The three baseline result files ("y", "subsidy" = deficit/output, "replacement" _trans_payg.txt),
// periods 1..302, one fixed-point field of width 20 with 10 decimals per line.
void write_payg_results(const RunSettings& run, const PathState& ps);

// The solver in two pieces (solve_payg_transition runs the first once, then the second
// until the gap falls below tol).  Initialisation: contribution split, boundary and
// starting values, X and the starting pass over the paths.
void payg_transition_start(Model& m, PathState& ps, TransitionArgs& args);

// One iteration, steps 1..17, then the replacement rates unless the returned capital
// gap is below tol.  The caller counts iterations (m.iter) and makes the exit test.
double payg_transition_step(Model& m, PathState& ps, TransitionArgs& args);

}  // namespace olg
