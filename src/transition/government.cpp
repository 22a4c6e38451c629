#include "transition/government.hpp"
#include "economy/firm.hpp"
#include "economy/government.hpp"

#include <cmath>

namespace olg {

void bond_returns(const Parameters& p, PathState& ps, bool debt_premium) {
  for (int t = 1; t <= T; ++t) {
    double rb = economy::bond_return(p.bond_ratio(t), ps.r_path(t));
    if (debt_premium) rb += (ps.debt_path(t) / ps.y_path(t) - p.debt_y) * p.debt_prem;
    ps.r_bond(t) = rb;
  }
}

void portfolio_returns(const Parameters& p, PathState& ps, Path& bond_gross) {
  for (int t = 1; t <= T; ++t) {
    const double ks = ps.k_share(t);
    ps.r_port(t) = economy::portfolio_return(ks, ps.r_path(t), ps.r_bond(t));
    ps.R_gross(t) = economy::gross_return_after_tax(ps.r_port(t), p.tau_k_path(t));
    bond_gross(t) = 1.0 + ps.r_bond(t);
  }
}

double asset_demand_at(int t, int fwd_first, int fwd_last, const Demography& d, const PathState& ps,
                       const Path* agg_pillarII) {
  const int s = (t >= fwd_first && t <= fwd_last) ? t + 1 : t;
  double a = d.gamma(s) * ps.Lgrowth(s) * ps.k_path(s) + ps.debt_path(t);
  if (agg_pillarII) a -= (*agg_pillarII)(t);
  return a;
}

void debt_and_asset_demand(const Parameters& p, const Demography& d, PathState& ps, int fwd_first, int fwd_last,
                           const Path* agg_pillarII) {
  for (int t = 1; t <= T; ++t) {
    ps.debt_path(t) = p.debt_y * ps.y_path(t);
    ps.debt_share_path(t) = ps.debt_path(t) / ps.y_path(t);
  }
  for (int t = 1; t <= T; ++t) ps.asset_demand(t) = asset_demand_at(t, fwd_first, fwd_last, d, ps, agg_pillarII);
}

void lump_sum_tax(double tax_share, PathState& ps) {
  for (int t = 1; t <= T; ++t)
    ps.upsilon_path(t) = economy::lump_sum_tax(tax_share, ps.y_path(t), ps.L_path(t), ps.pop_total(t));
}

// Spending minus the revenue other than the consumption tax and new debt, in period t.
static double budget_gap(const Parameters& p, const Demography& d, const PathState& ps, const Path& subsidy, int t) {
  const double G = d.gamma(t) * ps.Lgrowth(t);
  const int tp = t > 1 ? t - 1 : 1;
  const double spend = ps.CM(t) + ps.g_path(t) + subsidy(t) + economy::debt_service(ps.r_bond(t), ps.debt_path(tp), G);
  const double revenue = economy::lump_sum_revenue(ps.upsilon_path(t), ps.pop_total(t), ps.L_path(t)) +
                         economy::capital_tax_revenue(p.tau_k_path(t), ps.r_port(t), ps.asset_demand(tp), G) +
                         economy::labour_tax_revenue(ps.tau_l_path(t), ps.w_path(t) - ps.sum_contrib(t), ps.sum_b(t));
  return spend - revenue;
}

double budget_residual_at(const Parameters& p, const Demography& d, const PathState& ps, const FinancingTerms& terms,
                          int t) {
  const double retired = terms.retired ? (*terms.retired)(t) : 0.0;
  return budget_gap(p, d, ps, terms.subsidy, t) - ps.debt_path(t) - retired - ps.tC_path(t) * ps.cons_base(t);
}

void finance_budget(Financing rule, const Parameters& p, const Demography& d, PathState& ps,
                    const FinancingTerms& terms) {
  Path& tC_path = ps.tC_path;
  auto gap = [&](int t) { return budget_gap(p, d, ps, terms.subsidy, t); };
  auto solve_tC = [&](int t) { tC_path(t) = (gap(t) - ps.debt_path(t)) / ps.cons_base(t); };
  auto solve_D = [&](int t) { ps.debt_path(t) = gap(t) - tC_path(t) * ps.cons_base(t); };
  // Assets handed over by the funds retire debt: the tax rate stays the rule's, the debt
  // is the rule's less them (as they stand against the bonds they cancel).
  auto retire = [&](int t) {
    if (!terms.retired || (*terms.retired)(t) == 0.0) return;
    ps.debt_path(t) -= (*terms.retired)(t);
    ps.debt_share_path(t) = ps.debt_path(t) / ps.y_path(t);
  };
  auto settle_asset_demand = [&](int t) {
    retire(t);
    ps.asset_demand(t) = asset_demand_at(t, 2, kLastSolved, d, ps, terms.agg_pillarII);
  };

  if (rule == Financing::ConsumptionTax) {
    for (int t = 1; t <= T; ++t) {
      ps.debt_path(t) = p.debt_y * ps.y_path(t);
      solve_tC(t);
      retire(t);
    }
    return;
  }

  // Public debt first.
  const int freeze_end = p.debt_freeze_end;
  ps.debt_path(1) = p.debt_y * ps.y_path(1);
  settle_asset_demand(1);
  // Above the ceiling the ratio freezes where it crossed, or (hold_ceiling) at the ceiling
  // itself: the year that would cross it ends at the ceiling, the consumption tax paying
  // the rest, and so do the years after.
  for (int t = 2; t <= freeze_end; ++t) {
    if (ps.debt_share_path(t - 1) >= p.debt_cap) {
      ps.debt_share_path(t) = p.debt_hold_ceiling ? p.debt_cap : ps.debt_share_path(t - 1);
      ps.debt_path(t) = ps.debt_share_path(t) * ps.y_path(t);
      solve_tC(t);
    } else if (p.debt_hold_ceiling) {
      // The rate of the year before, unless the debt would then pass the ceiling (not the
      // rate the period stood at: the year that crosses would flip between the two rules
      // from one iteration to the next).
      tC_path(t) = tC_path(t - 1);
      solve_D(t);
      ps.debt_share_path(t) = ps.debt_path(t) / ps.y_path(t);
      if (ps.debt_share_path(t) > p.debt_cap) {
        ps.debt_share_path(t) = p.debt_cap;
        ps.debt_path(t) = p.debt_cap * ps.y_path(t);
        solve_tC(t);
      }
    } else {
      solve_D(t);  // with the rate tC(t) still holds
      ps.debt_share_path(t) = ps.debt_path(t) / ps.y_path(t);
      tC_path(t) = tC_path(t - 1);
    }
    settle_asset_demand(t);
  }
  for (int t = freeze_end + 1; t <= kLastSolved; ++t) {
    ps.debt_share_path(t) =
        p.debt_settles ? economy::debt_ratio_settling(t - freeze_end, kLastSolved + 1 - freeze_end, p.debt_decay,
                                                      ps.debt_share_path(freeze_end), p.debt_y)
                       : economy::debt_ratio_after_freeze(t - freeze_end, p.debt_decay, ps.debt_share_path(freeze_end),
                                                          p.debt_y);
    ps.debt_path(t) = ps.debt_share_path(t) * ps.y_path(t);
    solve_tC(t);
    settle_asset_demand(t);
  }
  for (int t = kLastSolved + 1; t <= T; ++t) {
    ps.debt_path(t) = p.debt_y * ps.y_path(t);
    solve_tC(t);
    settle_asset_demand(t);
  }
}

}  // namespace olg
