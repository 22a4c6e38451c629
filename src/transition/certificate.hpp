// The accuracy certificate of a solved transition: how far the path a solver ended on is
// from an equilibrium, in three economic measures, over the solved periods t0..301 (t0
// the reform period of a switch, else 2):
//   market  max_t |k_supplied(t) − k(t)| / k(t): the capital market, the assets the
//           households (and funds) carry into t, net of the public debt, against the
//           capital the firms' prices were formed with (the last evaluation's err_t);
//   budget  max_t |spending − revenue − new debt| / y(t): the government's budget with
//           the consumption-tax base and floor top-ups the households' pass formed, as a
//           share of output (government.hpp, budget_residual_at);
//   euler   max |c(j+1, t+1) − (R(t+1)/γ(t+1))·c(j, t)·(X(j, t) − e(j, t))/X(j+1, t+1)| / c(j+1, t+1)
//           over the cohorts' consecutive ages: with X the expenditure factors and e = 1/φ
//           for a worker (1 for a retiree) this is the Euler equation
//           c' = δ·(π'/π)·(R'/γ')·c of log utility for a household without present bias
//           (X − e = δ·(π'/π)·X'), and the same condition of the re-planned rule with
//           it; it holds only when the savings, hours, incomes and bequests the plans
//           were made with are those of the path.  Left out: ages whose consumption is at
//           the floor, workers at zero hours (the corner), and a worker's last age before
//           the pension age (the plan of the retired counts its pension income apart).
// Computed once per transition from the state as the solver left it; allocates nothing.
#pragma once

#include "model/solve_summary.hpp"
#include "model/state.hpp"
#include "transition/path_state.hpp"

namespace olg {

// summary.market_residual, budget_residual, euler_residual := the certificate of the
// state in ps and args, and summary.certified = true.
void certify_transition(const Model& m, TransitionKind kind, const PathState& ps, const TransitionPaths& args,
                        SolveSummary& summary);

}  // namespace olg
