// The fixed-point methods of the transitions see a transition as a map x ↦ G(x) over
// the values one iteration carries to the next: its size, packing the state into x and
// back, and one evaluation (an iteration with given settings).  Each transition provides
// it through its carried state (transition/transition_state.hpp); the methods here
// (damped, Anderson) work on nothing else.  A new method is a function over this
// interface, a row of kTransitionMethods (model/config.hpp) and a case of
// solve_fixed_point.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "model/state.hpp"
#include "solver/iteration_settings.hpp"
#include "solver/solver_storage.hpp"

namespace olg {

// Floor of the scale of a carried value in the accelerated method's residual.
inline constexpr double kResidualFloor = 1e-6;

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
  // gap (the damped method's convergence measure).  prev_gap: the previous iteration's.
  virtual double evaluate(double prev_gap, const IterationSettings& s) = 0;
  // Called once when a method has converged, before it returns.
  virtual void converged() {}
  // floor[i] := the least scale the change of x_i is measured against (the accelerated
  // method's residual is max_i |G(x)_i − x_i|/max(|x_i|, floor[i])), from the iterate x.
  // By default every value is measured against itself, down to kResidualFloor.
  virtual void residual_floors(const double* x, double* floor) const;
};

inline void FixedPointMap::residual_floors(const double*, double* floor) const {
  std::fill(floor, floor + size(), kResidualFloor);
}

// What a method needs besides the map.
struct FixedPointProblem {
  std::string who;                  // "<scenario>: <solver>", for messages
  const TransitionOptions& options;  // the method and its settings
  IterationSettings damped;          // the damped iteration (the damped method, Anderson's warm-up)
  double tol = 0.0;                  // the damped method stops when the capital gap falls below this
  RunProgress& progress;             // progress.iteration counts the iterations
  AndersonStorage* storage = nullptr;  // the run's storage of the accelerated method (null: its own)
};

}  // namespace olg
