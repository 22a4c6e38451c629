// Reformed steady state: a notional pillar-I account (with a sub-account) and a
// funded pillar-II account, each turned into an annuity at jbar by dividing the
// balance by the remaining life expectancy.  Production, government and bequests
// as in the pay-as-you-go steady state; the consumption tax closes the budget.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "household/household_ss.hpp"
#include "economy/firm.hpp"
#include "steady/steady_common.hpp"
#include "steady/steady_state.hpp"

namespace olg {

using namespace steady_detail;

void life_expectancy_ss(const Profile& pi, Profile& life_exp) {
  // life_exp(j) = sum_{m=0}^{79-j} (m+1)*(pi(j+m)/pi(j))*(1 - pi(j+m+1)/pi(j+m)) + (81-j)*pi(80)/pi(j):
  // the year of death weighted by its probability; everybody alive at 80 dies after that year.
  const double* p = pi.data();
  for (int i = 0; i < J; ++i) {
    double sum = 0.0;
    for (int k = i; k < J - 1; ++k) sum += (k - i + 1) * (p[k] / p[i]) * (1.0 - p[k + 1] / p[k]);
    life_exp.data()[i] = sum + (J - i) * p[J - 1] / p[i];
  }
}

SteadyStateSolution solve_reformed_steady_state(const Model& m, const ReformedSteadyStateSetup& setup) {
  const auto t0 = std::chrono::steady_clock::now();
  const char* solver = "reformed steady state";
  const SnapshotView sn = select_snapshot(m, Snapshot::Final, solver, 2);
  const Parameters& p = m.par;
  const ContributionSplit& split = m.split;
  const int jbar = sn.jbar;
  const double gamma = sn.gamma;
  const double alpha = p.alpha, depr = p.depr;
  const double tau_k = p.tau_k, tau_l = p.tau_l, damp = p.damp;
  const double bond_ratio = p.bond_ratio(302);
  const double tau_I = split.tau_I_ss, tau_II = split.tau_II_ss, tau_Ia = split.tau_Ia_ss;
  const double tau_tot = tau_I + tau_II + tau_Ia;
  const double f = split.ofe_factor_ss;  // (1 - f) of the pillar-II contribution is pillar-I revenue
  // Scenario columns: the 2011 and 2013 reforms reuse G and upsilon of the 1999 one;
  // the 2013 reform credits pillar II with the return on capital and aims the
  // portfolio at private savings only.
  const bool reuse_1999 = m.scenario.kind == TransitionKind::Switch;  // keeps its base's g and υ
  const bool rules_2013 = m.scenario.funds_hold_capital;
  const double tax_share_old = setup.tax_share_old;

  SteadyStateSolution sol;
  SteadyStateResult& rec = sol.rec;
  Profile& bequest_left = sol.bequest_left;

  // Working storage of this solve, allocated here and reused by every iteration.
  SteadyBasics basics(m, sn);
  Profile recv, pinc, life_exp, surv, b1a, pillarI_a;
  life_expectancy_ss(sn.pi, life_exp);

  const auto [omega, N, l, w_net, sv, c, b1, bq] = solution_rows(m, sn, sol);
  double* b2 = rec.b2.data();
  double* PI = rec.pillarI.data();
  double* PII = rec.pillarII.data();
  double* PIa = pillarI_a.data();
  double* b1a_ = b1a.data();
  const double* on = basics.omegaN.data();
  const double* dn = basics.dN.data();
  double* sr = surv.data();
  const double Npop = basics.Npop;
  for (int i = 0; i < J; ++i) sr[i] = i > 0 ? N[i - 1] / N[i] : 0.0;  // balances of the dead shared among survivors
  const double g = ((gamma - 1.0) * p.pens_index + 1.0) / gamma;
  const double r_notional = gamma - 1.0, r_notional_a = gamma - 1.0;
  const double fI = (1.0 + r_notional) / gamma, fIa = (1.0 + r_notional_a) / gamma;
  const double inv_le = 1.0 / life_exp(jbar);
  const int jb = jbar - 1;  // 0-based index of age jbar

  // Initial guesses.
  double k = 7.01, risky_share = 0.8, CM = 0.0;
  double tC = p.tC;
  double C = starting_guesses(k, alpha, tC, jbar, rec.l);
  recv.fill(0.0);
  PlanScalars& hh = basics.hh;

  const SteadyStop stop(m.run);
  double r_bar = 0, r_b = 0, R = 0, w = 0, G = 0, upsilon = 0, err = 0;
  long iterations = 0;
  for (int it = 1; it <= m.run.steady.iterations; ++it) {
    iterations = it;
    // 1. Prices.
    const double r_gross = steady_prices(k, alpha, depr, bond_ratio, risky_share, tau_k, r_bar, r_b, R);
    const double r_ofe = rules_2013 ? r_bar : r_gross;
    const double fII = (1.0 + r_ofe) / gamma;
    // 2.-3. Effective labour with the current hours, output, wages.
    double L = 0.0;
    for (int i = 0; i < J; ++i) L += on[i] * l[i];
    const double y = economy::output(k, alpha);
    w = economy::wage(y, alpha);
    const double wfac = (1.0 - tau_l) * (1.0 - tau_tot) * w;
    for (int i = 0; i < J; ++i) w_net[i] = wfac * omega[i];
    // 4.-5. Accounts: contributions tau*w*omega*l accumulate until jbar - 1 ...
    const double wI = tau_I * w, wIa = tau_Ia * w, wII = tau_II * w;
    PI[0] = wI * omega[0] * l[0];
    PIa[0] = wIa * omega[0] * l[0];
    PII[0] = wII * omega[0] * l[0];
    b1[0] = b1a_[0] = b2[0] = 0.0;
    for (int i = 1; i < jb; ++i) {
      PI[i] = PI[i - 1] * fI * sr[i] + wI * omega[i] * l[i];
      PIa[i] = PIa[i - 1] * fIa * sr[i] + wIa * omega[i] * l[i];
      PII[i] = PII[i - 1] * fII + wII * omega[i] * l[i];
      b1[i] = b1a_[i] = b2[i] = 0.0;
    }
    // ... are annuitised at jbar over the remaining life expectancy ...
    {
      const double XI = PI[jb - 1] * fI * sr[jb];
      const double XIa = PIa[jb - 1] * fIa * sr[jb];
      const double XII = PII[jb - 1] * fII;
      b1[jb] = XI * inv_le;
      b1a_[jb] = XIa * inv_le;
      b2[jb] = XII * inv_le;
      PI[jb] = XI - b1[jb];
      PIa[jb] = XIa - b1a_[jb];
      PII[jb] = XII - b2[jb];
    }
    // ... and paid out: pillar I indexed by g, the sub-account and pillar II by their returns.
    for (int i = jb + 1; i < J; ++i) {
      b1[i] = g * b1[i - 1];
      b1a_[i] = b1a_[i - 1] * fIa;
      b2[i] = b2[i - 1] * fII;
      PI[i] = PI[i - 1] * fI * sr[i] - b1[i];
      PIa[i] = PIa[i - 1] * fIa * sr[i] - b1a_[i];
      PII[i] = PII[i - 1] * fII * sr[i] - b2[i];
    }
    // 6. Government consumption.
    if (reuse_1999) {
      G = setup.g_ref;
    } else {
      G = p.gy * y;
    }
    // 7.-8. Pillar-II assets, benefits paid and the pillar-I deficit.
    const double tau_pI = tau_I + tau_Ia + (1.0 - f) * tau_II;
    double PIIsum = 0.0, sum_b = 0.0, subsidy = 0.0;
    for (int i = 0; i < J; ++i) {
      PIIsum += N[i] * PII[i];
      sum_b += N[i] * (b1[i] + b1a_[i] + b2[i]);
      subsidy += N[i] * (b1[i] + b1a_[i] - w * omega[i] * l[i] * tau_pI);
    }
    PIIsum /= L;
    sum_b /= L;
    subsidy /= L;
    // 9. Budget closed by the consumption tax; capital income taxed on private assets.
    const double D = p.debt_y * y;
    const double B_k = gamma * k - PIIsum + D;
    upsilon = reuse_1999 ? setup.upsilon_ref : tax_share_old * y * L / Npop;
    tC = (CM + G + subsidy + (1.0 + r_b) * D / gamma - D - tau_k * r_gross * B_k / gamma - upsilon * Npop / L -
          tau_l * (w * (1.0 - tau_tot) + sum_b)) /
         C;
    // 10.-11. Bequests: last iteration's savings, plus the pillar-II balances of workers who die.
    for (int i = 0; i < jb; ++i) bq[i] = dn[i] * (R * sv[i] + (1.0 + r_ofe) * PII[i]) / gamma;
    for (int i = jb; i < J; ++i) bq[i] = dn[i] * R * sv[i] / gamma;
    receive_bequests_cohort(bequest_left, sn.N, damp, recv);
    // 12.-13. Households.
    for (int i = 0; i < J; ++i) pinc.data()[i] = economy::after_labour_tax(tau_l, b1[i] + b1a_[i] + b2[i]);
    hh.R = R;
    hh.upsilon = upsilon;
    hh.L = L;
    CM = plan_household_ss(hh, rec.w_net, pinc, recv, basics.inv_X, sn.N, rec.c, rec.l, rec.sv);
    // 14. Aggregates with the new hours.
    double L1 = 0.0, Csum = 0.0, S = 0.0, A = 0.0;
    for (int i = 0; i < J; ++i) {
      L1 += on[i] * l[i];
      Csum += N[i] * (c[i] / (1.0 + tC));
      S += N[i] * sv[i];
      A += N[i] * (sv[i] + PII[i]);
    }
    C = Csum / L1;
    S /= L1;
    A /= L1;
    // 15. Damped updates; all household assets finance capital and debt: gamma*k = A - D.
    const double k_new = (A - D) / gamma;
    err = std::abs(k_new - k);
    k = damp * k + (1.0 - damp) * k_new;
    const double target = rules_2013 ? (S - D) / S : (A - D) / A;
    risky_share = damp * risky_share + (1.0 - damp) * target;
    risky_share = risky_share < 0.0 ? 0.0 : std::min(1.0, risky_share);
    if (stop.done(err, k)) break;
  }

  finish_solution(m, solver, k, R, r_bar, r_b, w, tC, iterations, err, t0, sol);
  require_finite(m, solver, "lump-sum tax", upsilon);
  sol.g = G;
  sol.upsilon = upsilon;
  return sol;
}

}  // namespace olg
