/*
 * Computes the economy-wide steps of a transition's iteration, each reading and writing paths in
 * the shared PathState. Capital gives wages and interest, these give net wages, labour sums, bond
 * and portfolio returns, and finance_budget then closes the public budget by the consumption tax
 * or by debt. HouseholdTail follows the household pass period by period, summing consumption and
 * assets, and ends by updating capital for the next round. The steps do not check their inputs, so
 * order matters: factor_prices comes before labour_and_net_wages and bond_returns, and those
 * before what uses wages, labour or returns.
 */
#include "transition/path_steps.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "model/error.hpp"
#include "transition/period_sums.hpp"

namespace olg {

void fill_periods(Table& tab, const Profile& prof, int t_first, int t_last) {
  for (int t = t_first; t <= t_last; ++t) {
    double* v = tab.period(t);
    for (int j = 1; j <= J; ++j) v[j - 1] = prof(j);
  }
}

void fill_boundaries(Table& tab, const Profile& first, const Profile& last) {
  // The literals match kLastSolved below, the last period that update_capital writes; they have to
  // change together.
  fill_periods(tab, first, 1, 301);
  fill_periods(tab, last, 302, T);
}

namespace {
constexpr int kLastSolved = 301;   // last period the transitions solve
constexpr int kDebtFreezeEnd = 94; // last period the debt rule may freeze the debt ratio
}  // namespace

void population_totals(const Demography& d, PathState& ps) {
  sum_over_ages(ps.pop_total, [&](int t, int j) { return d.N.period(t)[j]; });
}

void labour_aggregates(const Demography& d, const Table& l, PathState& ps) {
  // The products ω·N·l are summed as they are formed (nothing else reads eff_lab).
  sum_over_ages(ps.L_path,
                [&](int t, int j) { return d.omega_path.period(t)[j] * d.N.period(t)[j] * l.period(t)[j]; });
  // Period 1 has no predecessor, so its labour growth is set to none.
  ps.Lgrowth(1) = 1.0;
  for (int t = 2; t <= T; ++t) ps.Lgrowth(t) = ps.L_path(t) / ps.L_path(t - 1);
}

void contribution_factors(const ContributionSplit& s, const Demography& d, bool sub_account, PathState& ps) {
  for (int t = 1; t <= T; ++t) {
    const double* tI = s.tau_I.period(t);
    const double* tIa = s.tau_Ia.period(t);
    const double* tII = s.tau_II.period(t);
    const double* om = d.omega_path.period(t);
    double* ws = ps.wage_share.period(t);
    double* a = ps.tau_I_om.period(t);
    double* b = ps.tau_Ia_om.period(t);
    double* c = ps.tau_II_om.period(t);
    for (int j = 0; j < J; ++j) {
      // Without the sub-account τ_Ia is not taken from the wage: rates 0.12, 0.02 and 0.05 leave
      // 0.83 instead of 0.81. The product τ_Ia·ω is formed either way.
      ws[j] = sub_account ? 1.0 - tI[j] - tIa[j] - tII[j] : 1.0 - tI[j] - tII[j];
      a[j] = tI[j] * om[j];
      b[j] = tIa[j] * om[j];
      c[j] = tII[j] * om[j];
    }
  }
}

bool same_values(const Table& a, const Table& b) {
  // A bitwise test: 0.0 and -0.0 differ, while NaNs with equal bits match.
  return std::memcmp(a.data(), b.data(), Table::size() * sizeof(double)) == 0;
}

namespace {

// One period: the labour terms ω·N·l and the net wages ((1 − τ_l)·wage_share)·ω·w.
void labour_wages_row(double net, double w, const double* __restrict om, const double* __restrict n,
                      const double* __restrict h, const double* __restrict ws, double* __restrict lab,
                      double* __restrict wn) {
  for (int j = 0; j < J; ++j) {
    lab[j] = om[j] * n[j] * h[j];
    wn[j] = net * ws[j] * om[j] * w;
  }
}

}  // namespace

void labour_and_net_wages(const Parameters& p, const Demography& d, const Table& l, PathState& ps) {
  // Each period's sum over ages in increasing order, four periods side by side (sum_rows_4).
  double lab[4][J];
  for (int t = 1; t <= T; ++t) {
    // Slot of period t in the block of four. Periods 5 to 8 fill slots 0 to 3, and at t = 8 the
    // block is stored in L_path(5..8).
    const int k = (t - 1) % 4;
    labour_wages_row(1.0 - p.tau_l_path(t), ps.w_path(t), d.omega_path.period(t), d.N.period(t), l.period(t),
                     ps.wage_share.period(t), lab[k], ps.wnet_path.period(t));
    if (k == 3) {
      const double* rows[4] = {lab[0], lab[1], lab[2], lab[3]};
      double sums[4];
      sum_rows_4(rows, sums);
      for (int q = 0; q < 4; ++q) ps.L_path(t - 3 + q) = sums[q];
    } else if (t == T) {
      // The periods left when T is no multiple of four: with T = 381 that is period 381 alone, in
      // slot 0. The plain loop adds the ages in increasing order, as the blocks do.
      for (int q = 0; q <= k; ++q) {
        double a = 0.0;
        for (int j = 0; j < J; ++j) a += lab[q][j];
        ps.L_path(t - k + q) = a;
      }
    }
  }
  // Only after the loop, since L_path is filled in blocks and lags behind t inside it.
  ps.Lgrowth(1) = 1.0;
  for (int t = 2; t <= T; ++t) ps.Lgrowth(t) = ps.L_path(t) / ps.L_path(t - 1);
}

void capital_powers(const Parameters& p, PathState& ps) {
  CapitalPowers& c = ps.k_powers;
  // Written as a negated equality so that the initial NaN alpha also lands here. Filling k with
  // NaN makes every cached period miss, as powers of another alpha are useless.
  if (!(c.alpha == p.alpha)) {
    c.k.fill(std::numeric_limits<double>::quiet_NaN());
    c.alpha = p.alpha;
  }
  for (int t = 1; t <= T; ++t) {
    const double k = ps.k_path(t);
    if (k == c.k(t)) continue;  // (a NaN k never matches and is recomputed every time)
    c.k_alpha(t) = std::pow(k, p.alpha);
    c.k_alpha_m1(t) = std::pow(k, p.alpha - 1.0);
    // Recorded last, as the key of the two powers above. The match is exact, so the smallest
    // change of k recomputes them.
    c.k(t) = k;
  }
}

void factor_prices(const Parameters& p, PathState& ps, bool floor_r) {
  capital_powers(p, ps);
  const CapitalPowers& c = ps.k_powers;
  for (int t = 1; t <= T; ++t) {
    // With alpha = 0.5 and k = 4 the powers are 2 and 0.5: the wage is 1.0 and the return 0.25
    // less depreciation. Depreciation of 0.3 would give -0.05, which floor_r lifts to 0.
    ps.w_path(t) = (1.0 - p.alpha) * c.k_alpha(t);
    const double r = p.alpha * c.k_alpha_m1(t) - p.depr;
    ps.r_path(t) = floor_r ? std::max(0.0, r) : r;
  }
}

void indexation(const Parameters& p, const Demography& d, PathState& ps) {
  // The first two periods lack the two earlier wage bills that the rule below compares, so γ(t)
  // alone stands for their growth.
  for (int t = 1; t <= 2; ++t) ps.index_path(t) = ((d.gamma(t) - 1.0) * p.pens_index + 1.0) / d.gamma(t);
  for (int t = 3; t <= T; ++t) {
    const double W1 = ps.w_path(t - 1) * ps.L_path(t - 1);
    const double W2 = ps.w_path(t - 2) * ps.L_path(t - 2);
    // Indexes by wage-bill growth from t - 2 to t - 1, of which the share pens_index is passed on.
    // With equal wage bills, γ = 1.02 and pens_index = 0.25, it is 1.005/1.02, about 0.985. Needs
    // w_path and L_path to be up to date.
    ps.index_path(t) = ((d.gamma(t - 1) * W1 / W2 - 1.0) * p.pens_index + 1.0) / d.gamma(t);
  }
}

void bond_returns(const Parameters& p, PathState& ps, bool debt_premium) {
  for (int t = 1; t <= T; ++t) {
    double rb = p.bond_ratio(t) * ps.r_path(t);
    // The premium is charged on the distance from the target ratio and turns negative below it. A
    // ratio of 0.7 against 0.5 with debt_prem = 0.05 adds 0.01. Only this branch reads debt_path
    // and y_path, which must then be set.
    if (debt_premium) rb += (ps.debt_path(t) / ps.y_path(t) - p.debt_y) * p.debt_prem;
    ps.r_bond(t) = rb;
  }
}

void portfolio_returns(const Parameters& p, PathState& ps, Path& bond_gross) {
  for (int t = 1; t <= T; ++t) {
    const double ks = ps.k_share(t);
    // With a capital share of 0.75, r = 0.06 and a bond return of 0.02, the portfolio earns 0.05;
    // a capital tax of 0.2 makes R_gross 1.04, while bond_gross stays untaxed at 1.02.
    ps.r_port(t) = ks * ps.r_path(t) + (1.0 - ks) * ps.r_bond(t);
    ps.R_gross(t) = 1.0 + (1.0 - p.tau_k_path(t)) * ps.r_port(t);
    bond_gross(t) = 1.0 + ps.r_bond(t);
  }
}

void benefit_base(const Demography& d, const SteadyStateResult& ss_old, const Table& l, PathState& ps) {
  ps.pension_base(1) = 0.0;
  for (int T_ = 2; T_ <= T; ++T_) {
    const int jb = d.jbar(T_);
    const bool rose = d.jbar(T_) > d.jbar(T_ - 1);  // the m = 1 cohort already drew a pension in T − 1
    double num = 0.0, den = 0.0;
    for (int m = 1; m <= 10; ++m) {
      // Walks back along one cohort, the one aged jbar in T_: for jbar = 45 and T_ = 50 it reads
      // age 44 in period 49 down to age 35 in period 40. jbar must be at least 11 for the ages to
      // stay valid.
      const int j = jb - m, s = T_ - m;
      double n, income;
      // Years up to period 1 take the old steady state's wage and hours with the population of
      // period 1. For T_ = 2 that is all ten years.
      if (s <= 1) {
        n = d.N(j, 1);
        income = n * ss_old.w_net(j) * ss_old.l(j);
      } else {
        n = d.N(j, s);
        income = n * ps.wnet_path(j, s) * l(j, s);
      }
      num += income;
      if (!(m == 1 && rose)) den += n;
    }
    ps.pension_base(T_) = num / den;
  }
}

void output_and_spending(const Parameters& p, PathState& ps) {
  // Costs no new powers where k_path still has the values factor_prices used.
  capital_powers(p, ps);
  for (int t = 1; t <= T; ++t) {
    ps.y_path(t) = ps.k_powers.k_alpha(t);
    ps.g_path(t) = p.gy_path(t) * ps.y_path(t);
  }
}

double asset_demand_at(int t, int fwd_first, int fwd_last, const Demography& d, const PathState& ps,
                       const Path* agg_pillarII) {
  // Inside the window the demand looks ahead to next period's capital; outside it the period's own
  // capital stands in, as in a steady state. With the window 2..301, t = 301 uses k(302) and t =
  // 302 its own k. fwd_last must stay below T.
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
  // Output is per labour unit and the tax per head, hence the factor L/pop: a share of 0.1 with y
  // = 2, L = 50 and a population of 100 gives 0.1 per head. finance_budget converts it back with
  // pop/L.
  for (int t = 1; t <= T; ++t) ps.upsilon_path(t) = tax_share * ps.y_path(t) * ps.L_path(t) / ps.pop_total(t);
}

void finance_budget(int fin_rule, const Parameters& p, const Demography& d, Path& tC_path, PathState& ps,
                    const FinancingTerms& terms) {
  // Checked before anything is written, so a rejected rule leaves the paths untouched.
  if (fin_rule != 1 && fin_rule != 3)
    throw RunError("financing rule " + std::to_string(fin_rule) + " is not defined (1: consumption tax, 3: debt)");

  // Spending minus the revenue other than the consumption tax and new debt.
  auto gap = [&](int t) {
    const double G = d.gamma(t) * ps.Lgrowth(t);
    // Period 1 has no predecessor and uses its own debt and asset demand instead. From t = 2 on,
    // the gap depends on values of t - 1, so the periods must be settled in increasing order.
    const int tp = t > 1 ? t - 1 : 1;
    const double spend = ps.CM(t) + ps.g_path(t) + terms.subsidy(t) + (1.0 + ps.r_bond(t)) * ps.debt_path(tp) / G;
    const double revenue = ps.upsilon_path(t) * ps.pop_total(t) / ps.L_path(t) +
                           p.tau_k_path(t) * ps.r_port(t) * ps.asset_demand(tp) / G +
                           p.tau_l_path(t) * (ps.w_path(t) - ps.sum_contrib(t) + ps.sum_b(t));
    return spend - revenue;
  };
  // Needs debt_path(t) to be set first and a nonzero consumption base. A gap of 0.5 with debt 0.4
  // and base 0.5 gives a rate of 0.2.
  auto solve_tC = [&](int t) { tC_path(t) = (gap(t) - ps.debt_path(t)) / ps.cons_base(t); };
  // The same budget solved for debt: a gap of 0.5 with a rate of 0.16 on a base of 0.5 gives 0.42.
  auto solve_D = [&](int t) { ps.debt_path(t) = gap(t) - tC_path(t) * ps.cons_base(t); };
  auto settle_asset_demand = [&](int t) {
    ps.asset_demand(t) = asset_demand_at(t, 2, kLastSolved, d, ps, terms.agg_pillarII);
  };

  if (fin_rule == 1) {
    // Under this rule asset_demand is only read, so it must have been formed beforehand, for
    // instance by debt_and_asset_demand.
    for (int t = 1; t <= T; ++t) {
      ps.debt_path(t) = p.debt_y * ps.y_path(t);
      solve_tC(t);
    }
    return;
  }

  // Rule 3: debt first.
  ps.debt_path(1) = p.debt_y * ps.y_path(1);
  // The gap of period 2 taxes the returns on this demand. The same dependence is why each loop
  // below settles the demand once the period's debt is known.
  settle_asset_demand(1);
  for (int t = 2; t <= kDebtFreezeEnd; ++t) {
    // Tests the ratio of the period before, so debt can pass the cap once and is then frozen where
    // it landed: with a cap of 0.6, ratios 0.58 and 0.61 are followed by 0.61 until period 94.
    if (ps.debt_share_path(t - 1) >= p.debt_cap) {
      ps.debt_share_path(t) = ps.debt_share_path(t - 1);
      ps.debt_path(t) = ps.debt_share_path(t) * ps.y_path(t);
      solve_tC(t);
    } else {
      solve_D(t);  // with the rate tC(t) still holds
      ps.debt_share_path(t) = ps.debt_path(t) / ps.y_path(t);
      tC_path(t) = tC_path(t - 1);
    }
    settle_asset_demand(t);
  }
  for (int t = kDebtFreezeEnd + 1; t <= kLastSolved; ++t) {
    // Weight of the ratio reached in period 94, fading towards debt_y: about 0.97 at t = 95, 0.37
    // at t = 124 and 0.001 at t = 301. The exponential is taken in single precision, so computing
    // it in double would shift the results slightly.
    const double lambda = static_cast<double>(std::exp(static_cast<float>(-(t - kDebtFreezeEnd)) / 30.0f));
    ps.debt_share_path(t) = lambda * ps.debt_share_path(kDebtFreezeEnd) + (1.0 - lambda) * p.debt_y;
    ps.debt_path(t) = ps.debt_share_path(t) * ps.y_path(t);
    solve_tC(t);
    settle_asset_demand(t);
  }
  // Past the solved periods debt is back at the target ratio, and asset demand uses each period's
  // own capital.
  for (int t = kLastSolved + 1; t <= T; ++t) {
    ps.debt_path(t) = p.debt_y * ps.y_path(t);
    solve_tC(t);
    settle_asset_demand(t);
  }
}

void consumption_base(const Demography& d, const Table& c, const Path& tC_path, double damp, PathState& ps) {
  Path& sum = ps.sum_scratch;
  // The tax factor 1 + tC(t) is common to the ages of a period: divided out once.
  sum_over_ages(sum, [&](int t, int j) { return d.N.period(t)[j] * c.period(t)[j]; });
  for (int t = 1; t <= T; ++t) {
    const double fresh = sum(t) / (1.0 + tC_path(t)) / ps.L_path(t);
    // With damp = 0 the old value is not read at all, so a NaN left in it cannot spread, as it
    // would through a product with zero.
    ps.cons_base(t) = damp == 0.0 ? fresh : damp * ps.cons_base(t) + (1.0 - damp) * fresh;
  }
}

void receive_bequests_at(int t, const Demography& d, PathState& ps) {
  const double* left = ps.bequest_left.period(t > 1 ? t - 1 : 1);
  const double* inv_n = d.inv_N.period(t);  // 1/N
  double* rc = ps.recv.period(t);
  rc[0] = 0.0;
  // Storage index j - 2 is age j - 1, the cohort's age one period earlier. Left bequests of 0.06
  // and 1/N = 0.5 give 0.03 per survivor. The row's last entry, left at age J, is not passed on.
  for (int j = 2; j <= J; ++j) rc[j - 1] = left[j - 2] * inv_n[j - 1];
}

void receive_bequests_path(const Demography& d, PathState& ps) {
  for (int t = 1; t <= T; ++t) receive_bequests_at(t, d, ps);
}

void update_capital(const Parameters& p, const Demography& d, const CapitalUpdate& u, PathState& ps) {
  const double damp = p.damp_hh, fresh = 1.0 - p.damp_hh;
  for (int t = u.first; t <= kLastSolved; ++t) {
    const double k_sup = (u.assets(t - 1) - ps.debt_path(t - 1)) / (d.gamma(t) * ps.Lgrowth(t));
    // Measured against k before the damped step below, so the size of damp does not flatter the
    // gap.
    ps.err_t(t) = std::fabs(k_sup - ps.k_path(t));
    // Must precede the update of k_path(t): going upwards, k_path(t + 1) still holds the previous
    // iterate's capital when the share of t reads it.
    if (u.share_base)
      ps.k_share(t) = damp * ps.k_share(t) +
                      fresh * d.gamma(t + 1) * ps.Lgrowth(t + 1) * ps.k_path(t + 1) / (*u.share_base)(t);
    ps.k_path(t) = damp * ps.k_path(t) + fresh * k_sup;
  }
}

namespace {

// Terms of one period: N·c, and N·sv or N·(sv + pillarII) when f is given.
void tail_terms_row(const double* __restrict n, const double* __restrict c, const double* __restrict s,
                    const double* __restrict f, double* __restrict nc, double* __restrict na) {
  for (int j = 0; j < J; ++j) nc[j] = n[j] * c[j];
  if (f) {
    for (int j = 0; j < J; ++j) na[j] = n[j] * (s[j] + f[j]);
  } else {
    for (int j = 0; j < J; ++j) na[j] = n[j] * s[j];
  }
}

void tail_terms(int t, const Demography& d, const Table& c, const Table& sv, const Table* funds, double* nc,
                double* na) {
  tail_terms_row(d.N.period(t), c.period(t), sv.period(t), funds ? funds->period(t) : nullptr, nc, na);
}

// Hours of one period: l := damp·l + (1 − damp)·l_new.
void damp_hours_row(double damp, double* __restrict h, const double* __restrict hn) {
  const double fresh = 1.0 - damp;
  for (int j = 0; j < J; ++j) h[j] = damp * h[j] + fresh * hn[j];
}

}  // namespace

HouseholdTail::HouseholdTail(const Parameters& p, const Demography& d, const Table& c, const Path& tC_path, Table& l,
                             PathState& ps, const TailSettings& s, const CapitalUpdate& u, PeriodListener* also)
    : p_(p), d_(d), c_(c), tC_(tC_path), l_(l), ps_(ps), s_(s), u_(u), also_(also) {}

void HouseholdTail::sums(int t_first, int t_last) {
  const Table* funds = s_.funds_in_assets ? &ps_.pillarII : nullptr;
  Path& assets = s_.funds_in_assets ? ps_.a_tot : ps_.a_per_L;
  const double damp = s_.cons_damp;
  for (int t = t_first; t <= t_last;) {
    // Four periods at a time (sum_rows_4), one at the end if fewer are left; every sum
    // in its own increasing-age order.
    double nc[4], na[4];
    // Fewer than four remaining periods go singly: a call for 1..6 sums 1 to 4 together, then 5
    // and 6.
    const int K = t + 3 <= t_last ? 4 : 1;
    double terms_c[4][J], terms_a[4][J];
    for (int k = 0; k < K; ++k) tail_terms(t + k, d_, c_, ps_.sv, funds, terms_c[k], terms_a[k]);
    if (K == 4) {
      const double* rows_c[4] = {terms_c[0], terms_c[1], terms_c[2], terms_c[3]};
      const double* rows_a[4] = {terms_a[0], terms_a[1], terms_a[2], terms_a[3]};
      sum_rows_4(rows_c, nc);
      sum_rows_4(rows_a, na);
    } else {
      nc[0] = na[0] = 0.0;
      for (int j = 0; j < J; ++j) {
        nc[0] += terms_c[0][j];
        na[0] += terms_a[0][j];
      }
    }
    // Also advances t for the outer loop, which has no increment of its own.
    for (int k = 0; k < K; ++k, ++t) {
      // cons_base: the tax factor 1 + tC(t) is common to the ages of a period, divided out once.
      const double fresh = nc[k] / (1.0 + tC_(t)) / ps_.L_path(t);
      ps_.cons_base(t) = damp == 0.0 ? fresh : damp * ps_.cons_base(t) + (1.0 - damp) * fresh;
      assets(t) = na[k] / ps_.L_path(t);
    }
  }
}

void HouseholdTail::start(int t0) {
  // Periods before t0 keep their plans, yet their sums depend on the current L_path and tax, and
  // the capital update reads the assets of the period before its first.
  sums(1, t0 - 1);
  for (int t = u_.first; t < t0; ++t)  // hours of periods the pass does not reach (none in our solvers)
    damp_hours_row(p_.damp_hh, l_.period(t), ps_.l_new.period(t));
  pending_first_ = t0;
  // One below pending_first_ means that no period is waiting.
  pending_last_ = t0 - 1;
}

void HouseholdTail::period_done(int t) {
  // Hours: l := damp·l + (1 − damp)·l_new.
  if (t >= u_.first) damp_hours_row(p_.damp_hh, l_.period(t), ps_.l_new.period(t));
  pending_last_ = t;
  // Relies on periods arriving one by one in increasing order from t0, since only a count of
  // exactly four triggers the sums. With t0 = 2, period 5 closes the block 2..5 and the next
  // starts at 6.
  if (pending_last_ - pending_first_ + 1 == 4) {
    sums(pending_first_, pending_last_);
    pending_first_ = pending_last_ + 1;
  }
  // The listener finds the hours of t already damped, but cons_base and the assets of up to three
  // recent periods may still be pending.
  if (also_) also_->period_done(t);
}

void HouseholdTail::finish() {
  // Takes the periods still waiting and all those after the last planned one. It must come before
  // update_capital, which reads these assets.
  sums(pending_first_, T);
  update_capital(p_, d_, u_, ps_);
}

// Does the work of update_capital and damps the hours in the same loop. It is an alternative to
// HouseholdTail, not a supplement: after finish() it would damp hours and capital a second time.
void update_capital_hours(const Parameters& p, const Demography& d, const CapitalUpdate& u, Table& l,
                          PathState& ps) {
  const double damp = p.damp_hh, fresh = 1.0 - p.damp_hh;
  for (int t = u.first; t <= kLastSolved; ++t) {
    const double k_sup = (u.assets(t - 1) - ps.debt_path(t - 1)) / (d.gamma(t) * ps.Lgrowth(t));
    ps.err_t(t) = std::fabs(k_sup - ps.k_path(t));
    if (u.share_base)
      ps.k_share(t) = damp * ps.k_share(t) +
                      fresh * d.gamma(t + 1) * ps.Lgrowth(t + 1) * ps.k_path(t + 1) / (*u.share_base)(t);
    ps.k_path(t) = damp * ps.k_path(t) + fresh * k_sup;
    double* h = l.period(t);
    const double* hn = ps.l_new.period(t);
    for (int j = 0; j < J; ++j) h[j] = damp * h[j] + fresh * hn[j];
  }
}

void output_and_share_clamp(const Parameters& p, PathState& ps, bool clamp) {
  capital_powers(p, ps);
  for (int t = 1; t <= T; ++t) {
    ps.y_path(t) = ps.k_powers.k_alpha(t);
    if (clamp) {
      const double ks = ps.k_share(t);
      // Keeps the share a true portfolio weight: 1.07 becomes 1 and -0.02 becomes 0.
      ps.k_share(t) = std::min(1.0, std::max(0.0, ks));
    }
  }
}

double capital_gap_sum(const PathState& ps) {
  double err = 0.0;
  for (int t = 1; t <= T; ++t) err += ps.err_t(t);
  return err;
}

void replacement_rates(const Demography& d, const Table& l, PathState& ps) {
  // Pension at age jb over the net earnings of the age just below in the same period, so jb must
  // be at least 2 and hours at jb - 1 nonzero.
  auto ratio = [&](int jb, int t) { return ps.pinc_path(jb, t) / (ps.wnet_path(jb - 1, t) * l(jb - 1, t)); };
  ps.repl_path(1) = ratio(d.jbar(1), 1);
  for (int t = 2; t <= T; ++t)
    ps.repl_path(t) = d.jbar(t - 1) < d.jbar(t) ? ratio(d.jbar(t - 1), t - 1) : ratio(d.jbar(t), t);
}

}  // namespace olg
