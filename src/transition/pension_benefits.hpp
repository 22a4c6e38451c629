// Pillar-I benefits along a transition path that do not need the accounts: the
// indexation of running pensions, the benefit base of the defined benefit, the
// defined benefit of the baseline with its aggregates, the net pensions, and the
// replacement rate of the first pension.
#pragma once

#include "model/economy_state.hpp"
#include "transition/path_state.hpp"

namespace olg {

// index(t) = ((γ(t)−1)·pens_index + 1)/γ(t) for t ≤ 2;  ((γ(t−1)·W(t−1)/W(t−2) − 1)·pens_index + 1)/γ(t), W = w·L
void indexation(const Parameters& p, const Demography& d, PathState& ps);

// pension_base(T) = Σ_{m=1..10} (N·wnet·l)(jb−m,T−m) / Σ_{m=1..10} N(jb−m,T−m), jb = jbar(T), T = 2..381;
// years T−m ≤ 1 take N(·,1) and the w_net, l profiles of ss_old; when jbar(T) > jbar(T−1) the
// m = 1 cohort (retired in T−1) leaves the denominator; pension_base(1) = 0
void benefit_base(const Demography& d, const SteadyStateResult& ss_old, const Table& l, PathState& ps);

// Defined benefit, t = 2..381, jb = jbar(t): 0 below jb; at jb index(t)·b1(jb−1,t−1) when jbar rose by one
// (the cohort already draws a pension), else θ_new·base(t); above jb θ_old·base(t) for a cohort whose
// b1(j−1,t−1) is 0, else index(t)·b1(j−1,t−1).  Then pinc = (1 − τ_l)·b1 in every period.
void payg_benefits(const Parameters& p, const Demography& d, PathState& ps);

// sum_b = Σ_j N·b1/L;  sum_contrib = Σ_j N·τ·w·ω·l/L (the whole contribution τ goes to pillar I);
// subsidy = sum_b − sum_contrib
void payg_pension_aggregates(const Demography& d, double tau, const Table& l, PathState& ps);

// pinc = (1 − τ_l(t))·(b1 + b1a + b2) in every period (the starting benefits of the funded transitions).
void funded_net_pensions(PathState& ps);

// repl(1) = pinc(jb,1)/(wnet(jb−1,1)·l(jb−1,1)), jb = jbar(1); repl(t) takes the same ratio at
// (jbar(t−1), t−1) when jbar(t−1) < jbar(t), else at (jbar(t), t)
void replacement_rates(const Demography& d, const Table& l, PathState& ps);

}  // namespace olg
