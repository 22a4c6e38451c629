// The baseline (pay-as-you-go) transition in two pieces, for the solver and the
// benchmarks; the solver itself is declared in transitions.hpp.
#pragma once

#include "model/state.hpp"
#include "transition/path_state.hpp"

namespace olg {

// Initialisation: contribution factors, boundary and starting values, X and the
// starting pass over the paths.
void payg_transition_start(const Model& m, const SteadyStates& ss, PathState& ps, TransitionArgs& args);

// Steps 13-15 of an iteration: households period by period, each period followed while
// its rows are in cache by its consumption-tax base (damped) and assets, its bequests
// left and received, and its damped hours; then capital and the portfolio share.  The
// same values as plan_household_path, consumption_base, household_assets,
// payg_bequests_left, receive_bequests_path, the hours of every period and
// update_capital one after the other.
void payg_households_and_capital(const Model& m, PathState& ps, TransitionArgs& args);

// One iteration, steps 1..17, then (18) the replacement rates unless the returned capital
// gap is below tol.  The caller counts the iterations and makes the exit test.
double payg_transition_step(const Model& m, const SteadyStates& ss, PathState& ps, TransitionArgs& args);

}  // namespace olg
