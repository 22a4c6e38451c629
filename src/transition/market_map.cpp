#include "transition/market_map.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "household/household_path.hpp"
#include "solver/methods.hpp"
#include "transition/firm_path.hpp"
#include "transition/government.hpp"
#include "transition/household_aggregates.hpp"
#include "transition/iteration.hpp"
#include "transition/pension_accounts.hpp"
#include "transition/pension_benefits.hpp"
#include "transition/period_sums.hpp"

namespace olg {

namespace {

// The budget and its consumption-tax base within an evaluation: rounds until the base
// moves by less than this share of itself (at most kBudgetRounds).
constexpr double kBudgetAccuracy = 1e-15;
constexpr int kBudgetRounds = 60;
// The households are resolved where each cohort's gap is below this share of its wealth,
// in at most this many rounds of two passes (after a first).
constexpr double kResolvedGap = 1e-10;
constexpr int kHouseholdRounds = 4;

// What sets the three kinds of transition apart in their iteration (payg_transition.cpp,
// funded_transition.cpp, switch_transition.cpp), as the market form follows it.
struct Form {
  TransitionKind kind;
  int t0;                   // the first solved period (the switch: the reform's)
  bool funds;               // pension funds: their balances are assets, bequeathed
  bool law_rules;           // the switch with the 2011/2013 laws' rules (output k^α, fixed g and υ)
  int t_capital;            // from this period the funds hold capital only (0: never)
  bool switch_kind() const { return kind == TransitionKind::Switch; }
};

class TransitionMarkets final : public MarketMap {
 public:
  TransitionMarkets(const Model& m, const SteadyStates& ss, const Form& form, PathState& ps, TransitionPaths& args)
      : m_(m), ss_(ss), form_(form), n_(kLastSolved - form.t0 + 1), ps_(ps), args_(args) {}
  // capital, labour, debt, and where the funds hold capital only, the funds' assets
  int paths() const override { return form_.t_capital > 0 ? 4 : 3; }
  int periods() const override { return n_; }
  // the assets of period 301 that finance capital and debt (transitions with funds); the
  // switch's portfolio shares of the final periods are formed over their assets (and
  // where the funds hold capital only, less the funds'), which the funds' accounts carry
  // on from 301: those as singles too, their columns not formed
  int singles() const override { return (form_.funds ? 1 : 0) + tail_singles(); }
  int formed_singles() const override { return form_.funds ? 1 : 0; }
  void scales(const double* u, double* sigma) const override;
  // (the switch starts from its base's solved path)
  bool start_is_near() const override { return form_.switch_kind(); }
  std::vector<int> kinks() const override;
  void start(double* u) override;
  void evaluate(const double* u, double* f) override;

 private:
  int t0() const { return form_.t0; }
  static constexpr int kTail = T - kLastSolved;  // periods 302..381
  int tail_singles() const { return form_.switch_kind() ? (form_.t_capital > 0 ? 2 : 1) * kTail : 0; }
  // u's index of the tail's assets (and funds' assets) of period t ≥ 302
  int tail_assets(int t) const { return paths() * n_ + 1 + (t - kLastSolved - 1); }
  int tail_funds(int t) const { return tail_assets(t) + kTail; }
  void set_prices(const double* u);
  void households();
  void household_pass(Table& gap);
  void budget();
  // The entry cells of the cohorts (age 1 of every period, every age of the first solved
  // one) and the last solved cell of each: f(entry age, entry period, last age, last period).
  template <class F>
  void for_each_cohort(F&& f) const {
    auto last = [&](int je, int te) {
      const int k = std::min(J - je, kLastSolved - te);
      f(je, te, je + k, te + k);
    };
    for (int j = 1; j <= J; ++j) last(j, t0());
    for (int t = t0() + 1; t <= kLastSolved; ++t) last(1, t);
  }

  const Model& m_;
  const SteadyStates& ss_;
  const Form form_;
  const int n_;
  PathState& ps_;
  TransitionPaths& args_;
  // The tax rates and the debt of the start: every evaluation starts from them, so that
  // it depends on u alone.
  Path tC_start_, debt_start_;
  // Each cohort's total wealth W, its entry wealth (the last evaluation's roots: the next
  // one starts from them), the gap of two passes and the entry wealth of the first.
  Table W_, W_entry_, gap_, gap2_, entry_before_;
  Path L_supplied_, spent_;
};

void TransitionMarkets::scales(const double* u, double* sigma) const {
  // capital, labour and the funds' assets: each value its own scale; debt (near zero in
  // places): its path's largest
  const int P = paths(), n = n_;
  double dmax = 1e-12;
  for (int i = 0; i < n; ++i) dmax = std::max(dmax, std::fabs(u[2 * n + i]));
  for (int i = 0; i < P * n; ++i) sigma[i] = std::max(std::fabs(u[i]), 1e-12);
  for (int i = 0; i < n; ++i) sigma[2 * n + i] = dmax;
  for (int q = 0; q < singles(); ++q) sigma[P * n + q] = std::max(std::fabs(u[P * n + q]), 1e-12);
}

// The kinks the Jacobian forms for themselves: the first period the debt stands at its
// ceiling (and the one before: the ratio freezes at the crossing year's), and the first
// kRetirementMoves periods the retirement age moves in.
constexpr int kCeilingCrossings = 1;
constexpr int kRetirementMoves = 4;

std::vector<int> TransitionMarkets::kinks() const {
  std::vector<int> k;
  const Demography& d = m_.demo;
  int crossings = 0;
  int moves = 0;
  for (int t = t0() + 1; t <= kLastSolved; ++t) {
    const double cap = m_.par.debt_cap;
    if (crossings < kCeilingCrossings && ps_.debt_share_path(t) >= cap && ps_.debt_share_path(t - 1) < cap) {
      ++crossings;
      k.push_back(t - t0());
      k.push_back(t - 1 - t0());
    }
    if (moves < kRetirementMoves && d.jbar(t) != d.jbar(t - 1)) {
      ++moves;
      k.push_back(t - t0());
    }
  }
  return k;
}

void TransitionMarkets::start(double* u) {
  const Demography& d = m_.demo;
  const int n = n_, P = paths();
  discard_non_finite(ps_);  // (cells the iteration never reads may hold what is not finite)
  tC_start_ = ps_.tC_path;
  debt_start_ = ps_.debt_path;
  // The switch: the base's path as it stands.  Else capital from what period 1's assets
  // supply to period 2 (with the labour of period 2 as it stands) towards the final
  // steady state's over some thirty years; labour as it stands; the debt as it stands,
  // or (before any iteration has formed it) the debt rule's ratio to the output of that
  // capital.
  const double a1 = (form_.funds ? ps_.a_tot(1) : ps_.a_per_L(1)) - ps_.debt_path(1);
  const double k2 = a1 / (d.gamma(2) * ps_.L_path(2) / ps_.L_path(1));
  const double k_first = k2 > 0.0 && std::isfinite(k2) ? k2 : ps_.k_path(2), k_last = ps_.k_path(kLastSolved + 1);
  bool debt_formed = false;
  for (int t = t0(); t <= kLastSolved; ++t) debt_formed |= ps_.debt_path(t) != 0.0;
  // (the switch's base path ends at the base's final steady state: its capital moved
  // towards this scenario's along the path, linearly)
  const double k_gap = k_last - ps_.k_path(kLastSolved);
  for (int i = 0; i < n; ++i) {
    const int t = t0() + i;
    const double k = form_.switch_kind() ? ps_.k_path(t) + k_gap * static_cast<double>(i + 1) / n
                                         : k_last + (k_first - k_last) * std::exp(-static_cast<double>(i) / 30.0);
    u[n + i] = ps_.L_path(t);
    u[i] = k * u[n + i];
    u[2 * n + i] = debt_formed ? ps_.debt_path(t) : m_.par.debt_y * std::pow(k, m_.par.alpha);
    if (P > 3) u[3 * n + i] = ps_.agg_pillarII(t);
  }
  // the assets of 301: what finances period 302's capital and 301's debt
  if (form_.funds)
    u[P * n] = form_.switch_kind() ? d.gamma(kLastSolved + 1) * ps_.L_path(kLastSolved + 1) / u[2 * n - 1] * k_last + u[3 * n - 1]
                                   : ps_.a_tot(kLastSolved);
  for (int t = kLastSolved + 1; t <= T && tail_singles() > 0; ++t) {
    u[tail_assets(t)] = ps_.a_tot(t);
    if (form_.t_capital > 0) u[tail_funds(t)] = ps_.agg_pillarII(t);
  }
  // Each cohort enters with the wealth its consumption as it stands implies (c = W/X).
  for (int t = t0(); t <= kLastSolved; ++t)
    for (int j = 1; j <= J; ++j) W_entry_(j, t) = args_.c(j, t) * ps_.X(j, t);
}

void TransitionMarkets::set_prices(const double* u) {
  const Parameters& p = m_.par;
  const Demography& d = m_.demo;
  const int n = n_, P = paths();
  PathState& ps = ps_;
  ps.tC_path = tC_start_;
  ps.debt_path = debt_start_;
  for (int i = 0; i < n; ++i) ps.k_path(t0() + i) = u[i] / u[n + i];  // (u: aggregate capital k·L)
  factor_prices(p, ps);
  labour_and_net_wages(d, args_.l, ps);  // the net wages (labour is u's)
  for (int i = 0; i < n; ++i) ps.L_path(t0() + i) = u[n + i];
  for (int t = 2; t <= T; ++t) ps.Lgrowth(t) = ps.L_path(t) / ps.L_path(t - 1);
  indexation(p, d, ps);
  if (form_.law_rules) {
    capital_powers(p, ps);
    for (int t = 1; t <= T; ++t) ps.y_path(t) = ps.k_powers.k_alpha(t);
  } else {
    output_and_spending(p, ps);
  }
  for (int i = 0; i < n; ++i) ps.debt_path(t0() + i) = u[2 * n + i];
  bond_returns(p, ps, /*debt_premium=*/form_.funds);
  // The share of t: next period's capital over the assets that finance capital and debt,
  // as at the equilibrium (in period 301 those the households and funds hold: u's); where
  // the funds hold capital only, both less the funds' assets.
  if (!form_.switch_kind()) {
    for (int t = 1; t <= T; ++t) ps.asset_demand(t) = asset_demand_at(t, 2, kLastSolved + 1, d, ps, nullptr);
    for (int t = 2; t <= kLastSolved; ++t) {
      const double base = form_.funds && t == kLastSolved ? u[P * n] : ps.asset_demand(t);
      ps.k_share(t) = std::clamp(d.gamma(t + 1) * ps.Lgrowth(t + 1) * ps.k_path(t + 1) / base, 0.0, 1.0);
    }
  } else {
    const ScenarioConfig& sc = m_.scenario;
    const bool solved_only = !sc.switch_account_rules;
    for (int t = solved_only ? 2 : 1; t <= (solved_only ? kLastSolved : T); ++t) {
      const int s = (t == 1 || t == T) ? t : t + 1;
      const bool solved = t >= t0() && t <= kLastSolved, tail = t > kLastSolved;
      const double q = form_.t_capital > 0 && t >= form_.t_capital
                           ? (solved ? u[3 * n + (t - t0())] : tail ? u[tail_funds(t)] : ps.agg_pillarII(t))
                           : 0.0;
      const double capital = d.gamma(s) * ps.Lgrowth(s) * ps.k_path(s);
      const double assets = t == kLastSolved ? u[P * n]
                            : solved        ? capital + ps.debt_path(t)
                            : tail          ? u[tail_assets(t)]
                                            : ps.a_tot(t);
      ps.k_share(t) = (capital - q) / (assets - q);
    }
  }
  portfolio_returns(p, ps, args_.bond_gross);
  if (form_.switch_kind()) {
    for (int t = 1; t <= T; ++t) ps.r_ofe(t) = form_.t_capital > 0 && t >= form_.t_capital ? ps.r_path(t) : ps.r_port(t);
    ps.bond_share_pre = 1.0 - ps.k_share((p.t_bond_move > 0 ? p.t_bond_move : p.t_reform) - 1);
  }
  if (!form_.law_rules) lump_sum_tax(ss_.ss_old.tax_share, ps);
}

// One pass from W_entry_: plans, hours, pensions, savings and bequests, human wealth; the
// gap of each cell (W less the assets carried in and the human wealth) into gap.
void TransitionMarkets::household_pass(Table& gap) {
  const Parameters& p = m_.par;
  const Demography& d = m_.demo;
  PathState& ps = ps_;
  Table& l = args_.l;
  const int t0 = form_.t0;
  HouseholdParams hp = household_params(p);
  hp.damp_hh = 0.0;
  // (the hours in the budget are this pass's: l_new and l are one table)
  const HouseholdPathInputs in{ps.R_gross, d.gamma, d.tech_level, ps.upsilon_path, ps.wnet_path, ps.pinc_path,
                               ps.recv,    d.N,     ps.L_path,    d.jbar,          l,            ps.inv_X};
  HouseholdPathOutputs out{args_.c, l, ps.sv, ps.s_bar_is_sv ? nullptr : &ps.s_bar, ps.HW};
  for (int t = t0; t <= T; ++t) ps.CM(t) = 0.0;
  for (int t = t0; t <= kLastSolved; ++t) ps.CM(t) = plan_from_wealth_period(t, t0, hp, in, W_entry_, W_, out);
  // the pensions of these hours
  benefit_base(d, ss_.ss_old, l, ps);
  if (form_.funds)
    update_pension_accounts(m_, ps, l, form_.switch_kind() ? ps.r_ofe : ps.r_port, account_rules(m_, 0.0));
  else
    payg_benefits(p, d, ps);
  // savings, forward, each period's bequests received from this pass's savings
  const Path& r_fund = form_.switch_kind() ? ps.r_ofe : ps.r_port;
  if (!form_.funds) payg_bequests_left_at(1, d, ps);
  for (int t = 2; t <= kLastSolved; ++t) {
    if (form_.funds) {
      funded_bequests_left_at(t, d, r_fund, ps);
      if (t == 2) receive_bequests_at(1, d, ps);
    }
    receive_bequests_at(t, d, ps);
    if (t >= t0) save_period(t, hp, in, out);
    if (!form_.funds) payg_bequests_left_at(t, d, ps);
  }
  if (form_.funds) {
    for (int t = kLastSolved + 1; t <= T; ++t) {
      funded_bequests_left_at(t, d, r_fund, ps);
      receive_bequests_at(t, d, ps);
    }
  } else {
    for (int t = kLastSolved + 1; t < T; ++t) payg_bequests_left_at(t, d, ps);
    for (int t = kLastSolved + 1; t <= T; ++t) receive_bequests_at(t, d, ps);
  }
  household_wealth(t0, in, ps.HW, hp.work_past);
  const Table& sb = ps.s_bar_is_sv ? ps.sv : ps.s_bar;
  for (int t = t0; t <= kLastSolved; ++t) {
    const double Rg = ps.R_gross(t) / d.gamma(t);
    gap(1, t) = W_(1, t) - ps.HW(1, t);
    for (int j = 2; j <= J; ++j) gap(j, t) = W_(j, t) - Rg * sb(j - 1, t - 1) - ps.HW(j, t);
  }
}

void TransitionMarkets::households() {
  household_pass(gap_);
  double before = HUGE_VAL;
  for (int round = 0; round < kHouseholdRounds; ++round) {
    entry_before_ = W_entry_;
    for_each_cohort([&](int je, int te, int, int) {
      const double w = entry_before_(je, te);
      W_entry_(je, te) = w + 1e-6 * std::max(std::fabs(w), 1e-3);
    });
    household_pass(gap2_);
    // each cohort's root, its gap affine in its entry wealth
    for_each_cohort([&](int je, int te, int jl, int tl) {
      const double w0 = entry_before_(je, te), dw = W_entry_(je, te) - w0;
      const double slope = (gap2_(jl, tl) - gap_(jl, tl)) / dw;
      W_entry_(je, te) = slope != 0.0 && std::isfinite(slope) ? w0 - gap_(jl, tl) / slope : w0;
    });
    household_pass(gap_);
    // Resolved where every cohort's gap is below kResolvedGap of its wealth (from the
    // last evaluation's roots the first round is; from a start, or where a floor started
    // or stopped binding between the two passes, another round).
    double worst = 0.0;
    for_each_cohort([&](int, int, int jl, int tl) {
      worst = std::max(worst, std::fabs(gap_(jl, tl)) / std::max(std::fabs(W_(jl, tl)), 1e-3));
    });
    // (the gap's rounding is some 1e-11 of the wealth: a round that does not cut it
    // tenfold has reached it)
    if (!(worst > kResolvedGap) || !(worst < 0.1 * before)) break;
    before = worst;
  }
}

void TransitionMarkets::budget() {
  const Parameters& p = m_.par;
  const Demography& d = m_.demo;
  PathState& ps = ps_;
  RowSummer<2> sums;
  Path& assets = form_.funds ? ps.a_tot : ps.a_per_L;
  auto store = [&](int t, const double* v) {
    store_consumption_and_assets(t, v[0], v[1], 0.0, assets, ps);
    spent_(t) = v[0] / ps.L_path(t);  // Σ N·c / L, the tax included
  };
  for (int t = 1; t <= T; ++t) {
    consumption_and_asset_terms(t, d, args_.c, ps.sv, form_.funds ? &ps.pillarII : nullptr, sums.row(0),
                                sums.row(1));
    sums.done(t, store);
  }
  sums.flush(store);
  // The debt rule's first guess and the assets the capital-income tax falls on (outside
  // the funds), as the transition's iteration forms them before its budget.
  if (form_.funds)
    debt_and_asset_demand(p, d, ps, 1, T - 1, &ps.agg_pillarII);
  else
    debt_and_asset_demand(p, d, ps, 2, kLastSolved + 1, nullptr);
  const FinancingTerms terms = form_.switch_kind()
                                   ? FinancingTerms{ps.subsidy_budget, &ps.agg_pillarII, &ps.debt_retired}
                                   : FinancingTerms{ps.subsidy_path, form_.funds ? &ps.agg_pillarII : nullptr};
  // The budget and the base of the consumption-tax rate it sets, together: the base is
  // the spending net of the rate (a contraction by about the rate), so a few rounds.
  for (int round = 0; round < kBudgetRounds; ++round) {
    finance_budget(m_.run.financing, p, d, ps, terms);
    double moved = 0.0;
    for (int t = 1; t <= T; ++t) {
      const double base = spent_(t) / (1.0 + ps.tC_path(t));
      moved = std::max(moved, std::fabs(base - ps.cons_base(t)) / std::max(std::fabs(base), 1e-12));
      ps.cons_base(t) = base;
    }
    if (!(moved > kBudgetAccuracy)) break;
  }
  finance_budget(m_.run.financing, p, d, ps, terms);
}

void TransitionMarkets::evaluate(const double* u, double* f) {
  const Parameters& p = m_.par;
  const Demography& d = m_.demo;
  const int n = n_, P = paths();
  PathState& ps = ps_;
  set_prices(u);
  households();
  if (!form_.funds) payg_pension_aggregates(d, p.contrib_rate, args_.l, ps);
  budget();
  for (int t = t0(); t <= kLastSolved; ++t) {
    double s = 0.0;
    for (int j = 1; j <= J; ++j) s += d.omega_path(j, t) * d.N(j, t) * args_.l(j, t);
    L_supplied_(t) = s;
  }
  const Path& assets = form_.funds ? ps.a_tot : ps.a_per_L;
  for (int i = 0; i < n; ++i) {
    const int t = t0() + i;
    const double k_sup = (assets(t - 1) - ps.debt_path(t - 1)) / (d.gamma(t) * ps.Lgrowth(t));
    ps.err_t(t) = std::fabs(k_sup - ps.k_path(t));  // (the capital gap, as the iteration's, for the certificate)
    f[i] = k_sup * u[n + i] - u[i];
    f[n + i] = L_supplied_(t) - u[n + i];
    f[2 * n + i] = ps.debt_path(t) - u[2 * n + i];
    if (P > 3) f[3 * n + i] = ps.agg_pillarII(t) - u[3 * n + i];
  }
  if (form_.funds) f[P * n] = ps.a_tot(kLastSolved) - u[P * n];
  for (int t = kLastSolved + 1; t <= T && tail_singles() > 0; ++t) {
    f[tail_assets(t)] = ps.a_tot(t) - u[tail_assets(t)];
    if (form_.t_capital > 0) f[tail_funds(t)] = ps.agg_pillarII(t) - u[tail_funds(t)];
  }
}

}  // namespace

std::unique_ptr<MarketMap> market_form(const Model& m, const SteadyStates& ss, TransitionKind kind, PathState& ps,
                                       TransitionPaths& args) {
  if (!method_traits(m.run.transition.method).solves_markets) return nullptr;
  const ScenarioConfig& sc = m.scenario;
  Form form{kind, 2, kind != TransitionKind::Baseline, false, 0};
  if (kind == TransitionKind::Switch) {
    form.t0 = m.par.t_reform;
    form.law_rules = sc.switch_account_rules;
    form.t_capital = sc.funds_hold_capital && m.par.t_funds_capital > 0 ? m.par.t_funds_capital : 0;
    if (form.t0 < 3 || form.t0 > kLastSolved - 1) return nullptr;  // (the iteration's own check reports it)
  }
  return std::make_unique<TransitionMarkets>(m, ss, form, ps, args);
}

}  // namespace olg
