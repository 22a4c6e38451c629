// Baseline transition: the pay-as-you-go economy moves from ss_old to ss_new while
// population, survival, retirement age and technology follow their input paths.
#include "transition/payg_transition.hpp"

#include "household/household_path.hpp"
#include "transition/firm_path.hpp"
#include "transition/government.hpp"
#include "transition/household_aggregates.hpp"
#include "transition/iteration.hpp"
#include "transition/market_map.hpp"
#include "transition/pension_benefits.hpp"
#include "transition/period_sums.hpp"
#include "transition/result_files.hpp"
#include "transition/transitions.hpp"

namespace olg {

void payg_transition_start(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args) {
  const Parameters& p = m.par;
  const Demography& d = m.demo;
  const Table& l = args.l;
  const Table& c = args.c;
  clear_path_state(ps);

  // 1. The baseline pays every contribution to pillar I.
  payg_contribution_factors(p.contrib_rate, d, ps);
  // 2. Period 1 from ss_old, 302..381 from ss_new, 2..301 a flat guess at period 1;
  //    population and expenditure factors.  The planning savings from the savings of
  //    the two steady states.
  start_from_steady_states(m, ss, ps, args);
  fill_boundaries(ps.s_bar, ss.s_old_ss, ss.s_last_ss);
  ps.s_bar_is_sv = same_values(ps.s_bar, ps.sv);
  // 3. Tax paths.
  start_tax_paths(p, ss, ps);
  // 5. Starting pass.  Its bequests are formed while R_gross is still zero, so the
  // households of the first iteration receive none.
  labour_aggregates(d, l, ps);
  household_assets(d, ps);
  factor_prices(p, ps, /*floor_r=*/false);
  indexation(p, d, ps);
  bond_returns(p, ps, /*debt_premium=*/false);
  payg_bequests_left(d, ps);
  receive_bequests_path(d, ps);
  consumption_base(d, c, ps.tC_path, /*damp=*/0.0, ps);
  ps.CM.fill(0.0);
  for (int t = 1; t <= T; ++t) {
    const int s = (t == 1 || t == T) ? t : t + 1;
    ps.k_share(t) = d.gamma(s) * ps.Lgrowth(s) * ps.k_path(s) / ps.a_per_L(t);
  }
  portfolio_returns(p, ps, args.bond_gross);
}

double payg_transition_step(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args,
                            const IterationSettings& s) {
  const Parameters& p = m.par;
  const Demography& d = m.demo;
  const Table& l = args.l;

  // 1. Labour, 2. prices, 3. net wages: the prices first (they need k alone), then
  //    labour and net wages in one pass over the periods.  (The household step damps sv
  //    and s_bar in place, each cell still holding its value of the start of the
  //    iteration when it is damped, so no copies.)
  factor_prices(p, ps);
  labour_and_net_wages(d, l, ps);
  // 4. Indexation of running pensions.
  indexation(p, d, ps);
  // 5. Returns.
  bond_returns(p, ps, /*debt_premium=*/false);
  portfolio_returns(p, ps, args.bond_gross);
  // 6. Benefit base.
  benefit_base(d, ss.ss_old, l, ps);
  // 7. Output and government consumption.
  output_and_spending(p, ps);
  // 8. Pillar-I benefits and net pensions.
  payg_benefits(p, d, ps);
  // 9. Pillar-I aggregates.
  payg_pension_aggregates(d, p.contrib_rate, l, ps);
  // 10. Debt and asset demand.
  debt_and_asset_demand(p, d, ps, 2, kLastSolved + 1, nullptr);
  // 11. Financing.
  lump_sum_tax(ss.ss_old.tax_share, ps);
  finance_budget(m.run.financing, p, d, ps, {ps.subsidy_path, nullptr});
  // 12. Net incomes with the tax rates now in force: financing moves only tC and
  //     debt, which neither formula contains, so wnet and pinc of steps 3 and 8 stand.
  // 13. Households, period by period, each period followed while its rows are in cache
  //     by 14. its consumption-tax base (damped) and assets, its bequests left and
  //     received, and 15. its hours; then capital and the portfolio share.
  households_and_capital(m, ps, args, {2, /*cons_damp=*/s.damp, /*funds=*/false, /*bequests=*/true, &ps.asset_demand},
                         s.damp);
  // 16. Output; portfolio share kept in [0, 1].
  output_and_share_clamp(p, ps, /*clamp=*/true);
  // 17. Convergence measure.  (18. The replacement rates are the iteration's finish,
  //     finish_iteration, which the solver calls when it goes on from this iteration.)
  return capital_gap_sum(ps);
}

SolveSummary solve_payg_transition(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args,
                                   RunProgress& progress) {
  const auto markets = market_form(m, ss, TransitionKind::Baseline, ps, args);
  return run_transition(
      m, progress, TransitionKind::Baseline, ps, args, [&] { payg_transition_start(m, ss, ps, args); },
      [&](const IterationSettings& s) { return payg_transition_step(m, ss, ps, args, s); },
      [&] {
        if (progress.observer) progress.observer->transition_converged(TransitionKind::Baseline);
      },
      [&] { write_path_results(m.run, m.scenario.file_prefix, "_trans_payg.txt", ps); }, markets.get());
}

}  // namespace olg
