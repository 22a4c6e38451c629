#include "household/household_path.hpp"

#include <algorithm>
#include <utility>

namespace olg {


void expenditure_factors_path(const HouseholdParams& hp, const Table& pi, const IntPath& jbar, Table& X) {
  const double e_work = 1.0 / hp.phi;
  for (int t = 2; t <= kLastSolved; ++t) {
    const int jb = jbar(t);
    if (works_past_age(hp.work_past, t)) {
      // Every age chooses its hours now, and in each later year the pension age allows it.
      for (int j = 1; j <= J; ++j) {
        const double pi_now = pi(j, t);
        double x = e_work;
        double delta_m = 1.0;
        for (int m = 1; m <= J - j; ++m) {
          delta_m *= hp.delta;
          const double e = (j + m < jbar(t + m) || works_past_age(hp.work_past, t + m)) ? e_work : 1.0;
          x += hp.beta * delta_m * (pi(j + m, t + m) / pi_now) * e;
        }
        X(j, t) = x;
      }
      continue;
    }
    for (int j = 1; j <= J; ++j) {
      const bool worker = j < jb;
      const double pi_now = pi(j, t);
      double x = worker ? e_work : 1.0;
      double delta_m = 1.0;
      for (int m = 1; m <= J - j; ++m) {
        delta_m *= hp.delta;
        const double e =
            (worker && (j + m < jbar(t + m) || works_past_age(hp.work_past, t + m))) ? e_work : 1.0;
        x += hp.beta * delta_m * (pi(j + m, t + m) / pi_now) * e;
      }
      X(j, t) = x;
    }
  }
}

void inverse_factors_path(const Table& X, Table& inv_X) {
  for (int t = 2; t <= kLastSolved; ++t) {
    const double* x = X.period(t);
    double* ix = inv_X.period(t);
    for (int j = 0; j < J; ++j) ix[j] = 1.0 / x[j];
  }
}

namespace {

// Row kernels of one period.  Their pointer arguments never overlap (distinct tables,
// distinct periods of one table, or the pass's own row buffers), which lets the
// compiler vectorise them.

// Human wealth of ages lo..hi (storage indices) from the incomes y and the rows of t + 1.
void wealth_row(int lo, int hi, const double* __restrict y, const double* __restrict rc, double ups, double f,
                const double* __restrict next, double* __restrict h) {
  for (int i = lo; i <= hi; ++i) h[i] = y[i] - ups + rc[i] + f * next[i + 1];
}

// Consumption of ages lo..hi: assets carried in plus human wealth, times 1/X.
void consumption_row(int lo, int hi, double Rg, const double* __restrict before, const double* __restrict hw,
                     const double* __restrict ix, double* __restrict c) {
  for (int i = lo; i <= hi; ++i) c[i] = (Rg * before[i - 1] + hw[i]) * ix[i];
}

// Hours of the workers 0..n − 1: l = max(0, 1 − (1 − φ)·c/(φ·wnet)); 0 for the rest.
void hours_row(int n, double phi, const double* __restrict c, const double* __restrict wn, double* __restrict ln) {
  for (int i = 0; i < n; ++i) ln[i] = std::max(0.0, 1.0 - (1.0 - phi) * c[i] / (phi * wn[i]));
  for (int i = n; i < J; ++i) ln[i] = 0.0;
}

// Savings of ages 2..80, damped towards this pass's budget; the hours in the budget are
// the current iterate.
void savings_row(double Rg, double ups, double damp, double fresh, const double* __restrict wn,
                 const double* __restrict hours, const double* __restrict pn, const double* __restrict rc,
                 const double* __restrict c, const double* __restrict sb_before, const double* __restrict sv_before,
                 double* __restrict sb, double* __restrict sv) {
  for (int i = 1; i < J; ++i) {
    const double inc = wn[i] * hours[i] + pn[i] - ups + rc[i] - c[i];
    sb[i] = damp * sb[i] + fresh * (Rg * sb_before[i - 1] + inc);
    sv[i] = damp * sv[i] + fresh * (Rg * sv_before[i - 1] + inc);
  }
}

// The same when s_bar and sv are one table.
void savings_row_one(double Rg, double ups, double damp, double fresh, const double* __restrict wn,
                     const double* __restrict hours, const double* __restrict pn, const double* __restrict rc,
                     const double* __restrict c, const double* __restrict sv_before, double* __restrict sv) {
  for (int i = 1; i < J; ++i) {
    const double inc = wn[i] * hours[i] + pn[i] - ups + rc[i] - c[i];
    sv[i] = damp * sv[i] + fresh * (Rg * sv_before[i - 1] + inc);
  }
}

}  // namespace

void household_wealth(int t0, const HouseholdPathInputs& in, Table& HW, const Path* work_past) {
  // Human wealth by backward recursion along each cohort's diagonal (the plain sum over
  // the remaining years, accumulated from the last age down).  A chain that starts in
  // a period ≤ 301 ends at age 80 by period 380, so period t needs ages j ≥ t − 300 only.
  // The two recursions (working-years income, and pensions only) keep their rows of
  // t + 1 in local buffers; the table stores the one each household plans with.
  double rows[4][J + 1];
  double* hw_next = rows[0];
  double* hr_next = rows[1];
  double* hw_cur = rows[2];
  double* hr_cur = rows[3];
  for (int t = T - 1; t >= t0; --t) {
    const int lo = std::max(1, t - kLastSolved + 1) - 1;  // storage index of the youngest age needed
    const int jb = in.jbar(t);
    const double f = (in.tech_level(t + 1) / in.tech_level(t)) / in.R_gross(t + 1);
    const double ups = in.upsilon(t);
    const double* wn = in.wnet.period(t);
    const double* pn = in.pinc.period(t);
    const double* rc = in.recv.period(t);
    // Ages lo+1..79 continue into (j + 1, t + 1); age 80 ends the chain.
    const int w_last = std::min(jb - 1, J - 1) - 1;  // storage index of the last working age with a continuation
    // (In period T − 1 only age 80 is needed, and the three ranges are empty.)
    const bool past = works_past_age(work_past, t);
    wealth_row(lo, w_last, wn, rc, ups, f, hw_next, hw_cur);
    if (past) {
      // Past the pension age the time endowment at the wage of the age, and the pension.
      double earn[J];
      for (int i = 0; i < J; ++i) earn[i] = wn[i] + pn[i];
      wealth_row(std::max(lo, jb - 1), J - 2, earn, rc, ups, f, hw_next, hw_cur);
      hw_cur[J - 1] = (J < jb ? wn[J - 1] : earn[J - 1]) - ups + rc[J - 1];
    } else {
      wealth_row(std::max(lo, jb - 1), J - 2, pn, rc, ups, f, hw_next, hw_cur);
      hw_cur[J - 1] = (J < jb ? wn[J - 1] : pn[J - 1]) - ups + rc[J - 1];
    }
    wealth_row(lo, J - 2, pn, rc, ups, f, hr_next, hr_cur);
    hr_cur[J - 1] = pn[J - 1] - ups + rc[J - 1];
    if (t <= kLastSolved) {
      double* h = HW.period(t);
      const int nw = past ? J : std::clamp(jb - 1, 0, J);  // ages 1..jb−1 work now (every age, past it)
      for (int i = lo; i < nw; ++i) h[i] = hw_cur[i];
      for (int i = std::max(lo, nw); i < J; ++i) h[i] = hr_cur[i];
    }
    std::swap(hw_cur, hw_next);
    std::swap(hr_cur, hr_next);
  }
}

namespace {

// The consumption floor of ages 2..80 of period t, paid by the government (rarely binds: a
// cheap test of the whole row first); returns the top-ups per effective labour unit.
double floor_consumption(int t, double c_min, const HouseholdPathInputs& in, double* c) {
  double top_ups = 0.0;
  bool below = false;
  for (int i = 1; i < J; ++i) below |= c_min > c[i];
  if (below) {
    for (int j = 2; j <= J; ++j) {
      if (c_min > c[j - 1]) {
        top_ups += (c_min - c[j - 1]) * in.N(j, t) / in.L(t);
        c[j - 1] = c_min;
      }
    }
  }
  return top_ups;
}

// Hours chosen in period t from its consumption (by every age where work past the pension
// age is allowed).
void hours_of_period(int t, const HouseholdParams& hp, const HouseholdPathInputs& in, const double* c,
                     double* ln) {
  hours_row(works_past_age(hp.work_past, t) ? J : std::clamp(in.jbar(t) - 1, 0, J), hp.phi, c,
            in.wnet.period(t), ln);
}

}  // namespace

void save_period(int t, const HouseholdParams& hp, const HouseholdPathInputs& in, HouseholdPathOutputs& out) {
  const double damp = hp.damp_hh, fresh = 1.0 - hp.damp_hh;
  const double Rg = in.R_gross(t) / in.gamma(t), ups = in.upsilon(t);
  Table& s_bar = out.s_bar ? *out.s_bar : out.sv;
  const double* wn = in.wnet.period(t);
  const double* pn = in.pinc.period(t);
  const double* rc = in.recv.period(t);
  const double* hours = in.l.period(t);
  const double* c = out.c.period(t);
  const double* sb_before = s_bar.period(t - 1);
  const double* sv_before = out.sv.period(t - 1);
  double* sb = s_bar.period(t);
  double* sv = out.sv.period(t);
  {
    const double inc = wn[0] * hours[0] + pn[0] - ups + rc[0] - c[0];
    if (out.s_bar) sb[0] = damp * sb[0] + fresh * inc;
    sv[0] = damp * sv[0] + fresh * inc;
  }
  if (out.s_bar)
    savings_row(Rg, ups, damp, fresh, wn, hours, pn, rc, c, sb_before, sv_before, sb, sv);
  else
    savings_row_one(Rg, ups, damp, fresh, wn, hours, pn, rc, c, sv_before, sv);
}

double plan_household_period(int t, const HouseholdParams& hp, const HouseholdPathInputs& in,
                             HouseholdPathOutputs& out) {
  // Assets carried into t earn R(t) and are divided by γ(t): one factor R/γ per period.
  const double Rg = in.R_gross(t) / in.gamma(t);
  const Table& s_bar = out.s_bar ? *out.s_bar : out.sv;
  const double* hw = out.HW.period(t);
  const double* ix = in.inv_X.period(t);
  double* c = out.c.period(t);

  // Consumption: age 1 holds no assets.
  c[0] = hw[0] * ix[0];
  consumption_row(1, J - 1, Rg, s_bar.period(t - 1), hw, ix, c);
  const double top_ups = floor_consumption(t, hp.c_min, in, c);
  hours_of_period(t, hp, in, c, out.l_new.period(t));
  // Savings, damped towards this pass's budget; the hours in the budget are the current
  // iterate (in.l: already this period's when the caller passes l_new as l).
  save_period(t, hp, in, out);
  return top_ups;
}

double plan_from_wealth_period(int t, int t0, const HouseholdParams& hp, const HouseholdPathInputs& in,
                               const Table& W_entry, Table& W, HouseholdPathOutputs& out) {
  const double Rg = in.R_gross(t) / in.gamma(t);
  const double* ix = in.inv_X.period(t);
  double* w = W.period(t);
  const double* we = W_entry.period(t);
  double* c = out.c.period(t);
  if (t == t0) {
    std::copy(we, we + J, w);
  } else {
    // W(j,t) = (R/γ)(t)·(W − c − wnet·(1 − l))(j−1,t−1), the leisure term where the age worked
    const int worked = works_past_age(hp.work_past, t - 1) ? J : std::clamp(in.jbar(t - 1) - 1, 0, J);
    const double* wb = W.period(t - 1);
    const double* cb = out.c.period(t - 1);
    const double* lb = out.l_new.period(t - 1);
    const double* wnb = in.wnet.period(t - 1);
    w[0] = we[0];
    for (int i = 1; i < J; ++i) {
      const double leisure = i - 1 < worked ? wnb[i - 1] * (1.0 - lb[i - 1]) : 0.0;
      w[i] = Rg * (wb[i - 1] - cb[i - 1] - leisure);
    }
  }
  for (int i = 0; i < J; ++i) c[i] = w[i] * ix[i];
  const double top_ups = floor_consumption(t, hp.c_min, in, c);
  hours_of_period(t, hp, in, c, out.l_new.period(t));
  return top_ups;
}

void plan_household_path(int t0, const HouseholdParams& hp, const HouseholdPathInputs& in, HouseholdPathOutputs& out,
                         Path& CM) {
  CM.fill(0.0);
  household_wealth(t0, in, out.HW, hp.work_past);
  for (int t = t0; t <= kLastSolved; ++t) CM(t) = plan_household_period(t, hp, in, out);
}

}  // namespace olg
