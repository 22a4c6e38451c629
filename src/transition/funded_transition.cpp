// The 1999-reform transition: from the pay-as-you-go steady state ss_old to the
// reformed steady state ss_new, with notional, sub-account and funded pension
// accounts along the path.  The iteration is the baseline's damped fixed point;
// what differs is the pension system, the assets that finance capital (households
// and pension funds together), the budget terms, the bequests and the output.
#include "transition/funded_transition.hpp"

#include <cmath>

#include "household/household_path.hpp"
#include "transition/firm.hpp"
#include "transition/government.hpp"
#include "transition/household_aggregates.hpp"
#include "transition/iteration.hpp"
#include "transition/pension_accounts.hpp"
#include "transition/pension_benefits.hpp"
#include "transition/period_sums.hpp"
#include "transition/progress.hpp"
#include "transition/result_files.hpp"
#include "transition/transitions.hpp"

namespace olg {

namespace {
constexpr int kProgressCap = 20;
}  // namespace

void funded_transition_start(const Model& m, const SteadyStates& ss, PathState& ps, TransitionArgs& args) {
  const Parameters& p = m.par;
  const Demography& d = m.demo;
  Table& l = args.l;
  Table& c = args.c;
  clear_path_state(ps);
  // 1. Life expectancy along each cohort's survival path.
  compute_life_expectancy(d.pi, ps.life_exp);
  // 2. Period 1 from ss_old, 302..381 from ss_new, 2..301 a flat guess at period 1.
  //    Period 1 holds no account balances and no funded benefit; the sub-account and
  //    its benefit start empty everywhere.
  for (int t = 1; t <= T; ++t) ps.k_path(t) = t <= kLastSolved ? ss.ss_old.k : ss.ss_new.k;
  fill_boundaries(l, ss.ss_old.l, ss.ss_new.l);
  fill_boundaries(c, ss.ss_old.c, ss.ss_new.c);
  fill_boundaries(ps.sv, ss.ss_old.sv, ss.ss_new.sv);
  fill_boundaries(ps.b1_path, ss.ss_old.b1, ss.ss_new.b1);
  fill_boundaries(ps.b2, ss.ss_old.b2, ss.ss_new.b2);
  fill_boundaries(ps.pillarI, ss.ss_old.pillarI, ss.ss_new.pillarI);
  fill_boundaries(ps.pillarII, ss.ss_old.pillarII, ss.ss_new.pillarII);
  for (Table* tab : {&ps.b2, &ps.pillarI, &ps.pillarII}) {
    double* v = tab->period(1);
    for (int j = 0; j < J; ++j) v[j] = 0.0;
  }
  fill_boundaries(ps.bequest_left, ss.bequest_left_old, ss.bequest_left_new);
  ps.s_bar.assign(ps.sv);
  // 3. Tax paths: the parameters' rates, the final steady state's from period 302.
  ps.tC_path.assign(p.tC_path);
  ps.tau_l_path.assign(p.tau_l_path);
  for (int t = kLastSolved + 1; t <= T; ++t) {
    ps.tC_path(t) = ss.tC_ss;
    ps.tau_l_path(t) = ss.tau_l_ss;
  }
  // 4. Aggregates of the starting values.
  population_totals(d, ps);
  expenditure_factors_path(household_params(p), d.pi, d.jbar, ps.X);
  inverse_factors_path(ps.X, ps.inv_X);
  labour_aggregates(d, l, ps);
  total_assets(d, ps);
  for (int t = 1; t <= T; ++t) {
    ps.y_path(t) = std::pow(ps.k_path(t), p.alpha);
    ps.debt_path(t) = p.debt_y * ps.y_path(t);
    ps.debt_share_path(t) = ps.debt_path(t) / ps.y_path(t);
  }
  consumption_base(d, c, ps.tC_path, /*damp=*/0.0, ps);
  ps.CM.fill(0.0);
  for (int t = 1; t <= T; ++t) {
    const int s = (t == 1 || t == T) ? t : t + 1;
    ps.k_share(t) = d.gamma(s) * ps.Lgrowth(s) * ps.k_path(s) / ps.a_tot(t);
  }
  // Per-transition constants of the contribution split; planning and private savings
  // start equal or not.
  contribution_factors(m.split, d, ps);
  ps.s_bar_is_sv = same_values(ps.s_bar, ps.sv);
  // Net pensions of the starting benefits (each iteration forms them again only
  // once its own benefits are known, step 13).
  funded_net_pensions(ps);
}

void funded_households_and_capital(const Model& m, PathState& ps, TransitionArgs& args, int t0, double cons_damp,
                                   bool share_update) {
  const Parameters& p = m.par;
  const Demography& d = m.demo;
  Table& l = args.l;
  Table& c = args.c;
  const HouseholdParams hp = household_params(p);
  const HouseholdPathInputs hh_in{ps.R_gross, d.gamma, d.tech_level, ps.upsilon_path, ps.wnet_path, ps.pinc_path,
                                  ps.recv,    d.N,     ps.L_path,    d.jbar,          l,            ps.inv_X};
  HouseholdPathOutputs hh_out{c, ps.l_new, ps.sv, ps.s_bar_is_sv ? nullptr : &ps.s_bar, ps.HW};
  // Households period by period, each period followed while its rows are in cache by
  // its consumption-tax base and assets and its hours: the same values as the steps one
  // after the other.  The periods before t0 keep their plans.
  ps.CM.fill(0.0);
  household_wealth(t0, hh_in, ps.HW);
  RowSummer<2> sums;
  auto store = [&](int t, const double* s) { store_consumption_and_assets(t, s[0], s[1], cons_damp, ps.a_tot, ps); };
  auto add_sums = [&](int t) {
    consumption_and_asset_terms(t, d, c, ps.sv, &ps.pillarII, sums.row(0), sums.row(1));
    sums.done(t, store);
  };
  for (int t = 1; t < t0; ++t) add_sums(t);
  for (int t = t0; t <= kLastSolved; ++t) {
    ps.CM(t) = plan_household_period(t, hp, hh_in, hh_out);
    damp_hours(t, p.damp_hh, ps.l_new, l);
    add_sums(t);
  }
  for (int t = kLastSolved + 1; t <= T; ++t) add_sums(t);
  sums.flush(store);
  update_capital(p, d, {t0, ps.a_tot, share_update ? &ps.a_tot : nullptr}, ps);
}

double funded_transition_step(const Model& m, const SteadyStates& ss, PathState& ps, TransitionArgs& args,
                              RunProgress& progress, double prev_err) {
  const Parameters& p = m.par;
  const Demography& d = m.demo;
  const Table& l = args.l;

  // 1. Progress bar, from the error sum of the previous iteration.
  progress_at_iteration(progress, prev_err, p.tol, kProgressCap);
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
  PensionAccountRules rules;
  rules.net_pensions = true;
  update_pension_accounts(m, ps, l, ps.r_port, rules);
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
  funded_households_and_capital(m, ps, args, 2, /*cons_damp=*/0.0, /*share_update=*/true);
  // 18. Output, share kept in [0, 1], convergence.
  output_and_share_clamp(p, ps, /*clamp=*/true);
  const double err = capital_gap_sum(ps);
  // The exit test is the caller's; the replacement rates only when the loop goes on
  // (a non-finite gap goes on here too, and the caller stops on it).
  if (!(err < p.tol)) replacement_rates(d, l, ps);
  return err;
}

SolveSummary solve_funded_transition(const Model& m, const SteadyStates& ss, PathState& ps, TransitionArgs& args,
                                     RunProgress& progress) {
  const auto start = std::chrono::steady_clock::now();
  funded_transition_start(m, ss, ps, args);
  progress.e0 = 0.0;

  SolveSummary summary = iterate_transition(
      m, progress, "funded transition",
      [&](double prev) { return funded_transition_step(m, ss, ps, args, progress, prev); }, [] {});

  args.tC_out.assign(ps.tC_path);
  if (ps.s_bar_is_sv) ps.s_bar.assign(ps.sv);
  write_funded_results(m.run, m.scenario.file_prefix, ps, args);
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return summary;
}

}  // namespace olg
