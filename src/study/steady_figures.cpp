/*
 * Computes one row of figures for a steady state by treating it as period 1 of a path that stays
 * constant. row sums the age profiles over the population of period 1, fills whole paths and
 * tables with the results, and hands them to year_figures, which also serves the solved scenarios,
 * so both rest on the same formulas. It then adds hours and tax revenues and reads the columns at
 * period 1. The working tables belong to the object and are reused by each call.
 */
#include "study/steady_figures.hpp"

#include <cmath>
#include <limits>

#include "economy/firm.hpp"
#include "economy/government.hpp"
#include "economy/pensions.hpp"
#include "model/calendar.hpp"
#include "study/ministry_figures.hpp"
#include "study/steady_table.hpp"
#include "study/tables.hpp"

namespace olg {

// row puts NaN in such a column, because constant paths say nothing of the transition that
// follows.
bool depends_on_the_path(std::string_view column) { return column == "implicit_debt_to_output"; }

// The working tables: every period holds the steady state's profile (the figures read
// period 1; the other periods only keep the formulas finite).
struct InitialSteadyFigures::Work {
  ScenarioPaths p;
  SteadyStateExtras x;
  Path y, k, L, w, r, tC, tau_l, sum_contrib;
  Table c, l, wnet, b1, none;
  ContributionRates rates;
};

InitialSteadyFigures::InitialSteadyFigures() : work_(std::make_unique<Work>()) { work_->none.fill(0.0); }
// Defined here, where Work is a complete type, because unique_ptr needs that to delete it.
InitialSteadyFigures::~InitialSteadyFigures() = default;

namespace {

void fill_profile(Table& tab, const Profile& prof) {
  for (int t = 1; t <= T; ++t) {
    double* v = tab.period(t);
    for (int j = 1; j <= J; ++j) v[j - 1] = prof(j);
  }
}

}  // namespace

// The result refers to row_, which the next call clears and refills, so a caller that keeps a row
// must copy it first.
const std::vector<double>& InitialSteadyFigures::row(const Model& m, const SteadyStateSolution& s) {
  Work& W = *work_;
  const Demography& d = m.demo;
  const Parameters& par = m.par;
  const SteadyStateResult& rec = s.rec;
  // Period 1 of the baseline's transition: capital, hours, consumption, savings and the
  // pillar-I benefits are the steady state's; prices, labour and the budget's terms are
  // formed from them with period 1's demography and rates.
  const double k = rec.k, y = economy::output(k, par.alpha), w = economy::wage(y, par.alpha);
  double L = 0.0, pop = 0.0, benefits = 0.0, contributions = 0.0, cons = 0.0;
  const double tau = par.contrib_rate;
  for (int j = 1; j <= J; ++j) {
    const double n = d.N(j, 1);
    L += d.omega_path(j, 1) * n * rec.l(j);
    pop += n;
    benefits += n * rec.b1(j);
    contributions += n * (tau * w * d.omega_path(j, 1) * rec.l(j));
    cons += n * rec.c(j);
  }
  // Divided by L, the totals are per unit of effective labour, as y is, so their difference can be
  // set over y below.
  const double sum_b = benefits / L, sum_contrib = contributions / L;
  const double tC = s.tC, tau_l = s.tau_l, tau_k = par.tau_k_path(1), gamma = d.gamma(1);
  const int jb = d.jbar(1);
  const double debt = par.debt_y * y;
  // Undoes the tax to recover the gross return: with r_ss = 1.03 and tau_k = 0.25, 0.03 / 0.75 =
  // 0.04. It needs tau_k below 1.
  const double r_gross = (rec.r_ss - 1.0) / (1.0 - tau_k);  // R = 1 + (1 − τ_k)·r_p

  ScenarioPaths& p = W.p;
  p.output.fill(y);
  p.capital.fill(k);
  p.effective_labour.fill(L);
  p.wage.fill(w);
  p.interest_rate.fill(rec.r_bar);
  p.consumption_tax_rate.fill(tC);
  p.labour_tax_rate.fill(tau_l);
  p.lump_sum_tax.fill(economy::lump_sum_tax(rec.tax_share, y, L, pop));
  p.government_consumption.fill(par.gy_path(1) * y);
  p.public_debt_to_output.fill(debt / y);
  p.pillar1_deficit_to_output.fill((sum_b - sum_contrib) / y);
  p.pillar2_assets_to_output.fill(0.0);
  // (over the age the path's rate divides by)
  const int jw = economy::replacement_base_age(
      jb, [&](int a) { return rec.w_net(a); }, [&](int a) { return rec.l(a); });
  p.replacement_rate.fill(economy::after_labour_tax(tau_l, rec.b1(jb)) / (rec.w_net(jw) * rec.l(jw)));
  p.first_retirement_age.fill(age_of_index(jb));

  W.y.fill(y);
  W.k.fill(k);
  W.L.fill(L);
  W.w.fill(w);
  W.r.fill(rec.r_bar);
  W.tC.fill(tC);
  W.tau_l.fill(tau_l);
  W.sum_contrib.fill(sum_contrib);
  fill_profile(W.c, rec.c);
  fill_profile(W.l, rec.l);
  fill_profile(W.wnet, rec.w_net);
  fill_profile(W.b1, rec.b1);
  W.rates.pillar1.fill(tau);
  W.rates.funds.fill(0.0);
  // The four W.none stand where collect passes b1a, b2, pillarI and pillarI_a, so these enter as
  // zero; false is the value a baseline gets.
  const FigureInputs in{d,      W.y,      W.k,      W.L,      W.w,      W.r,    W.tC,   W.tau_l, W.sum_contrib, W.c,
                        W.l,    W.wnet,   W.b1,     W.none,   W.none,   W.none, W.none, W.rates, false};
  year_figures(in, p);

  SteadyStateExtras& x = W.x;
  average_hours_path(d.N, W.l, d.jbar, x.average_hours);
  // The three revenue series are written for period 1 alone, so the loop at the end must read them
  // there.
  x.labour_tax_revenue_to_output(1) = economy::labour_tax_revenue(tau_l, w - sum_contrib, sum_b) / y;
  x.capital_tax_revenue_to_output(1) =
      economy::capital_tax_revenue(tau_k, r_gross, gamma * k + debt, gamma) / y;
  // cons is spending with the tax in it, so 1 + tC is divided out before the rate is applied, as
  // on the transition's path.
  x.consumption_tax_revenue_to_output(1) = tC * (cons / ((1.0 + tC) * L)) / y;

  row_.clear();
  // Aggregate columns come first and the extra ones after them; whatever labels the row must keep
  // this order.
  for (const AggregateColumn& col : aggregate_columns())
    row_.push_back(depends_on_the_path(col.name) ? std::numeric_limits<double>::quiet_NaN() : (p.*col.path)(1));
  for (std::size_t i = 0; i < std::size(kSteadyStateExtraColumns); ++i)
    row_.push_back(steady_extra_value(p, x, i, 1));
  return row_;
}

}  // namespace olg
