// What one iteration of a transition's fixed point uses besides the model: the setting in
// which the damped iteration and the map the Anderson solver accelerates differ.
#pragma once

#include "model/economy_state.hpp"

namespace olg {

struct IterationSettings {
  // Weight of the old value in the damped updates: hours, savings (sv and s_bar),
  // capital, the portfolio share, the consumption-tax base where it is damped, and the
  // balances of reformed pensioners.  The model's damp_hh in the damped iteration; 0 in
  // the undamped map.
  double damp = 0.0;
};

// The damped iteration of the classic program.
inline IterationSettings damped_iteration(const Parameters& p) { return {p.damp_hh}; }

// The undamped map G(x) the Anderson solver accelerates.
inline constexpr IterationSettings kUndampedMap{0.0};

}  // namespace olg
