// What the households' plans add up to along a transition path: population, the
// consumption-tax base, the assets that finance capital and debt, the bequests left
// by those who die and received by the survivors of their cohort, and the damped
// hours of the next iterate.  Per-period forms let a solver run them inside its
// loop over periods while the period's rows are in cache.
#pragma once

#include "model/economy_state.hpp"
#include "transition/path_state.hpp"

namespace olg {

// pop_total(t) = Σ_j N(j,t)
void population_totals(const Demography& d, PathState& ps);

// cons_base(t) := damp·cons_base(t) + (1 − damp)·(Σ_j N·c)/(1 + tC(t)) / L(t), t = 1..381 (damp = 0: not damped)
void consumption_base(const Demography& d, const Table& c, const Path& tC_path, double damp, PathState& ps);

// a_per_L(t) = Σ_j N·sv/L
void household_assets(const Demography& d, PathState& ps);

// a_tot(t) = Σ_j N·(sv + pillarII)/L
void total_assets(const Demography& d, PathState& ps);

// The terms of period t of the consumption base and the assets: nc = N·c, and
// na = N·sv, or N·(sv + pillarII) when funds is given.
void consumption_and_asset_terms(int t, const Demography& d, const Table& c, const Table& sv, const Table* funds,
                                 double* nc, double* na);
// Period t's consumption base (damped by cons_damp; 0: not damped) and assets from the
// sums of those terms: the same values as consumption_base and household_assets/total_assets.
void store_consumption_and_assets(int t, double sum_nc, double sum_na, double cons_damp, Path& assets,
                                  PathState& ps);

// Hours of period t: l := damp·l + (1 − damp)·l_new.
void damp_hours(int t, double damp, const Table& l_new, Table& l);

// bequest_left(j,t) = (N(j,t) − N(j+1,t+1))·sv(j,t)·R(t+1)/(γ(t+1)·Lg(t+1)), j < 80; everybody alive at 80
// leaves N(80,t)·sv(80,t)·R(t+1)/(γ(t+1)·Lg(t+1)); for period t alone (t = 1..380).  The factor
// R/(γ·Lg) is kept in bequest_factor(t+1).
void payg_bequests_left_at(int t, const Demography& d, PathState& ps);
// The same for t = 1..380.
void payg_bequests_left(const Demography& d, PathState& ps);
// bequest_left(t), t = 1..380, and recv(t), t = 1..381, from sv and the factors kept in
// bequest_factor: the values payg_bequests_left_at and receive_bequests_at formed them with.
void payg_bequests_from_factors(const Demography& d, PathState& ps);

// For t = 2..381, G = γ(t)·Lg(t), those of age j−1 in t−1 who die before t leave
//   (N(j−1,t−1) − N(j,t))·(R(t)·sv(j−1,t−1) + (1 + r_fund(t))·pillarII(j−1,t−1))/G   for j = 2..jbar(t),
//   (N(j−1,t−1) − N(j,t))·R(t)·sv(j−1,t−1)/G                                        for j = jbar(t)+1..80,
// and everybody alive at 80 leaves N(80,t−1)·R(t)·sv(80,t−1)/G.  Period 381 keeps its values.
// With receive, the bequests received (receive_bequests_path) are formed along, each
// period as soon as the row it takes is: the same values as the two steps in turn.
void funded_bequests_left(const Demography& d, const Path& r_fund, PathState& ps, bool receive = false);
// The same for period t alone (the bequests left in t − 1, t = 2..381).
void funded_bequests_left_at(int t, const Demography& d, const Path& r_fund, PathState& ps);

// recv(1,t) = 0;  recv(j,t) = bequest_left(j−1,t′)·(1/N(j,t)) (d.inv_N), t′ = t − 1 (t ≥ 2), t′ = 1 (t = 1)
void receive_bequests_path(const Demography& d, PathState& ps);
// The same for period t alone.
void receive_bequests_at(int t, const Demography& d, PathState& ps);

}  // namespace olg
