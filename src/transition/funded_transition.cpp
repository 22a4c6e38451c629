// The 1999-reform transition: from the pay-as-you-go steady state ss_old to the
// reformed steady state ss_new, with notional, sub-account and funded pension
// accounts along the path.  The iteration is the baseline's damped fixed point;
// what differs is the pension system, the assets that finance capital (households
// and pension funds together), the budget terms, the bequests and the output.
#include "transition/funded_transition.hpp"

#include <cmath>

#include "household/household_path.hpp"
#include "transition/firm_path.hpp"
#include "transition/government.hpp"
#include "transition/household_aggregates.hpp"
#include "transition/iteration.hpp"
#include "transition/market_map.hpp"
#include "transition/pension_accounts.hpp"
#include "transition/pension_benefits.hpp"
#include "transition/period_sums.hpp"
#include "transition/result_files.hpp"
#include "transition/transitions.hpp"

namespace olg {

void funded_transition_start(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args) {
  const Parameters& p = m.par;
  const Demography& d = m.demo;
  const Table& l = args.l;
  const Table& c = args.c;
  clear_path_state(ps);
  // 1. Life expectancy along each cohort's survival path.
  compute_life_expectancy(d.pi, ps.life_exp);
  // 2. Period 1 from ss_old, 302..381 from ss_new, 2..301 a flat guess at period 1;
  //    population and expenditure factors.  Period 1 holds no account balances and no
  //    funded benefit; the sub-account and its benefit start empty everywhere.
  start_from_steady_states(m, ss, ps, args);
  start_accounts(ss, ps);
  ps.s_bar.assign(ps.sv);
  // 3. Tax paths.
  start_tax_paths(p, ss, ps);
  // 4. Aggregates of the starting values.
  labour_aggregates(d, l, ps);
  total_assets(d, ps);
  start_output_and_debt(p, ps);
  consumption_base(d, c, ps.tC_path, /*damp=*/0.0, ps);
  ps.CM.fill(0.0);
  for (int t = 1; t <= T; ++t) {
    const int s = (t == 1 || t == T) ? t : t + 1;
    ps.k_share(t) = d.gamma(s) * ps.Lgrowth(s) * ps.k_path(s) / ps.a_tot(t);
  }
  // Contribution factors, s_bar_is_sv, the starting net pensions.
  start_funded_incomes(m, ps);
}

double funded_transition_step(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args,
                              const IterationSettings& s) {
  const Parameters& p = m.par;
  const Demography& d = m.demo;
  const Table& l = args.l;

  // 1. (The solver loop tells the run's observer of the iteration.)
  // 2. Labour: with the net wages at step 5, in one pass after the prices.
  // 3. The account balances of the start of the iteration, towards which pensioners'
  //    balances are damped, are read in place by the account update (no copies), as
  //    are sv and s_bar by the household step.
  // 4. Prices.
  factor_prices(p, ps);
  // 5. Net incomes from the previous iteration's benefits: the net wages with this
  //    iteration's wage; the net pensions (1 - tau_l)(b1 + b1a + b2) of those benefits
  //    already stand in pinc_path (step 13 of the previous iteration, or the start).
  labour_and_net_wages(d, l, ps);
  // 6. Indexation of running pensions.
  indexation(p, d, ps);
  // 7. Returns, the bond return with its debt premium.
  bond_returns(p, ps, /*debt_premium=*/true);
  portfolio_returns(p, ps, args.bond_gross);
  // 8. Benefit base.
  benefit_base(d, ss.ss_old, l, ps);
  // 9. Pension accounts; the funds credit the portfolio return.
  update_pension_accounts(m, ps, l, ps.r_port, account_rules(m, s.damp));
  // 10. Output and government consumption.
  output_and_spending(p, ps);
  // 11. Debt and the assets households hold outside the funds.
  debt_and_asset_demand(p, d, ps, 1, T - 1, &ps.agg_pillarII);
  // 12. Financing: the state pays the deficit of the pillar-I institution; the funds'
  //     assets are not part of what households must hold outside them.
  lump_sum_tax(ss.ss_old.tax_share, ps);
  finance_budget(m.run.financing, p, d, ps, {ps.subsidy_path, &ps.agg_pillarII});
  // 13. Net incomes with this iteration's benefits: the net pensions, formed by the
  //     account update of step 9 as each period's benefits became final (nothing reads
  //     them in between); the net wages of step 5 stand, as neither the wage nor tau_l
  //     has moved since.
  // 14. Bequests from the previous household pass and this iteration's fund balances.
  funded_bequests_left(d, ps.r_port, ps, /*receive=*/true);
  // 15. Households, with 16. the consumption-tax base (not damped) and the assets of
  //     households and funds, and 17. hours, capital and the portfolio share: households
  //     and funds together finance capital and debt, and the share is next period's
  //     capital over those assets.
  households_and_capital(m, ps, args, {2, /*cons_damp=*/0.0, /*funds=*/true, /*bequests=*/false, &ps.a_tot}, s.damp);
  // 18. Output, share kept in [0, 1], convergence (the replacement rates are the
  //     iteration's finish, finish_iteration).
  output_and_share_clamp(p, ps, /*clamp=*/true);
  return capital_gap_sum(ps);
}

SolveSummary solve_funded_transition(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args,
                                     RunProgress& progress) {
  const auto markets = market_form(m, ss, TransitionKind::Funded, ps, args);
  return run_transition(
      m, progress, TransitionKind::Funded, ps, args, [&] { funded_transition_start(m, ss, ps, args); },
      [&](const IterationSettings& s) { return funded_transition_step(m, ss, ps, args, s); },
      [] {}, [&] { write_funded_results(m.run, m.scenario.file_prefix, ps, args); }, markets.get());
}

}  // namespace olg
