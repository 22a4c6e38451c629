// The fixed-point methods of the transitions see a transition as a map x ↦ G(x) over
// the values one iteration carries to the next: its size, packing the state into x and
// back, and one evaluation (an iteration with given settings).  Each transition provides
// it through its carried state (transition/transition_state.hpp); the methods here
// (damped, Anderson) work on nothing else.  A new method is a function over this
// interface, a row of kTransitionMethods (model/choices.hpp, its name) and a row of
// kMethods (solver/methods.hpp, its traits and its loop).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "model/choices.hpp"
#include "model/run_observer.hpp"
#include "model/solve_summary.hpp"
#include "solver/iteration_settings.hpp"
#include "solver/solver_storage.hpp"

namespace olg {

class MarketMap;

// Floor of the scale of a carried value in the accelerated method's residual.
inline constexpr double kResidualFloor = 1e-6;

// Where a carried value lies in the economy, as one number: its quantity (below
// kCoordinateQuantities), period (below 400) and age (0 for a path, 1..80 in a table).
// Two transitions' values of the same key are the same economic quantity, so what a
// method learnt on one transition's map carries over to the next (solver/newton.hpp).
inline constexpr int kCoordinateQuantities = 16;
inline constexpr std::uint32_t kCoordinateCount = kCoordinateQuantities * 400 * 81;
inline constexpr std::uint32_t coordinate_key(int quantity, int period, int age) {
  return (static_cast<std::uint32_t>(quantity) * 400u + static_cast<std::uint32_t>(period)) * 81u +
         static_cast<std::uint32_t>(age);
}

class FixedPointMap {
 public:
  virtual ~FixedPointMap() = default;
  // The number of carried values.
  virtual std::size_t size() const = 0;
  // x := the carried values as they stand in the state.
  virtual void pack(double* x) const = 0;
  // The state := x (with what follows from x formed).
  virtual void unpack(const double* x) = 0;
  // One iteration from the state as it stands, with these settings; returns its capital
  // gap (the damped method's convergence measure).
  virtual double evaluate(const IterationSettings& s) = 0;
  // What an iteration the method goes on from (or ends on without converging) forms
  // besides the carried values (the transitions: the replacement rates).  A method calls
  // it after every evaluation except one it stops on as converged by the capital gap.
  virtual void finish_iteration() {}
  // Called once when a method has converged, before it returns.
  virtual void converged() {}
  // After an evaluation whose values turned not finite, before the method evaluates again:
  // what the evaluation left outside the carried values that the next one reads (an old
  // value it weighs by zero, a test of whether a value is zero) no longer holds what is not
  // finite, so that an evaluation at an earlier iterate gives that iterate's values again.
  virtual void discard_non_finite() {}
  // floor[i] := the least scale the change of x_i is measured against (the accelerated
  // method's residual is max_i |G(x)_i − x_i|/max(|x_i|, floor[i])), from the iterate x.
  // By default every value is measured against itself, down to kResidualFloor.
  virtual void residual_floors(const double* x, double* floor) const;
  // key[i] := the economic coordinate of x_i (coordinate_key), or false when the map has
  // none (then what a method learnt on it is not carried to another map).
  virtual bool coordinates(std::uint32_t* key) const {
    (void)key;
    return false;
  }
  // Where the map's value turned not finite, in the model's terms (the year capital
  // turned negative or not finite, what financed it), for the message of the failure;
  // empty when the map knows nothing more than the gap.
  virtual std::string why_not_finite() const { return {}; }
  // The transition as market-clearing conditions in a few unknown paths, with every other
  // carried value resolved within an evaluation (solver/market_newton.hpp), over the same
  // state; null when the map has none.
  virtual MarketMap* markets() { return nullptr; }
};


inline void FixedPointMap::residual_floors(const double*, double* floor) const {
  std::fill(floor, floor + size(), kResidualFloor);
}

// What a method needs besides the map.
// The solver loop counts the iterations in progress.iteration and tells progress.observer
// at the head of each (RunObserver::iteration_started).
struct FixedPointProblem {
  std::string who;                  // "<scenario>: <solver>", for messages
  const TransitionOptions& options;  // the method and its options
  IterationSettings settings;        // the model's iteration (its damping); a method may derive its own from it
  double tol = 0.0;                  // the capital gap below which the model's iteration has converged
  RunProgress& progress;             // progress.iteration counts the iterations; its observer hears each
  AndersonStorage* storage = nullptr;  // the run's storage of the accelerated method (null: its own)
  bool cold = false;                   // start cold even where the storage keeps a solution to start from
};

// "<who>: the capital gap is not finite at iteration <it>", with what the map says of it.
std::string capital_gap_not_finite(const FixedPointProblem& problem, const FixedPointMap& map, long iteration);

// The head of iteration progress.iteration, told to the run's observer with the gap the
// previous evaluation left.
inline void tell_iteration(const FixedPointProblem& problem, double prev_gap) {
  const RunProgress& p = problem.progress;
  if (p.observer) p.observer->iteration_started(p.iteration, prev_gap, problem.tol);
}

}  // namespace olg
