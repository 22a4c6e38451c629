// Baseline transition: the pay-as-you-go economy moves from ss_old to ss_new while
// population, survival, retirement age and technology follow their input paths.
#include "transition/payg_transition.hpp"

#include "household/household_path.hpp"
#include "model/text_io.hpp"
#include "transition/firm.hpp"
#include "transition/government.hpp"
#include "transition/household_aggregates.hpp"
#include "transition/iteration.hpp"
#include "transition/pension_benefits.hpp"
#include "transition/period_sums.hpp"
#include "transition/result_files.hpp"
#include "transition/transitions.hpp"

namespace olg {

void payg_transition_start(const Model& m, const SteadyStates& ss, PathState& ps, TransitionArgs& args) {
  const Parameters& p = m.par;
  const Demography& d = m.demo;
  Table& l = args.l;
  Table& c = args.c;
  clear_path_state(ps);

  // 1. The baseline pays every contribution to pillar I.
  payg_contribution_factors(p.contrib_rate, d, ps);
  // 2. Period 1 from ss_old, 302..381 from ss_new, 2..301 a flat guess at period 1.
  for (int t = 1; t <= T; ++t) ps.k_path(t) = t <= kLastSolved ? ss.ss_old.k : ss.ss_new.k;
  fill_boundaries(l, ss.ss_old.l, ss.ss_new.l);
  fill_boundaries(c, ss.ss_old.c, ss.ss_new.c);
  fill_boundaries(ps.sv, ss.ss_old.sv, ss.ss_new.sv);
  fill_boundaries(ps.s_bar, ss.s_old_ss, ss.s_last_ss);
  ps.s_bar_is_sv = same_values(ps.s_bar, ps.sv);
  fill_boundaries(ps.b1_path, ss.ss_old.b1, ss.ss_new.b1);
  // 3. Tax paths: the parameters' rates, the final steady state's from period 302.
  ps.tC_path.assign(p.tC_path);
  ps.tau_l_path.assign(p.tau_l_path);
  for (int t = kLastSolved + 1; t <= T; ++t) {
    ps.tC_path(t) = ss.tC_ss;
    ps.tau_l_path(t) = ss.tau_l_ss;
  }
  // 4. Population and expenditure factors.
  population_totals(d, ps);
  expenditure_factors_path(household_params(p), d.pi, d.jbar, ps.X);
  inverse_factors_path(ps.X, ps.inv_X);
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

void payg_households_and_capital(const Model& m, PathState& ps, TransitionArgs& args) {
  const Parameters& p = m.par;
  const Demography& d = m.demo;
  Table& l = args.l;
  Table& c = args.c;
  const HouseholdParams hp = household_params(p);
  const HouseholdPathInputs hh_in{ps.R_gross, d.gamma, d.tech_level, ps.upsilon_path, ps.wnet_path, ps.pinc_path,
                                  ps.recv,    d.N,     ps.L_path,    d.jbar,          l,            ps.inv_X};
  HouseholdPathOutputs hh_out{c, ps.l_new, ps.sv, ps.s_bar_is_sv ? nullptr : &ps.s_bar, ps.HW};
  // 13. Households, period by period, each period followed while its rows are in cache
  //     by 14. its consumption-tax base (damped) and assets, its bequests left and
  //     received, and 15. its hours: the same values as the steps one after the other.
  //     Period 1 is not planned; its sums and bequests come from the values it holds.
  ps.CM.fill(0.0);
  household_wealth(2, hh_in, ps.HW);
  RowSummer<2> sums;
  auto store = [&](int t, const double* s) {
    store_consumption_and_assets(t, s[0], s[1], p.damp_hh, ps.a_per_L, ps);
  };
  auto add_sums = [&](int t) {
    consumption_and_asset_terms(t, d, c, ps.sv, nullptr, sums.row(0), sums.row(1));
    sums.done(t, store);
  };
  add_sums(1);
  payg_bequests_left_at(1, d, ps);
  receive_bequests_at(1, d, ps);
  for (int t = 2; t <= kLastSolved; ++t) {
    ps.CM(t) = plan_household_period(t, hp, hh_in, hh_out);
    damp_hours(t, p.damp_hh, ps.l_new, l);
    add_sums(t);
    payg_bequests_left_at(t, d, ps);
    receive_bequests_at(t, d, ps);
  }
  for (int t = kLastSolved + 1; t <= T; ++t) add_sums(t);
  sums.flush(store);
  for (int t = kLastSolved + 1; t < T; ++t) payg_bequests_left_at(t, d, ps);
  for (int t = kLastSolved + 1; t <= T; ++t) receive_bequests_at(t, d, ps);
  //     15. Capital and the portfolio share.
  update_capital(p, d, {2, ps.a_per_L, &ps.asset_demand}, ps);
}

double payg_transition_step(const Model& m, const SteadyStates& ss, PathState& ps, TransitionArgs& args) {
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
  // 13.-15. Households, with what follows them period by period, and capital.
  payg_households_and_capital(m, ps, args);
  // 16. Output; portfolio share kept in [0, 1].
  output_and_share_clamp(p, ps, /*clamp=*/true);
  // 17. Convergence measure.
  const double err = capital_gap_sum(ps);
  // The exit test is the caller's; 18. replacement rates only when the loop goes on
  // (a non-finite gap goes on here too, and the caller stops on it).
  if (!(err < p.tol)) replacement_rates(d, l, ps);
  return err;
}

SolveSummary solve_payg_transition(const Model& m, const SteadyStates& ss, PathState& ps, TransitionArgs& args,
                                   RunProgress& progress) {
  const auto start = std::chrono::steady_clock::now();
  payg_transition_start(m, ss, ps, args);

  SolveSummary summary = iterate_transition(
      m, progress, "baseline transition", [&](double) { return payg_transition_step(m, ss, ps, args); },
      [] { console_line(text::leaving_loop); });

  args.tC_out.assign(ps.tC_path);
  if (ps.s_bar_is_sv) ps.s_bar.assign(ps.sv);
  write_path_results(m.run, m.scenario.file_prefix, "_trans_payg.txt", ps);
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return summary;
}

}  // namespace olg
