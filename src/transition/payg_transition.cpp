// Baseline transition: the pay-as-you-go economy moves from ss_old to ss_new while
// population, survival, retirement age and technology follow their input paths.
#include "transition/payg_transition.hpp"

#include <chrono>
#include <cmath>
#include <initializer_list>

#include <fmt/format.h>

#include "household/household_path.hpp"
#include "model/error.hpp"
#include "model/text_io.hpp"
#include "transition/path_steps.hpp"
#include "transition/period_sums.hpp"
#include "transition/transitions.hpp"

namespace olg {

namespace {

constexpr int kLastSolved = 301;

// The storage is reused between calls: start every path and table this solver reads
// from zero, so nothing of an earlier call leaks in (R_gross above all: the starting
// bequests are formed while it is still zero).
void clear_state(PathState& ps) {
  for (Path* p : {&ps.k_path, &ps.k_share, &ps.y_path, &ps.w_path, &ps.r_path, &ps.r_bond, &ps.r_port, &ps.R_gross,
                  &ps.index_path, &ps.L_path, &ps.Lgrowth, &ps.pop_total, &ps.pension_base, &ps.sum_b,
                  &ps.sum_contrib, &ps.subsidy_path, &ps.debt_path, &ps.debt_share_path, &ps.asset_demand,
                  &ps.g_path, &ps.upsilon_path, &ps.cons_base, &ps.CM, &ps.a_per_L, &ps.err_t, &ps.repl_path})
    p->fill(0.0);
  for (Table* tab : {&ps.eff_lab, &ps.wnet_path, &ps.pinc_path, &ps.b1_path, &ps.sv, &ps.s_bar, &ps.bequest_left,
                     &ps.recv, &ps.X, &ps.inv_X, &ps.HW, &ps.l_new})
    tab->fill(0.0);
}

HouseholdParams household_params(const Parameters& p) { return {p.beta, p.delta, p.phi, p.c_min, p.damp_hh}; }

// Bequests left and received from the savings of the household pass, each period as
// soon as the pass has finished it (bequest_left(t) needs sv(t); recv(t) needs
// bequest_left(t − 1), and the pass has read recv(t) by then).
class BequestsOfThePass final : public PeriodListener {
 public:
  BequestsOfThePass(const Demography& d, PathState& ps) : d_(d), ps_(ps) {}
  void start(int t0) {
    for (int t = 1; t < t0; ++t) period_done(t);
  }
  void period_done(int t) override {
    payg_bequests_left_at(t, d_, ps_);
    receive_bequests_at(t, d_, ps_);
  }
  void finish() {
    for (int t = kLastSolved + 1; t < T; ++t) payg_bequests_left_at(t, d_, ps_);
    for (int t = kLastSolved + 1; t <= T; ++t) receive_bequests_at(t, d_, ps_);
  }

 private:
  const Demography& d_;
  PathState& ps_;
};

}  // namespace

void payg_benefits(const Parameters& p, const Demography& d, PathState& ps) {
  // Net pensions of a period are formed while its benefits are in cache.
  auto net_pensions = [&](int t) {
    const double net = 1.0 - p.tau_l_path(t);
    const double* b1 = ps.b1_path.period(t);
    double* pn = ps.pinc_path.period(t);
    for (int j = 0; j < J; ++j) pn[j] = net * b1[j];
  };
  net_pensions(1);
  for (int t = 2; t <= T; ++t) {
    const int jb = d.jbar(t);
    const double index = ps.index_path(t), base = ps.pension_base(t);
    const double* before = ps.b1_path.period(t - 1);
    double* b1 = ps.b1_path.period(t);
    for (int j = 1; j < jb; ++j) b1[j - 1] = 0.0;
    b1[jb - 1] = d.jbar(t) == d.jbar(t - 1) + 1 ? index * before[jb - 2] : p.theta_new * base;
    for (int j = jb + 1; j <= J; ++j) b1[j - 1] = before[j - 2] == 0.0 ? p.theta_old * base : index * before[j - 2];
    net_pensions(t);
  }
}

void payg_pension_aggregates(const Demography& d, const ContributionSplit& s, const Table& l, PathState& ps) {
  sum_over_ages_2(
      ps.sum_b, [&](int t, int j) { return d.N.period(t)[j] * ps.b1_path.period(t)[j]; }, ps.sum_contrib,
      [&](int t, int j) {
        return d.N.period(t)[j] *
               (s.tau_I.period(t)[j] * ps.w_path(t) * d.omega_path.period(t)[j] * l.period(t)[j]);
      });
  for (int t = 1; t <= T; ++t) {
    ps.sum_b(t) /= ps.L_path(t);
    ps.sum_contrib(t) /= ps.L_path(t);
    ps.subsidy_path(t) = ps.sum_b(t) - ps.sum_contrib(t);
  }
}

void household_assets(const Demography& d, PathState& ps) {
  sum_over_ages(ps.a_per_L, [&](int t, int j) { return d.N.period(t)[j] * ps.sv.period(t)[j]; });
  for (int t = 1; t <= T; ++t) ps.a_per_L(t) /= ps.L_path(t);
}

void payg_bequests_left(const Demography& d, PathState& ps) {
  for (int t = 1; t < T; ++t) payg_bequests_left_at(t, d, ps);
}

void payg_bequests_left_at(int t, const Demography& d, PathState& ps) {
  {
    // One factor R/G per period, G = γ(t+1)·Lg(t+1).
    const double RG = ps.R_gross(t + 1) / (d.gamma(t + 1) * ps.Lgrowth(t + 1));
    const double* n = d.N.period(t);
    const double* n1 = d.N.period(t + 1);
    const double* sv = ps.sv.period(t);
    double* left = ps.bequest_left.period(t);
    for (int j = 0; j < J - 1; ++j) left[j] = (n[j] - n1[j + 1]) * sv[j] * RG;
    left[J - 1] = n[J - 1] * sv[J - 1] * RG;
  }
}

void write_payg_results(const RunSettings& run, const PathState& ps) {
  LineWriter y(run.result_file("y_trans_payg.txt"));
  LineWriter subsidy(run.result_file("subsidy_trans_payg.txt"));
  LineWriter repl(run.result_file("replacement_trans_payg.txt"));
  // A non-finite value (a replacement rate whose last working age chose zero
  // hours) is written as such; the writer warns about it when the file is closed.
  for (int t = 1; t <= kLastSolved + 1; ++t) {
    y.value(ps.y_path(t), 10);
    subsidy.value(ps.subsidy_path(t) / ps.y_path(t), 10);
    repl.value(ps.repl_path(t), 10);
  }
  y.close();
  subsidy.close();
  repl.close();
}

void payg_transition_start(Model& m, PathState& ps, TransitionArgs& args) {
  Parameters& p = m.par;
  const Demography& d = m.demo;
  const SteadyStates& ss = m.ss;
  Table& l = args.l;
  Table& c = args.c;
  clear_state(ps);

  // 1. The baseline pays every contribution to pillar I.
  if (m.run.regime_trans == 0) {
    m.split.tau_I.fill(p.contrib_rate);
    m.split.tau_II.fill(0.0);
  }
  contribution_factors(m.split, d, /*sub_account=*/false, ps);
  // 2. Period 1 from ss_old, 302..381 from ss_new, 2..301 a flat guess at period 1.
  for (int t = 1; t <= T; ++t) ps.k_path(t) = t <= kLastSolved ? ss.ss_old.k : ss.ss_new.k;
  fill_boundaries(l, ss.ss_old.l, ss.ss_new.l);
  fill_boundaries(c, ss.ss_old.c, ss.ss_new.c);
  fill_boundaries(ps.sv, ss.ss_old.sv, ss.ss_new.sv);
  fill_boundaries(ps.s_bar, ss.s_old_ss, ss.s_last_ss);
  ps.s_bar_is_sv = same_values(ps.s_bar, ps.sv);
  fill_boundaries(ps.b1_path, ss.ss_old.b1, ss.ss_new.b1);
  // 3. Final steady-state tax rates.
  for (int t = kLastSolved + 1; t <= T; ++t) {
    p.tC_path(t) = ss.tC_ss;
    p.tau_l_path(t) = ss.tau_l_ss;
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
  consumption_base(d, c, p.tC_path, /*damp=*/0.0, ps);
  ps.CM.fill(0.0);
  for (int t = 1; t <= T; ++t) {
    const int s = (t == 1 || t == T) ? t : t + 1;
    ps.k_share(t) = d.gamma(s) * ps.Lgrowth(s) * ps.k_path(s) / ps.a_per_L(t);
  }
  portfolio_returns(p, ps, args.bond_gross);
}

double payg_transition_step(Model& m, PathState& ps, TransitionArgs& args) {
  Parameters& p = m.par;
  const Demography& d = m.demo;
  const SteadyStates& ss = m.ss;
  Table& l = args.l;
  Table& c = args.c;
  const HouseholdParams hp = household_params(p);
  const HouseholdPathInputs hh_in{ps.R_gross, d.gamma, d.tech_level, ps.upsilon_path, ps.wnet_path, ps.pinc_path,
                                  ps.recv,    d.N,     ps.L_path,    d.jbar,          l,            ps.inv_X};
  HouseholdPathOutputs hh_out{c, ps.l_new, ps.sv, ps.s_bar_is_sv ? ps.sv : ps.s_bar, ps.CM, ps.HW};
  const FinancingTerms financing{ps.subsidy_path, nullptr};
  const CapitalUpdate update{2, ps.a_per_L, &ps.asset_demand};

  // 1. Labour, 2. prices, 3. net wages: the prices first (they need k alone), then
  //    labour and net wages in one pass over the periods.  (The household step damps sv
  //    and s_bar in place, each cell still holding its value of the start of the
  //    iteration when it is damped, so no copies.)
  factor_prices(p, ps);
  labour_and_net_wages(p, d, l, ps);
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
  payg_pension_aggregates(d, m.split, l, ps);
  // 10. Debt and asset demand.
  debt_and_asset_demand(p, d, ps, 2, kLastSolved + 1, nullptr);
  // 11. Financing.
  lump_sum_tax(ss.ss_old.tax_share, ps);
  finance_budget(m.run.fin_rule, p, d, p.tC_path, ps, financing);
  // 12. Net incomes with the tax rates now in force: financing moves only tC and
  // debt, which neither formula contains, so wnet and pinc of steps 3 and 8 stand.
  // 13. Households (with steps 14 and 15, below).
  // 14. Aggregates after the household step: consumption base, assets, bequests left
  //     and received; 15. capital, portfolio share and hours.  Fused into the household
  //     pass period by period (HouseholdTail, BequestsOfThePass): the same values as
  //     the steps one after the other.
  BequestsOfThePass bequests(d, ps);
  HouseholdTail tail(p, d, c, p.tC_path, l, ps, {p.damp_hh, /*funds_in_assets=*/false}, update, &bequests);
  tail.start(2);
  bequests.start(2);
  plan_household_path(2, hp, hh_in, hh_out, &tail);
  tail.finish();
  bequests.finish();
  // 16. Output; portfolio share kept in [0, 1].
  output_and_share_clamp(p, ps, /*clamp=*/true);
  // 17. Convergence measure.
  const double err = capital_gap_sum(ps);
  // 18. The exit test is the caller's; 19. replacement rates only when the loop goes on
  // (a non-finite gap goes on here too, and the caller stops on it).
  if (!(err < p.tol)) replacement_rates(d, l, ps);
  return err;
}

SolveSummary solve_payg_transition(Model& m, PathState& ps, TransitionArgs& args) {
  const auto start = std::chrono::steady_clock::now();
  payg_transition_start(m, ps, args);

  SolveSummary summary = iterate_transition(
      m, "baseline transition", [&](double) { return payg_transition_step(m, ps, args); },
      [] { console_line(text::leaving_loop); });

  for (int t = 1; t <= T; ++t) args.tC_out(t) = m.par.tC_path(t);
  if (ps.s_bar_is_sv) ps.s_bar.assign(ps.sv);
  write_payg_results(m.run, ps);
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return summary;
}

}  // namespace olg
