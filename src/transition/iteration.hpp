// What the three transition solvers share around their own steps: the starting
// tables, the per-transition contribution factors, the update of capital, the
// convergence measure and the iteration loop with its stopping rules.
// Notation: γ = gamma, Lg = Lgrowth, D = debt_path, k = k_path.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "model/error.hpp"
#include "model/state.hpp"
#include "transition/anderson.hpp"
#include "transition/iteration_settings.hpp"
#include "transition/path_state.hpp"
#include "transition/transition_state.hpp"

namespace olg {

// tab(·, t) := prof for t = t_first..t_last
void fill_periods(Table& tab, const Profile& prof, int t_first, int t_last);

// Starting table: periods 1..301 (period 1 and the flat guess) from first, 302..381 from last.
void fill_boundaries(Table& tab, const Profile& first, const Profile& last);

// Starting values of every transition: capital, hours, consumption, savings and the
// defined benefit from the steady states (fill_boundaries), population totals, and the
// expenditure factors X with 1/X.
void start_from_steady_states(const Model& m, const SteadyStates& ss, PathState& ps, TransitionArgs& args);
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
void households_and_capital(const Model& m, PathState& ps, TransitionArgs& args, const HouseholdStep& step,
                            double damp);

// err = Σ_{t=1..381} err_t(t)
double capital_gap_sum(const PathState& ps);

// The iteration loop of every transition: iterations 1, 2, ... up to the cap, each
// running step(previous error sum) and returning the new one, until the sum falls
// below tol (converged; on_converged runs first, e.g. the baseline's leaving line).
// progress.iteration counts the iterations.  A non-finite sum ends the run at once,
// naming the scenario, solver and iteration.  A sum that has not gone below its lowest
// value for stall_iterations iterations ends the loop as stalled (not converged, like
// the cap).
// A whole transition: start(), the iteration loop of the run's method (iterate_transition
// with step(previous error, damped_iteration(m.par)), or accelerate_transition on the
// transition's carried state), the tax path handed to the caller and s_bar brought up
// to date, then write(); the summary's seconds count all of it.
template <class Start, class Step, class OnConverged, class Write>
SolveSummary run_transition(const Model& m, RunProgress& progress, const char* solver, TransitionKind kind,
                            PathState& ps, TransitionArgs& args, Start&& start, Step&& step,
                            OnConverged&& on_converged, Write&& write);

// One step of a transition for the accelerated loop: step(previous capital gap, settings)
// runs one iteration with those settings and returns its capital gap.
using TransitionStep = std::function<double(double, const IterationSettings&)>;

// The Anderson loop of every transition (m.run.transition: warmup_iterations,
// anderson_memory, anderson_mixing, accuracy, max_iterations, stall_iterations):
//  - warm-up: the damped iterations of the cold start (a non-finite gap ends the run as
//    in iterate_transition);
//  - then from x = the carried state: unpack x, one iteration of the undamped map,
//    pack G(x); the residual is max_i |G(x)_i − x_i|/max(|x_i|, 1e-6).  Below accuracy
//    the transition has converged, and the state is that of the evaluation (on_converged
//    runs first).  Otherwise the next x is the Anderson step.
//  - safeguard: a residual that is not finite, or whose norm ‖G(x) − x‖₂ is more than
//    kFallbackGrowth times the lowest so far, returns to the iterate of the lowest norm
//    with half the mixing and an empty history (a fall-back);
//  - iterations (warm-up included) count up to max_iterations; no new lowest norm for
//    stall_iterations stops as stalled.  A transition that does not converge ends with the
//    state of the evaluation of its best iterate (one more evaluation, not counted).
// The summary: method Anderson, final_error the last residual, tolerance the accuracy,
// best_error the residual of the best iterate, restarts and fallbacks.
// progress.iteration counts the iterations.
// storage: the run's (null: the transition allocates its own).
SolveSummary accelerate_transition(const Model& m, RunProgress& progress, const char* solver, CarriedState& state,
                                   const TransitionStep& step, const std::function<void()>& on_converged,
                                   AndersonStorage* storage = nullptr);

// How far the residual may grow above its lowest value before the safeguard falls back.
inline constexpr double kFallbackGrowth = 100.0;
// Floor of the scale of a carried value in the residual.
inline constexpr double kResidualFloor = 1e-6;

// The accelerated loop after the warm-up, one iteration at a time (accelerate_transition
// counts them and decides when to stop; the benchmarks time them).  All storage is
// allocated by the constructor, in storage when given (a run's, grown to the largest
// transition and reused), else in the loop's own.
class AndersonLoop {
 public:
  AndersonLoop(const TransitionOptions& o, CarriedState& state, const TransitionStep& step,
               AndersonStorage* storage = nullptr);
  AndersonLoop(const AndersonLoop&) = delete;
  AndersonLoop& operator=(const AndersonLoop&) = delete;

  // x := the carried state as it stands; gap: the capital gap of the iteration that left it.
  void begin(double gap);

  enum class Outcome {
    Converged,            // the residual is below accuracy; the state is that of G(x)
    NewBest,              // the lowest norm so far; x moved by the Anderson step
    Moved,                // x moved by the Anderson step
    FellBack,             // the norm grew too far or is not finite: x is the best iterate's mixing step
    NothingToFallBackTo,  // not finite before any finite residual
  };
  // One iteration: unpack x, G(x), pack; its residual; the next x.
  Outcome iterate();
  // The state := that of G at the best iterate (one more evaluation).
  void evaluate_best();

  double residual() const { return residual_; }  // largest relative change of the last iteration
  double norm() const { return norm_; }          // ‖G(x) − x‖₂ of the last iteration
  double best_norm() const { return best_norm_; }
  double best() const { return best_; }          // the residual of the best iterate
  double gap() const { return gap_; }            // capital gap of the last evaluation
  long restarts() const { return anderson_.restarts(); }
  long fallbacks() const { return fallbacks_; }

 private:
  AndersonStorage own_;  // used when no storage is given
  CarriedState& state_;
  const TransitionStep& step_;
  double accuracy_;
  AndersonAccelerator anderson_;
  std::size_t n_;
  double *x_, *g_, *x_best_, *g_best_;  // n_ values each
  double mixing_;
  double gap_ = 0.0;
  double residual_ = HUGE_VAL, norm_ = HUGE_VAL;
  double best_ = HUGE_VAL, best_norm_ = HUGE_VAL;
  long fallbacks_ = 0;
};

template <class Step, class OnConverged>
SolveSummary iterate_transition(const Model& m, RunProgress& progress, const char* solver, Step&& step,
                                OnConverged&& on_converged) {
  SolveSummary summary;
  summary.tolerance = m.par.tol;
  double err = 0.0;
  double best = HUGE_VAL;
  long best_iteration = 0;
  for (progress.iteration = 1; progress.iteration <= m.run.transition.max_iterations; ++progress.iteration) {
    summary.iterations = progress.iteration;
    err = step(err);
    summary.final_error = err;
    if (!std::isfinite(err))
      throw RunError(fmt::format("{}: {}: the capital gap is not finite at iteration {}", m.scenario.name, solver,
                                 progress.iteration));
    if (err < m.par.tol) {
      on_converged();
      summary.converged = true;
      break;
    }
    if (err < best) {
      best = err;
      best_iteration = progress.iteration;
    } else if (progress.iteration - best_iteration >= m.run.transition.stall_iterations) {
      summary.stalled = true;
      break;
    }
  }
  summary.best_error = std::min(best, err);
  return summary;
}

template <class Start, class Step, class OnConverged, class Write>
SolveSummary run_transition(const Model& m, RunProgress& progress, const char* solver, TransitionKind kind,
                            PathState& ps, TransitionArgs& args, Start&& start, Step&& step,
                            OnConverged&& on_converged, Write&& write) {
  const auto t0 = std::chrono::steady_clock::now();
  start();
  progress.e0 = 0.0;
  SolveSummary summary;
  if (m.run.transition.method == TransitionMethod::Anderson) {
    CarriedState state(m, kind, ps, args);
    summary = accelerate_transition(m, progress, solver, state, step, on_converged, ps.solver_storage);
  } else {
    const IterationSettings damped = damped_iteration(m.par);
    summary = iterate_transition(
        m, progress, solver, [&](double prev) { return step(prev, damped); }, on_converged);
  }
  args.tC_out.assign(ps.tC_path);
  if (ps.s_bar_is_sv) ps.s_bar.assign(ps.sv);
  write();
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return summary;
}

}  // namespace olg
