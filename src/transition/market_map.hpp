// A transition as market-clearing conditions (solver/market_newton.hpp): the unknowns are
// aggregate capital K = k·L (capital per effective worker times effective labour: the
// supply (a − D)/(γ·L(t)/L(t−1)) of k then carries no term in L(t) of its own, which would
// move the Jacobian with the market's gap), effective labour L and the public debt D of
// periods 2..301 (and, in the transitions with pension funds, the assets households and
// funds hold at the end of period 301, over which that period's portfolio share is formed:
// the capital market of period 302 is the final steady state's, so it does not tie them to k).
//
// One evaluation, for given u:
//  1. prices, net wages, indexation, output, the bond and portfolio returns and the
//     lump-sum tax from k, L and D (the portfolio share of t is next period's capital over
//     the assets that finance capital and debt, as at the equilibrium);
//  2. the households resolved per cohort: each cohort's plan follows from its total wealth
//     where it enters the solved periods (household_path.hpp, plan_from_wealth_period);
//     its hours give its pensions (pay-as-you-go benefits, or the accounts), and its
//     savings follow forward with the bequests of its own dead.  The plan is consistent
//     where that wealth equals the assets carried in plus the human wealth of those
//     incomes; the gap is affine in the entry wealth while no floor starts or stops
//     binding, so a pass, a pass with every entry wealth moved a little, and a pass at each
//     cohort's root resolve plans, hours, pensions and bequests together;
//  3. the budget after the households, with its consumption-tax base;
//  4. what the markets supply: K from the assets less the debt, L from the hours, D from
//     the budget; F = supply − u.
// Its root is the fixed point of the transition's iteration; the solver hands the state
// it leaves to that iteration, whose first evaluation confirms it.
//
// Every kind of transition has one: the baseline, the 1999 reform, and the switch from
// the 1999 path (its unknowns from the reform period on, the cohorts entering there; where
// the funds hold capital only, their assets a fourth unknown path, as the households'
// portfolio share is formed over the assets less them).
#pragma once

#include <memory>

#include "model/choices.hpp"
#include "model/state.hpp"
#include "solver/market_newton.hpp"
#include "transition/path_state.hpp"

namespace olg {

// The market form of a transition of `kind` when the run's method solves the markets
// (solver/methods.hpp); else null.
std::unique_ptr<MarketMap> market_form(const Model& m, const SteadyStates& ss, TransitionKind kind, PathState& ps,
                                       TransitionPaths& args);

}  // namespace olg
