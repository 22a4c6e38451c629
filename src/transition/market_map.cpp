#include "transition/market_map.hpp"

#include <algorithm>
#include <cmath>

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

constexpr int kPeriods = kLastSolved - 1;  // the solved periods 2..301
// The budget and its consumption-tax base within an evaluation: rounds until the base
// moves by less than this share of itself (at most kBudgetRounds).
constexpr double kBudgetAccuracy = 1e-15;
constexpr int kBudgetRounds = 60;
// The households are resolved where each cohort's gap is below this share of its wealth,
// in at most this many rounds of two passes (after a first).
constexpr double kResolvedGap = 1e-10;
constexpr int kHouseholdRounds = 4;

class TransitionMarkets final : public MarketMap {
 public:
  TransitionMarkets(const Model& m, const SteadyStates& ss, bool funds, PathState& ps, TransitionPaths& args)
      : m_(m), ss_(ss), funds_(funds), ps_(ps), args_(args) {}
  int paths() const override { return 3; }
  int periods() const override { return kPeriods; }
  int singles() const override { return funds_ ? 1 : 0; }
  void scales(const double* u, double* sigma) const override;
  void start(double* u) override;
  void evaluate(const double* u, double* f) override;

 private:
  void set_prices(const double* u);
  void households();
  void household_pass(Table& gap);
  void budget();
  // The entry cells of the cohorts (age 1 of every period, every age of period 2) and the
  // last solved cell of each: f(entry age, entry period, last age, last period).
  template <class F>
  static void for_each_cohort(F&& f) {
    auto last = [&](int je, int te) {
      const int n = std::min(J - je, kLastSolved - te);
      f(je, te, je + n, te + n);
    };
    for (int j = 1; j <= J; ++j) last(j, 2);
    for (int t = 3; t <= kLastSolved; ++t) last(1, t);
  }

  const Model& m_;
  const SteadyStates& ss_;
  const bool funds_;
  PathState& ps_;
  TransitionPaths& args_;
  // The tax rates and the debt of the start outside the solved periods: every evaluation
  // starts from them, so that it depends on u alone.
  Path tC_start_, debt_start_;
  // Each cohort's total wealth W, its entry wealth (the last evaluation's roots: the next
  // one starts from them), the gap of two passes and the entry wealth of the first.
  Table W_, W_entry_, gap_, gap2_, entry_before_;
  Path L_supplied_, spent_;
};

void TransitionMarkets::scales(const double* u, double* sigma) const {
  // capital and labour: each value its own scale; debt (near zero in places): its path's largest
  double dmax = 1e-12;
  for (int i = 0; i < kPeriods; ++i) dmax = std::max(dmax, std::fabs(u[2 * kPeriods + i]));
  for (int i = 0; i < 2 * kPeriods; ++i) sigma[i] = std::max(std::fabs(u[i]), 1e-12);
  for (int i = 0; i < kPeriods; ++i) sigma[2 * kPeriods + i] = dmax;
  if (funds_) sigma[3 * kPeriods] = std::max(std::fabs(u[3 * kPeriods]), 1e-12);
}

void TransitionMarkets::start(double* u) {
  discard_non_finite(ps_);  // (cells the iteration never reads may hold what is not finite)
  tC_start_ = ps_.tC_path;
  debt_start_ = ps_.debt_path;
  // Capital from what period 1's assets supply to period 2 (with the labour of period 2
  // as it stands) towards the final steady state's over some thirty years; labour as it
  // stands; the debt as it stands, or (before any iteration has formed it) the debt
  // rule's ratio to the output of that capital.
  const Demography& d = m_.demo;
  const double a1 = (funds_ ? ps_.a_tot(1) : ps_.a_per_L(1)) - ps_.debt_path(1);
  const double k2 = a1 / (d.gamma(2) * ps_.L_path(2) / ps_.L_path(1));
  const double k_first = k2 > 0.0 && std::isfinite(k2) ? k2 : ps_.k_path(2), k_last = ps_.k_path(kLastSolved + 1);
  bool debt_formed = false;
  for (int t = 2; t <= kLastSolved; ++t) debt_formed |= ps_.debt_path(t) != 0.0;
  for (int i = 0; i < kPeriods; ++i) {
    const int t = i + 2;
    u[i] = k_last + (k_first - k_last) * std::exp(-static_cast<double>(i) / 30.0);
    u[kPeriods + i] = ps_.L_path(t);
    u[2 * kPeriods + i] = debt_formed ? ps_.debt_path(t) : m_.par.debt_y * std::pow(u[i], m_.par.alpha);
  }
  if (funds_) u[3 * kPeriods] = ps_.a_tot(kLastSolved);
  // Each cohort enters with the wealth its consumption as it stands implies (c = W/X).
  for (int t = 2; t <= kLastSolved; ++t)
    for (int j = 1; j <= J; ++j) W_entry_(j, t) = args_.c(j, t) * ps_.X(j, t);
}

void TransitionMarkets::set_prices(const double* u) {
  const Parameters& p = m_.par;
  const Demography& d = m_.demo;
  ps_.tC_path = tC_start_;
  ps_.debt_path = debt_start_;
  for (int i = 0; i < kPeriods; ++i) ps_.k_path(i + 2) = u[i];
  factor_prices(p, ps_);
  labour_and_net_wages(d, args_.l, ps_);  // the net wages (labour is u's)
  for (int i = 0; i < kPeriods; ++i) ps_.L_path(i + 2) = u[kPeriods + i];
  for (int t = 2; t <= T; ++t) ps_.Lgrowth(t) = ps_.L_path(t) / ps_.L_path(t - 1);
  indexation(p, d, ps_);
  output_and_spending(p, ps_);
  for (int i = 0; i < kPeriods; ++i) ps_.debt_path(i + 2) = u[2 * kPeriods + i];
  bond_returns(p, ps_, /*debt_premium=*/funds_);
  for (int t = 1; t <= T; ++t) ps_.asset_demand(t) = asset_demand_at(t, 2, kLastSolved + 1, d, ps_, nullptr);
  // The share of t: next period's capital over the assets that finance capital and debt,
  // as at the equilibrium (in period 301 those the households and funds hold: u's).
  for (int t = 2; t <= kLastSolved; ++t) {
    const double base = funds_ && t == kLastSolved ? u[3 * kPeriods] : ps_.asset_demand(t);
    ps_.k_share(t) = std::clamp(d.gamma(t + 1) * ps_.Lgrowth(t + 1) * ps_.k_path(t + 1) / base, 0.0, 1.0);
  }
  portfolio_returns(p, ps_, args_.bond_gross);
  lump_sum_tax(ss_.ss_old.tax_share, ps_);
}

// One pass from W_entry_: plans, hours, pensions, savings and bequests, human wealth; the
// gap of each cell (W less the assets carried in and the human wealth) into gap.
void TransitionMarkets::household_pass(Table& gap) {
  const Parameters& p = m_.par;
  const Demography& d = m_.demo;
  PathState& ps = ps_;
  Table& l = args_.l;
  HouseholdParams hp = household_params(p);
  hp.damp_hh = 0.0;
  // (the hours in the budget are this pass's: l_new and l are one table)
  const HouseholdPathInputs in{ps.R_gross, d.gamma, d.tech_level, ps.upsilon_path, ps.wnet_path, ps.pinc_path,
                               ps.recv,    d.N,     ps.L_path,    d.jbar,          l,            ps.inv_X};
  HouseholdPathOutputs out{args_.c, l, ps.sv, ps.s_bar_is_sv ? nullptr : &ps.s_bar, ps.HW};
  for (int t = 2; t <= T; ++t) ps.CM(t) = 0.0;
  for (int t = 2; t <= kLastSolved; ++t) ps.CM(t) = plan_from_wealth_period(t, hp, in, W_entry_, W_, out);
  // the pensions of these hours
  benefit_base(d, ss_.ss_old, l, ps);
  if (funds_)
    update_pension_accounts(m_, ps, l, ps.r_port, account_rules(m_, 0.0));
  else
    payg_benefits(p, d, ps);
  // savings, forward, each period's bequests received from this pass's savings
  if (!funds_) payg_bequests_left_at(1, d, ps);
  for (int t = 2; t <= kLastSolved; ++t) {
    if (funds_) {
      funded_bequests_left_at(t, d, ps.r_port, ps);
      if (t == 2) receive_bequests_at(1, d, ps);
    }
    receive_bequests_at(t, d, ps);
    save_period(t, hp, in, out);
    if (!funds_) payg_bequests_left_at(t, d, ps);
  }
  if (funds_) {
    for (int t = kLastSolved + 1; t <= T; ++t) {
      funded_bequests_left_at(t, d, ps.r_port, ps);
      receive_bequests_at(t, d, ps);
    }
  } else {
    for (int t = kLastSolved + 1; t < T; ++t) payg_bequests_left_at(t, d, ps);
    for (int t = kLastSolved + 1; t <= T; ++t) receive_bequests_at(t, d, ps);
  }
  household_wealth(2, in, ps.HW, hp.work_past);
  const Table& sb = ps.s_bar_is_sv ? ps.sv : ps.s_bar;
  for (int t = 2; t <= kLastSolved; ++t) {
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
  Path& assets = funds_ ? ps.a_tot : ps.a_per_L;
  auto store = [&](int t, const double* v) {
    store_consumption_and_assets(t, v[0], v[1], 0.0, assets, ps);
    spent_(t) = v[0] / ps.L_path(t);  // Σ N·c / L, the tax included
  };
  for (int t = 1; t <= T; ++t) {
    consumption_and_asset_terms(t, d, args_.c, ps.sv, funds_ ? &ps.pillarII : nullptr, sums.row(0), sums.row(1));
    sums.done(t, store);
  }
  sums.flush(store);
  // The debt rule's first guess and the assets the capital-income tax falls on (outside
  // the funds), as the transition's iteration forms them before its budget.
  if (funds_)
    debt_and_asset_demand(p, d, ps, 1, T - 1, &ps.agg_pillarII);
  else
    debt_and_asset_demand(p, d, ps, 2, kLastSolved + 1, nullptr);
  const FinancingTerms terms{ps.subsidy_path, funds_ ? &ps.agg_pillarII : nullptr};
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
  PathState& ps = ps_;
  set_prices(u);
  households();
  if (!funds_) payg_pension_aggregates(d, p.contrib_rate, args_.l, ps);
  budget();
  for (int t = 1; t <= T; ++t) {
    double s = 0.0;
    for (int j = 1; j <= J; ++j) s += d.omega_path(j, t) * d.N(j, t) * args_.l(j, t);
    L_supplied_(t) = s;
  }
  const Path& assets = funds_ ? ps.a_tot : ps.a_per_L;
  for (int i = 0; i < kPeriods; ++i) {
    const int t = i + 2;
    const double k_sup = (assets(t - 1) - ps.debt_path(t - 1)) / (d.gamma(t) * ps.Lgrowth(t));
    f[i] = k_sup - u[i];
    f[kPeriods + i] = L_supplied_(t) - u[kPeriods + i];
    f[2 * kPeriods + i] = ps.debt_path(t) - u[2 * kPeriods + i];
  }
  if (funds_) f[3 * kPeriods] = ps.a_tot(kLastSolved) - u[3 * kPeriods];
}

}  // namespace

std::unique_ptr<MarketMap> market_form(const Model& m, const SteadyStates& ss, TransitionKind kind, PathState& ps,
                                       TransitionPaths& args) {
  if (!method_traits(m.run.transition.method).solves_markets || kind == TransitionKind::Switch) return nullptr;
  return std::make_unique<TransitionMarkets>(m, ss, kind == TransitionKind::Funded, ps, args);
}

}  // namespace olg
