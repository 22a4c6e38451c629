// Stationary equilibria at the start and at the end of a transition.
#pragma once

#include "model/state.hpp"

namespace olg {

// Pay-as-you-go steady state.  rule: 0 lump-sum tax closes the budget, 1 the
// consumption tax does; snapshot: 0 first period, 1 last period; regime: 0.
// Fills rec and bequest_left and the module-level outputs in m.ss; throws
// RunError when it ends with a non-finite capital, return or tax rate.
SolveSummary solve_payg_steady_state(Model& m, int rule, int snapshot, int regime, double theta,
                                     SteadyStateResult& rec, Profile& bequest_left);

// Reformed (two-pillar) final steady state; the scenario columns follow
// m.run.sw_2011_2013, m.run.contrib_case and m.split.switch_2013.
SolveSummary solve_reformed_steady_state(Model& m, int rule, int snapshot, int regime, SteadyStateResult& rec,
                                         Profile& bequest_left);

// Remaining life expectancy at each age of a survival profile, the current year
// included (everybody alive at 80 dies after that year, so life_exp(80) = 1).
void life_expectancy_ss(const Profile& pi, Profile& life_exp);

}  // namespace olg
