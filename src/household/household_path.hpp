// Life-cycle plans of every cohort along a transition path.
//
// Each household of age j in period t spends a fixed fraction 1/X(j, t) of its total
// wealth (assets with their return plus human wealth) on consumption and, while it
// works, splits it between consumption and leisure by the Cobb-Douglas condition.
// The block keeps no state: every table belongs to the calling transition solver.
#pragma once

#include "model/dimensions.hpp"
#include "model/economy_state.hpp"

namespace olg {

// Preference and damping values the plan needs.
struct HouseholdParams {
  double beta = 0, delta = 0, phi = 0, c_min = 0, damp_hh = 0;
  // Work past the pension age: 1 in the periods in which those at or past jbar choose their
  // hours as everyone does (Parameters::work_past_age); null: never.
  const Path* work_past = nullptr;
};

// The values of a parameter set.
inline HouseholdParams household_params(const Parameters& p) {
  return {p.beta, p.delta, p.phi, p.c_min, p.damp_hh, p.works_past_age ? &p.work_past_age : nullptr};
}

// Whether the households of period t at or past jbar may work (hp.work_past set and 1 in t).
inline bool works_past_age(const Path* work_past, int t) { return work_past && (*work_past)(t) != 0.0; }

// Paths and tables the plan reads (all owned by the transition solver).
struct HouseholdPathInputs {
  const Path& R_gross;     // after-tax gross return on assets carried into t
  const Path& gamma;      // technology growth; assets carried into t are divided by gamma(t)
  const Path& tech_level; // cumulative technology level
  const Path& upsilon;    // lump-sum tax per person
  const Table& wnet;      // net wage per hour (full-time earnings)
  const Table& pinc;      // net pension income
  const Table& recv;      // bequests received
  const Table& N;         // population (consumption floor only)
  const Path& L;          // effective labour (consumption floor only)
  const IntPath& jbar;    // first retirement age by period
  const Table& l;         // hours of the current iterate (enter the budget of this pass)
  const Table& inv_X;     // 1/X, X the expenditure factors of expenditure_factors_path
};

// Tables the plan writes.  sv (and s_bar) are read and written in place: their cell
// (j, t) still holds the value of the start of the iteration when the pass damps it.
struct HouseholdPathOutputs {
  Table& c;       // consumption expenditure, consumption tax included
  Table& l_new;   // hours implied by this pass's consumption
  Table& sv;      // savings at the end of age j in period t (damped)
  // Savings the households plan with (damped, same update), when the solver keeps them
  // apart from sv; null when they are the same values, and sv serves for both.
  Table* s_bar;
  Table& HW;      // human wealth each household plans with (household_wealth)
};

// X(j,t) = e(j,t) + Σ_{m=1}^{80−j} β·δ^m·(π(j+m,t+m)/π(j,t))·e(j+m,t+m), t = 2..301, where e = 1/φ for
// a worker and 1 for a retiree; a household retired now counts e = 1 for every later year.  In
// the years work past the pension age is allowed (hp.work_past) every age chooses its hours:
// e = 1/φ.
void expenditure_factors_path(const HouseholdParams& hp, const Table& pi, const IntPath& jbar, Table& X);

// inv_X = 1/X for t = 2..301 (once per transition: the plan multiplies by it).
void inverse_factors_path(const Table& X, Table& inv_X);

// Human wealth HW(j,t) for t = t0..301: Σ_m (tech(t+m)/tech(t))·(y − υ + recv)(j+m,t+m)/Π_{i=1..m} R(t+i),
// by the backward recursion H(j,t) = y(j,t) − υ(t) + recv(j,t) + (tech(t+1)/tech(t))/R(t+1)·H(j+1,t+1),
// run twice side by side: with y = wnet where the age works in that year, and with y = pinc in every
// year.  A household working now (j < jbar(t)) plans with the first, one retired now with the second.
// In the periods of work_past (work past the pension age allowed) the first counts wnet + pinc at
// the ages at or past jbar, and every household plans with it.  Cost O(J·T); allocates nothing.
void household_wealth(int t0, const HouseholdPathInputs& in, Table& HW, const Path* work_past = nullptr);

// The plan of period t (2..301), from HW(·,t) and the savings of t − 1:
//   c(j,t) = ((R(t)/γ(t))·s_bar(j−1,t−1) + HW(j,t))·(1/X(j,t)), floored at c_min for j ≥ 2;
//   l_new = max(0, 1 − (1−φ)·c/(φ·wnet)) for workers (every age where hp.work_past allows), 0 for retirees;
//   s_bar, sv := damp·old + (1 − damp)·((R/γ)·s(j−1,t−1) + wnet·l + pinc − υ + recv − c).
// Returns the government's top-ups to the consumption floor per effective labour unit.
double plan_household_period(int t, const HouseholdParams& hp, const HouseholdPathInputs& in,
                             HouseholdPathOutputs& out);

// The savings of period t alone (the last step of plan_household_period): s_bar, sv :=
// damp·old + (1 − damp)·((R/γ)·s(j−1,t−1) + wnet·l + pinc − υ + recv − c), with the hours in.l
// and the consumption out.c of period t.
void save_period(int t, const HouseholdParams& hp, const HouseholdPathInputs& in, HouseholdPathOutputs& out);

// The plans of period t (t0..301) from each household's total wealth W (assets with their
// return plus human wealth), which along a consistent plan moves forward on its own:
//   W(j,t) = W_entry(j,t) where the cohort enters the solved periods (age 1, or t = t0), else
//   W(j,t) = (R(t)/γ(t))·(W − c − wnet·(1 − l))(j−1,t−1), the leisure term where that age worked;
//   c = W·(1/X), floored at c_min for j ≥ 2; out.l_new the hours, by plan_household_period's rule.
// So a cohort's plan follows from one number, its entry wealth, without its incomes; the
// plan is consistent where W equals the assets carried in plus the human wealth of those
// incomes (the caller's test).  Writes W, out.c and out.l_new of period t (it reads those of
// t − 1); returns the top-ups to the consumption floor per effective labour unit.
double plan_from_wealth_period(int t, int t0, const HouseholdParams& hp, const HouseholdPathInputs& in,
                               const Table& W_entry, Table& W, HouseholdPathOutputs& out);

// The plain pass: household_wealth(t0), then plan_household_period for t = t0..301, with
// CM(t) the top-ups (0 outside t0..301).  The solvers run the same steps in their own
// loop over periods.
void plan_household_path(int t0, const HouseholdParams& hp, const HouseholdPathInputs& in, HouseholdPathOutputs& out,
                         Path& CM);

}  // namespace olg
