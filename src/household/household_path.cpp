#include "household/household_path.hpp"

#include <algorithm>

namespace olg {

namespace {
constexpr int kLastSolved = 301;  // last period the households are solved for
}

void expenditure_factors_path(const HouseholdParams& hp, const Table& pi, const IntPath& jbar, Table& X) {
  const double e_work = 1.0 / hp.phi;
  for (int t = 2; t <= kLastSolved; ++t) {
    const int jb = jbar(t);
    for (int j = 1; j <= J; ++j) {
      const bool worker = j < jb;
      const double pi_now = pi(j, t);
      double x = worker ? e_work : 1.0;
      double delta_m = 1.0;
      for (int m = 1; m <= J - j; ++m) {
        delta_m *= hp.delta;
        const double e = (worker && j + m < jbar(t + m)) ? e_work : 1.0;
        x += hp.beta * delta_m * (pi(j + m, t + m) / pi_now) * e;
      }
      X(j, t) = x;
    }
  }
}

// The pointers of one period's rows never overlap (distinct tables, or distinct
// periods of one table), which lets the compiler vectorise the age loops.
void plan_household_path(int t0, const HouseholdParams& hp, const HouseholdPathInputs& in, HouseholdPathOutputs& out) {
  out.CM.fill(0.0);

  // Human wealth by backward recursion along each cohort's diagonal (the plain sum over
  // the remaining years, accumulated from the last age down).  A chain that starts in
  // a period ≤ 301 ends at age 80 by period 380, so period t needs ages j ≥ t − 300 only.
  for (int t = T - 1; t >= t0; --t) {
    const int jlo = std::max(1, t - kLastSolved + 1);
    const int jb = in.jbar(t);
    const double f = (in.tech_level(t + 1) / in.tech_level(t)) / in.R_gross(t + 1);
    const double ups = in.upsilon(t);
    const double* wn = in.wnet.period(t);
    const double* pn = in.pinc.period(t);
    const double* rc = in.recv.period(t);
    double* hw = out.HW.period(t);
    double* hr = out.HW_ret.period(t);
    const double* hw1 = out.HW.period(t + 1);
    const double* hr1 = out.HW_ret.period(t + 1);
    // Ages jlo..79 continue into (j + 1, t + 1); age 80 ends the chain.
    const int jw_end = std::min(jb - 1, J - 1);  // last working age with a continuation
    for (int j = jlo; j <= jw_end; ++j) hw[j - 1] = wn[j - 1] - ups + rc[j - 1] + f * hw1[j];
    for (int j = std::max(jlo, jb); j <= J - 1; ++j) hw[j - 1] = pn[j - 1] - ups + rc[j - 1] + f * hw1[j];
    for (int j = jlo; j <= J - 1; ++j) hr[j - 1] = pn[j - 1] - ups + rc[j - 1] + f * hr1[j];
    hw[J - 1] = (J < jb ? wn[J - 1] : pn[J - 1]) - ups + rc[J - 1];
    hr[J - 1] = pn[J - 1] - ups + rc[J - 1];
  }

  const double phi = hp.phi, c_min = hp.c_min;
  const double damp = hp.damp_hh, fresh = 1.0 - hp.damp_hh;
  for (int t = t0; t <= kLastSolved; ++t) {
    const int jb = in.jbar(t);
    // Assets carried into t earn R(t) and are divided by γ(t): one factor R/γ per period.
    const double Rg = in.R_gross(t) / in.gamma(t), ups = in.upsilon(t);
    const double* __restrict hw = out.HW.period(t);
    const double* __restrict hr = out.HW_ret.period(t);
    const double* __restrict x = in.X.period(t);
    const double* __restrict wn = in.wnet.period(t);
    const double* __restrict pn = in.pinc.period(t);
    const double* __restrict rc = in.recv.period(t);
    const double* __restrict hours = in.l.period(t);
    const double* __restrict sb_before = out.s_bar.period(t - 1);  // already this pass's values when t > t0
    const double* __restrict sv_before = out.sv.period(t - 1);
    double* __restrict c = out.c.period(t);
    double* __restrict ln = out.l_new.period(t);
    double* __restrict sb = out.s_bar.period(t);
    double* __restrict sv = out.sv.period(t);

    // Consumption: age 1 holds no assets; a worker's human wealth counts full-time earnings.
    c[0] = hw[0] / x[0];
    for (int j = 2; j < jb; ++j) c[j - 1] = (Rg * sb_before[j - 2] + hw[j - 1]) / x[j - 1];
    for (int j = std::max(jb, 2); j <= J; ++j) c[j - 1] = (Rg * sb_before[j - 2] + hr[j - 1]) / x[j - 1];
    // Consumption floor for ages 2..80, paid by the government (rarely binds).
    for (int j = 2; j <= J; ++j) {
      if (c_min > c[j - 1]) {
        out.CM(t) += (c_min - c[j - 1]) * in.N(j, t) / in.L(t);
        c[j - 1] = c_min;
      }
    }

    // Hours chosen by this pass.
    for (int j = 1; j < jb; ++j) ln[j - 1] = std::max(0.0, 1.0 - (1.0 - phi) * c[j - 1] / (phi * wn[j - 1]));
    for (int j = jb; j <= J; ++j) ln[j - 1] = 0.0;

    // Savings, damped towards this pass's budget; the hours in the budget are the current iterate.
    {
      const double inc = wn[0] * hours[0] + pn[0] - ups + rc[0] - c[0];
      sb[0] = damp * sb[0] + fresh * inc;
      sv[0] = damp * sv[0] + fresh * inc;
    }
    for (int j = 2; j <= J; ++j) {
      const double inc = wn[j - 1] * hours[j - 1] + pn[j - 1] - ups + rc[j - 1] - c[j - 1];
      sb[j - 1] = damp * sb[j - 1] + fresh * (Rg * sb_before[j - 2] + inc);
      sv[j - 1] = damp * sv[j - 1] + fresh * (Rg * sv_before[j - 2] + inc);
    }
  }
}

}  // namespace olg
