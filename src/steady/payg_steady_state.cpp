// Pay-as-you-go steady state: a closed economy with a defined-benefit pillar I,
// solved by a damped fixed point on capital per effective labour unit.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "household/household_ss.hpp"
#include "economy/firm.hpp"
#include "steady/steady_common.hpp"
#include "steady/steady_state.hpp"

namespace olg {

using namespace steady_detail;

SteadyStateSolution solve_payg_steady_state(const Model& m, const PaygSteadyStateSetup& setup) {
  const auto t0 = std::chrono::steady_clock::now();
  const char* solver = setup.snapshot == Snapshot::Initial ? "initial steady state" : "final steady state";
  // The benefit base averages the ten working ages before jbar.
  const SnapshotView sn = select_snapshot(m, setup.snapshot, solver, 11);
  const Parameters& p = m.par;
  const int jbar = sn.jbar;
  const double gamma = sn.gamma;
  const double theta = setup.theta;
  const bool lump_sum_closes = setup.closure == BudgetClosure::LumpSumTax;
  const double alpha = p.alpha, depr = p.depr, tau = p.contrib_rate;
  const double tau_k = p.tau_k, tau_l = p.tau_l, damp = p.damp;
  const double bond_ratio = p.bond_ratio(1);
  const double tax_share_old = setup.tax_share_old;  // read by the consumption-tax closure only

  SteadyStateSolution sol;
  SteadyStateResult& rec = sol.rec;
  Profile& bequest_left = sol.bequest_left;

  // Working storage of this solve, allocated here and reused by every iteration.
  SteadyBasics basics(m, sn);
  Profile recv, pinc;

  const auto [omega, N, l, w_net, sv, c, b1, bq] = solution_rows(m, sn, sol);
  const double* on = basics.omegaN.data();
  const double* dn = basics.dN.data();
  const double Npop = basics.Npop;
  double Nbase = 0.0;  // population of the ten ages before jbar
  for (int i = jbar - 11; i < jbar - 1; ++i) Nbase += N[i];
  // Pension growth per year of age: g = ((gamma - 1)*pens_index + 1)/gamma.
  const double g = ((gamma - 1.0) * p.pens_index + 1.0) / gamma;

  // Initial guesses.
  double k = 13.3, risky_share = 0.8, CM = 0.0;
  double tC = p.tC;
  double C = starting_guesses(k, alpha, tC, jbar, rec.l);
  recv.fill(0.0);
  bequest_left.fill(0.0);
  rec.b2.fill(0.0);
  PlanScalars& hh = basics.hh;

  double r_bar = 0, r_b = 0, R = 0, w = 0, tax_share = 0, err = 0;
  const SteadyStop stop(m.run);
  long iterations = 0;
  for (int it = 1; it <= m.run.steady.iterations; ++it) {
    iterations = it;
    // 1. Prices.
    const double r_gross = steady_prices(k, alpha, depr, bond_ratio, risky_share, tau_k, r_bar, r_b, R);
    // 2.-4. Effective labour with the current hours, output, wages.
    double L = 0.0;
    for (int i = 0; i < J; ++i) L += on[i] * l[i];
    const double y = economy::output(k, alpha);
    w = economy::wage(y, alpha);
    const double wfac = (1.0 - tau) * (1.0 - tau_l) * w;
    for (int i = 0; i < J; ++i) w_net[i] = wfac * omega[i];
    // 5. Benefit: theta times the mean net labour income of the ten ages before jbar,
    //    then indexed by g per year of age (g^(j - jbar) as a running product).
    double base = 0.0;
    for (int i = jbar - 11; i < jbar - 1; ++i) base += N[i] * w_net[i] * l[i];
    base /= Nbase;
    for (int i = 0; i < jbar - 1; ++i) b1[i] = 0.0;
    b1[jbar - 1] = theta * base;
    for (int i = jbar; i < J; ++i) b1[i] = b1[i - 1] * g;
    // 6. Government consumption and debt.
    const double G = p.gy * y;
    const double D = p.debt_y * y;
    // 7.-8. Net pensions, benefits paid and the pension deficit, per effective labour unit.
    const double tw = tau * w;
    double sum_b = 0.0, subsidy = 0.0;
    for (int i = 0; i < J; ++i) {
      pinc.data()[i] = economy::after_labour_tax(tau_l, b1[i]);
      sum_b += N[i] * b1[i];
      subsidy += N[i] * (b1[i] - tw * omega[i] * l[i]);
    }
    sum_b /= L;
    subsidy /= L;
    // 9. Budget closure.
    const double spending = CM + G + (1.0 + r_b) * D / gamma - D + subsidy;
    const double capital_tax = tau_k * r_gross * (gamma * k + D) / gamma;
    const double labour_tax = tau_l * (w * (1.0 - tau) + sum_b);
    double upsilon;
    if (lump_sum_closes) {
      const double gap = spending - (tC * C + capital_tax + labour_tax);
      upsilon = gap * L / Npop;
      tax_share = gap / y;
    } else {
      upsilon = tax_share_old * y * L / Npop;
      tC = (spending - capital_tax - labour_tax - upsilon * Npop / L) / C;
    }
    // 10.-11. Bequests from last iteration's savings, received by the cohort's survivors.
    for (int i = 0; i < J; ++i) bq[i] = dn[i] * sv[i] * R / gamma;
    receive_bequests_cohort(bequest_left, sn.N, damp, recv);
    // 12. Households.
    hh.R = R;
    hh.upsilon = upsilon;
    hh.L = L;
    CM = plan_household_ss(hh, rec.w_net, pinc, recv, basics.inv_X, sn.N, rec.c, rec.l, rec.sv);
    // 13. Aggregates with the new hours.
    double L1 = 0.0, Csum = 0.0, S = 0.0;
    for (int i = 0; i < J; ++i) {
      L1 += on[i] * l[i];
      Csum += N[i] * (c[i] / (1.0 + tC));
      S += N[i] * sv[i];
    }
    C = Csum / L1;
    S /= L1;
    // 14. Damped updates; savings finance capital and debt: gamma*k = S - D.
    const double k_new = (S - D) / gamma;
    risky_share = damp * risky_share + (1.0 - damp) * gamma * k / S;
    err = std::abs(k_new - k);
    k = damp * k + (1.0 - damp) * k_new;
    risky_share = risky_share < 0.0 ? 0.0 : std::min(1.0, risky_share);
    if (stop.done(err, k)) break;
  }

  finish_solution(m, solver, k, R, r_bar, r_b, w, tC, iterations, err, t0, sol);
  if (lump_sum_closes) {
    require_finite(m, solver, "lump-sum tax share", tax_share);
    rec.tax_share = tax_share;
  }
  return sol;
}

}  // namespace olg
