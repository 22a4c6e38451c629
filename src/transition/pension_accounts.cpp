#include "transition/pension_accounts.hpp"

#include <algorithm>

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
      pI[a] = pI0[a - 1] * gwG * sr[a] + cI[a];
      pIa[a] = pIa0[a - 1] * gaG * sr[a] + cIa[a] + f_sub * cII[a];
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

// Pillar-I deficit of periods t, sum_j N (b1 + b1a - C_I - C_Ia - (1 - f) C_II) / L, and
// the other aggregates.  First the terms of every age (elementwise, so they vectorise),
// then the sums, each over the ages of its own period in increasing order: exactly the
// plain sums (four periods at a time, side by side: sum_rows_4).
struct AggregateTerms {
  double funds[J], contrib[J], benefits[J], deficit[J];
};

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

void store_aggregates(int t, double funds, double contrib, double benefits, double deficit, PathState& ps) {
  const double L = ps.L_path(t);
  ps.agg_pillarII(t) = funds / L;
  ps.sum_contrib(t) = contrib / L;
  ps.sum_b(t) = benefits / L;
  ps.subsidy_path(t) = deficit / L;
  ps.subsidy_budget(t) = ps.subsidy_path(t);
}

// Sums of the terms of periods t1..t1+K−1 (K = 4, or 1 at the end).
void pension_aggregates(int t1, int K, const AggregateTerms* a, PathState& ps) {
  double funds[4], contrib[4], benefits[4], deficit[4];
  if (K == 4) {
    const double* rows_f[4] = {a[0].funds, a[1].funds, a[2].funds, a[3].funds};
    const double* rows_c[4] = {a[0].contrib, a[1].contrib, a[2].contrib, a[3].contrib};
    const double* rows_b[4] = {a[0].benefits, a[1].benefits, a[2].benefits, a[3].benefits};
    const double* rows_d[4] = {a[0].deficit, a[1].deficit, a[2].deficit, a[3].deficit};
    sum_rows_4(rows_f, funds);
    sum_rows_4(rows_c, contrib);
    sum_rows_4(rows_b, benefits);
    sum_rows_4(rows_d, deficit);
  } else {
    for (int k = 0; k < K; ++k) {
      funds[k] = contrib[k] = benefits[k] = deficit[k] = 0.0;
      for (int j = 0; j < J; ++j) {
        funds[k] += a[k].funds[j];
        contrib[k] += a[k].contrib[j];
        benefits[k] += a[k].benefits[j];
        deficit[k] += a[k].deficit[j];
      }
    }
  }
  for (int k = 0; k < K; ++k) store_aggregates(t1 + k, funds[k], contrib[k], benefits[k], deficit[k], ps);
}

}  // namespace

// One pass over the periods in increasing order.  Period t needs only period t − 1
// of the balances and benefits (already final) and its own contributions, so each
// period is finished (contributions, age 1, ages 2..80, aggregates) before the next
// begins, while its rows are still in cache.  The ages of a period fall into four
// ranges (workers, reformed pensioners, old-system pensioners, retired before
// period 1), each a branch-free loop.  Carrying a balance into t multiplies by the
// period's factors (1 + g)/γ(t) and the survivor factor N(j−1,t−1)/N(j,t) of
// d.surv_ratio.
void update_pension_accounts(const Model& m, PathState& ps, const Table& l, const Path& r_ofe,
                             const PensionAccountRules& rules) {
  const Demography& d = m.demo;
  const double damp = m.par.damp_hh, fresh = 1.0 - m.par.damp_hh;
  const double theta_old = m.par.theta_old;

  // Valorisation: growth of the wage bill (in levels) between the two previous periods.
  ps.g_wb(1) = d.gamma(1) - 1.0;
  ps.g_wb(2) = d.gamma(2) - 1.0;
  for (int t = 3; t <= T; ++t)
    ps.g_wb(t) = ps.w_path(t - 1) * ps.L_path(t - 1) * d.gamma(t - 1) / (ps.w_path(t - 2) * ps.L_path(t - 2)) - 1.0;
  if (rules.steady_valorisation_final)
    for (int t = 302; t <= T; ++t) ps.g_wb(t) = d.gamma(302) - 1.0;
  if (m.run.contrib_case == 0) {
    ps.g_a.fill(0.0);
  } else {
    ps.g_a(1) = d.gamma(1) - 1.0;
    for (int t = 2; t <= T; ++t) ps.g_a(t) = ps.g_wb(t);
  }

  const int jbar1 = d.jbar(1);
  const int t_start = rules.t_first < 2 ? 2 : rules.t_first;
  const bool surv_always = !rules.survivor_factor_in_payout_only;
  AggregateTerms terms[4];  // of the last four periods
  double pinc_before[J];    // net_pensions: pinc of the period before, as it stood at the call
  for (int t = 1; t <= T; ++t) {
    const int jb = d.jbar(t);
    const double f = rules.ofe_factor ? (*rules.ofe_factor)(t) : 1.0;
    const double f_sub = 1.0 - f;  // share of the pillar-II contribution kept in the sub-account
    double* pI = ps.pillarI.period(t);
    double* pIa = ps.pillarI_a.period(t);
    double* pII = ps.pillarII.period(t);
    double* b1 = ps.b1_path.period(t);
    double* b1a = ps.b1a.period(t);
    double* b2 = ps.b2.period(t);
    // This period's contributions: a row each, kept in the tables only on request.
    double cI[J], cIa[J], cII[J];

    // Contributions per person: C_x = tau_x omega w l.
    contributions_row(ps.tau_I_om.period(t), ps.tau_Ia_om.period(t), ps.tau_II_om.period(t), l.period(t),
                      ps.w_path(t), cI, cIa, cII);
    if (ps.record_contributions) {
      std::copy(cI, cI + J, ps.C_I.period(t));
      std::copy(cIa, cIa + J, ps.C_Ia.period(t));
      std::copy(cII, cII + J, ps.C_II.period(t));
    }

    // Workers draw nothing; age 1 holds its own contributions.
    {
      const int nw = std::clamp(jb - 1, 0, J);  // ages 1..jb−1
      std::fill(b1, b1 + nw, 0.0);
      std::fill(b1a, b1a + nw, 0.0);
      std::fill(b2, b2 + nw, 0.0);
    }
    pI[0] = cI[0];
    pIa[0] = cIa[0] + f_sub * cII[0];
    pII[0] = f * cII[0];

    if (t == 1) {
      // Initial capital of the notional accounts: init_cap (contrib_rate/0.1953) W1, with
      // W1 the average net labour income per worker of period 1.
      double income = 0, workers = 0;
      for (int j = 1; j < jb && j <= J; ++j) {
        income += d.N(j, 1) * ps.wnet_path(j, 1) * l(j, 1);
        workers += d.N(j, 1);
      }
      const double W1 = income / workers;
      for (int j = 1; j <= J; ++j) pI[j - 1] = d.init_cap(j) * (m.par.contrib_rate / 0.1953) * W1;
    }

    if (t >= t_start) {
      // Accounts and benefits of ages 2..80.
      const int jb_prev = d.jbar(t - 1);
      const double G = d.gamma(t);
      const double gw = 1.0 + ps.g_wb(t);
      const double ga = 1.0 + ps.g_a(t);
      const double ro = 1.0 + r_ofe(t);
      const double gwG = gw / G, gaG = ga / G, roG = ro / G;  // carry factors into t
      const double idx = ps.index_path(t);
      const double base = ps.pension_base(t);

      const double* __restrict sr = d.surv_ratio.period(t);
      const double* __restrict pI0 = ps.pillarI.period(t - 1);
      const double* __restrict pIa0 = ps.pillarI_a.period(t - 1);
      const double* __restrict pII0 = ps.pillarII.period(t - 1);
      const double* __restrict b1_0 = ps.b1_path.period(t - 1);
      const double* __restrict b1a_0 = ps.b1a.period(t - 1);
      const double* __restrict b2_0 = ps.b2.period(t - 1);
      // pinc of t − 1 as it stood at the call (kept aside when net_pensions has renewed it).
      const double* __restrict pinc0 = rules.net_pensions ? pinc_before : ps.pinc_path.period(t - 1);
      const double* __restrict le = ps.life_exp.period(t);

      // Age ranges (ages j, storage index j − 1): retired before period 1 from jA on;
      // below jA workers up to jb − 1, then reformed pensioners while j − t < 30, then
      // old-system pensioners.
      const int jA = std::max(2, std::min(J + 1, jbar1 + t - 1));
      const int w_end = std::max(2, std::min(jb, jA));          // workers: 2 .. w_end − 1
      const int r_begin = std::max(2, std::min(jb, jA));        // reformed: r_begin .. r_end − 1
      const int r_end = std::max(r_begin, std::min(jA, t + 30));
      const int o_begin = r_end;                                // old system: o_begin .. jA − 1

      // b./c. Workers, either system: contributions accumulate.  The funds' balances of
      // members who die before retirement are bequeathed, so AII has no survivor factor.
      workers_row(w_end - 1, surv_always, gwG, gaG, roG, f, f_sub, sr, pI0, pIa0, pII0, cI, cIa, cII, pI, pIa, pII);
      if (rules.bond_switch && t == rules.t_first) {
        // The bond part of the account, valued before this period's fund return,
        // moves to the sub-account with the sub-account's valorisation.
        for (int a = 1; a < w_end - 1; ++a) {
          const double moved = rules.bond_share_pre * pII[a] * G / ro;
          pII[a] = pII[a] - moved;
          pIa[a] = pIa[a] + moved * ga / G;
        }
      }

      // b. Reformed system: annuities from the three accounts; the annuity pools of
      // pensioners are shared among the survivors.  The damping weight is on the
      // balance the cell holds when the pass reaches it: its value at the start of
      // the iteration, as nothing writes a cell before its own turn.
      for (int j = r_begin; j < r_end; ++j) {
        const int a = j - 1, p = j - 2;
        const double AI_plain = pI0[p] * gwG, AIa_plain = pIa0[p] * gaG;
        const double AI_surv = AI_plain * sr[a], AIa_surv = AIa_plain * sr[a];
        const double AII = pII0[p] * roG, AII_surv = AII * sr[a];
        const bool continuing = (j == jb && j - 1 == jb_prev) || (j > jb && pinc0[p] != 0.0);
        if (continuing) {
          if (rules.index_running_pensions) {
            b1[a] = idx * b1_0[p];
            b1a[a] = idx * b1a_0[p];
          } else {
            b1[a] = b1_0[p] * gwG;
            b1a[a] = b1a_0[p] * gaG;
          }
          b2[a] = b2_0[p] * roG;
          pI[a] = fresh * (AI_surv - b1[a]) + damp * pI[a];
          pIa[a] = fresh * (AIa_surv - b1a[a]) + damp * pIa[a];
          pII[a] = fresh * (AII_surv - b2[a]) + damp * pII[a];
        } else {
          // First pension: each balance divided by the remaining life expectancy.
          const double AI = surv_always ? AI_surv : AI_plain;
          const double AIa = surv_always ? AIa_surv : AIa_plain;
          b1[a] = AI / le[a];
          b1a[a] = AIa / le[a];
          b2[a] = AII / le[a];
          pI[a] = fresh * (AI - b1[a]) + damp * pI[a];
          pIa[a] = fresh * (AIa - b1a[a]) + damp * pIa[a];
          pII[a] = fresh * (AII - b2[a]) + damp * pII[a];
        }
      }

      // c. Old system: defined benefit theta_old * pension_base at retirement, then
      // indexed; the balances of its pensioners are left alone.
      for (int j = o_begin; j < jA; ++j) {
        const int a = j - 1, p = j - 2;
        if (j == jb)
          b1[a] = (jb == jb_prev + 1) ? idx * b1_0[p] : theta_old * base;
        else
          b1[a] = (b1_0[p] == 0.0) ? theta_old * base : idx * b1_0[p];
        b1a[a] = 0.0;
        b2[a] = 0.0;
      }

      // a. Retired before period 1: the indexed defined benefit runs on.
      for (int j = jA; j <= J; ++j) {
        b1[j - 1] = idx * b1_0[j - 2];
        b1a[j - 1] = 0.0;
        b2[j - 1] = 0.0;
      }
    }

    if (rules.net_pensions) {
      // Net pensions of the finished period; its old ones kept for period t + 1.
      double* pn = ps.pinc_path.period(t);
      std::copy(pn, pn + J, pinc_before);
      net_pensions_row(1.0 - m.par.tau_l_path(t), b1, b1a, b2, pn);
    }

    // Terms of the aggregates of the finished period; their sums every four periods, and
    // for the last.
    aggregate_terms_row(f_sub, d.N.period(t), cI, cIa, cII, b1, b1a, b2, pII, terms[(t - 1) % 4].funds,
                        terms[(t - 1) % 4].contrib, terms[(t - 1) % 4].benefits, terms[(t - 1) % 4].deficit);
    if (t % 4 == 0) pension_aggregates(t - 3, 4, terms, ps);
  }
  pension_aggregates(T - T % 4 + 1, T % 4, terms, ps);

  if (rules.bond_switch) {
    // The bonds moved out of the funds in the switch period count as revenue.
    const int t = rules.t_first;
    const double* n = d.N.period(t);
    const double* p2_before = ps.pillarII.period(t - 1);
    double moved = 0;
    for (int j = 0; j < J; ++j) moved += n[j] * p2_before[j];
    ps.subsidy_budget(t) = ps.subsidy_path(t) - rules.bond_share_pre * moved / (d.gamma(t) * ps.L_path(t));
  }
}

}  // namespace olg
