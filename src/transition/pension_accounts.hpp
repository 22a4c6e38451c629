// Pension accounts and benefits along a transition path: contributions to the
// notional pillar-I account, the pillar-I sub-account and the funded pillar-II
// account, their valorisation, annuities at retirement, the defined benefit of
// cohorts left in the old system, and the pension aggregates.
#pragma once

#include <optional>

#include "model/state.hpp"
#include "transition/path_state.hpp"

namespace olg {

// Remaining life expectancy of age j in period t along the cohort's own survival
// path, the current year counted: life_exp(j, t) for t = 1..301, and the values of
// period 301 for t = 302..381.
void compute_life_expectancy(const Table& pi, Table& life_exp);

// The rules the accounts follow: those of the 1999 reform from period 2 on, or those of
// a switch from the 1999 path from its reform period on.  A transition takes them from
// its scenario (account_rules); the defaults are the 1999 rules.
struct PensionAccountRules {
  // Ages 2..80 are recomputed from this period on; earlier periods keep their values.
  int t_first = 2;
  // f(t): share of the pillar-II contribution that reaches the funds; the rest goes
  // to the sub-account and counts as pillar-I revenue.  Null: f = 1.
  const Path* ofe_factor = nullptr;
  // The switch's rules (else the 1999 reform's): the notional and sub-account balances
  // carry the survivor factor N(j-1,t-1)/N(j,t) only in the payout phase (1999: in every
  // phase); running pillar-I and sub-account pensions are indexed with index_path (1999:
  // valorised with g_wb and g_a); the wage-bill valorisation of periods 302..381 is the
  // steady-state growth γ(302) − 1.
  bool switch_rules = false;
  // The period in which the bond part of every worker's funded account (the share
  // ps.bond_share_pre of it) moves to the sub-account, and in which subsidy_budget counts
  // the moved bonds as revenue (0: none).  A base's move, before t_first, still counts.
  int bond_period = 0;
  // The period in which the share funds_move_share of every member's funded balance,
  // workers' and pensioners' (bonds and capital alike), moves to the sub-account, the
  // pensioners' funded annuities with it (0: none); the assets moved count as revenue of
  // subsidy_budget, or retire debt (ps.debt_retired) in retire_period.
  int funds_move_period = 0;
  double funds_move_share = 0;
  int retire_period = 0;
  // Form the net pensions pinc = (1 − τ_l(t))·(b1 + b1a + b2) of every period as soon as
  // its benefits are final (the account pass itself still sees the previous iteration's
  // pinc of the period before, as without this option).
  bool net_pensions = false;
  // Weight of the old balance of reformed pensioners; unset: the model's damp_hh (0 in the
  // undamped map the Anderson solver accelerates).
  std::optional<double> damp;
};

// The rules of the running scenario's transition (m.scenario): a switch follows its own
// from its reform period (its contribution split's f, its bonds' move in t_bond_move),
// every other the 1999 reform's; net pensions formed along, damp the iteration's weight.
PensionAccountRules account_rules(const Model& m, double damp);

// One pass over contributions, accounts, benefits and aggregates.  Reads w_path,
// L_path, wnet_path, pinc_path (the previous iteration's benefits), index_path,
// pension_base, life_exp, bond_share_pre and tau_x_om (contribution_factors) of ps,
// d.surv_ratio, the hours l and the fund return r_ofe; the damped balances of pensioners
// put their weight (rules.damp, else damp_hh) on the balance as it stands at the call
// (the previous iteration's).  Writes g_wb, g_a, pillarI, pillarI_a, pillarII, b1_path,
// b1a, b2, agg_pillarII, sum_contrib, sum_b, subsidy_path and subsidy_budget, and C_I,
// C_Ia, C_II (the contributions tau_x omega w l) when ps.record_contributions is set.
void update_pension_accounts(const Model& m, PathState& ps, const Table& l, const Path& r_ofe,
                             const PensionAccountRules& rules = {});

}  // namespace olg
