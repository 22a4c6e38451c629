/*
 * Reduces a finished transition to three worst-case relative gaps. One pass over the periods takes
 * the market and budget gaps from the aggregates; a second follows each cohort one step along its
 * diagonal, from (j, t) to (j + 1, t + 1). Each gap is a running maximum, so a single bad period
 * or cell sets it.
 */
#include "transition/certificate.hpp"

#include <algorithm>
#include <cmath>

#include "household/household_path.hpp"
#include "transition/government.hpp"

namespace olg {

void certify_transition(const Model& m, TransitionKind kind, const PathState& ps, const TransitionPaths& args,
                        SolveSummary& summary) {
  const Parameters& p = m.par;
  const Demography& d = m.demo;
  const int t0 = kind == TransitionKind::Switch ? p.t_reform : 2;

  double market = 0.0, budget = 0.0, euler = 0.0;
  const FinancingTerms terms = kind == TransitionKind::Switch
                                   ? FinancingTerms{ps.subsidy_budget, &ps.agg_pillarII, &ps.debt_retired}
                                   : FinancingTerms{ps.subsidy_path, nullptr, nullptr};
  for (int t = t0; t <= kLastSolved; ++t) {
    market = std::max(market, ps.err_t(t) / std::fabs(ps.k_path(t)));
    budget = std::max(budget, std::fabs(budget_residual_at(p, d, ps, terms, t)) / std::fabs(ps.y_path(t)));
  }

  const HouseholdParams hp = household_params(p);
  const double e_work = 1.0 / hp.phi;
  const Table& c = args.c;
  // Stops one period earlier than the loop above because each step reads t + 1.
  for (int t = t0; t < kLastSolved; ++t) {
    const bool past = works_past_age(hp.work_past, t), past_next = works_past_age(hp.work_past, t + 1);
    const double Rg = ps.R_gross(t + 1) / d.gamma(t + 1);
    for (int j = 1; j < J; ++j) {
      const bool worker = past || j < d.jbar(t);
      const bool worker_next = past_next || j + 1 < d.jbar(t + 1);
      if (worker != worker_next) continue;  // the last age before the pension age
      if (worker && ps.l_new(j, t) <= 0.0) continue;
      // The first age is exempt from this floor test, but the next age is tested for every j.
      if (j >= 2 && c(j, t) <= hp.c_min) continue;
      if (c(j + 1, t + 1) <= hp.c_min) continue;
      const double e = worker ? e_work : 1.0;
      // With Rg = 1.05, c = 1, X = 5, e = 2 and next X = 3, the plan is 1.05; an actual 1.00 gives
      // a gap of 0.05.
      const double planned = Rg * c(j, t) * (ps.X(j, t) - e) / ps.X(j + 1, t + 1);
      euler = std::max(euler, std::fabs(c(j + 1, t + 1) - planned) / std::fabs(c(j + 1, t + 1)));
    }
  }
  summary.certified = true;
  summary.market_residual = market;
  summary.budget_residual = budget;
  summary.euler_residual = euler;
}

}  // namespace olg
