// The government along a transition path: the return on its bonds, its debt and the
// assets households must hold besides capital, the lump-sum tax, and the financing
// rules that balance its budget every period.
// Notation: γ = gamma, Lg = Lgrowth, D = debt_path, y = y_path, k = k_path.
#pragma once

#include "model/choices.hpp"
#include "model/economy_state.hpp"
#include "transition/path_state.hpp"

namespace olg {

// r_bond = bond_ratio·r, plus (D/y − debt_y)·debt_prem when debt_premium (D, y as they stand)
void bond_returns(const Parameters& p, PathState& ps, bool debt_premium);

// r_port = k_share·r + (1 − k_share)·r_bond;  R_gross = 1 + (1 − τ_k)·r_port;  bond_gross = 1 + r_bond
void portfolio_returns(const Parameters& p, PathState& ps, Path& bond_gross);

// Asset demand of period t: γ(s)·Lg(s)·k(s) + D(t) − q(t), s = t + 1 for fwd_first ≤ t ≤ fwd_last, s = t
// otherwise, q = agg_pillarII (or 0 when null)
double asset_demand_at(int t, int fwd_first, int fwd_last, const Demography& d, const PathState& ps,
                       const Path* agg_pillarII);

// D = debt_y·y;  debt_share = D/y;  asset_demand(t) = asset_demand_at(t, fwd_first, fwd_last) for every t
void debt_and_asset_demand(const Parameters& p, const Demography& d, PathState& ps, int fwd_first, int fwd_last,
                           const Path* agg_pillarII);

// υ(t) = tax_share·y(t)·L(t)/pop_total(t)
void lump_sum_tax(double tax_share, PathState& ps);

// What differs between the solvers' budgets.
struct FinancingTerms {
  const Path& subsidy;                  // the pillar-I deficit the budget pays (subsidy_path or subsidy_budget)
  const Path* agg_pillarII = nullptr;   // pension-fund assets left out of the asset demand the debt rule recomputes
  const Path* retired = nullptr;        // debt the funds' assets retire in a period: the rule's debt less it
};

// Government budget of period t per effective labour unit, G = γ(t)·Lg(t), period 1 using D(1), asset_demand(1):
//   tC·cons_base + υ·pop/L + τ_k·r_port·asset_demand(t−1)/G + τ_l·(w − sum_contrib + sum_b) + D(t)
//     = CM + g + subsidy + (1 + r_bond)·D(t−1)/G.
// Consumption tax: D = debt_y·y and tC solves it, t = 1..381.  Public debt: D(1) = debt_y·y(1) with tC(1)
// kept; t = 2..F (F = debt_freeze_end, 94) freeze the debt ratio once the previous one reached debt_cap (tC
// solves) or else D solves with the standing tC(t), which then takes tC(t−1); t = F+1..301 the ratio decays,
// λ = exp(−(t−F)/debt_decay) in single precision (30 years), ratio = λ·ratio(F) + (1−λ)·debt_y (tC solves);
// t ≥ 302 D = debt_y·y (tC solves).  Every
// D the debt rule settles replaces asset_demand(t) (asset_demand_at with the forward range 2..301).
// The tax path is ps.tC_path.
// The budget of period t as it stands, spending less revenue (the consumption tax and
// new debt included, the debt the funds retired counted back), per effective labour
// unit: 0 where the financing rule has balanced it with the values the household pass
// then renewed (the consumption-tax base, the top-ups).
double budget_residual_at(const Parameters& p, const Demography& d, const PathState& ps, const FinancingTerms& terms,
                          int t);

void finance_budget(Financing rule, const Parameters& p, const Demography& d, PathState& ps,
                    const FinancingTerms& terms);

}  // namespace olg
