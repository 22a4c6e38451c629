// Anderson acceleration of a transition's undamped map, one iteration at a time
// (AndersonLoop), and the whole method (solve_anderson in solver/solve.hpp):
//  - warm-up: warmup_iterations damped iterations of the cold start (a non-finite gap
//    ends the run as in the damped method);
//  - then from x = the carried state: unpack x, one evaluation of the undamped map,
//    pack G(x); the residual is max_i |G(x)_i − x_i|/max(|x_i|, floor_i), the floors the
//    map's (residual_floors: for a transition the largest value of x_i's path or table),
//    taken from the first x and again from the x whose residual first falls below
//    accuracy.  Below accuracy with the floors of the x it was measured at, the
//    transition has converged, and the state is that of the evaluation.  Otherwise the
//    next x is the Anderson step;
//  - safeguard: a residual that is not finite, or whose norm ‖G(x) − x‖₂ is more than
//    kFallbackGrowth times the lowest so far, returns to the iterate of the lowest norm
//    with half the mixing and an empty history (a fall-back);
//  - iterations (warm-up included) count up to max_iterations; no new lowest norm for
//    stall_iterations stops as stalled.  A transition that does not converge ends with the
//    state of the evaluation of its best iterate (one more evaluation, not counted).
// The summary: method Anderson, final_error the last residual, tolerance the accuracy,
// best_error the residual of the best iterate, restarts and fallbacks.
#pragma once

#include <cmath>
#include <vector>

#include "solver/anderson.hpp"
#include "solver/fixed_point.hpp"

namespace olg {

// How far the residual may grow above its lowest value before the safeguard falls back.
inline constexpr double kFallbackGrowth = 100.0;

// The accelerated loop after the warm-up, one iteration at a time (solve_anderson
// counts them and decides when to stop; the benchmarks time them).  All storage is
// allocated by the constructor, in storage when given (a run's, grown to the largest
// transition and reused), else in the loop's own.
class AndersonLoop {
 public:
  AndersonLoop(const TransitionOptions& o, FixedPointMap& map, AndersonStorage* storage = nullptr);
  AndersonLoop(const AndersonLoop&) = delete;
  AndersonLoop& operator=(const AndersonLoop&) = delete;

  // x := the carried state as it stands, and the residual floors from it (the map's
  // residual_floors); gap: the capital gap of the iteration that left it.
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
  FixedPointMap& map_;
  double accuracy_;
  AndersonAccelerator anderson_;
  std::size_t n_;
  double *x_, *g_, *x_best_, *g_best_;  // n_ values each
  double* floor_;                        // the residual floors of the map, n_ values (from begin)
  double mixing_;
  double gap_ = 0.0;
  double residual_ = HUGE_VAL, norm_ = HUGE_VAL;
  double best_ = HUGE_VAL, best_norm_ = HUGE_VAL;
  long fallbacks_ = 0;
};

// The factor by which the best norm must fall within TransitionOptions::stall_iterations
// iterations for the loop to count as going on, else it has stalled: a loop whose
// safeguard has shrunk its steps to nothing finds new bests by hair's breadths.
inline constexpr double kStallProgress = 0.5;

// The accelerated loop from the state as it stands, after `it` iterations (the warm-up's,
// or another method's before it falls back to this one) whose last left the capital gap
// `gap`: iterates until converged, stalled or at the cap, as solve_anderson does after its
// warm-up; adds to summary's iterations, restarts and fall-backs, sets its final error and
// termination and lowers its best error; ends on the best iterate's state when not
// converged.
void anderson_iterations(const FixedPointProblem& problem, FixedPointMap& map, double gap, long it,
                         SolveSummary& summary);

}  // namespace olg
