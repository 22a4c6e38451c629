// The firm and the labour market along a transition path: effective labour, factor
// prices and output.  Cobb–Douglas production per effective labour unit, y = k^α.
// Notation: γ = gamma, Lg = Lgrowth, k = k_path, y = y_path.
#pragma once

#include "model/economy_state.hpp"
#include "transition/path_state.hpp"

namespace olg {

// L(t) = Σ_j ω·N·l (the effective labour ω·N·l is not stored);  Lg(1) = 1, Lg(t) = L(t)/L(t−1)
void labour_aggregates(const Demography& d, const Table& l, PathState& ps);

// labour_aggregates and the net wages wnet(j,t) = (1 − τ_l(t))·wage_share·ω·w(t) in one pass over the
// periods (needs w: factor_prices first; the two steps share no value, so the order between them is free).
void labour_and_net_wages(const Demography& d, const Table& l, PathState& ps);

// k^α and k^(α−1) in ps.k_powers for every period, computed anew only where k(t) (or α) differs from
// the value they were computed for: between two changes of k the same powers are reused, bit for bit.
void capital_powers(const Parameters& p, PathState& ps);

// w = (1−α)·k^α;  r = max(0, α·k^(α−1) − depr)  (floor_r = false: the starting pass, no floor)
void factor_prices(const Parameters& p, PathState& ps, bool floor_r = true);

// y = k^α;  g = gy·y
void output_and_spending(const Parameters& p, PathState& ps);

// y := k^α;  k_share := min(1, max(0, k_share)) when clamp, t = 1..381
void output_and_share_clamp(const Parameters& p, PathState& ps, bool clamp);

}  // namespace olg
