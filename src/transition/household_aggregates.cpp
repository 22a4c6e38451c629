#include "transition/household_aggregates.hpp"

#include <algorithm>

#include "economy/bequests.hpp"
#include "transition/period_sums.hpp"

namespace olg {

void population_totals(const Demography& d, PathState& ps) {
  sum_over_ages(ps.pop_total, [&](int t, int j) { return d.N.period(t)[j]; });
}

void consumption_base(const Demography& d, const Table& c, const Path& tC_path, double damp, PathState& ps) {
  Path& sum = ps.sum_scratch;
  // The tax factor 1 + tC(t) is common to the ages of a period: divided out once.
  sum_over_ages(sum, [&](int t, int j) { return d.N.period(t)[j] * c.period(t)[j]; });
  for (int t = 1; t <= T; ++t) {
    const double fresh = sum(t) / (1.0 + tC_path(t)) / ps.L_path(t);
    ps.cons_base(t) = damp == 0.0 ? fresh : damp * ps.cons_base(t) + (1.0 - damp) * fresh;
  }
}

void household_assets(const Demography& d, PathState& ps) {
  sum_over_ages(ps.a_per_L, [&](int t, int j) { return d.wealth_weight.period(t)[j] * ps.sv.period(t)[j]; });
  for (int t = 1; t <= T; ++t) ps.a_per_L(t) /= ps.L_path(t);
}

void total_assets(const Demography& d, PathState& ps) {
  for (int t = 1; t <= T; ++t) {
    const double* n = d.wealth_weight.period(t);  // N, and with migration the arrivals of t + 1
    const double* sv = ps.sv.period(t);
    const double* p2 = ps.pillarII.period(t);
    double a = 0.0;
    for (int j = 0; j < J; ++j) a += n[j] * (sv[j] + p2[j]);
    ps.a_tot(t) = a / ps.L_path(t);
  }
}

namespace {

// n: the population, w: whose savings are the next period's wealth (Demography::wealth_weight).
void terms_row(const double* __restrict n, const double* __restrict w, const double* __restrict c,
               const double* __restrict s, const double* __restrict f, double* __restrict nc,
               double* __restrict na) {
  for (int j = 0; j < J; ++j) nc[j] = n[j] * c[j];
  if (f) {
    for (int j = 0; j < J; ++j) na[j] = w[j] * (s[j] + f[j]);
  } else {
    for (int j = 0; j < J; ++j) na[j] = w[j] * s[j];
  }
}

void damp_hours_row(double damp, double* __restrict h, const double* __restrict hn) {
  const double fresh = 1.0 - damp;
  for (int j = 0; j < J; ++j) h[j] = damp * h[j] + fresh * hn[j];
}

}  // namespace

void consumption_and_asset_terms(int t, const Demography& d, const Table& c, const Table& sv, const Table* funds,
                                 double* nc, double* na) {
  terms_row(d.N.period(t), d.wealth_weight.period(t), c.period(t), sv.period(t), funds ? funds->period(t) : nullptr, nc, na);
}

void store_consumption_and_assets(int t, double sum_nc, double sum_na, double cons_damp, Path& assets,
                                  PathState& ps) {
  // The tax factor 1 + tC(t) is common to the ages of a period, divided out once.
  const double fresh = sum_nc / (1.0 + ps.tC_path(t)) / ps.L_path(t);
  ps.cons_base(t) = cons_damp == 0.0 ? fresh : cons_damp * ps.cons_base(t) + (1.0 - cons_damp) * fresh;
  assets(t) = sum_na / ps.L_path(t);
}

void damp_hours(int t, double damp, const Table& l_new, Table& l) { damp_hours_row(damp, l.period(t), l_new.period(t)); }

namespace {

// bequest_left(·, t) with the factor RG = R/(γ·Lg) of period t + 1.
void payg_bequests_row(int t, double RG, const Demography& d, PathState& ps) {
  // Those of each age who die before t + 1 (d.deaths: without migration N(j,t) − N(j+1,t+1)).
  const double* dead = d.deaths.period(t);
  const double* sv = ps.sv.period(t);
  double* left = ps.bequest_left.period(t);
  for (int j = 0; j < J; ++j) left[j] = dead[j] * sv[j] * RG;
}

}  // namespace

void payg_bequests_left_at(int t, const Demography& d, PathState& ps) {
  // One factor R/G per period, G = γ(t+1)·Lg(t+1).
  const double RG = ps.R_gross(t + 1) / (d.gamma(t + 1) * ps.Lgrowth(t + 1));
  ps.bequest_factor(t + 1) = RG;
  payg_bequests_row(t, RG, d, ps);
}

void payg_bequests_left(const Demography& d, PathState& ps) {
  for (int t = 1; t < T; ++t) payg_bequests_left_at(t, d, ps);
}

void payg_bequests_from_factors(const Demography& d, PathState& ps) {
  for (int t = 1; t < T; ++t) payg_bequests_row(t, ps.bequest_factor(t + 1), d, ps);
  receive_bequests_path(d, ps);
}

void funded_bequests_left_at(int t, const Demography& d, const Path& r_fund, PathState& ps) {
  const double inv_G = 1.0 / (d.gamma(t) * ps.Lgrowth(t));  // one division per period
  const double R = ps.R_gross(t), Rf = 1.0 + r_fund(t);
  // (When the retirement age falls, the cohorts that worked in t − 1 are those below jbar(t − 1).)
  const int jb = std::max(d.jbar(t), d.jbar(t - 1));
  const double* dead = d.deaths.period(t - 1);  // without migration N(j,t−1) − N(j+1,t)
  const double* sv = ps.sv.period(t - 1);
  const double* p2 = ps.pillarII.period(t - 1);
  double* left = ps.bequest_left.period(t - 1);
  // Storage index i is age i + 1 of period t - 1, reaching age i + 2 in period t:
  // fund balances are bequeathed by ages up to jbar(t) - 1 in t - 1 (i + 2 <= jbar(t)).
  const int i_fund = std::min(J - 1, std::max(0, jb - 1));
  for (int i = 0; i < i_fund; ++i) left[i] = dead[i] * economy::estate(R, sv[i], Rf, p2[i]) * inv_G;
  for (int i = i_fund; i < J; ++i) left[i] = dead[i] * R * sv[i] * inv_G;
}

void funded_bequests_left(const Demography& d, const Path& r_fund, PathState& ps, bool receive) {
  for (int t = 2; t <= T; ++t) {
    funded_bequests_left_at(t, d, r_fund, ps);
    if (receive) {
      // recv(t) takes bequest_left(t - 1), just formed (and recv(1) bequest_left(1)).
      if (t == 2) receive_bequests_at(1, d, ps);
      receive_bequests_at(t, d, ps);
    }
  }
}

void receive_bequests_at(int t, const Demography& d, PathState& ps) {
  const double* left = ps.bequest_left.period(t > 1 ? t - 1 : 1);
  const double* inv_n = d.inv_N.period(t);  // 1/N
  double* rc = ps.recv.period(t);
  rc[0] = 0.0;
  for (int j = 2; j <= J; ++j) rc[j - 1] = left[j - 2] * inv_n[j - 1];
}

void receive_bequests_path(const Demography& d, PathState& ps) {
  for (int t = 1; t <= T; ++t) receive_bequests_at(t, d, ps);
}

}  // namespace olg
