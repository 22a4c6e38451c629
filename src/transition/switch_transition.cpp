// Transitions of the 2011 and 2013 reforms.  The economy follows the stored path of
// the 1999 reform up to period t_reform - 1; from t_reform on the pension accounts
// follow the scenario's contribution split (and, in 2013, the funds' bonds move to
// the pillar-I sub-accounts), and the solver finds periods t_reform..301 again.
#include "transition/switch_transition.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "household/household_path.hpp"
#include "model/error.hpp"
#include "files/text_io.hpp"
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

namespace {

// k_share(t) = (γ(s)·Lg(s)·k(s) − q(t))/(a_tot(t) − q(t)), s = t + 1 for t = 2..380 and s = t otherwise;
// q = agg_pillarII from the reform period on when the funds hold capital only (2013), else 0.
// a_tot and agg_pillarII are the previous iteration's.  Neither damped nor clamped.  With
// the 1999 transition's rules (solved_only) periods 2..301 only: the others keep the
// shares the transition started with, as that transition's do.
void capital_share(const Demography& d, int t_capital, bool funds_hold_capital, bool solved_only, PathState& ps) {
  const int first = solved_only ? 2 : 1, last = solved_only ? kLastSolved : T;
  for (int t = first; t <= last; ++t) {
    const int s = (t == 1 || t == T) ? t : t + 1;
    const double q = (funds_hold_capital && t >= t_capital) ? ps.agg_pillarII(t) : 0.0;
    ps.k_share(t) = (d.gamma(s) * ps.Lgrowth(s) * ps.k_path(s) - q) / (ps.a_tot(t) - q);
  }
}

// The reform period, checked.
int reform_period(const Model& m) {
  const int tr = m.par.t_reform;
  if (tr < 3 || tr > kLastSolved)
    throw RunError(fmt::format("{}: reform period {} outside 3..{}", m.scenario.name, tr, kLastSolved));
  return tr;
}

// Periods 2..301 of the base path: handed in memory (a BasePath or the funded
// transition's workspace) or read back from the base's result files.
void take_base_path(const Model& m, const SwitchStart& start, PathState& ps, Table& l, Table& c) {
  if (start.base_path) {
    const BasePath& b = *start.base_path;
    const std::pair<const Table*, Table*> tables[] = {
        {&b.l, &l},           {&b.c, &c},           {&b.sv, &ps.sv}, {&b.s_bar, &ps.s_bar},
        {&b.b1, &ps.b1_path}, {&b.b1a, &ps.b1a}, {&b.b2, &ps.b2},      {&b.pillarI, &ps.pillarI},
        {&b.pillarI_a, &ps.pillarI_a}, {&b.pillarII, &ps.pillarII}, {&b.bequest_left, &ps.bequest_left}};
    for (int t = 2; t <= kLastSolved; ++t) {
      ps.k_path(t) = b.k(t);
      ps.tC_path(t) = b.tC(t);
      ps.g_path(t) = b.g(t);
      ps.upsilon_path(t) = b.upsilon(t);
      for (const auto& [from, to] : tables) std::copy(from->period(t), from->period(t) + J, to->period(t));
    }
  } else if (start.base_in_memory) {
    copy_stored_reform_path(*start.base_in_memory, ps.k_path, ps.tC_path, l, c, ps.sv, ps.b1_path, ps.b2, ps.pillarI,
                            ps.pillarI_a, ps.pillarII, ps.g_path, ps.upsilon_path, ps.bequest_left);
  } else {
    read_stored_reform_path(m.run, start.base_prefix, ps.k_path, ps.tC_path, l, c, ps.sv, ps.b1_path, ps.b2,
                            ps.pillarI, ps.pillarI_a, ps.pillarII, ps.g_path, ps.upsilon_path, ps.bequest_left);
  }
}

// The consumption tax: the final steady state's rate, then the stored base path of
// periods 1..301 (the file holds at least 302 values).
void take_base_tax(const Model& m, const SwitchStart& start, double tC_ss, PathState& ps) {
  ps.tC_path.fill(tC_ss);
  if (start.base_path) {
    for (int t = 1; t <= kLastSolved; ++t) ps.tC_path(t) = start.base_path->tC(t);
  } else if (start.base_in_memory) {
    for (int t = 1; t <= kLastSolved; ++t) ps.tC_path(t) = start.base_in_memory->ps.tC_path(t);
  } else {
    NumberReader in(m.run.result_file(start.base_prefix, "tC_trans_ff.txt"));
    for (int t = 1; t <= kLastSolved + 1; ++t) {
      const double v = in.next_finite();
      if (t <= kLastSolved) ps.tC_path(t) = v;
    }
  }
}

}  // namespace

void switch_transition_start(const Model& m, const SteadyStates& ss, const SwitchStart& start, PathState& ps,
                             TransitionPaths& args) {
  const Parameters& p = m.par;
  const Demography& d = m.demo;
  Table& l = args.l;
  Table& c = args.c;
  reform_period(m);  // checks it
  clear_path_state(ps);
  // The funds' assets the first capital share reads.
  ps.agg_pillarII.assign(start.funds);

  // 1. Life expectancy.
  compute_life_expectancy(d.pi, ps.life_exp);
  // 2. Period 1 from ss_old, 302..381 from ss_new, 2..301 a flat guess at period 1;
  // population and expenditure factors; the planning savings start from the last
  // pay-as-you-go steady state everywhere.
  start_from_steady_states(m, ss, ps, args);
  start_accounts(ss, ps);
  fill_periods(ps.s_bar, ss.s_payg_last, 1, T);
  // 3. Tax paths (the consumption tax is the base path's, step 6), and the base path of
  //    periods 2..301, from its result files or handed in memory.
  start_tax_paths(p, ss, ps);
  take_base_path(m, start, ps, l, c);
  // 4. Government consumption and lump-sum tax of the 1999 reformed steady state.
  for (int t = kLastSolved + 1; t <= T; ++t) {
    ps.upsilon_path(t) = ss.upsilon_ref;
    ps.g_path(t) = ss.g_ref;
  }
  // 5. Aggregates of the starting path; period 1's lump-sum tax and government consumption.
  labour_aggregates(d, l, ps);
  total_assets(d, ps);
  start_output_and_debt(p, ps);
  ps.upsilon_path(1) = ss.ss_old.tax_share * ps.y_path(1) * ps.L_path(1) / ps.pop_total(1);
  ps.g_path(1) = p.gy * ps.y_path(1);
  // 6. Consumption tax: the final steady state's rate, then the stored base path of
  // periods 1..301 (the file holds at least 302 values).
  take_base_tax(m, start, ss.tC_ss, ps);
  // A base's move of the funds' assets, before this reform's period, still counts in the
  // budget of its year (the accounts of that year are the base's and are not recomputed).
  if (start.base_path && p.t_funds_move > 0 && p.t_funds_move < p.t_reform) ps.funds_moved = start.base_path->funds_moved;
  // A reform that keeps the 1999 transition's rules plans with its savings, as that
  // transition does.
  // and the government tops up the consumption of the base's years before the reform as the
  // base did (the 2011 and 2013 laws' transitions pay no top-ups before their year).
  if (!m.scenario.switch_account_rules) {
    ps.s_bar.assign(ps.sv);
    capital_share(d, p.t_funds_capital, m.scenario.funds_hold_capital, /*solved_only=*/false, ps);
    const Path* cm = start.base_path ? &start.base_path->CM : start.base_in_memory ? &start.base_in_memory->ps.CM : nullptr;
    if (cm)
      for (int t = 1; t < p.t_reform; ++t) ps.CM(t) = (*cm)(t);
  }
  // 7. The undamped consumption base, no top-ups yet.  Bequests, shares and returns are
  // recomputed by every iteration before they are read.
  consumption_base(d, c, ps.tC_path, /*damp=*/0.0, ps);
  // Contribution factors, s_bar_is_sv, the starting net pensions.
  start_funded_incomes(m, ps);
}

double switch_transition_step(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args,
                              const IterationSettings& s) {
  const int tr = reform_period(m);
  const ScenarioConfig& sc = m.scenario;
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
  // 7. Returns: bond return, the capital share from the current capital and the
  // previous assets, the portfolio return, and the return the funds credit.
  bond_returns(p, ps, /*debt_premium=*/true);
  capital_share(d, p.t_funds_capital, sc.funds_hold_capital, !sc.switch_account_rules, ps);
  portfolio_returns(p, ps, args.bond_gross);
  for (int t = 1; t <= T; ++t)
    ps.r_ofe(t) = (sc.funds_hold_capital && t >= p.t_funds_capital) ? ps.r_path(t) : ps.r_port(t);
  ps.bond_share_pre = 1.0 - ps.k_share((p.t_bond_move > 0 ? p.t_bond_move : tr) - 1);
  // 8. Benefit base.
  benefit_base(d, ss.ss_old, l, ps);
  // 9. Pension accounts, benefits and aggregates (subsidy_path, subsidy_budget), by the
  //    switch's rules from the reform period (the bonds move in the reform period, or
  //    moved in a base's, whose revenue counts still).
  update_pension_accounts(m, ps, l, ps.r_ofe, account_rules(m, s.damp));
  // 10. Output; government consumption stays fixed (the 2011 and 2013 laws' rules), or
  //     follows output as in the 1999 transition.
  const bool law_rules = sc.switch_account_rules;
  if (law_rules) {
    capital_powers(p, ps);
    for (int t = 1; t <= T; ++t) ps.y_path(t) = ps.k_powers.k_alpha(t);
  } else {
    output_and_spending(p, ps);
  }
  // 11. Debt and the assets households hold outside the funds.
  debt_and_asset_demand(p, d, ps, 1, T - 1, &ps.agg_pillarII);
  // 12. Financing with the fixed lump-sum tax and the deficit the budget pays.
  if (!law_rules) lump_sum_tax(ss.ss_old.tax_share, ps);
  finance_budget(m.run.financing, p, d, ps, {ps.subsidy_budget, &ps.agg_pillarII, &ps.debt_retired});
  // 13. Net incomes with this iteration's benefits: the net pensions, formed by the
  //     account update of step 9 as each period's benefits became final (nothing reads
  //     them in between); the net wages of step 5 stand, as neither the wage nor tau_l
  //     has moved since.
  // 14. Bequests from the previous household pass and this iteration's fund balances,
  // the funds' balances with the return they credit.
  funded_bequests_left(d, ps.r_ofe, ps, /*receive=*/true);
  // 15. Households from the reform period on, with 16. the damped consumption base and
  //     the assets of households and funds, and 17. hours and capital of periods tr..301
  //     (the share is recomputed, not updated).
  households_and_capital(m, ps, args, {tr, /*cons_damp=*/law_rules ? s.damp : 0.0, /*funds=*/true, /*bequests=*/false, nullptr},
                         s.damp);
  // 18. Output, convergence (the replacement rates are the iteration's finish,
  //     finish_iteration).
  output_and_share_clamp(p, ps, /*clamp=*/false);
  return capital_gap_sum(ps);
}

void keep_base_path(const PathState& ps, const TransitionPaths& args, BasePath& out) {
  out.k.assign(ps.k_path);
  out.tC.assign(ps.tC_path);
  out.g.assign(ps.g_path);
  out.upsilon.assign(ps.upsilon_path);
  out.CM.assign(ps.CM);
  out.funds_moved = ps.funds_moved;
  out.l.assign(args.l);
  out.c.assign(args.c);
  out.sv.assign(ps.sv);
  out.s_bar.assign(ps.s_bar);
  out.b1.assign(ps.b1_path);
  out.b1a.assign(ps.b1a);
  out.b2.assign(ps.b2);
  out.pillarI.assign(ps.pillarI);
  out.pillarI_a.assign(ps.pillarI_a);
  out.pillarII.assign(ps.pillarII);
  out.bequest_left.assign(ps.bequest_left);
}

SolveSummary solve_reform_switch_transition(const Model& m, const SteadyStates& ss, const SwitchStart& start,
                                            PathState& ps, TransitionPaths& args, RunProgress& progress) {
  const auto markets = market_form(m, ss, TransitionKind::Switch, ps, args);
  return run_transition(
      m, progress, TransitionKind::Switch, ps, args, [&] { switch_transition_start(m, ss, start, ps, args); },
      [&](const IterationSettings& s) { return switch_transition_step(m, ss, ps, args, s); },
      [] {}, [&] { write_path_results(m.run, m.scenario.file_prefix, "_trans_ff.txt", ps); }, markets.get());
}

}  // namespace olg
