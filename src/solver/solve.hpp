// The fixed-point methods over a transition's map, chosen by the run's options, and the
// one description of how a solver ended for every place that prints it.
#pragma once

#include <string>

#include "solver/fixed_point.hpp"

namespace olg {

// The damped fixed point: iterations 1, 2, ... up to max_iterations, each one evaluation
// with the model's settings (problem.settings), until the capital gap falls below tol
// (converged; every other iteration is finished, FixedPointMap::finish_iteration).  A gap that has not gone below its lowest value for stall_iterations
// iterations stops as stalled; a non-finite gap ends the run at once (RunError naming
// problem.who and the iteration).
SolveSummary solve_damped(const FixedPointProblem& problem, FixedPointMap& map);

// Anderson acceleration of the undamped map (solver/anderson_loop.hpp).
SolveSummary solve_anderson(const FixedPointProblem& problem, FixedPointMap& map);

// Quasi-Newton steps with the run's secant Jacobian, Anderson as the fall-back (solver/newton.hpp).
SolveSummary solve_newton(const FixedPointProblem& problem, FixedPointMap& map);

// The method of problem.options.method (its loop in the table of solver/methods.hpp).
SolveSummary solve_fixed_point(const FixedPointProblem& problem, FixedPointMap& map);

// How a solver ended, in words, for the console, the study line and the manifest:
// "converged", "stopped at the iteration cap", "stalled".
const char* termination_text(Termination t);
// The name of a termination in the manifest: "converged", "iteration_cap", "stalled".
const char* termination_name(Termination t);

// One line on a solver's summary: "<solver> <n> iterations[ (<method>)], final
// <error|relative change> <e>[, <r> restarts, <f> fall-backs][ (<how it ended>)], <s> s".
std::string summary_brief(const char* solver, const SolveSummary& s);

}  // namespace olg
