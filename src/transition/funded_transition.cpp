// The 1999-reform transition: from the pay-as-you-go steady state ss_old to the
// reformed steady state ss_new, with notional, sub-account and funded pension
// accounts along the path.  The iteration is the baseline's damped fixed point;
// what differs is the pension system, the assets that finance capital (households
// and pension funds together), the budget terms, the bequests and the output.
#include "transition/funded_transition.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "household/household_path.hpp"
#include "model/error.hpp"
#include "transition/funded_results.hpp"
#include "transition/path_steps.hpp"
#include "transition/pension_accounts.hpp"
#include "transition/progress.hpp"
#include "transition/transitions.hpp"

namespace olg {

namespace {

constexpr int kLastSolved = 301;
constexpr int kProgressCap = 20;

// The storage is reused between runs: every path and table starts from zero.
void clear_state(PathState& ps) {
  for (Path* p : {&ps.k_path, &ps.k_share, &ps.y_path, &ps.w_path, &ps.r_path, &ps.r_bond, &ps.r_port, &ps.R_gross,
                  &ps.r_ofe, &ps.index_path, &ps.L_path, &ps.Lgrowth, &ps.pop_total, &ps.pension_base, &ps.sum_b,
                  &ps.sum_contrib, &ps.subsidy_path, &ps.subsidy_budget, &ps.debt_path, &ps.debt_share_path,
                  &ps.asset_demand, &ps.g_path, &ps.upsilon_path, &ps.cons_base, &ps.CM, &ps.a_per_L, &ps.a_tot,
                  &ps.agg_pillarII, &ps.err_t, &ps.repl_path, &ps.g_wb, &ps.g_a})
    p->fill(0.0);
  for (Table* tab : {&ps.eff_lab, &ps.wnet_path, &ps.pinc_path, &ps.b1_path, &ps.sv, &ps.s_bar, &ps.sv_prev,
                     &ps.s_bar_prev, &ps.bequest_left, &ps.recv, &ps.X, &ps.inv_X, &ps.HW, &ps.l_new, &ps.pillarI,
                     &ps.pillarI_a, &ps.pillarII, &ps.b1a, &ps.b2, &ps.life_exp, &ps.C_I, &ps.C_Ia, &ps.C_II})
    tab->fill(0.0);
  ps.bond_share_pre = 0.0;
  ps.e0 = 0.0;
}

HouseholdParams household_params(const Parameters& p) { return {p.beta, p.delta, p.phi, p.c_min, p.damp_hh}; }

}  // namespace

void funded_net_pensions(const Parameters& p, PathState& ps) {
  for (int t = 1; t <= T; ++t) {
    const double net = 1.0 - p.tau_l_path(t);
    const double* b1 = ps.b1_path.period(t);
    const double* b1a = ps.b1a.period(t);
    const double* b2 = ps.b2.period(t);
    double* pn = ps.pinc_path.period(t);
    for (int j = 0; j < J; ++j) pn[j] = net * (b1[j] + b1a[j] + b2[j]);
  }
}

void funded_bequests_left(const Demography& d, const Path& r_fund, PathState& ps, bool receive) {
  for (int t = 2; t <= T; ++t) {
    const double inv_G = 1.0 / (d.gamma(t) * ps.Lgrowth(t));  // one division per period
    const double R = ps.R_gross(t), Rf = 1.0 + r_fund(t);
    const int jb = d.jbar(t);
    const double* n0 = d.N.period(t - 1);
    const double* n1 = d.N.period(t);
    const double* sv = ps.sv.period(t - 1);
    const double* p2 = ps.pillarII.period(t - 1);
    double* left = ps.bequest_left.period(t - 1);
    // Storage index i is age i + 1 of period t - 1, reaching age i + 2 in period t:
    // fund balances are bequeathed by ages up to jbar(t) - 1 in t - 1 (i + 2 <= jbar(t)).
    const int i_fund = std::min(J - 1, std::max(0, jb - 1));
    for (int i = 0; i < i_fund; ++i) left[i] = (n0[i] - n1[i + 1]) * (R * sv[i] + Rf * p2[i]) * inv_G;
    for (int i = i_fund; i < J - 1; ++i) left[i] = (n0[i] - n1[i + 1]) * R * sv[i] * inv_G;
    left[J - 1] = n0[J - 1] * R * sv[J - 1] * inv_G;
    if (receive) {
      // recv(t) takes bequest_left(t - 1), just formed (and recv(1) bequest_left(1)).
      if (t == 2) receive_bequests_at(1, d, ps);
      receive_bequests_at(t, d, ps);
    }
  }
}

void total_assets(const Demography& d, PathState& ps) {
  for (int t = 1; t <= T; ++t) {
    const double* n = d.N.period(t);
    const double* sv = ps.sv.period(t);
    const double* p2 = ps.pillarII.period(t);
    double a = 0.0;
    for (int j = 0; j < J; ++j) a += n[j] * (sv[j] + p2[j]);
    ps.a_tot(t) = a / ps.L_path(t);
  }
}

void funded_transition_start(Model& m, PathState& ps, TransitionArgs& args) {
  Parameters& p = m.par;
  const Demography& d = m.demo;
  const SteadyStates& ss = m.ss;
  Table& l = args.l;
  Table& c = args.c;
  clear_state(ps);
  // Initialisation.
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
  // 3. Final steady-state tax rates.
  for (int t = kLastSolved + 1; t <= T; ++t) {
    p.tC_path(t) = ss.tC_ss;
    p.tau_l_path(t) = ss.tau_l_ss;
  }
  // 4. Aggregates of the starting values.
  population_totals(d, ps);
  const HouseholdParams hp = household_params(p);
  expenditure_factors_path(hp, d.pi, d.jbar, ps.X);
  inverse_factors_path(ps.X, ps.inv_X);
  labour_aggregates(d, l, ps);
  total_assets(d, ps);
  for (int t = 1; t <= T; ++t) {
    ps.y_path(t) = std::pow(ps.k_path(t), p.alpha);
    ps.debt_path(t) = p.debt_y * ps.y_path(t);
    ps.debt_share_path(t) = ps.debt_path(t) / ps.y_path(t);
  }
  consumption_base(d, c, p.tC_path, /*damp=*/0.0, ps);
  ps.CM.fill(0.0);
  for (int t = 1; t <= T; ++t) {
    const int s = (t == 1 || t == T) ? t : t + 1;
    ps.k_share(t) = d.gamma(s) * ps.Lgrowth(s) * ps.k_path(s) / ps.a_tot(t);
  }
  // Per-transition constants of the contribution split; planning and private savings
  // start equal or not.
  contribution_factors(m.split, d, /*sub_account=*/true, ps);
  ps.s_bar_is_sv = same_values(ps.s_bar, ps.sv);
  // Net pensions of the starting benefits (each iteration forms them again only
  // once its own benefits are known, step 13).
  funded_net_pensions(p, ps);
}

double funded_transition_step(Model& m, PathState& ps, TransitionArgs& args, double prev_err) {
  Parameters& p = m.par;
  const Demography& d = m.demo;
  const SteadyStates& ss = m.ss;
  Table& l = args.l;
  Table& c = args.c;
  const HouseholdParams hp = household_params(p);
  const HouseholdPathInputs hh_in{ps.R_gross, d.gamma, d.tech_level, ps.upsilon_path, ps.wnet_path, ps.pinc_path,
                                  ps.recv,    d.N,     ps.L_path,    d.jbar,          l,            ps.inv_X};
  HouseholdPathOutputs hh_out{c, ps.l_new, ps.sv, ps.s_bar_is_sv ? ps.sv : ps.s_bar, ps.CM, ps.HW};
  // The state pays the deficit of the pillar-I institution; the funds' assets are
  // not part of what households must hold outside them.
  const FinancingTerms financing{ps.subsidy_path, &ps.agg_pillarII};
  // Households and funds together finance capital and debt, and the portfolio
  // share is next period's capital over those assets.
  const CapitalUpdate update{2, ps.a_tot, &ps.a_tot};

  // 1. Progress bar, from the error sum of the previous iteration.
  progress_at_iteration(m.bar, m.iter, prev_err, p.tol, ps.e0, kProgressCap);
  // 2. Labour: with the net wages at step 5, in one pass after the prices.
  // 3. The account balances of the start of the iteration, towards which pensioners'
  //    balances are damped, are read in place by the account update (no copies), as
  //    are sv and s_bar by the household step.
  // 4. Prices.
  factor_prices(p, ps);
  // 5. Net incomes from the previous iteration's benefits: the net wages with this
  //    iteration's wage; the net pensions (1 - tau_l)(b1 + b1a + b2) of those benefits
  //    already stand in pinc_path (step 13 of the previous iteration, or the start).
  labour_and_net_wages(p, d, l, ps);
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
  // 12. Financing.
  lump_sum_tax(ss.ss_old.tax_share, ps);
  finance_budget(m.run.fin_rule, p, d, p.tC_path, ps, financing);
  // 13. Net incomes with this iteration's benefits: the net pensions, formed by the
  //     account update of step 9 as each period's benefits became final (nothing reads
  //     them in between); the net wages of step 5 stand, as neither the wage nor tau_l
  //     has moved since.
  // 14. Bequests from the previous household pass and this iteration's fund balances.
  funded_bequests_left(d, ps.r_port, ps, /*receive=*/true);
  // 15. Households, with 16. the consumption-tax base (not damped) and the assets of
  //     households and funds, and 17. capital, portfolio share and hours, fused into
  //     the pass period by period (HouseholdTail): the same values as the steps one
  //     after the other.
  HouseholdTail tail(p, d, c, p.tC_path, l, ps, {0.0, /*funds_in_assets=*/true}, update);
  tail.start(2);
  plan_household_path(2, hp, hh_in, hh_out, &tail);
  tail.finish();
  // 18. Output, share kept in [0, 1], convergence.
  output_and_share_clamp(p, ps, /*clamp=*/true);
  const double err = capital_gap_sum(ps);
  // The exit test is the caller's; the replacement rates only when the loop goes on
  // (a non-finite gap goes on here too, and the caller stops on it).
  if (!(err < p.tol)) replacement_rates(d, l, ps);
  return err;
}

SolveSummary solve_funded_transition(Model& m, PathState& ps, TransitionArgs& args) {
  const auto start = std::chrono::steady_clock::now();
  funded_transition_start(m, ps, args);

  SolveSummary summary = iterate_transition(
      m, "funded transition", [&](double prev) { return funded_transition_step(m, ps, args, prev); }, [] {});

  for (int t = 1; t <= T; ++t) args.tC_out(t) = m.par.tC_path(t);
  if (ps.s_bar_is_sv) ps.s_bar.assign(ps.sv);
  write_funded_results(m, ps, args);
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return summary;
}

}  // namespace olg
