// What the three transition solvers share around their own steps: the starting
// tables, the per-transition contribution factors, the update of capital, the
// convergence measure and the iteration loop with its stopping rules.
// Notation: γ = gamma, Lg = Lgrowth, D = debt_path, k = k_path.
#pragma once

#include <chrono>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "model/error.hpp"
#include "model/state.hpp"
#include "transition/path_state.hpp"

namespace olg {

// tab(·, t) := prof for t = t_first..t_last
void fill_periods(Table& tab, const Profile& prof, int t_first, int t_last);

// Starting table: periods 1..301 (period 1 and the flat guess) from first, 302..381 from last.
void fill_boundaries(Table& tab, const Profile& first, const Profile& last);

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
// k := damp·k + (1−damp)·k_sup, damp = damp_hh
void update_capital(const Parameters& p, const Demography& d, const CapitalUpdate& u, PathState& ps);

// err = Σ_{t=1..381} err_t(t)
double capital_gap_sum(const PathState& ps);

// The iteration loop of every transition: iterations 1, 2, ... up to the cap, each
// running step(previous error sum) and returning the new one, until the sum falls
// below tol (converged; on_converged runs first, e.g. the baseline's leaving line).
// progress.iteration counts the iterations.  A non-finite sum ends the run at once,
// naming the scenario, solver and iteration.
template <class Step, class OnConverged>
SolveSummary iterate_transition(const Model& m, RunProgress& progress, const char* solver, Step&& step,
                                OnConverged&& on_converged) {
  const auto start = std::chrono::steady_clock::now();
  SolveSummary summary;
  summary.tolerance = m.par.tol;
  double err = 0.0;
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
  }
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return summary;
}

}  // namespace olg
