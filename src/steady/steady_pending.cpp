// Placeholder until the steady-state solvers land: they solve nothing yet.
#include "steady/steady_state.hpp"

namespace olg {

SolveSummary solve_payg_steady_state(Model&, int, int, int, double, SteadyStateResult&, Profile&) {
  return {0, 0.0, true, 0.0};
}

SolveSummary solve_reformed_steady_state(Model&, int, int, int, SteadyStateResult&, Profile&) {
  return {0, 0.0, true, 0.0};
}

}  // namespace olg
