// Pieces of the funded transitions (the 1999 reform, and the 2011/2013 reforms that
// start from its path) that the baseline does not have: net incomes after three
// contributions and with three benefits, bequests that include the pension-fund
// balances of those who die before retirement, and the assets of households and
// pension funds together.  The 1999 solver itself is declared in transitions.hpp.
#pragma once

#include "model/state.hpp"
#include "transition/path_state.hpp"

namespace olg {

// pinc = (1 − τ_l(t))·(b1 + b1a + b2).  (The net wages, (1 − τ_l(t))·(1 − τ_I − τ_Ia − τ_II)(j,t)·ω(j,t)·w(t),
// come from labour_and_net_wages.)
void funded_net_pensions(const Parameters& p, PathState& ps);

// For t = 2..381, G = γ(t)·Lg(t), those of age j−1 in t−1 who die before t leave
//   (N(j−1,t−1) − N(j,t))·(R(t)·sv(j−1,t−1) + (1 + r_fund(t))·pillarII(j−1,t−1))/G   for j = 2..jbar(t),
//   (N(j−1,t−1) − N(j,t))·R(t)·sv(j−1,t−1)/G                                        for j = jbar(t)+1..80,
// and everybody alive at 80 leaves N(80,t−1)·R(t)·sv(80,t−1)/G.  Period 381 keeps its values.
// With receive, the bequests received (receive_bequests_path) are formed along, each
// period as soon as the row it takes is: the same values as the two steps in turn.
void funded_bequests_left(const Demography& d, const Path& r_fund, PathState& ps, bool receive = false);

// a_tot(t) = Σ_j N·(sv + pillarII)/L
void total_assets(const Demography& d, PathState& ps);

// The 1999 solver in two pieces (solve_funded_transition runs the first once, then the
// second until the gap falls below tol).  Initialisation: life expectancy, boundary and
// starting values, X and the aggregates of the starting values.
void funded_transition_start(Model& m, PathState& ps, TransitionArgs& args);

// One iteration, the progress bar at its head fed with the gap of the previous one
// (prev_err), then the replacement rates unless the returned gap is below tol.  The
// caller counts iterations (m.iter) and makes the exit test.
double funded_transition_step(Model& m, PathState& ps, TransitionArgs& args, double prev_err);

}  // namespace olg
