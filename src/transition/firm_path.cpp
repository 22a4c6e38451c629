/*
 * Computes the production side of a transition path, period by period: effective labour and its
 * growth, net wages, factor prices, output and government spending. The price and output functions
 * call capital_powers first and then read the powers of k cached in ps.k_powers, so a changed
 * k_path is picked up without a reset. Results go into the PathState in place, and later functions
 * read what earlier ones left there.
 */
#include "transition/firm_path.hpp"
#include "economy/firm.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "transition/period_sums.hpp"

namespace olg {

void labour_aggregates(const Demography& d, const Table& l, PathState& ps) {
  // The products ω·N·l are summed as they are formed (nothing else reads them).
  sum_over_ages(ps.L_path,
                [&](int t, int j) { return d.omega_path.period(t)[j] * d.N.period(t)[j] * l.period(t)[j]; });
  // Period 1 has no predecessor, so its growth factor is set to 1; with L = 2.0 then 2.1, period 2
  // gets 1.05.
  ps.Lgrowth(1) = 1.0;
  for (int t = 2; t <= T; ++t) ps.Lgrowth(t) = ps.L_path(t) / ps.L_path(t - 1);
}

namespace {

// One period: the labour terms ω·N·l and the net wages ((1 − τ_l)·wage_share)·ω·w.
void labour_wages_row(double net, double w, const double* __restrict om, const double* __restrict n,
                      const double* __restrict h, const double* __restrict ws, double* __restrict lab,
                      double* __restrict wn) {
  for (int j = 0; j < J; ++j) {
    lab[j] = om[j] * n[j] * h[j];
    wn[j] = net * ws[j] * om[j] * w;
  }
}

}  // namespace

void labour_and_net_wages(const Demography& d, const Table& l, PathState& ps) {
  RowSummer<1> sums;
  auto store = [&](int t, const double* s) { ps.L_path(t) = s[0]; };
  for (int t = 1; t <= T; ++t) {
    labour_wages_row(1.0 - ps.tau_l_path(t), ps.w_path(t), d.omega_path.period(t), d.N.period(t), l.period(t),
                     ps.wage_share.period(t), sums.row(0), ps.wnet_path.period(t));
    sums.done(t, store);
  }
  // The growth ratios below read L_path, so they wait until the flush has passed any remaining
  // sums to store.
  sums.flush(store);
  ps.Lgrowth(1) = 1.0;
  for (int t = 2; t <= T; ++t) ps.Lgrowth(t) = ps.L_path(t) / ps.L_path(t - 1);
}

void capital_powers(const Parameters& p, PathState& ps) {
  CapitalPowers& c = ps.k_powers;
  if (!(c.alpha == p.alpha)) {
    // NaN equals nothing, so a changed alpha makes every period fail the comparison below and be
    // recomputed.
    c.k.fill(std::numeric_limits<double>::quiet_NaN());
    c.alpha = p.alpha;
  }
  for (int t = 1; t <= T; ++t) {
    const double k = ps.k_path(t);
    if (k == c.k(t)) continue;  // (a NaN k never matches and is recomputed every time)
    c.k_alpha(t) = economy::output(k, p.alpha);
    c.k_alpha_m1(t) = std::pow(k, p.alpha - 1.0);
    c.k(t) = k;
  }
}

void factor_prices(const Parameters& p, PathState& ps, bool floor_r) {
  capital_powers(p, ps);
  const CapitalPowers& c = ps.k_powers;
  for (int t = 1; t <= T; ++t) {
    ps.w_path(t) = economy::wage(c.k_alpha(t), p.alpha);
    const double r = economy::return_on_capital(c.k_alpha_m1(t), p.alpha, p.depr);
    // With the floor, a return of -0.01 becomes 0, and so does a NaN, because std::max keeps its
    // first argument when the comparison fails.
    ps.r_path(t) = floor_r ? std::max(0.0, r) : r;
  }
}

void output_and_spending(const Parameters& p, PathState& ps) {
  capital_powers(p, ps);
  for (int t = 1; t <= T; ++t) {
    ps.y_path(t) = ps.k_powers.k_alpha(t);
    ps.g_path(t) = p.gy_path(t) * ps.y_path(t);
  }
}

void output_and_share_clamp(const Parameters& p, PathState& ps, bool clamp) {
  capital_powers(p, ps);
  for (int t = 1; t <= T; ++t) {
    ps.y_path(t) = ps.k_powers.k_alpha(t);
    if (clamp) {
      const double ks = ps.k_share(t);
      // A share of 1.3 becomes 1 and -0.2 becomes 0.
      ps.k_share(t) = std::min(1.0, std::max(0.0, ks));
    }
  }
}

}  // namespace olg
