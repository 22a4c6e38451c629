// What the three transition solvers share around their own steps: the starting
// tables, the per-transition contribution factors, the update of capital, the
// convergence measure, and the transition as a fixed-point map handed to the run's
// method (src/solver).
// Notation: γ = gamma, Lg = Lgrowth, D = debt_path, k = k_path.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "model/calendar.hpp"
#include "model/error.hpp"
#include "model/state.hpp"
#include "solver/fixed_point.hpp"
#include "solver/iteration_settings.hpp"
#include "solver/solve.hpp"
#include "transition/certificate.hpp"
#include "transition/path_state.hpp"
#include "transition/transition_state.hpp"
#include "transition/transitions.hpp"

namespace olg {

// tab(·, t) := prof for t = t_first..t_last
void fill_periods(Table& tab, const Profile& prof, int t_first, int t_last);

// Starting table: periods 1..301 (period 1 and the flat guess) from first, 302..381 from last.
void fill_boundaries(Table& tab, const Profile& first, const Profile& last);

// Starting values of every transition: capital, hours, consumption, savings and the
// defined benefit from the steady states (fill_boundaries), population totals, and the
// expenditure factors X with 1/X.
void start_from_steady_states(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args);
// ps.X and ps.inv_X of the model's survival, retirement ages and preferences: kept as they
// are when ps.x_factors says they were formed from the same values (bit for bit), else
// formed again.
void expenditure_factors(const Model& m, PathState& ps);
// The account balances, the funded benefit and the bequests of the funded transitions
// from the steady states; period 1 holds no balance and no funded benefit.
void start_accounts(const SteadyStates& ss, PathState& ps);
// Tax paths: the parameters' rates, the final steady state's from period 302.
void start_tax_paths(const Parameters& p, const SteadyStates& ss, PathState& ps);
// The funded transitions' contribution factors (the split and ω stay while a transition
// runs), s_bar_is_sv, and the net pensions of the starting benefits (each iteration forms
// them again only once its own benefits are known).
void start_funded_incomes(const Model& m, PathState& ps);
// y = k^α, D = debt_y·y, debt_share = D/y of the starting capital.
void start_output_and_debt(const Parameters& p, PathState& ps);

// True when two tables hold the same values, bit for bit.
bool same_values(const Table& a, const Table& b);

// wage_share = 1 − τ_I − τ_Ia − τ_II, τ_I·ω, τ_Ia·ω, τ_II·ω: once per transition (the split and ω stay).
void contribution_factors(const ContributionSplit& s, const Demography& d, PathState& ps);
// In the periods of work_past, the contribution of the ages at or past jbar goes whole to
// pillar I (τ_I·ω takes τ_Ia·ω and τ_II·ω): their accounts became annuities at jbar, so what
// they pay is pillar-I revenue and buys no further pension (docs/model.md).
void pensioners_pay_pillar1(const Path& work_past, const Demography& d, PathState& ps);
// The baseline's: the whole contribution τ to pillar I (wage_share = 1 − τ, τ·ω, and 0 for the others).
void payg_contribution_factors(double tau, const Demography& d, PathState& ps);

// What differs in the update of capital.
struct CapitalUpdate {
  int first;                        // first period updated (2, or the reform period); the last is 301
  const Path& assets;               // assets financing capital and debt: a_per_L or a_tot
  const Path* share_base = nullptr; // denominator of the k_share target (asset_demand or a_tot); null: no update
};

// For t = first..301 in order: k_sup = (assets(t−1) − D(t−1))/(γ(t)·Lg(t));  err_t = |k_sup − k(t)|;
// k_share := damp·k_share + (1−damp)·γ(t+1)·Lg(t+1)·k(t+1)/share_base(t) (k(t+1) not yet updated);
// k := damp·k + (1−damp)·k_sup (damp: the model's damp_hh in the damped iteration, 0 in the undamped map)
void update_capital(double damp, const Demography& d, const CapitalUpdate& u, PathState& ps);

// What differs between the solvers in their household steps.
struct HouseholdStep {
  int t0;                           // first period planned (2, or the reform period)
  double cons_damp;                 // weight of the old consumption-tax base (0: not damped)
  bool funds;                       // assets include the funds' balances (a_tot), else household savings (a_per_L)
  bool bequests;                    // bequests left and received are formed along (the baseline's)
  const Path* share_base = nullptr; // denominator of the portfolio share's target; null: the share is not updated
};

// The household steps of an iteration and the capital that follows: households from
// period t0 on, period by period (household_wealth, then plan_household_period), each
// period followed while its rows are in cache by its consumption-tax base and assets,
// its damped hours and (with bequests) its bequests left and received; then capital
// and the portfolio share (update_capital from t0).  The periods before t0 keep their
// plans.  The same values as plan_household_path, consumption_base, household_assets
// or total_assets, payg_bequests_left, receive_bequests_path, the hours of every
// period and update_capital one after the other.  damp: the weight of the old value of
// savings, hours, capital and the portfolio share (the model's damp_hh in the damped
// iteration, 0 in the undamped map).
void households_and_capital(const Model& m, PathState& ps, TransitionPaths& args, const HouseholdStep& step,
                            double damp);

// Every value of ps's paths and tables that is not finite := 0 (after an evaluation that
// turned them so: the undamped map weighs the old values it does not carry by zero, and
// 0·NaN is NaN).  The carried values are set again by the next unpack.
void discard_non_finite(PathState& ps);

// err = Σ_{t=1..381} err_t(t)
double capital_gap_sum(const PathState& ps);

// What every transition's iteration forms once the solver goes on from it (or ends on it
// without converging): the replacement rates of the net pensions it formed.
void finish_iteration(const Demography& d, const Table& l, PathState& ps);

// A transition as the solvers see it: its carried state (pack, unpack), one iteration,
// step(settings), as the evaluation, and finish_iteration as its finish.
template <class Step, class OnConverged>
class TransitionMap final : public FixedPointMap {
 public:
  TransitionMap(const Demography& d, const TransitionPaths& args, PathState& ps, CarriedState& state, Step& step,
                OnConverged& on_converged, MarketMap* markets = nullptr)
      : d_(d), args_(args), ps_(ps), state_(state), step_(step), on_converged_(on_converged), markets_(markets) {}
  MarketMap* markets() override { return markets_; }
  std::size_t size() const override { return state_.size(); }
  void pack(double* x) const override { state_.pack(x); }
  void unpack(const double* x) override { state_.unpack(x); }
  double evaluate(const IterationSettings& s) override { return step_(s); }
  void finish_iteration() override { olg::finish_iteration(d_, args_.l, ps_); }
  void converged() override { on_converged_(); }
  void discard_non_finite() override { olg::discard_non_finite(ps_); }
  void residual_floors(const double* x, double* floor) const override { state_.residual_floors(x, floor); }
  bool coordinates(std::uint32_t* key) const override {
    state_.coordinates(key);
    return true;
  }
  // The first year whose capital is not a positive number, with the year before it: its
  // capital and what financed it (the households' assets outside the funds, the funds'
  // assets and the public debt, as shares of output).
  std::string why_not_finite() const override {
    for (int t = 2; t <= T; ++t) {
      const double k = ps_.k_path(t);
      if (k > 0.0 && std::isfinite(k)) continue;
      const int b = t - 1;
      const double y = ps_.y_path(b);
      std::string why = fmt::format("capital per effective worker turned {} in {} (from {:.4g} in {}",
                                    std::isfinite(k) ? fmt::format("negative ({:.4g})", k) : "not finite",
                                    year_of_period(t), ps_.k_path(b), year_of_period(b));
      // (the transitions with funds sum the households' and the funds' assets in a_tot)
      const double assets = ps_.a_tot(b) != 0.0 ? ps_.a_tot(b) : ps_.a_per_L(b), funds = ps_.agg_pillarII(b);
      const double debt = ps_.debt_path(b);
      if (y > 0.0 && std::isfinite(y) && std::isfinite(assets) && std::isfinite(funds)) {
        why += fmt::format(", when the assets of households and funds were {:.1f}% of output, {:.1f}% of it the "
                           "funds'",
                           100.0 * assets / y, 100.0 * funds / y);
        if (std::isfinite(debt)) why += fmt::format(", against a public debt of {:.1f}%", 100.0 * debt / y);
      }
      return why + ")";
    }
    return {};
  }

 private:
  const Demography& d_;
  const TransitionPaths& args_;
  PathState& ps_;
  CarriedState& state_;
  Step& step_;
  OnConverged& on_converged_;
  MarketMap* markets_;
};

// A whole transition: start(), the run's method on the transition's map (the carried
// state of `kind` with step(settings) as one iteration), the tax path handed to the
// caller and s_bar brought up to date, then write(); the summary's seconds count all of
// it.  progress.observer hears when the transition starts, and the solver loop tells it
// of every iteration.  markets: the transition's market-clearing form (transition/market_map.hpp),
// or null.
template <class Start, class Step, class OnConverged, class Write>
SolveSummary run_transition(const Model& m, RunProgress& progress, TransitionKind kind, PathState& ps,
                            TransitionPaths& args, Start&& start, Step&& step, OnConverged&& on_converged,
                            Write&& write, MarketMap* markets = nullptr) {
  const auto t0 = std::chrono::steady_clock::now();
  auto solve = [&](bool cold, bool without_warmup) {
    start();
    if (progress.observer) progress.observer->transition_started(kind);
    CarriedState state(m, kind, ps, args);
    TransitionMap<Step, OnConverged> map(m.demo, args, ps, state, step, on_converged, markets);
    TransitionOptions options = m.run.transition;
    if (without_warmup) options.warmup_iterations = 0;
    FixedPointProblem problem{fmt::format("{}: {}", m.scenario.name, transition_name(kind)), options,
                              damped_iteration(m.par), m.par.tol, progress, ps.solver_storage};
    problem.cold = cold;
    if (ps.solver_storage) ps.solver_storage->warm.last_started_warm = false;  // (set by a method that starts warm)
    return solve_fixed_point(problem, map);
  };
  const WarmStarts* warm = ps.solver_storage ? &ps.solver_storage->warm : nullptr;
  // An accelerated method whose damped warm-up turns not finite, or whose first step from
  // where the warm-up left it does (the damped iteration diverges where the accelerated
  // one need not), solves the transition again from the cold start without the warm-up.
  auto solve_or_skip_warmup = [&](bool cold) {
    try {
      return solve(cold, false);
    } catch (const RunError&) {
      const TransitionOptions& o = m.run.transition;
      const bool in_warmup = !(warm && warm->last_started_warm) && o.method != TransitionMethod::Damped &&
                             o.warmup_iterations > 0 && progress.iteration <= o.warmup_iterations + 1;
      if (!in_warmup) throw;
      const long failed_at = progress.iteration;
      SolveSummary s = solve(true, true);
      s.warmup_diverged = true;
      s.abandoned_iterations = failed_at;
      return s;
    }
  };
  // A start from an earlier point's solution (a batch's) that does not converge, or
  // whose path turns not finite, is solved again from the cold start.
  SolveSummary summary;
  bool again = false;
  long abandoned = 0;
  try {
    summary = solve_or_skip_warmup(false);
    again = summary.warm_started && !summary.converged();
    abandoned = summary.iterations;
  } catch (const RunError&) {
    if (!(warm && warm->last_started_warm)) throw;
    again = true;
    abandoned = progress.iteration;
  }
  if (again) {
    summary = solve_or_skip_warmup(true);
    summary.warm_started = summary.warm_start_abandoned = true;
    summary.abandoned_iterations = abandoned;
  }
  certify_transition(m, kind, ps, args, summary);
  args.tC_out.assign(ps.tC_path);
  if (ps.s_bar_is_sv) ps.s_bar.assign(ps.sv);
  write();
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return summary;
}

}  // namespace olg
