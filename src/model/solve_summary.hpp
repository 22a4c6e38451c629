// How a solver ended, for every solver of the run (steady states and transitions).
#pragma once

#include "model/choices.hpp"

namespace olg {

// How a solver ended.  A solver that meets a value that is not finite does not return:
// it ends the run with an error naming the scenario, the solver and the iteration.
enum class Termination {
  Converged,     // its error fell below its tolerance
  IterationCap,  // it reached its iteration cap (steady states: its fixed number of iterations) first
  Stalled,       // its error had not reached a new low for stall_iterations iterations
};

// How a solver ended; the caller decides what to print (solver/solve.hpp describes it).
struct SolveSummary {
  Termination termination = Termination::IterationCap;
  long iterations = 0;
  double final_error = 0;
  double tolerance = 0;  // what final_error had to fall below
  double seconds = 0;
  double best_error = 0;  // the lowest error reached
  // Transitions: the method, and for Anderson (final_error is then the largest relative
  // change of a carried value, tolerance the accuracy): the least-squares history
  // cleared for ill-conditioning (restarts) and the safeguard's returns to the best
  // iterate with half the mixing (fall-backs).
  TransitionMethod method = TransitionMethod::Damped;
  long restarts = 0;
  long fallbacks = 0;
  // Newton: the evaluations spent on forming its Jacobian (0: the secant pairs come from
  // the solves), the secant pairs it started with (inherited from the run's earlier
  // transitions), and why it went on as Anderson ("": it did not).
  long jacobian_evaluations = 0;
  long inherited_pairs = 0;
  // Newton: the evaluations of the transition's market-clearing conditions (counted in
  // iterations; 0: the transition has none, solver/market_newton.hpp).
  long market_evaluations = 0;
  const char* fallback_reason = "";
  // Transitions: the accuracy certificate of the path the solver ended on
  // (transition/certificate.hpp), when `certified`: the largest relative gap of the
  // capital market, the largest budget gap of the government as a share of output, the
  // largest relative error of the households' consumption against their Euler equations.
  bool certified = false;
  double market_residual = 0, budget_residual = 0, euler_residual = 0;
  // Transitions of a batch (study/batch.hpp): started from the solution the same
  // transition reached at the previous point (warm_started), and, when that start did not
  // converge, solved again from the cold start (warm_start_abandoned; the summary is then
  // the cold solve's).
  bool warm_started = false;
  bool warm_start_abandoned = false;
  long abandoned_iterations = 0;  // the evaluations of the start that was abandoned
  // Transitions of an accelerated method whose damped warm-up, or its first step after
  // it, turned not finite (the damped iteration diverges where the accelerated one need
  // not): solved again from the cold start without the warm-up; the iteration that
  // turned not finite in abandoned_iterations.
  bool warmup_diverged = false;
  // Steady states: Newton when the quasi-Newton root was found (solver.steady_method).
  SteadyMethod steady_method = SteadyMethod::Damped;

  bool converged() const { return termination == Termination::Converged; }
  bool stalled() const { return termination == Termination::Stalled; }
};

}  // namespace olg
