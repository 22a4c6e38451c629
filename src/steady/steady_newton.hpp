// The quasi-Newton form of both steady states (internal to src/steady).
//
// A steady state is a root of z − G(z), where z holds the iterate that the damped
// iteration carries from one step to the next: log capital, the risky share, the
// government's consumption top-up CM, aggregate consumption C, the hours of every working
// age and the bequests received at every age; and G is one pass of the solver's named
// steps with no damping (prices, wages, pensions, budget, households, the bequests
// their savings leave).  Capital enters in logs, so an iterate never holds a negative
// capital stock.  The root is found by Eigen's Powell hybrid method (MINPACK's hybrd:
// a forward-difference Jacobian, then Broyden's rank-one updates inside a dogleg trust
// region): Eigen is already linked, the problem is small (about 130 unknowns), and the
// trust region keeps the steps from the overshoot that sinks the damped update when the
// pension system is large.
//
// A State supplies:
//   int unknowns() const;                               the size of z
//   void pack(double* z) const;                         the current iterate as z
//   bool residual(const double* z, double* f);          f = z − G(z); false when not finite
// After solve_newton the state holds the pass at the root (its rows are the solution's).
#pragma once

#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <fmt/format.h>


#include "model/error.hpp"
#include "model/scenario.hpp"
#include "model/state.hpp"
#include "steady/eigen_hybrid.hpp"
#include "steady/steady_common.hpp"

namespace olg::steady_detail {

struct NewtonOutcome {
  bool converged = false;
  long evaluations = 0;   // passes of the map, the Jacobian's included
  double residual = 0.0;  // max |z − G(z)| at the end
  Eigen::VectorXd root;   // z at the end, when converged
};

// The map as Eigen's solver calls it.  It keeps the pass with the smallest residual and
// ends the solve (the solver stops on a negative return) once that is a thousand times
// below the tolerance, so that the rows of the solution (hours, accounts, bequests)
// agree with one another to rounding; a trial step whose pass is not finite gets a large
// residual, so the trust region shrinks instead.
template <class State>
struct NewtonFunctor {
  State* state;
  double tolerance;
  mutable long evaluations = 0;
  mutable double best = std::numeric_limits<double>::infinity();
  mutable Eigen::VectorXd root = Eigen::VectorXd();
  int operator()(const Eigen::VectorXd& z, Eigen::VectorXd& f) const {
    ++evaluations;
    if (!state->residual(z.data(), f.data()) || !f.allFinite()) {
      f.setConstant(1e10);
      return 0;
    }
    const double r = f.cwiseAbs().maxCoeff();
    if (r < best) {
      best = r;
      root = z;
    }
    return r < 1e-3 * tolerance ? -1 : 0;
  }
};

// Solves for the root from the state's current iterate; tolerance bounds max |z − G(z)|,
// max_evaluations the passes of the map.
template <class State>
NewtonOutcome solve_newton(State& state, double tolerance, long max_evaluations, const std::vector<double>* from = nullptr) {
  NewtonOutcome out;
  const int n = state.unknowns();
  Eigen::VectorXd z(n), f(n);
  state.pack(z.data());
  if (from) {
    // An earlier root: where it is still one, to the accuracy the solve below stops at, that
    // single pass is the solution.
    z = Eigen::Map<const Eigen::VectorXd>(from->data(), n);
    ++out.evaluations;
    if (state.residual(z.data(), f.data()) && f.allFinite() && f.cwiseAbs().maxCoeff() < 1e-3 * tolerance) {
      out.residual = f.cwiseAbs().maxCoeff();
      out.converged = true;
      out.root = z;
      return out;
    }
  }
  NewtonFunctor<State> functor{&state, tolerance};
  Eigen::HybridNonLinearSolver<NewtonFunctor<State>> solver(functor);
  solver.parameters.maxfev = max_evaluations;
  solver.parameters.xtol = 1e-14;
  solver.solveNumericalDiff(z);
  out.evaluations += functor.evaluations;
  if (!(functor.best < tolerance)) return out;
  // The last pass at the root, so that the state's rows are the solution's.
  if (!state.residual(functor.root.data(), f.data())) return out;
  ++out.evaluations;
  out.residual = f.cwiseAbs().maxCoeff();
  out.converged = std::isfinite(out.residual) && out.residual < tolerance;
  out.root = functor.root;
  return out;
}

// Passes of the map a quasi-Newton solve may take before the damped iteration takes over;
// from an earlier point's root (a batch's) before the attempts from the method's own start
// take over (such a solve takes about 150).
inline constexpr long kNewtonEvaluations = 4000;
inline constexpr long kWarmSteadyEvaluations = 300;
// Guarded damped iterations before each attempt of the quasi-Newton solve, each attempt
// from the method's own start (capital at a return above growth): ten steps first; if
// that attempt finds no root, fifty, then none.  One start does not suit every value a
// calibration tries: from the start the first Jacobian can send a step far off (capital
// a thousand times too large, where the return on capital is floored at 0 and the map is
// flat), while a long warm-up from a start well above the root can carry an impatient
// economy's capital far below it (docs/solvers.md).
inline constexpr int kNewtonWarmups[] = {10, 50, 0};

// The damped iteration ran into a capital stock that is not positive while the
// households' assets and the public debt were finite: at those prices what households
// save does not cover what the government owes.  Says so, with the keys that move it.
[[noreturn]] inline void no_positive_capital(const Model& m, const char* solver, long iteration, double k,
                                             double assets, double debt, double output) {
  const std::string h = fmt::format("household.{}.", household_name(m.run.household));
  throw RunError(fmt::format(
      "{}: {}: no steady state with positive capital found: at iteration {}, from capital {:.4g} per effective "
      "worker, the households' assets ({:.1f}% of output) fell short of the public debt ({:.1f}% of output), so "
      "their savings financed no capital{}; make the pension system smaller ({}contrib_rate, {}theta_old, "
      "{}theta_new), the public debt smaller (fiscal.debt_y) or households more patient ({}delta)",
      m.scenario.name, solver, iteration, k, 100.0 * assets / output, 100.0 * debt / output,
      m.run.steady.method == SteadyMethod::Newton ? " (the quasi-Newton solve had found no root either)" : "", h, h,
      h, h));
}

// The damped iteration ran away from its fixed start: capital turned negative or not
// finite while households' assets covered the public debt (or were no number at all), as
// when the start lies where the return on capital is below growth and households borrow
// against their pensions without bound.  Says so, and what to try.
[[noreturn]] inline void damped_diverged(const Model& m, const char* solver, long iteration, double k) {
  throw RunError(fmt::format(
      "{}: {}: the damped iteration diverged: at iteration {}, from capital {:.4g} per effective worker, capital "
      "became negative or not finite{}",
      m.scenario.name, solver, iteration, k,
      m.run.steady.method == SteadyMethod::Newton
          ? " (the quasi-Newton solve had found no root either); make the pension system smaller "
            "(contributions, benefit rates) or households more patient, and check that the values allow a "
            "steady state"
          : "; a steady state may exist all the same: solver.steady_method = \"newton\" (a study's default) "
            "starts from a return above growth"));
}

// A steady state solved by the run's method: the quasi-Newton root (when chosen) and,
// if it does not converge, the damped iteration from the start.  make(sol) builds a
// fresh State over the solution; State also supplies iterate() (one damped step,
// returning |k_new − k|), k(), assets(), debt(), output() and finish(solver, iterations,
// error, t0).
template <class State, class Make>
void solve_steady(const Model& m, const char* solver, Make make, SteadyStateSolution& sol,
                  SteadyStarts* starts = nullptr) {
  const auto t0 = std::chrono::steady_clock::now();
  long passes = 0;  // of every attempt of the quasi-Newton solve, warm-ups included
  // A batch's steady state of a name solved before starts from its root, before the
  // attempts from the method's own start.
  const std::string name = fmt::format("{}: {}", m.scenario.name, solver);
  const std::vector<double>* earlier = starts && starts->enabled ? starts->find(name) : nullptr;
  const bool first_from_earlier = earlier != nullptr;
  for (int attempt = first_from_earlier ? -1 : 0; attempt < static_cast<int>(std::size(kNewtonWarmups)); ++attempt) {
    if (m.run.steady.method != SteadyMethod::Newton) break;
    const int warmup = attempt < 0 ? 0 : kNewtonWarmups[attempt];
    sol = SteadyStateSolution{};
    State state = make(sol);
    state.start_for_newton();
    const std::vector<double>* from = nullptr;
    if (attempt < 0 && static_cast<int>(earlier->size()) == state.unknowns()) from = earlier;
    if (attempt < 0 && !from) continue;
    for (int i = 0; i < warmup; ++i) state.iterate();
    // (from an earlier root, at most twice the passes of a solve from the method's own start)
    const NewtonOutcome o =
        solve_newton(state, m.run.steady.tolerance, from ? kWarmSteadyEvaluations : kNewtonEvaluations, from);
    passes += warmup + o.evaluations;
    if (o.converged) {
      if (starts && starts->enabled) starts->keep(name, o.root.data(), static_cast<int>(o.root.size()));
      state.finish(solver, passes, 0.0, t0);
      sol.summary.steady_method = SteadyMethod::Newton;
      sol.summary.final_error = o.residual;
      sol.summary.tolerance = m.run.steady.tolerance;
      sol.summary.termination = Termination::Converged;
      sol.summary.warm_started = from != nullptr;
      return;
    }
  }
  sol = SteadyStateSolution{};  // the damped iteration starts where it always does, not from the solve's last pass
  State state = make(sol);
  const SteadyStop stop(m.run);
  long iterations = 0;
  double err = 0.0;
  // The last iterate with a positive capital and finite assets and debt, for the message
  // of a capital that turns negative or not finite after it.
  double last_k = 0.0, last_assets = 0.0, last_debt = 0.0, last_output = 0.0;
  for (int it = 1; it <= m.run.steady.iterations; ++it) {
    iterations = it;
    const double k_before = state.k();
    err = state.iterate();
    const double k = state.k();
    if (std::isfinite(state.assets()) && std::isfinite(state.debt()) && std::isfinite(state.output()) &&
        state.output() > 0.0) {
      last_k = k_before;
      last_assets = state.assets();
      last_debt = state.debt();
      last_output = state.output();
    }
    if (!(k > 0.0 && std::isfinite(k))) {
      if (last_output > 0.0 && last_assets < last_debt)
        no_positive_capital(m, solver, it, last_k, last_assets, last_debt, last_output);
      // Savings that covered the debt, or that were not finite at all: the iteration ran
      // away from its start, not into an economy without a steady state.
      if (std::isfinite(k_before) && k_before > 0.0 && std::isfinite(state.output()))
        damped_diverged(m, solver, it, k_before);
    }
    if (stop.done(err, k)) break;
  }
  state.finish(solver, iterations, err, t0);
}

}  // namespace olg::steady_detail
