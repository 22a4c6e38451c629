#include "solver/solve.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "model/error.hpp"

namespace olg {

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
    err = map.evaluate(err, problem.damped);
    summary.final_error = err;
    if (!std::isfinite(err))
      throw RunError(
          fmt::format("{}: the capital gap is not finite at iteration {}", problem.who, progress.iteration));
    if (err < problem.tol) {
      map.converged();
      summary.termination = Termination::Converged;
      break;
    }
    if (err < best) {
      best = err;
      best_iteration = progress.iteration;
    } else if (progress.iteration - best_iteration >= o.stall_iterations) {
      summary.termination = Termination::Stalled;
      break;
    }
  }
  summary.best_error = std::min(best, err);
  return summary;
}

SolveSummary solve_fixed_point(const FixedPointProblem& problem, FixedPointMap& map) {
  switch (problem.options.method) {
    case TransitionMethod::Damped: break;
    case TransitionMethod::Anderson: return solve_anderson(problem, map);
  }
  return solve_damped(problem, map);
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
  const bool anderson = s.method == TransitionMethod::Anderson;
  return fmt::format("{} {} iterations{}, final {} {:.3e}{}{}, {:.2f} s", solver, s.iterations,
                     anderson ? " (Anderson)" : "", anderson ? "relative change" : "error", s.final_error,
                     anderson ? fmt::format(", {} restarts, {} fall-backs", s.restarts, s.fallbacks) : "",
                     s.converged() ? "" : s.stalled() ? " (stalled)" : " (iteration cap)", s.seconds);
}

}  // namespace olg
