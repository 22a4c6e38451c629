#include "transition/pension_benefits.hpp"

#include <algorithm>

#include "economy/pensions.hpp"
#include "transition/period_sums.hpp"

namespace olg {

namespace {

// The workers of period t: the population below its retirement age.
double workers(const Demography& d, int t) {
  double n = 0.0;
  for (int j = 1; j < d.jbar(t) && j <= J; ++j) n += d.N(j, t);
  return n;
}

}  // namespace

void indexation(const Parameters& p, const Demography& d, PathState& ps) {
  // Two earlier wage bills exist only from period 3 on, so the first two periods use γ(t) itself
  // as growth, without the floor.
  for (int t = 1; t <= 2; ++t)
    ps.index_path(t) = economy::indexation_factor(d.gamma(t), p.pens_index_path(t), d.gamma(t));
  for (int t = 3; t <= T; ++t) {
    const double W1 = ps.w_path(t - 1) * ps.L_path(t - 1);
    const double W2 = ps.w_path(t - 2) * ps.L_path(t - 2);
    // The factor γ(t − 1) turns the ratio of the two wage bills into growth in levels.
    double growth = d.gamma(t - 1) * W1 / W2;
    // The average wage: the wage bill per worker (the ages below the retirement age).
    if (p.pens_index_average(t) != 0.0) growth *= workers(d, t - 2) / workers(d, t - 1);
    // The floor is divided by γ(t) like the factor it is compared with, so index(t)·γ(t) is at
    // least 1 + floor.
    ps.index_path(t) = std::max(economy::indexation_factor(growth, p.pens_index_path(t), d.gamma(t)),
                                (1.0 + p.pens_index_floor(t)) / d.gamma(t));
  }
}

void benefit_base(const Demography& d, const SteadyStateResult& ss_old, const Table& l, PathState& ps) {
  ps.pension_base(1) = 0.0;
  for (int T_ = 2; T_ <= T; ++T_) {
    const int jb = d.jbar(T_);
    const bool rose = d.jbar(T_) > d.jbar(T_ - 1);  // the m = 1 cohort already drew a pension in T − 1
    double num = 0.0, den = 0.0;
    for (int m = 1; m <= 10; ++m) {
      // For T_ = 5, m = 1..3 read periods 4..2 of the path and m = 4..10 the old steady state. The
      // youngest age is jb − 10, so jb must be at least 11.
      const int j = jb - m, s = T_ - m;
      double n, income;
      if (s <= 1) {
        n = d.N(j, 1);
        income = n * ss_old.w_net(j) * ss_old.l(j);
      } else {
        n = d.N(j, s);
        income = n * ps.wnet_path(j, s) * l(j, s);
      }
      num += income;
      if (!(m == 1 && rose)) den += n;
    }
    ps.pension_base(T_) = num / den;
  }
}

namespace {

// pinc = (1 − τ_l)·b of one period.
void net_pension_row(double net, const double* __restrict b1, double* __restrict pn) {
  for (int j = 0; j < J; ++j) pn[j] = net * b1[j];
}

}  // namespace

void payg_benefits(const Parameters& p, const Demography& d, PathState& ps) {
  // Net pensions of a period are formed while its benefits are in cache.
  net_pension_row(1.0 - ps.tau_l_path(1), ps.b1_path.period(1), ps.pinc_path.period(1));
  // Periods must run upwards, as each row is built from the finished row before it; the benefits
  // of period 1 are input.
  for (int t = 2; t <= T; ++t) {
    const int jb = d.jbar(t);
    const double index = ps.index_path(t), base = ps.pension_base(t);
    const double* before = ps.b1_path.period(t - 1);
    double* b1 = ps.b1_path.period(t);
    for (int j = 1; j < jb; ++j) b1[j - 1] = 0.0;
    b1[jb - 1] = d.jbar(t) == d.jbar(t - 1) + 1 ? index * before[jb - 2] : p.theta_new * base;
    // A zero before means no pension yet: if jbar falls from 61 to 60, age 61 was a worker of 60
    // last period and starts here.
    for (int j = jb + 1; j <= J; ++j) b1[j - 1] = before[j - 2] == 0.0 ? p.theta_old * base : index * before[j - 2];
    net_pension_row(1.0 - ps.tau_l_path(t), b1, ps.pinc_path.period(t));
  }
}

void payg_pension_aggregates(const Demography& d, double tau, const Table& l, PathState& ps) {
  RowSummer<2> sums;
  auto store = [&](int t, const double* s) {
    ps.sum_b(t) = s[0] / ps.L_path(t);
    ps.sum_contrib(t) = s[1] / ps.L_path(t);
    ps.subsidy_path(t) = ps.sum_b(t) - ps.sum_contrib(t);
  };
  for (int t = 1; t <= T; ++t) {
    const double* n = d.N.period(t);
    const double* b1 = ps.b1_path.period(t);
    const double* om = d.omega_path.period(t);
    const double* h = l.period(t);
    const double w = ps.w_path(t);
    double* benefits = sums.row(0);
    double* contrib = sums.row(1);
    for (int j = 0; j < J; ++j) {
      benefits[j] = n[j] * b1[j];
      contrib[j] = n[j] * (tau * w * om[j] * h[j]);
    }
    sums.done(t, store);
  }
  // T = 381 is 95 batches of four and one period over, which only this call stores.
  sums.flush(store);
}

void funded_net_pensions(PathState& ps) {
  for (int t = 1; t <= T; ++t) {
    const double net = 1.0 - ps.tau_l_path(t);
    const double* b1 = ps.b1_path.period(t);
    const double* b1a = ps.b1a.period(t);
    const double* b2 = ps.b2.period(t);
    double* pn = ps.pinc_path.period(t);
    for (int j = 0; j < J; ++j) pn[j] = net * (b1[j] + b1a[j] + b2[j]);
  }
}

void replacement_rates(const Demography& d, const Table& l, PathState& ps) {
  // Over the net labour income of the age before jb (economy::replacement_base_age: where
  // it works no hours, the oldest younger age that works); where the age before jb works,
  // as on the default data, the plain ratio.
  auto ratio = [&](int jb, int t) {
    const int j = economy::replacement_base_age(
        jb, [&](int a) { return ps.wnet_path(a, t); }, [&](int a) { return l(a, t); });
    return ps.pinc_path(jb, t) / (ps.wnet_path(j, t) * l(j, t));
  };
  ps.repl_path(1) = ratio(d.jbar(1), 1);
  for (int t = 2; t <= T; ++t)
    ps.repl_path(t) = d.jbar(t - 1) < d.jbar(t) ? ratio(d.jbar(t - 1), t - 1) : ratio(d.jbar(t), t);
}

}  // namespace olg
