// The 1999-reform transition in two pieces, for the solver and the benchmarks; the
// solver itself is declared in transitions.hpp.
#pragma once

#include "model/state.hpp"
#include "transition/path_state.hpp"

namespace olg {

// Initialisation: life expectancy, boundary and starting values, X and the aggregates
// of the starting values.
void funded_transition_start(const Model& m, const SteadyStates& ss, PathState& ps, TransitionArgs& args);

// Steps 15-17 of the funded transitions: households from period t0 on, period by
// period, each period followed while its rows are in cache by its consumption-tax base
// (damped by cons_damp; 0: not damped) and the assets of households and funds, and its
// damped hours; then the capital of periods t0..301, with the portfolio share when
// share_update.  The same values as plan_household_path, consumption_base,
// total_assets, the hours of every period and update_capital one after the other.
void funded_households_and_capital(const Model& m, PathState& ps, TransitionArgs& args, int t0, double cons_damp,
                                   bool share_update);

// One iteration, the progress bar at its head fed with the gap of the previous one
// (prev_err), then the replacement rates unless the returned gap is below tol.  The
// caller counts the iterations (progress.iteration) and makes the exit test.
double funded_transition_step(const Model& m, const SteadyStates& ss, PathState& ps, TransitionArgs& args,
                              RunProgress& progress, double prev_err);

}  // namespace olg
