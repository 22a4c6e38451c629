/*
 * Runs a transition's map to its fixed point with the method the options name, and puts into words
 * how a solve ended. solve_fixed_point finds the method's row in kMethods and calls the loop
 * stored there; the damped loop is defined here and reports through a SolveSummary. summary_brief
 * turns such a summary into one line, reading the same row for its label and error measure.
 * Terminations have their own table, pairing manifest name and message text.
 */
#include "solver/solve.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "model/error.hpp"
#include "solver/methods.hpp"
#include "solver/newton.hpp"

namespace olg {

std::string capital_gap_not_finite(const FixedPointProblem& problem, const FixedPointMap& map, long iteration) {
  const std::string why = map.why_not_finite();
  return fmt::format("{}: the capital gap is not finite at iteration {}{}{}", problem.who, iteration,
                     why.empty() ? "" : ": ", why);
}

SolveSummary solve_damped(const FixedPointProblem& problem, FixedPointMap& map) {
  const TransitionOptions& o = problem.options;
  RunProgress& progress = problem.progress;
  SolveSummary summary;
  summary.tolerance = problem.tol;
  double err = 0.0;
  double best = HUGE_VAL;
  long best_iteration = 0;
  for (progress.iteration = 1; progress.iteration <= o.max_iterations; ++progress.iteration) {
    summary.iterations = progress.iteration;
    // err still holds the previous iteration's gap here, 0 before the first evaluation.
    tell_iteration(problem, err);
    err = map.evaluate(problem.settings);
    summary.final_error = err;
    // Tested before the comparisons below: a NaN compares false with both tol and best, so it
    // would count as an iteration without progress and run on to the stall bound.
    if (!std::isfinite(err))
      throw RunError(capital_gap_not_finite(problem, map, progress.iteration));
    if (err < problem.tol) {
      map.converged();
      summary.termination = Termination::Converged;
      break;
    }
    map.finish_iteration();
    // With the lowest gap at iteration 10 and stall_iterations 5, iterations 11 to 14 go on and 15
    // stops, since 15 − 10 >= 5. Equalling the lowest gap does not restart the count.
    if (err < best) {
      best = err;
      best_iteration = progress.iteration;
    } else if (progress.iteration - best_iteration >= o.stall_iterations) {
      summary.termination = Termination::Stalled;
      break;
    }
  }
  // A converging iteration leaves the loop before best is updated, so its gap is taken in here.
  summary.best_error = std::min(best, err);
  return summary;
}

namespace {

constexpr MethodTraits kMethods[] = {
    {TransitionMethod::Damped, solve_damped, /*keeps_best_iterate=*/false, /*stops_steady_states_early=*/false,
     /*relative_change=*/false, "", /*solves_markets=*/false},
    {TransitionMethod::Anderson, solve_anderson, /*keeps_best_iterate=*/true, /*stops_steady_states_early=*/true,
     /*relative_change=*/true, " (Anderson)", /*solves_markets=*/false},
    {TransitionMethod::Newton, solve_newton, /*keeps_best_iterate=*/true, /*stops_steady_states_early=*/true,
     /*relative_change=*/true, " (Newton)", /*solves_markets=*/true},
};

}  // namespace

const MethodTraits& method_traits(TransitionMethod m) {
  for (const MethodTraits& x : kMethods)
    if (x.method == m) return x;
  // A method without a row gets the first one, so Damped has to stay at the head of kMethods to
  // remain the default.
  return kMethods[0];
}

const char* iterate_kept(TransitionMethod m) { return method_traits(m).keeps_best_iterate ? "best" : "last"; }

SolveSummary solve_fixed_point(const FixedPointProblem& problem, FixedPointMap& map) {
  return method_traits(problem.options.method).solve(problem, map);
}

namespace {

// The one table of terminations: the manifest's name and the words of the messages.
struct TerminationNames {
  Termination termination;
  const char* name;
  const char* text;
};
constexpr TerminationNames kTerminations[] = {
    {Termination::Converged, "converged", "converged"},
    {Termination::IterationCap, "iteration_cap", "stopped at the iteration cap"},
    {Termination::Stalled, "stalled", "stalled"},
};

const TerminationNames& names_of(Termination t) {
  for (const TerminationNames& x : kTerminations)
    if (x.termination == t) return x;
  return kTerminations[0];
}

}  // namespace

const char* termination_text(Termination t) { return names_of(t).text; }
const char* termination_name(Termination t) { return names_of(t).name; }

std::string summary_brief(const char* solver, const SolveSummary& s) {
  const MethodTraits& m = method_traits(s.method);
  const bool relative = m.relative_change;
  // Market evaluations replace the method's fixed label with their counts. fallback_reason is
  // dereferenced to see whether it is empty, so it must not be null.
  const std::string label =
      s.market_evaluations > 0
          ? fmt::format(" (Newton: {} on the market-clearing conditions{}, {} more for their Jacobian)",
                        s.market_evaluations, *s.fallback_reason ? fmt::format(" until {}", s.fallback_reason) : "",
                        s.jacobian_evaluations)
          : std::string(m.summary_label);
  // The start is described by the first case that holds: a diverged warm-up, a cold start (nothing
  // printed), an abandoned warm start, a warm start that held. A converged, uncertified damped
  // solve from the cold start reads "<solver> 120 iterations, final error 3.200e-09, 1.50 s".
  return fmt::format("{} {} iterations{}{}, final {} {:.3e}{}{}, {:.2f} s{}", solver, s.iterations, label,
                     s.warmup_diverged ? fmt::format(" without the damped warm-up (it turned not finite at iteration {})",
                                                     s.abandoned_iterations)
                     : !s.warm_started ? std::string()
                     : s.warm_start_abandoned
                         ? fmt::format(" from the cold start (from the previous point's solution it had not converged in "
                                       "{} iterations)",
                                       s.abandoned_iterations)
                         : std::string(" from the previous point's solution"),
                     relative ? "relative change" : "error", s.final_error,
                     relative ? fmt::format(", {} restarts, {} fall-backs", s.restarts, s.fallbacks) : "",
                     s.converged() ? "" : s.stalled() ? " (stalled)" : " (iteration cap)", s.seconds,
                     s.certified ? fmt::format("; residuals: market {:.1e}, budget {:.1e}, Euler {:.1e}",
                                               s.market_residual, s.budget_residual, s.euler_residual)
                                 : "");
}

}  // namespace olg
