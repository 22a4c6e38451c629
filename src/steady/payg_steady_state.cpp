// Pay-as-you-go steady state: a closed economy with a defined-benefit pillar I,
// solved by a damped fixed point on capital per effective labour unit.  One iteration
// is a sequence of named steps over one cohort's life (PaygSteadyState::iterate); the
// government's terms are economy/government.hpp's, the indexation economy/pensions.hpp's.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "economy/firm.hpp"
#include "economy/government.hpp"
#include "economy/pensions.hpp"
#include "household/household_ss.hpp"
#include "steady/steady_common.hpp"
#include "steady/steady_newton.hpp"
#include "steady/steady_state.hpp"

namespace olg {

using namespace steady_detail;

namespace {

// The state of one solve: its snapshot and rates, the iterate (k, the risky share, the
// households' aggregates) and the values one iteration forms for the next step.
class PaygSteadyState {
 public:
  PaygSteadyState(const Model& m, const PaygSteadyStateSetup& setup, const SnapshotView& sn, SteadyStateSolution& sol)
      : m_(m),
        p_(m.par),
        sn_(sn),
        sol_(sol),
        basics_(m, sn),
        rows_(solution_rows(m, sn, sol)),
        theta_(setup.theta),
        lump_sum_closes_(setup.closure == BudgetClosure::LumpSumTax),
        tax_share_old_(setup.tax_share_old),
        tau_(p_.contrib_rate),
        tau_l_(p_.tau_l_path(sn.period)),
        bond_ratio_(p_.bond_ratio(1)),
        // Pension growth per year of age.
        g_(economy::indexation_factor(sn.gamma, p_.pens_index, sn.gamma)),
        tC_(p_.tC) {
    for (int i = sn.jbar - 11; i < sn.jbar - 1; ++i) Nbase_ += rows_.N[i];
    C_ = starting_guesses(k_, p_.alpha, tC_, sn.jbar, sol.rec.l);
    recv_.fill(0.0);
    sol.bequest_left.fill(0.0);
    sol.rec.b2.fill(0.0);
  }

  // One iteration; returns |k_new − k|.
  double iterate() {
    prices();
    labour_and_wages();
    benefits();
    budget();
    bequests();
    households();
    return update_capital();
  }

  void finish(const char* solver, long iterations, double err, std::chrono::steady_clock::time_point t0) {
    finish_solution(m_, solver, k_, R_, r_bar_, r_b_, w_, tC_, tau_l_, iterations, err, t0, sol_);
    if (lump_sum_closes_) {
      require_finite(m_, solver, "lump-sum tax share", tax_share_);
      sol_.rec.tax_share = tax_share_;
    }
  }
  double k() const { return k_; }
  // The quasi-Newton method's start: capital at a return above growth, guarded steps.
  void start_for_newton() {
    k_ = capital_at_return(sn_.gamma - 1.0 + kNewtonStartMargin, p_.alpha, p_.depr);
    C_ = starting_guesses(k_, p_.alpha, tC_, sn_.jbar, sol_.rec.l);
    guarded_ = true;
  }
  double assets() const { return S_; }
  double debt() const { return D_; }
  double output() const { return y_; }

  // The quasi-Newton form (steady/steady_newton.hpp): z = (log k, risky share, CM, C,
  // hours of the working ages, bequests received at ages 2..80); one undamped pass.
  int unknowns() const { return 4 + workers_ + (J - 1); }
  void pack(double* z) const {
    z[0] = std::log(k_);
    z[1] = risky_share_;
    z[2] = CM_;
    z[3] = C_;
    for (int i = 0; i < workers_; ++i) z[4 + i] = rows_.l[i];
    for (int i = 1; i < J; ++i) z[3 + workers_ + i] = recv_.data()[i];
  }
  bool residual(const double* z, double* f) {
    k_ = std::exp(z[0]);
    risky_share_ = z[1];
    CM_ = z[2];
    C_ = z[3];
    for (int i = 0; i < workers_; ++i) rows_.l[i] = z[4 + i];
    for (int i = 1; i < J; ++i) recv_.data()[i] = z[3 + workers_ + i];
    bequest_damp_ = 0.0;
    prices();
    labour_and_wages();
    benefits();
    budget();
    households();
    bequests();
    const double k_new = (S_ - D_) / sn_.gamma;
    const double target = sn_.gamma * k_ / S_;
    f[0] = 1.0 - k_new / k_;
    f[1] = z[1] - std::clamp(target, 0.0, 1.0);
    f[2] = z[2] - CM_;
    f[3] = z[3] - C_;
    for (int i = 0; i < workers_; ++i) f[4 + i] = z[4 + i] - rows_.l[i];
    for (int i = 1; i < J; ++i) f[3 + workers_ + i] = z[3 + workers_ + i] - recv_.data()[i];
    return std::isfinite(k_new) && std::isfinite(target);
  }

 private:
  // 1. Prices of the current capital and risky share.
  void prices() {
    r_gross_ = steady_prices(k_, p_.alpha, p_.depr, bond_ratio_, risky_share_, p_.tau_k, r_bar_, r_b_, R_);
  }

  // 2.-4. Effective labour with the current hours, output, wages net of contributions and tax.
  void labour_and_wages() {
    const double* on = basics_.omegaN.data();
    L_ = 0.0;
    for (int i = 0; i < J; ++i) L_ += on[i] * rows_.l[i];
    y_ = economy::output(k_, p_.alpha);
    w_ = economy::wage(y_, p_.alpha);
    const double wfac = (1.0 - tau_) * (1.0 - tau_l_) * w_;
    for (int i = 0; i < J; ++i) rows_.w_net[i] = wfac * rows_.omega[i];
  }

  // 5. Benefit: theta times the mean net labour income of the ten ages before jbar, then
  //    indexed by g per year of age (g^(j − jbar) as a running product).  7.-8. Net
  //    pensions, benefits paid and the pension deficit, per effective labour unit.
  void benefits() {
    const int jbar = sn_.jbar;
    const double* N = rows_.N;
    double* b1 = rows_.b1;
    double base = 0.0;
    for (int i = jbar - 11; i < jbar - 1; ++i) base += N[i] * rows_.w_net[i] * rows_.l[i];
    base /= Nbase_;
    for (int i = 0; i < jbar - 1; ++i) b1[i] = 0.0;
    b1[jbar - 1] = theta_ * base;
    for (int i = jbar; i < J; ++i) b1[i] = b1[i - 1] * g_;
    const double tw = tau_ * w_;
    sum_b_ = 0.0;
    subsidy_ = 0.0;
    for (int i = 0; i < J; ++i) {
      pinc_.data()[i] = economy::after_labour_tax(tau_l_, b1[i]);
      sum_b_ += N[i] * b1[i];
      subsidy_ += N[i] * (b1[i] - tw * rows_.omega[i] * rows_.l[i]);
    }
    sum_b_ /= L_;
    subsidy_ /= L_;
  }

  // 6. Government consumption and debt; 9. the budget closed by the lump-sum tax (its
  //    share of output) or by the consumption tax (with the initial state's lump-sum share).
  void budget() {
    const double gamma = sn_.gamma;
    const double G = p_.gy * y_;
    D_ = p_.debt_y * y_;
    const double spending = CM_ + G + economy::debt_service(r_b_, D_, gamma) - D_ + subsidy_;
    const double capital_tax = economy::capital_tax_revenue(p_.tau_k, r_gross_, gamma * k_ + D_, gamma);
    const double labour_tax = economy::labour_tax_revenue(tau_l_, w_ * (1.0 - tau_), sum_b_);
    const double Npop = basics_.Npop;
    if (lump_sum_closes_) {
      const double gap = spending - (tC_ * C_ + capital_tax + labour_tax);
      upsilon_ = gap * L_ / Npop;
      tax_share_ = gap / y_;
    } else {
      upsilon_ = economy::lump_sum_tax(tax_share_old_, y_, L_, Npop);
      tC_ = (spending - capital_tax - labour_tax - economy::lump_sum_revenue(upsilon_, Npop, L_)) / C_;
    }
  }

  // 10.-11. Bequests from last iteration's savings, received by the cohort's survivors.
  void bequests() {
    const double* dn = basics_.dN.data();
    for (int i = 0; i < J; ++i) rows_.bq[i] = dn[i] * rows_.sv[i] * R_ / sn_.gamma;
    receive_bequests_cohort(sol_.bequest_left, sn_.N, bequest_damp_, recv_);
  }

  // 12. Households; 13. their aggregates with the new hours.
  void households() {
    PlanScalars& hh = basics_.hh;
    hh.R = R_;
    hh.upsilon = upsilon_;
    hh.L = L_;
    SteadyStateResult& rec = sol_.rec;
    CM_ = plan_household_ss(hh, rec.w_net, pinc_, recv_, basics_.inv_X, sn_.N, rec.c, rec.l, rec.sv);
    const double* on = basics_.omegaN.data();
    const double* N = rows_.N;
    const double* W = sn_.wealth.data();  // N, with migration also the arrivals
    double L1 = 0.0, Csum = 0.0, S = 0.0;
    for (int i = 0; i < J; ++i) {
      L1 += on[i] * rows_.l[i];
      Csum += N[i] * (rows_.c[i] / (1.0 + tC_));
      S += W[i] * rows_.sv[i];
    }
    C_ = Csum / L1;
    S_ = S / L1;
  }

  // 14. Damped updates; savings finance capital and debt: γ·k = S − D.
  double update_capital() {
    const double damp = p_.damp, gamma = sn_.gamma;
    const double k_new = (S_ - D_) / gamma;
    risky_share_ = damp * risky_share_ + (1.0 - damp) * gamma * k_ / S_;
    const double err = std::abs(k_new - k_);
    k_ = damp * k_ + (1.0 - damp) * (guarded_ ? guarded_capital(k_, k_new) : k_new);
    risky_share_ = risky_share_ < 0.0 ? 0.0 : std::min(1.0, risky_share_);
    return err;
  }

  const Model& m_;
  const Parameters& p_;
  const SnapshotView& sn_;
  SteadyStateSolution& sol_;
  SteadyBasics basics_;  // working storage of this solve, allocated once
  const SolutionRows rows_;
  Profile recv_, pinc_;
  const double theta_;
  const bool lump_sum_closes_;
  const double tax_share_old_;  // read by the consumption-tax closure only
  const double tau_, tau_l_, bond_ratio_, g_;
  double Nbase_ = 0.0;  // population of the ten ages before jbar
  // The iterate.
  double k_ = 13.3, risky_share_ = 0.8, CM_ = 0.0, tC_, C_ = 0.0;
  double bequest_damp_ = p_.damp;  // 0 in the quasi-Newton form
  bool guarded_ = false;           // the quasi-Newton method's warm-up: guarded_capital
  const int workers_ = sn_.jbar - 1;
  // What one iteration forms.
  double r_gross_ = 0, r_bar_ = 0, r_b_ = 0, R_ = 0, L_ = 0, y_ = 0, w_ = 0;
  double sum_b_ = 0, subsidy_ = 0, D_ = 0, upsilon_ = 0, tax_share_ = 0, S_ = 0;
};

}  // namespace

SteadyStateSolution solve_payg_steady_state(const Model& m, const PaygSteadyStateSetup& setup) {
  const char* solver = setup.snapshot == Snapshot::Initial ? "initial steady state" : "final steady state";
  // The benefit base averages the ten working ages before jbar.
  const SnapshotView sn = select_snapshot(m, setup.snapshot, solver, 11);
  SteadyStateSolution sol;
  solve_steady<PaygSteadyState>(
      m, solver, [&](SteadyStateSolution& s) { return PaygSteadyState(m, setup, sn, s); }, sol, setup.starts);
  return sol;
}

}  // namespace olg
