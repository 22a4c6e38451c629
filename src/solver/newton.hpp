// Quasi-Newton steps on a transition's residual F(x) = G(x) − x = 0 with a secant
// Jacobian that the transitions of a run share (solver.method = "newton").
//
// The step is the multisecant (type II) Broyden step: with the columns ΔX, ΔF of pairs
// (x, F(x)) it knows, the inverse Jacobian is taken as −β·I on what they do not span and
// as the secant one on what they do,
//   γ = argmin ‖F(x) − ΔF γ‖₂,   x ← x + β·F(x) − (ΔX + β·ΔF)·γ,
// in the values scaled by the size of their quantity (CarriedState::residual_floors), the
// columns in single precision (as Anderson's history: they shape the step, the residual
// that decides convergence is formed in double).  Unlike Anderson's short memory, the
// columns are kept (up to kNewtonColumns) and, at the end of a converged transition,
// left in the run's storage under the transition's name, in the economy's coordinates
// (FixedPointMap::coordinates: quantity, period, age).  A transition starts from the
// pairs of a transition of its own name if one was solved before in the same storage,
// else from the last ones left (the run's earlier scenarios), mapped onto its own carried
// values (a value it carries that they did not is 0 in their columns).  A transition of
// its own name also leaves its solution, and the next one of that name (the same
// scenario at another point of a sweep solved in one process) starts from it, without
// the warm-up.  The pairs come from the solves themselves, so the Jacobian costs no
// evaluation of its own (SolveSummary::jacobian_evaluations stays 0).
//
// What it buys on the default data (docs/solvers.md): 15-20 % fewer evaluations than
// Anderson, at twice its time (a step combines 24 columns of 39,000 values, more than an
// evaluation of the model costs).  Not the study default.
//
// Safeguard and fall-back: a residual that is not finite, or whose norm exceeds
// kFallbackGrowth times the lowest so far, drops the pairs of the transition's name and
// goes on as Anderson (solver/anderson_loop.hpp, the run's options) from the state the
// quasi-Newton steps began from; the summary says why (SolveSummary::fallback_reason).
// The pairs stay well conditioned: above kNewtonConditionLimit the oldest are dropped.
//
// The loop otherwise is Anderson's: warmup_iterations damped iterations (the cold start),
// the residual max_i |F_i|/max(|x_i|, floor_i) against accuracy, measured again with the
// floors of the converged iterate, stall_iterations and max_iterations.
#pragma once

#include "solver/fixed_point.hpp"

namespace olg {

// The most secant pairs a step combines (inherited and own).
inline constexpr int kNewtonColumns = 24;
// The largest condition number of the pairs' Gram matrix (scaled to unit diagonal) a step
// solves with; above it the oldest pairs are dropped (Anderson's limit, 1e6 on ΔF, squared).
inline constexpr double kNewtonConditionLimit = 1e12;

}  // namespace olg
