#include "transition/pension_accounts.hpp"

#include <algorithm>

#include "economy/pensions.hpp"
#include "transition/period_sums.hpp"

namespace olg {

void compute_life_expectancy(const Table& pi, Table& life_exp) {
  // life_exp(j, t) = sum_{k=0}^{80-j} (k+1) q_k with q_k the probability of dying in
  // year k.  Summation by parts turns it into the sum of survival ratios,
  //   life_exp(j, t) = sum_{k=0}^{80-j} pi(j+k, t+k) / pi(j, t),
  // and the numerator P(j, t) = pi(j, t) + P(j+1, t+1) (P(80, t) = pi(80, t)) is
  // built backwards over periods.  The chain of (1, 301) ends at (80, 380).
  double next[J + 1];  // P(., t+1), element j
  double cur[J + 1];   // P(., t)
  for (int t = T - 1; t >= 1; --t) {
    const double* p = pi.period(t);
    cur[J] = p[J - 1];
    if (t < T - 1)
      for (int j = 1; j < J; ++j) cur[j] = p[j - 1] + next[j + 1];
    else
      for (int j = 1; j < J; ++j) cur[j] = p[j - 1];  // never read by t <= 301
    if (t <= 301) {
      double* le = life_exp.period(t);
      for (int j = 1; j <= J; ++j) le[j - 1] = cur[j] / p[j - 1];
    }
    for (int j = 1; j <= J; ++j) next[j] = cur[j];
  }
  for (int t = 302; t <= T; ++t) {
    double* le = life_exp.period(t);
    const double* last = life_exp.period(301);
    for (int j = 0; j < J; ++j) le[j] = last[j];
  }
}

namespace {

// Row kernels: their pointer arguments never overlap (distinct tables), which lets the
// compiler vectorise them.

// C_x = tau_x omega w l for the 80 ages of one period, from the products tau_x omega.
void contributions_row(const double* __restrict tIom, const double* __restrict tIaom,
                       const double* __restrict tIIom, const double* __restrict lt, double w, double* __restrict cI,
                       double* __restrict cIa, double* __restrict cII) {
  for (int j = 0; j < J; ++j) {
    cI[j] = tIom[j] * w * lt[j];
    cIa[j] = tIaom[j] * w * lt[j];
    cII[j] = tIIom[j] * w * lt[j];
  }
}

// pinc = (1 − τ_l)·(b1 + b1a + b2) of one period.
void net_pensions_row(double net, const double* __restrict b1, const double* __restrict b1a,
                      const double* __restrict b2, double* __restrict pn) {
  for (int j = 0; j < J; ++j) pn[j] = net * (b1[j] + b1a[j] + b2[j]);
}

// Workers at storage indices 1..n - 1: balances carried in plus contributions; the
// notional balances with the survivor factor sr when surv (else without).
void workers_row(int n, bool surv, double gwG, double gaG, double roG, double f, double f_sub,
                 const double* __restrict sr, const double* __restrict pI0, const double* __restrict pIa0,
                 const double* __restrict pII0, const double* __restrict cI, const double* __restrict cIa,
                 const double* __restrict cII, double* __restrict pI, double* __restrict pIa,
                 double* __restrict pII) {
  if (surv) {
    for (int a = 1; a < n; ++a) {
      pI[a] = economy::balance_paying_in(pI0[a - 1], gwG, sr[a], cI[a]);
      pIa[a] = economy::balance_paying_in(pIa0[a - 1], gaG, sr[a], cIa[a]) + f_sub * cII[a];
      pII[a] = pII0[a - 1] * roG + f * cII[a];
    }
  } else {
    for (int a = 1; a < n; ++a) {
      pI[a] = pI0[a - 1] * gwG + cI[a];
      pIa[a] = pIa0[a - 1] * gaG + cIa[a] + f_sub * cII[a];
      pII[a] = pII0[a - 1] * roG + f * cII[a];
    }
  }
}

// Terms of the aggregates of one period: N·pillarII, N·(C_I + C_Ia + C_II), N·(b1 + b1a + b2) and the
// pillar-I deficit N·(b1 + b1a − C_I − C_Ia − (1 − f)·C_II).
void aggregate_terms_row(double f_sub, const double* __restrict n, const double* __restrict cI,
                         const double* __restrict cIa, const double* __restrict cII, const double* __restrict b1,
                         const double* __restrict b1a, const double* __restrict b2, const double* __restrict p2,
                         double* __restrict tf, double* __restrict tc, double* __restrict tb,
                         double* __restrict td) {
  for (int j = 0; j < J; ++j) {
    tf[j] = n[j] * p2[j];
    tc[j] = n[j] * (cI[j] + cIa[j] + cII[j]);
    tb[j] = n[j] * (b1[j] + b1a[j] + b2[j]);
    td[j] = n[j] * (b1[j] + b1a[j] - cI[j] - cIa[j] - f_sub * cII[j]);
  }
}


// The rows of period t and t − 1 the account steps read and write.
struct AccountRows {
  double *pI, *pIa, *pII, *b1, *b1a, *b2;                      // period t
  const double *pI0, *pIa0, *pII0, *b1_0, *b1a_0, *b2_0;       // period t − 1
  const double *sr, *pinc0, *le;                                 // survivor factors, pinc of t − 1, life expectancy
};

// Carry factors of one period and the rules that apply to it.
struct PeriodFactors {
  double G, gwG, gaG, ro, roG, ga;  // γ(t); (1 + g)/γ(t) of the notional, sub-account and fund balances
  double idx, base;                 // indexation and benefit base of t
  double f, f_sub;                  // shares of the funded contribution reaching the funds and the sub-account
  int jb, jb_prev;                  // jbar(t), jbar(t − 1)
};

// Valorisation: growth of the wage bill (in levels) between the two previous periods;
// the sub-account follows it when it is valorised (else 0).
void valorisation(const Demography& d, bool subaccount_valorised, const PensionAccountRules& rules, PathState& ps) {
  ps.g_wb(1) = d.gamma(1) - 1.0;
  ps.g_wb(2) = d.gamma(2) - 1.0;
  for (int t = 3; t <= T; ++t)
    ps.g_wb(t) = ps.w_path(t - 1) * ps.L_path(t - 1) * d.gamma(t - 1) / (ps.w_path(t - 2) * ps.L_path(t - 2)) - 1.0;
  if (rules.switch_rules)
    for (int t = kLastSolved + 1; t <= T; ++t) ps.g_wb(t) = d.gamma(kLastSolved + 1) - 1.0;
  if (!subaccount_valorised) {
    ps.g_a.fill(0.0);
  } else {
    ps.g_a(1) = d.gamma(1) - 1.0;
    for (int t = 2; t <= T; ++t) ps.g_a(t) = ps.g_wb(t);
  }
}

// Period 1: initial capital of the notional accounts, init_cap·(contrib_rate/init_cap_rate)·W1, with
// W1 the average net labour income per worker of period 1.
void initial_capital(const Demography& d, const Parameters& p, const Table& l, const PathState& ps, double* pI) {
  const int jb = d.jbar(1);
  double income = 0, workers = 0;
  for (int j = 1; j < jb && j <= J; ++j) {
    income += d.N(j, 1) * ps.wnet_path(j, 1) * l(j, 1);
    workers += d.N(j, 1);
  }
  const double W1 = income / workers;
  for (int j = 1; j <= J; ++j) pI[j - 1] = d.init_cap(j) * (p.contrib_rate / p.init_cap_rate) * W1;
}

// In the switch period the bond part of every worker's funded account, valued before
// this period's fund return, moves to the sub-account with the sub-account's valorisation.
void move_bonds_to_subaccount(int w_end, double bond_share, const PeriodFactors& f, const AccountRows& r) {
  for (int a = 1; a < w_end - 1; ++a) {
    const double moved = bond_share * r.pII[a] * f.G / f.ro;
    r.pII[a] = r.pII[a] - moved;
    r.pIa[a] = r.pIa[a] + moved * f.ga / f.G;
  }
}

// In the period of the funds' move the share `share` of every funded balance (ages
// 1..r_end − 1: workers and reformed pensioners), as it stands after this period's return
// and contributions, moves to the sub-account, and with it that share of the pensioners'
// funded annuity (continued as a sub-account pension).  Returns the sum N·moved.
double move_funds_to_subaccount(int r_begin, int r_end, double share, const double* n, const AccountRows& r) {
  double moved_sum = 0.0;
  for (int a = 0; a < r_end - 1; ++a) {
    const double moved = share * r.pII[a];
    r.pII[a] -= moved;
    r.pIa[a] += moved;
    moved_sum += n[a] * moved;
    if (a >= r_begin - 1) {
      const double b = share * r.b2[a];
      r.b2[a] -= b;
      r.b1a[a] += b;
    }
  }
  return moved_sum;
}

// Reformed system, ages r_begin..r_end − 1: annuities from the three accounts; the annuity
// pools of pensioners are shared among the survivors.  The damping weight is on the balance
// the cell holds when the pass reaches it: its value at the start of the iteration, as
// nothing writes a cell before its own turn.
void reformed_pensioners(int r_begin, int r_end, bool surv_always, bool index_running, double damp,
                         const PeriodFactors& f, const AccountRows& r) {
  const double fresh = 1.0 - damp;
  for (int j = r_begin; j < r_end; ++j) {
    const int a = j - 1, p = j - 2;
    const double AI_plain = r.pI0[p] * f.gwG, AIa_plain = r.pIa0[p] * f.gaG;
    const double AI_surv = AI_plain * r.sr[a], AIa_surv = AIa_plain * r.sr[a];
    const double AII = r.pII0[p] * f.roG, AII_surv = AII * r.sr[a];
    const bool continuing = (j == f.jb && j - 1 == f.jb_prev) || (j > f.jb && r.pinc0[p] != 0.0);
    if (continuing) {
      if (index_running) {
        r.b1[a] = f.idx * r.b1_0[p];
        r.b1a[a] = f.idx * r.b1a_0[p];
      } else {
        r.b1[a] = r.b1_0[p] * f.gwG;
        r.b1a[a] = r.b1a_0[p] * f.gaG;
      }
      r.b2[a] = r.b2_0[p] * f.roG;
      r.pI[a] = fresh * (AI_surv - r.b1[a]) + damp * r.pI[a];
      r.pIa[a] = fresh * (AIa_surv - r.b1a[a]) + damp * r.pIa[a];
      r.pII[a] = fresh * (AII_surv - r.b2[a]) + damp * r.pII[a];
    } else {
      // First pension: each balance divided by the remaining life expectancy.
      const double AI = surv_always ? AI_surv : AI_plain;
      const double AIa = surv_always ? AIa_surv : AIa_plain;
      r.b1[a] = AI / r.le[a];
      r.b1a[a] = AIa / r.le[a];
      r.b2[a] = AII / r.le[a];
      r.pI[a] = fresh * (AI - r.b1[a]) + damp * r.pI[a];
      r.pIa[a] = fresh * (AIa - r.b1a[a]) + damp * r.pIa[a];
      r.pII[a] = fresh * (AII - r.b2[a]) + damp * r.pII[a];
    }
  }
}

// Old system, ages o_begin..jA − 1: defined benefit theta_old·pension_base at retirement,
// then indexed; the balances of its pensioners are left alone.
void old_system_pensioners(int o_begin, int jA, double theta_old, const PeriodFactors& f, const AccountRows& r) {
  for (int j = o_begin; j < jA; ++j) {
    const int a = j - 1, p = j - 2;
    if (j == f.jb)
      r.b1[a] = (f.jb == f.jb_prev + 1) ? f.idx * r.b1_0[p] : theta_old * f.base;
    else
      r.b1[a] = (r.b1_0[p] == 0.0) ? theta_old * f.base : f.idx * r.b1_0[p];
    r.b1a[a] = 0.0;
    r.b2[a] = 0.0;
  }
}

// Retired before period 1, ages jA..80: the indexed defined benefit runs on.
void retired_before_reform(int jA, const PeriodFactors& f, const AccountRows& r) {
  for (int j = jA; j <= J; ++j) {
    r.b1[j - 1] = f.idx * r.b1_0[j - 2];
    r.b1a[j - 1] = 0.0;
    r.b2[j - 1] = 0.0;
  }
}

// Period t's contributions per person, C_x = tau_x omega w l (kept in the tables only on
// request), and age 1, which holds its own.  Workers draw nothing.
void contributions_and_age_one(int t, int jb, double f, PathState& ps, const Table& l, double* cI, double* cIa,
                               double* cII) {
  contributions_row(ps.tau_I_om.period(t), ps.tau_Ia_om.period(t), ps.tau_II_om.period(t), l.period(t),
                    ps.w_path(t), cI, cIa, cII);
  if (ps.record_contributions) {
    std::copy(cI, cI + J, ps.C_I.period(t));
    std::copy(cIa, cIa + J, ps.C_Ia.period(t));
    std::copy(cII, cII + J, ps.C_II.period(t));
  }
  const int nw = std::clamp(jb - 1, 0, J);  // ages 1..jb−1
  std::fill(ps.b1_path.period(t), ps.b1_path.period(t) + nw, 0.0);
  std::fill(ps.b1a.period(t), ps.b1a.period(t) + nw, 0.0);
  std::fill(ps.b2.period(t), ps.b2.period(t) + nw, 0.0);
  ps.pillarI.period(t)[0] = cI[0];
  ps.pillarI_a.period(t)[0] = cIa[0] + (1.0 - f) * cII[0];
  ps.pillarII.period(t)[0] = f * cII[0];
}

// Ages 2..80 of period t ≥ 2: each carried from period t − 1 (already final) by the
// period's factors (1 + g)/γ(t) and the survivor factor d.surv_ratio.  The ages fall into
// four ranges (workers, reformed pensioners, old-system pensioners, retired before period
// 1), each a branch-free loop.  pinc0: the net pensions of t − 1 as they stood at the call.
void accounts_of_period(int t, double f, const Model& m, PathState& ps, const Path& r_ofe,
                        const PensionAccountRules& rules, double damp, const double* pinc0, const double* cI,
                        const double* cIa, const double* cII) {
  const Demography& d = m.demo;
  PeriodFactors pf;
  pf.G = d.gamma(t);
  const double gw = 1.0 + ps.g_wb(t);
  pf.ga = 1.0 + ps.g_a(t);
  pf.ro = 1.0 + r_ofe(t);
  pf.gwG = gw / pf.G;
  pf.gaG = pf.ga / pf.G;
  pf.roG = pf.ro / pf.G;
  pf.idx = ps.index_path(t);
  pf.base = ps.pension_base(t);
  pf.f = f;
  pf.f_sub = 1.0 - f;
  pf.jb = d.jbar(t);
  pf.jb_prev = d.jbar(t - 1);
  const AccountRows r{ps.pillarI.period(t),     ps.pillarI_a.period(t),     ps.pillarII.period(t),
                      ps.b1_path.period(t),     ps.b1a.period(t),           ps.b2.period(t),
                      ps.pillarI.period(t - 1), ps.pillarI_a.period(t - 1), ps.pillarII.period(t - 1),
                      ps.b1_path.period(t - 1), ps.b1a.period(t - 1),       ps.b2.period(t - 1),
                      d.surv_ratio.period(t),   pinc0,                      ps.life_exp.period(t)};

  // Age ranges (ages j, storage index j − 1): retired before period 1 from jA on; below jA
  // workers up to jb − 1, then reformed pensioners (the cohorts the 1999 law put on
  // notional accounts: age index j − t + 1 ≤ kLastNotionalAgeIndex1999 in 1999, i.e.
  // j < t + kLastNotionalAgeIndex1999), then old-system pensioners.
  const int jA = std::max(2, std::min(J + 1, d.jbar(1) + t - 1));
  const int w_end = std::max(2, std::min(pf.jb, jA));    // workers: 2 .. w_end − 1
  const int r_begin = std::max(2, std::min(pf.jb, jA));  // reformed: r_begin .. r_end − 1
  const int r_end = std::max(r_begin, std::min(jA, t + kLastNotionalAgeIndex1999));
  const int o_begin = r_end;                              // old system: o_begin .. jA − 1
  const bool surv_always = !rules.switch_rules;

  // Workers, either system: contributions accumulate.  The funds' balances of members who
  // die before retirement are bequeathed, so AII has no survivor factor.
  workers_row(w_end - 1, surv_always, pf.gwG, pf.gaG, pf.roG, f, pf.f_sub, r.sr, r.pI0, r.pIa0, r.pII0, cI, cIa, cII,
              r.pI, r.pIa, r.pII);
  if (t == rules.bond_period) move_bonds_to_subaccount(w_end, ps.bond_share_pre, pf, r);
  reformed_pensioners(r_begin, r_end, surv_always, rules.switch_rules, damp, pf, r);
  if (t == rules.funds_move_period) {
    const double moved = move_funds_to_subaccount(r_begin, r_end, rules.funds_move_share, d.N.period(t), r);
    ps.funds_moved = moved / ps.L_path(t);
  }
  old_system_pensioners(o_begin, jA, m.par.theta_old, pf, r);
  retired_before_reform(jA, pf, r);
}

// The bonds moved out of the funds in period t count as revenue of the budget.
// With the reform's transfer_retires_debt they retire public debt instead.
void bond_move_revenue(int t, bool retires_debt, const Demography& d, PathState& ps) {
  const double* n = d.N.period(t);
  const double* p2_before = ps.pillarII.period(t - 1);
  double moved = 0;
  for (int j = 0; j < J; ++j) moved += n[j] * p2_before[j];
  const double value = ps.bond_share_pre * moved / (d.gamma(t) * ps.L_path(t));
  if (retires_debt) {
    ps.debt_retired(t) += value;
    ps.subsidy_budget(t) = ps.subsidy_path(t);
  } else {
    ps.subsidy_budget(t) = ps.subsidy_path(t) - value;
  }
}

}  // namespace

PensionAccountRules account_rules(const Model& m, double damp) {
  PensionAccountRules rules;
  rules.net_pensions = true;
  rules.damp = damp;
  if (m.scenario.kind == TransitionKind::Switch) {
    rules.t_first = m.par.t_reform;
    rules.ofe_factor = &m.split.ofe_factor;
    rules.switch_rules = m.scenario.switch_account_rules;
    rules.bond_period = m.par.t_bond_move;
    rules.funds_move_period = m.par.t_funds_move;
    rules.funds_move_share = m.par.funds_move_share;
    rules.retire_period = m.par.t_move_retires_debt;
  }
  return rules;
}

// One pass over the periods in increasing order.  Period t needs only period t − 1 of the
// balances and benefits (already final) and its own contributions, so each period is
// finished (contributions, age 1, ages 2..80, net pensions, aggregate terms) before the
// next begins, while its rows are still in cache.
void update_pension_accounts(const Model& m, PathState& ps, const Table& l, const Path& r_ofe,
                             const PensionAccountRules& rules) {
  const Demography& d = m.demo;
  const double damp = rules.damp ? *rules.damp : m.par.damp_hh;

  valorisation(d, m.scenario.subaccount_valorised, rules, ps);

  const int t_start = rules.t_first < 2 ? 2 : rules.t_first;
  RowSummer<4> sums;  // funds, contributions, benefits, deficit
  auto store = [&](int t, const double* s) {
    const double L = ps.L_path(t);
    ps.agg_pillarII(t) = s[0] / L;
    ps.sum_contrib(t) = s[1] / L;
    ps.sum_b(t) = s[2] / L;
    ps.subsidy_path(t) = s[3] / L;
    ps.subsidy_budget(t) = ps.subsidy_path(t);
  };
  double pinc_before[J];  // net_pensions: pinc of the period before, as it stood at the call
  for (int t = 1; t <= T; ++t) {
    const double f = rules.ofe_factor ? (*rules.ofe_factor)(t) : 1.0;
    // This period's contributions: a row each, kept in the tables only on request.
    double cI[J], cIa[J], cII[J];
    contributions_and_age_one(t, d.jbar(t), f, ps, l, cI, cIa, cII);
    if (t == 1) initial_capital(d, m.par, l, ps, ps.pillarI.period(1));
    if (t >= t_start)
      accounts_of_period(t, f, m, ps, r_ofe, rules, damp,
                         rules.net_pensions ? pinc_before : ps.pinc_path.period(t - 1), cI, cIa, cII);
    const double* b1 = ps.b1_path.period(t);
    const double* b1a = ps.b1a.period(t);
    const double* b2 = ps.b2.period(t);
    if (rules.net_pensions) {
      // Net pensions of the finished period; its old ones kept for period t + 1.
      double* pn = ps.pinc_path.period(t);
      std::copy(pn, pn + J, pinc_before);
      net_pensions_row(1.0 - ps.tau_l_path(t), b1, b1a, b2, pn);
    }
    // Terms of the aggregates of the finished period; their sums every four periods.
    aggregate_terms_row(1.0 - f, d.N.period(t), cI, cIa, cII, b1, b1a, b2, ps.pillarII.period(t), sums.row(0),
                        sums.row(1), sums.row(2), sums.row(3));
    sums.done(t, store);
  }
  sums.flush(store);
  ps.debt_retired.fill(0.0);
  if (rules.bond_period > 0) bond_move_revenue(rules.bond_period, rules.bond_period == rules.retire_period, d, ps);
  // The funds' balances moved: revenue of the period, or debt retired.
  if (rules.funds_move_period > 0) {
    const int t = rules.funds_move_period;
    if (t == rules.retire_period) ps.debt_retired(t) += ps.funds_moved;
    else ps.subsidy_budget(t) -= ps.funds_moved;
  }
}

}  // namespace olg
