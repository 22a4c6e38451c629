#include "transition/pension_accounts.hpp"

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

// Pillar-I deficit of period t, sum_j N (b1 + b1a - C_I - C_Ia - (1 - f) C_II) / L,
// and the other aggregates.
void pension_aggregates(const Model& m, PathState& ps, const PensionAccountRules& rules) {
  const Table& N = m.demo.N;
  for (int t = 1; t <= T; ++t) {
    const double f = rules.ofe_factor ? (*rules.ofe_factor)(t) : 1.0;
    const double* n = N.period(t);
    const double* cI = ps.C_I.period(t);
    const double* cIa = ps.C_Ia.period(t);
    const double* cII = ps.C_II.period(t);
    const double* b1 = ps.b1_path.period(t);
    const double* b1a = ps.b1a.period(t);
    const double* b2 = ps.b2.period(t);
    const double* p2 = ps.pillarII.period(t);
    double funds = 0, contrib = 0, benefits = 0, deficit = 0;
    for (int j = 0; j < J; ++j) {
      funds += n[j] * p2[j];
      contrib += n[j] * (cI[j] + cIa[j] + cII[j]);
      benefits += n[j] * (b1[j] + b1a[j] + b2[j]);
      deficit += n[j] * (b1[j] + b1a[j] - cI[j] - cIa[j] - (1.0 - f) * cII[j]);
    }
    const double L = ps.L_path(t);
    ps.agg_pillarII(t) = funds / L;
    ps.sum_contrib(t) = contrib / L;
    ps.sum_b(t) = benefits / L;
    ps.subsidy_path(t) = deficit / L;
    ps.subsidy_budget(t) = ps.subsidy_path(t);
  }
  if (rules.bond_switch) {
    // The bonds moved out of the funds in the switch period count as revenue.
    const int t = rules.t_first;
    const double* n = N.period(t);
    const double* p2_before = ps.pillarII.period(t - 1);
    double moved = 0;
    for (int j = 0; j < J; ++j) moved += n[j] * p2_before[j];
    ps.subsidy_budget(t) =
        ps.subsidy_path(t) - rules.bond_share_pre * moved / (m.demo.gamma(t) * ps.L_path(t));
  }
}

}  // namespace

void update_pension_accounts(const Model& m, PathState& ps, const Table& l, const Path& r_ofe,
                             const PensionAccountRules& rules) {
  const Demography& d = m.demo;
  const ContributionSplit& s = m.split;
  const Table& N = d.N;
  const double damp = m.par.damp_hh;
  const double theta_old = m.par.theta_old;

  // Contributions per person: C_x = tau_x omega w l.
  for (int t = 1; t <= T; ++t) {
    const double w = ps.w_path(t);
    const double* om = d.omega_path.period(t);
    const double* lt = l.period(t);
    const double* tI = s.tau_I.period(t);
    const double* tIa = s.tau_Ia.period(t);
    const double* tII = s.tau_II.period(t);
    double* cI = ps.C_I.period(t);
    double* cIa = ps.C_Ia.period(t);
    double* cII = ps.C_II.period(t);
    for (int j = 0; j < J; ++j) {
      cI[j] = tI[j] * om[j] * w * lt[j];
      cIa[j] = tIa[j] * om[j] * w * lt[j];
      cII[j] = tII[j] * om[j] * w * lt[j];
    }
  }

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

  // Workers draw nothing; age 1 holds its own contributions.
  for (int t = 1; t <= T; ++t) {
    const int jb = d.jbar(t);
    double* b1 = ps.b1_path.period(t);
    double* b1a = ps.b1a.period(t);
    double* b2 = ps.b2.period(t);
    for (int j = 1; j < jb && j <= J; ++j) b1[j - 1] = b1a[j - 1] = b2[j - 1] = 0.0;
    const double f = rules.ofe_factor ? (*rules.ofe_factor)(t) : 1.0;
    ps.pillarI(1, t) = ps.C_I(1, t);
    ps.pillarI_a(1, t) = ps.C_Ia(1, t) + (1.0 - f) * ps.C_II(1, t);
    ps.pillarII(1, t) = f * ps.C_II(1, t);
  }

  // Initial capital of the notional accounts: init_cap (contrib_rate/0.1953) W1, with
  // W1 the average net labour income per worker of period 1.
  {
    const int jb = d.jbar(1);
    double income = 0, workers = 0;
    for (int j = 1; j < jb && j <= J; ++j) {
      income += N(j, 1) * ps.wnet_path(j, 1) * l(j, 1);
      workers += N(j, 1);
    }
    const double W1 = income / workers;
    for (int j = 1; j <= J; ++j) ps.pillarI(j, 1) = d.init_cap(j) * (m.par.contrib_rate / 0.1953) * W1;
  }

  // Accounts and benefits of ages 2..80, period by period.
  const int jbar1 = d.jbar(1);
  const int t_start = rules.t_first < 2 ? 2 : rules.t_first;
  for (int t = t_start; t <= T; ++t) {
    const int jb = d.jbar(t);
    const int jb_prev = d.jbar(t - 1);
    const double G = d.gamma(t);
    const double f = rules.ofe_factor ? (*rules.ofe_factor)(t) : 1.0;
    const double gw = 1.0 + ps.g_wb(t);
    const double ga = 1.0 + ps.g_a(t);
    const double ro = 1.0 + r_ofe(t);
    const double idx = ps.index_path(t);
    const double base = ps.pension_base(t);
    const bool switch_now = rules.bond_switch && t == rules.t_first;

    const double* n0 = N.period(t - 1);
    const double* n1 = N.period(t);
    const double* pI0 = ps.pillarI.period(t - 1);
    const double* pIa0 = ps.pillarI_a.period(t - 1);
    const double* pII0 = ps.pillarII.period(t - 1);
    const double* b1_0 = ps.b1_path.period(t - 1);
    const double* b1a_0 = ps.b1a.period(t - 1);
    const double* b2_0 = ps.b2.period(t - 1);
    const double* pinc0 = ps.pinc_path.period(t - 1);
    const double* pI_prev = ps.pillarI_prev.period(t);
    const double* pIa_prev = ps.pillarI_a_prev.period(t);
    const double* pII_prev = ps.pillarII_prev.period(t);
    const double* le = ps.life_exp.period(t);
    const double* cI = ps.C_I.period(t);
    const double* cIa = ps.C_Ia.period(t);
    const double* cII = ps.C_II.period(t);
    double* pI = ps.pillarI.period(t);
    double* pIa = ps.pillarI_a.period(t);
    double* pII = ps.pillarII.period(t);
    double* b1 = ps.b1_path.period(t);
    double* b1a = ps.b1a.period(t);
    double* b2 = ps.b2.period(t);

    for (int j = 2; j <= J; ++j) {
      const int a = j - 1, p = j - 2;  // storage index of (j, t) and of (j-1, t-1)

      // a. Retired before period 1: the indexed defined benefit runs on.
      if (j >= jbar1 + t - 1) {
        b1[a] = idx * b1_0[p];
        b1a[a] = 0.0;
        b2[a] = 0.0;
        continue;
      }

      // Balances carried into (j, t).  The funds' balances of members who die before
      // retirement are bequeathed, so AII has no survivor factor; the annuity pool
      // of pensioners (AII') is shared among the survivors.
      const double AI_plain = gw * pI0[p] / G;
      const double AIa_plain = ga * pIa0[p] / G;
      const double AI_surv = AI_plain * n0[p] / n1[a];
      const double AIa_surv = AIa_plain * n0[p] / n1[a];
      const double AI = rules.survivor_factor_in_payout_only ? AI_plain : AI_surv;
      const double AIa = rules.survivor_factor_in_payout_only ? AIa_plain : AIa_surv;
      const double AII = ro * pII0[p] / G;
      const double AII_surv = AII * n0[p] / n1[a];

      if (j < jb) {
        // b./c. Worker, either system: contributions accumulate.
        pI[a] = AI + cI[a];
        pIa[a] = AIa + cIa[a] + (1.0 - f) * cII[a];
        pII[a] = AII + f * cII[a];
        if (switch_now) {
          // The bond part of the account, valued before this period's fund return,
          // moves to the sub-account with the sub-account's valorisation.
          const double moved = rules.bond_share_pre * pII[a] * G / ro;
          pII[a] = pII[a] - moved;
          pIa[a] = pIa[a] + moved * ga / G;
        }
        continue;
      }

      if (j - t < 30) {
        // b. Reformed system: annuities from the three accounts.
        const bool continuing = (j == jb && j - 1 == jb_prev) || (j > jb && pinc0[p] != 0.0);
        if (continuing) {
          if (rules.index_running_pensions) {
            b1[a] = idx * b1_0[p];
            b1a[a] = idx * b1a_0[p];
          } else {
            b1[a] = b1_0[p] * gw / G;
            b1a[a] = b1a_0[p] * ga / G;
          }
          b2[a] = b2_0[p] * ro / G;
          pI[a] = (1.0 - damp) * (AI_surv - b1[a]) + damp * pI_prev[a];
          pIa[a] = (1.0 - damp) * (AIa_surv - b1a[a]) + damp * pIa_prev[a];
          pII[a] = (1.0 - damp) * (AII_surv - b2[a]) + damp * pII_prev[a];
        } else {
          // First pension: each balance divided by the remaining life expectancy.
          b1[a] = AI / le[a];
          b1a[a] = AIa / le[a];
          b2[a] = AII / le[a];
          pI[a] = (1.0 - damp) * (AI - b1[a]) + damp * pI_prev[a];
          pIa[a] = (1.0 - damp) * (AIa - b1a[a]) + damp * pIa_prev[a];
          pII[a] = (1.0 - damp) * (AII - b2[a]) + damp * pII_prev[a];
        }
      } else {
        // c. Old system: defined benefit theta_old * pension_base at retirement, then
        // indexed; the balances of its pensioners are left alone.
        if (j == jb)
          b1[a] = (jb == jb_prev + 1) ? idx * b1_0[p] : theta_old * base;
        else
          b1[a] = (b1_0[p] == 0.0) ? theta_old * base : idx * b1_0[p];
        b1a[a] = 0.0;
        b2[a] = 0.0;
      }
    }
  }

  pension_aggregates(m, ps, rules);
}

}  // namespace olg
