// Placeholder until this transition lands: it solves nothing yet.
#include "transition/transitions.hpp"

namespace olg {

SolveSummary solve_funded_transition(Model&, PathState&, TransitionArgs&) { return {0, 0.0, true, 0.0}; }

}  // namespace olg
