/*
 * Shared building blocks of the transition solvers: they set the starting values of a path, form
 * the contribution factors and run the household half of an iteration. The two steady states fill
 * the path first, with a flat guess over the solved periods; accounts, taxes and incomes are then
 * laid over that. In each iteration households_and_capital plans the periods in ascending order,
 * sums assets over ages and hands them to update_capital, which leaves its gaps in err_t for
 * capital_gap_sum. Everything passes through PathState, so most steps rely on an earlier one
 * having filled their rows.
 */
#include "transition/iteration.hpp"
#include "economy/firm.hpp"

#include "household/household_path.hpp"
#include "transition/household_aggregates.hpp"
#include "transition/pension_benefits.hpp"
#include "transition/period_sums.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

namespace olg {

// The enumerator's integer value indexes the array, so the names must stand in the order of the
// enum, and a new kind needs its name here.
const char* transition_name(TransitionKind kind) {
  static constexpr const char* kNames[] = {"baseline transition", "funded transition", "reform-switch transition"};
  return kNames[static_cast<int>(kind)];
}

// Both ends are inclusive; t_first > t_last writes nothing. Age j is stored at index j − 1 of the
// period's row.
void fill_periods(Table& tab, const Profile& prof, int t_first, int t_last) {
  for (int t = t_first; t <= t_last; ++t) {
    double* v = tab.period(t);
    for (int j = 1; j <= J; ++j) v[j - 1] = prof(j);
  }
}

void fill_boundaries(Table& tab, const Profile& first, const Profile& last) {
  fill_periods(tab, first, 1, kLastSolved);
  fill_periods(tab, last, kLastSolved + 1, T);
}

// Capital beyond kLastSolved is a boundary value: update_capital never moves it, though the last
// solved period reads it through k(t + 1).
void start_from_steady_states(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args) {
  // Period 1 from ss_old, 302..381 from ss_new, 2..301 a flat guess at period 1.
  for (int t = 1; t <= T; ++t) ps.k_path(t) = t <= kLastSolved ? ss.ss_old.k : ss.ss_new.k;
  fill_boundaries(args.l, ss.ss_old.l, ss.ss_new.l);
  fill_boundaries(args.c, ss.ss_old.c, ss.ss_new.c);
  fill_boundaries(ps.sv, ss.ss_old.sv, ss.ss_new.sv);
  fill_boundaries(ps.b1_path, ss.ss_old.b1, ss.ss_new.b1);
  population_totals(m.demo, ps);
  expenditure_factors(m, ps);
}

// X depends only on the preference parameters, the survival table, the retirement ages and the
// work-past path. Copies of these are kept as the key, and X and its inverse are rebuilt only when
// one of them differs. clear_path_state leaves both tables and the key alone, so they carry over
// from one run to the next.
void expenditure_factors(const Model& m, PathState& ps) {
  const HouseholdParams hp = household_params(m.par);
  ExpenditureFactors& x = ps.x_factors;
  const bool past = hp.work_past != nullptr;
  // The order of the tests matters: works_past is compared before the path, so hp.work_past is
  // dereferenced only when it is not null. A new input of X must join both this test and the
  // assignments below.
  const bool same = x.valid && x.beta == hp.beta && x.delta == hp.delta && x.phi == hp.phi && x.works_past == past &&
                    (!past || std::memcmp(x.work_past.data(), hp.work_past->data(), sizeof(double) * Path::size()) == 0) &&
                    std::memcmp(x.pi.data(), m.demo.pi.data(), sizeof(double) * Table::size()) == 0 &&
                    std::memcmp(x.jbar.data(), m.demo.jbar.data(), sizeof(int) * IntPath::size()) == 0;
  if (!same) {
    expenditure_factors_path(hp, m.demo.pi, m.demo.jbar, ps.X);
    inverse_factors_path(ps.X, ps.inv_X);
    x.beta = hp.beta;
    x.delta = hp.delta;
    x.phi = hp.phi;
    x.works_past = past;
    if (past) x.work_past.assign(*hp.work_past);
    x.pi.assign(m.demo.pi);
    x.jbar.assign(m.demo.jbar);
    x.valid = true;
  }
}

// The zeros for period 1 must follow the fills, which write the old steady state there.
// bequest_left keeps its old steady-state row.
void start_accounts(const SteadyStates& ss, PathState& ps) {
  fill_boundaries(ps.b2, ss.ss_old.b2, ss.ss_new.b2);
  fill_boundaries(ps.pillarI, ss.ss_old.pillarI, ss.ss_new.pillarI);
  fill_boundaries(ps.pillarII, ss.ss_old.pillarII, ss.ss_new.pillarII);
  for (Table* tab : {&ps.b2, &ps.pillarI, &ps.pillarII}) {
    double* v = tab->period(1);
    for (int j = 0; j < J; ++j) v[j] = 0.0;
  }
  fill_boundaries(ps.bequest_left, ss.bequest_left_old, ss.bequest_left_new);
}

void finish_iteration(const Demography& d, const Table& l, PathState& ps) { replacement_rates(d, l, ps); }

void start_tax_paths(const Parameters& p, const SteadyStates& ss, PathState& ps) {
  ps.tC_path.assign(p.tC_path);
  ps.tau_l_path.assign(p.tau_l_path);
  for (int t = kLastSolved + 1; t <= T; ++t) {
    ps.tC_path(t) = ss.tC_ss;
    ps.tau_l_path(t) = ss.tau_l_ss;
  }
}

// pensioners_pay_pillar1 rewrites the factors contribution_factors has just formed, so it comes
// second. s_bar must already be filled when it is compared with sv.
void start_funded_incomes(const Model& m, PathState& ps) {
  contribution_factors(m.split, m.demo, ps);
  if (m.par.works_past_age) pensioners_pay_pillar1(m.par.work_past_age, m.demo, ps);
  ps.s_bar_is_sv = same_values(ps.s_bar, ps.sv);
  funded_net_pensions(ps);
}

void start_output_and_debt(const Parameters& p, PathState& ps) {
  for (int t = 1; t <= T; ++t) {
    ps.y_path(t) = economy::output(ps.k_path(t), p.alpha);
    ps.debt_path(t) = p.debt_y * ps.y_path(t);
    ps.debt_share_path(t) = ps.debt_path(t) / ps.y_path(t);
  }
}

// Compares bits, not numbers: 0.0 and −0.0 count as different.
bool same_values(const Table& a, const Table& b) {
  return std::memcmp(a.data(), b.data(), Table::size() * sizeof(double)) == 0;
}

namespace {

// f(path or table) for every path and table of ps that a transition forms (the caches
// k_powers, X and inv_X aside: they follow what they were formed from).
template <class F>
void for_each_path_and_table(PathState& ps, F&& f) {
  // A path or table missing from these lists would keep the previous run's values through
  // clear_path_state and escape discard_non_finite.
  for (Path* p : {&ps.k_path, &ps.k_share, &ps.y_path, &ps.w_path, &ps.r_path, &ps.r_bond, &ps.r_port, &ps.R_gross,
                  &ps.r_ofe, &ps.index_path, &ps.L_path, &ps.Lgrowth, &ps.pop_total, &ps.pension_base, &ps.sum_b,
                  &ps.sum_contrib, &ps.subsidy_path, &ps.subsidy_budget, &ps.debt_retired, &ps.debt_path, &ps.debt_share_path,
                  &ps.asset_demand, &ps.g_path, &ps.upsilon_path, &ps.cons_base, &ps.CM, &ps.a_per_L, &ps.a_tot,
                  &ps.agg_pillarII, &ps.tC_path, &ps.tau_l_path, &ps.err_t, &ps.repl_path, &ps.g_wb, &ps.g_a,
                  &ps.sum_scratch, &ps.bequest_factor})
    f(p->data(), static_cast<std::size_t>(Path::size()));
  for (Table* tab : {&ps.wage_share, &ps.tau_I_om, &ps.tau_Ia_om, &ps.tau_II_om, &ps.wnet_path, &ps.pinc_path,
                     &ps.b1_path, &ps.sv, &ps.s_bar, &ps.bequest_left, &ps.recv, &ps.HW, &ps.l_new,
                     &ps.pillarI, &ps.pillarI_a, &ps.pillarII, &ps.b1a, &ps.b2, &ps.life_exp, &ps.C_I, &ps.C_Ia,
                     &ps.C_II})
    f(tab->data(), Table::size());
}

}  // namespace

void clear_path_state(PathState& ps) {
  for_each_path_and_table(ps, [](double* v, std::size_t n) { std::fill(v, v + n, 0.0); });
  ps.s_bar_is_sv = false;
  ps.bond_share_pre = 0.0;
  ps.funds_moved = 0.0;
}

void discard_non_finite(PathState& ps) {
  for_each_path_and_table(ps, [](double* v, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (!std::isfinite(v[i])) v[i] = 0.0;
  });
}

namespace {

// One period's wage share 1 − τ_I − τ_Ia − τ_II and τ_x·ω.
void factors_row(const double* __restrict tI, const double* __restrict tIa, const double* __restrict tII,
                 const double* __restrict om, double* __restrict ws, double* __restrict a, double* __restrict b,
                 double* __restrict c) {
  // The wage share is not weighted by ω, the contributions are: rates 0.12, 0.05 and 0.03 with ω =
  // 2 give a share of 0.80 and factors 0.24, 0.10 and 0.06.
  for (int j = 0; j < J; ++j) {
    ws[j] = 1.0 - tI[j] - tIa[j] - tII[j];
    a[j] = tI[j] * om[j];
    b[j] = tIa[j] * om[j];
    c[j] = tII[j] * om[j];
  }
}

}  // namespace

void contribution_factors(const ContributionSplit& s, const Demography& d, PathState& ps) {
  for (int t = 1; t <= T; ++t)
    factors_row(s.tau_I.period(t), s.tau_Ia.period(t), s.tau_II.period(t), d.omega_path.period(t),
                ps.wage_share.period(t), ps.tau_I_om.period(t), ps.tau_Ia_om.period(t), ps.tau_II_om.period(t));
}

// From age jbar(t) on, all contributions go to the first account in periods where work_past is
// non-zero: 0.24, 0.10 and 0.06 become 0.40, 0 and 0. The total is unchanged, so wage_share stays
// valid.
void pensioners_pay_pillar1(const Path& work_past, const Demography& d, PathState& ps) {
  for (int t = 1; t <= T; ++t) {
    if (work_past(t) == 0.0) continue;
    double* a = ps.tau_I_om.period(t);
    double* b = ps.tau_Ia_om.period(t);
    double* c = ps.tau_II_om.period(t);
    for (int j = std::max(1, d.jbar(t)); j <= J; ++j) {
      a[j - 1] += b[j - 1] + c[j - 1];
      b[j - 1] = c[j - 1] = 0.0;
    }
  }
}

void payg_contribution_factors(double tau, const Demography& d, PathState& ps) {
  double all[J], none[J];
  for (int j = 0; j < J; ++j) {
    all[j] = tau;
    none[j] = 0.0;
  }
  for (int t = 1; t <= T; ++t)
    factors_row(all, none, none, d.omega_path.period(t), ps.wage_share.period(t), ps.tau_I_om.period(t),
                ps.tau_Ia_om.period(t), ps.tau_II_om.period(t));
}

// u.first must be at least 2, as period t − 1 is read. The gap is taken before damping: with damp
// = 0.8, k = 3.0 and k_sup = 3.5, err_t is 0.5 and k becomes 3.1. Going upwards, k_share(t) still
// sees the previous iterate of k(t + 1). A null share_base leaves k_share as it is.
void update_capital(double damp, const Demography& d, const CapitalUpdate& u, PathState& ps) {
  const double fresh = 1.0 - damp;
  for (int t = u.first; t <= kLastSolved; ++t) {
    const double k_sup = (u.assets(t - 1) - ps.debt_path(t - 1)) / (d.gamma(t) * ps.Lgrowth(t));
    ps.err_t(t) = std::fabs(k_sup - ps.k_path(t));
    if (u.share_base)
      ps.k_share(t) = damp * ps.k_share(t) +
                      fresh * d.gamma(t + 1) * ps.Lgrowth(t + 1) * ps.k_path(t + 1) / (*u.share_base)(t);
    ps.k_path(t) = damp * ps.k_path(t) + fresh * k_sup;
  }
}

void households_and_capital(const Model& m, PathState& ps, TransitionPaths& args, const HouseholdStep& step,
                            double damp) {
  const Demography& d = m.demo;
  Table& l = args.l;
  Table& c = args.c;
  HouseholdParams hp = household_params(m.par);
  hp.damp_hh = damp;
  const HouseholdPathInputs hh_in{ps.R_gross, d.gamma, d.tech_level, ps.upsilon_path, ps.wnet_path, ps.pinc_path,
                                  ps.recv,    d.N,     ps.L_path,    d.jbar,          l,            ps.inv_X};
  HouseholdPathOutputs hh_out{c, ps.l_new, ps.sv, ps.s_bar_is_sv ? nullptr : &ps.s_bar, ps.HW};
  Path& assets = step.funds ? ps.a_tot : ps.a_per_L;
  const Table* funds = step.funds ? &ps.pillarII : nullptr;

  // Sums over ages, four periods side by side (RowSummer): the consumption-tax base and
  // the assets of each period.
  RowSummer<2> sums;
  // Called by sums once a group of periods is complete, so a period's assets may be stored later
  // than its plan.
  auto store = [&](int t, const double* s) { store_consumption_and_assets(t, s[0], s[1], step.cons_damp, assets, ps); };
  // What follows the plan of period t (or stands for it where nothing is planned).
  auto after = [&](int t) {
    consumption_and_asset_terms(t, d, c, ps.sv, funds, sums.row(0), sums.row(1));
    sums.done(t, store);
    if (step.bequests) {
      // Left before received: in period 1 the receipts come from the row written here, later from
      // that of t − 1.
      payg_bequests_left_at(t, d, ps);  // needs sv(t)
      receive_bequests_at(t, d, ps);    // the plan of t has read recv(t)
    }
  };

  // (the top-ups of the periods before t0 stand)
  for (int t = step.t0; t <= T; ++t) ps.CM(t) = 0.0;
  // Must precede the loop below, which overwrites l period by period; here the hours are still
  // wholly the last iterate's.
  household_wealth(step.t0, hh_in, ps.HW, hp.work_past);
  // Periods before t0 are not replanned, but update_capital needs the assets of t0 − 1.
  for (int t = 1; t < step.t0; ++t) after(t);
  for (int t = step.t0; t <= kLastSolved; ++t) {
    ps.CM(t) = plan_household_period(t, hp, hh_in, hh_out);
    damp_hours(t, damp, ps.l_new, l);
    after(t);
  }
  for (int t = kLastSolved + 1; t <= T; ++t) {
    consumption_and_asset_terms(t, d, c, ps.sv, funds, sums.row(0), sums.row(1));
    sums.done(t, store);
  }
  // Stores the periods of an unfilled group (381 is not a multiple of four); update_capital reads
  // the assets next.
  sums.flush(store);
  if (step.bequests) {
    // Stops at T − 1 because the bequest factor is that of t + 1; period T receives what T − 1
    // left.
    for (int t = kLastSolved + 1; t < T; ++t) payg_bequests_left_at(t, d, ps);
    for (int t = kLastSolved + 1; t <= T; ++t) receive_bequests_at(t, d, ps);
  }
  update_capital(damp, d, {step.t0, assets, step.share_base}, ps);
}

// A sum, not a mean or maximum: 300 solved periods each off by 0.001 give 0.3, so an exit
// tolerance has to be set for the whole path. Periods outside the update keep the zero from
// clear_path_state.
double capital_gap_sum(const PathState& ps) {
  double err = 0.0;
  for (int t = 1; t <= T; ++t) err += ps.err_t(t);
  return err;
}

}  // namespace olg
