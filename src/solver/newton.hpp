// Quasi-Newton steps on a transition's residual F(x) = G(x) − x = 0 with a secant
// Jacobian that the transitions of a run share (solver.method = "newton").
//
// The step is the multisecant (type II) Broyden step: with the columns ΔX, ΔF of pairs
// (x, F(x)) it knows, the inverse Jacobian is taken as −β·I on what they do not span and
// as the secant one on what they do,
//   γ = argmin ‖F(x) − ΔF γ‖₂,   x ← x + β·F(x) − (ΔX + β·ΔF)·γ,
// in the values scaled by the size of their quantity (CarriedState::residual_floors).
// Unlike Anderson's short memory, the columns are kept (up to kNewtonColumns) and, at the
// end of a transition, handed on in the economy's coordinates (FixedPointMap::coordinates:
// quantity, period, age): the next transition of the run starts with the secant Jacobian
// of the ones before, mapped onto its own carried values (a value it carries that they
// did not is 0 in their columns).  The pairs come from the solves themselves, so the
// Jacobian costs no evaluation of its own (SolveSummary::jacobian_evaluations stays 0).
//
// Safeguard and fall-back: a residual that is not finite, or whose norm exceeds
// kFallbackGrowth times the lowest so far, drops every column (the inherited ones with
// them), returns to the best iterate and goes on as Anderson (solver/anderson_loop.hpp)
// with the run's options; the summary says why (SolveSummary::fallback_reason).
//
// The loop otherwise is Anderson's: warmup_iterations damped iterations (the cold start),
// the residual max_i |F_i|/max(|x_i|, floor_i) against accuracy, measured again with the
// floors of the converged iterate, stall_iterations and max_iterations.
#pragma once

#include "solver/fixed_point.hpp"

namespace olg {

// The most secant pairs a step combines (inherited and own).
inline constexpr int kNewtonColumns = 24;

SolveSummary solve_newton(const FixedPointProblem& problem, FixedPointMap& map);

}  // namespace olg
