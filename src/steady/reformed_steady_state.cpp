// Reformed steady state: a notional pillar-I account (with a sub-account) and a
// funded pillar-II account, each turned into an annuity at jbar by dividing the
// balance by the remaining life expectancy.  Production, government and bequests
// as in the pay-as-you-go steady state; the consumption tax closes the budget.  One
// iteration is a sequence of named steps over one cohort's life
// (ReformedSteadyState::iterate); the accounts' phases and the government's terms are
// economy/pensions.hpp's and economy/government.hpp's.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "economy/bequests.hpp"
#include "economy/firm.hpp"
#include "economy/government.hpp"
#include "economy/pensions.hpp"
#include "household/household_ss.hpp"
#include "steady/steady_common.hpp"
#include "steady/steady_newton.hpp"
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

namespace {

// The state of one solve: its snapshot, rates and accounts' factors, the iterate (k, the
// risky share, the households' aggregates) and the values one iteration forms.
class ReformedSteadyState {
 public:
  ReformedSteadyState(const Model& m, const ReformedSteadyStateSetup& setup, const SnapshotView& sn,
                      SteadyStateSolution& sol)
      : m_(m),
        p_(m.par),
        setup_(setup),
        sn_(sn),
        sol_(sol),
        basics_(m, sn),
        rows_(solution_rows(m, sn, sol)),
        tau_l_(p_.tau_l_path(sn.period)),
        bond_ratio_(p_.bond_ratio(kLastSolved + 1)),
        tau_I_(m.split.tau_I_ss),
        tau_II_(m.split.tau_II_ss),
        tau_Ia_(m.split.tau_Ia_ss),
        tau_tot_(tau_I_ + tau_II_ + tau_Ia_),
        f_(m.split.ofe_factor_ss),
        // Scenario columns: a switch keeps the 1999 reform's G and υ; when the funds hold
        // capital only they are credited the return on capital, and the portfolio aims at
        // private savings only.
        reuse_1999_(m.scenario.kind == TransitionKind::Switch && m.scenario.switch_account_rules),
        funds_hold_capital_(m.scenario.funds_hold_capital),
        g_(economy::indexation_factor(sn.gamma, p_.pens_index, sn.gamma)),
        // Notional accounts and the sub-account are valorised with γ − 1 (a sub-account the
        // path does not valorise, not at all, when the long run is the path's).
        fI_(economy::carry_factor(sn.gamma - 1.0, sn.gamma)),
        fIa_(economy::carry_factor(
            m.run.long_run_of_path && !m.scenario.subaccount_valorised ? 0.0 : sn.gamma - 1.0, sn.gamma)),
        path_rules_(m.run.long_run_of_path),
        switch_rules_(path_rules_ && switch_account_rules(m)),
        jb_(sn.jbar - 1),
        tC_(p_.tC) {
    life_expectancy_ss(sn.pi, life_exp_);
    inv_le_ = 1.0 / life_exp_(sn.jbar);
    double* sr = surv_.data();
    // Balances of the dead shared among the survivors (with migration, in the final
    // steady state: by survival alone; the 1999 one has none, as its deaths).
    const double* pi = sn.pi.data();
    const bool by_survival = m.demo.migration && sn.period != 1;
    for (int i = 0; i < J; ++i)
      sr[i] = i == 0 ? 0.0 : by_survival ? pi[i - 1] / pi[i] : rows_.N[i - 1] / rows_.N[i];
    C_ = starting_guesses(k_, p_.alpha, tC_, sn.jbar, sol.rec.l);
    recv_.fill(0.0);
  }

  // One iteration; returns |k_new − k|.
  double iterate() {
    prices();
    labour_and_wages();
    accounts();
    pension_aggregates();
    budget();
    bequests();
    households();
    return update_capital();
  }

  void finish(const char* solver, long iterations, double err, std::chrono::steady_clock::time_point t0) {
    finish_solution(m_, solver, k_, R_, r_bar_, r_b_, w_, tC_, tau_l_, iterations, err, t0, sol_);
    require_finite(m_, solver, "lump-sum tax", upsilon_);
    sol_.g = G_;
    sol_.upsilon = upsilon_;
  }
  double k() const { return k_; }
  // The quasi-Newton method's start: capital at a return above growth, guarded steps.
  void start_for_newton() {
    k_ = capital_at_return(sn_.gamma - 1.0 + kNewtonStartMargin, p_.alpha, p_.depr);
    C_ = starting_guesses(k_, p_.alpha, tC_, sn_.jbar, sol_.rec.l);
    guarded_ = true;
  }
  // What holds the public debt: private savings when the funds hold capital only, else
  // all the households' assets (the message of a capital that turns negative).
  double assets() const { return funds_hold_capital_ ? S_ : A_; }
  double debt() const { return D_; }
  double output() const { return y_; }

  // The quasi-Newton form (steady/steady_newton.hpp): z = (log k, risky share, CM, C,
  // hours of the working ages, bequests received at ages 2..80); one undamped pass.
  int unknowns() const { return 4 + jb_ + (J - 1); }
  void pack(double* z) const {
    z[0] = std::log(k_);
    z[1] = risky_share_;
    z[2] = CM_;
    z[3] = C_;
    for (int i = 0; i < jb_; ++i) z[4 + i] = rows_.l[i];
    for (int i = 1; i < J; ++i) z[3 + jb_ + i] = recv_.data()[i];
  }
  bool residual(const double* z, double* f) {
    k_ = std::exp(z[0]);
    risky_share_ = z[1];
    CM_ = z[2];
    C_ = z[3];
    for (int i = 0; i < jb_; ++i) rows_.l[i] = z[4 + i];
    for (int i = 1; i < J; ++i) recv_.data()[i] = z[3 + jb_ + i];
    bequest_damp_ = 0.0;
    prices();
    labour_and_wages();
    accounts();
    pension_aggregates();
    budget();
    households();
    bequests();
    const double k_new = (A_ - D_) / sn_.gamma;
    const double target = funds_hold_capital_ ? (S_ - D_) / S_ : (A_ - D_) / A_;
    f[0] = 1.0 - k_new / k_;
    f[1] = z[1] - std::clamp(target, 0.0, 1.0);
    f[2] = z[2] - CM_;
    f[3] = z[3] - C_;
    for (int i = 0; i < jb_; ++i) f[4 + i] = z[4 + i] - rows_.l[i];
    for (int i = 1; i < J; ++i) f[3 + jb_ + i] = z[3 + jb_ + i] - recv_.data()[i];
    return std::isfinite(k_new) && std::isfinite(target);
  }

 private:
  // 1. Prices, and the return the funds credit.
  void prices() {
    r_gross_ = steady_prices(k_, p_.alpha, p_.depr, bond_ratio_, risky_share_, p_.tau_k, r_bar_, r_b_, R_);
    r_ofe_ = funds_hold_capital_ ? r_bar_ : r_gross_;
    fII_ = economy::carry_factor(r_ofe_, sn_.gamma);
  }

  // 2.-3. Effective labour with the current hours, output, wages net of contributions and tax.
  void labour_and_wages() {
    const double* on = basics_.omegaN.data();
    L_ = 0.0;
    for (int i = 0; i < J; ++i) L_ += on[i] * rows_.l[i];
    y_ = economy::output(k_, p_.alpha);
    w_ = economy::wage(y_, p_.alpha);
    const double wfac = (1.0 - tau_l_) * (1.0 - tau_tot_) * w_;
    for (int i = 0; i < J; ++i) rows_.w_net[i] = wfac * rows_.omega[i];
  }

  // 4.-5. The accounts of one life: paying in until jbar − 1, annuitised at jbar over the
  //       remaining life expectancy, paid out after.
  void accounts() {
    paying_in();
    first_pension();
    paying_out();
  }

  // Contributions τ·w·ω·l accumulate until jbar − 1; the funds' balances of those who die
  // are bequeathed, so they carry no survivor factor.
  void paying_in() {
    const double *omega = rows_.omega, *l = rows_.l, *sr = surv_.data();
    double *PI = sol_.rec.pillarI.data(), *PIa = pillarI_a_.data(), *PII = sol_.rec.pillarII.data();
    const double wI = tau_I_ * w_, wIa = tau_Ia_ * w_, wII = tau_II_ * w_;
    if (path_rules_) {
      paying_in_of_path(wI, wIa, wII);
      return;
    }
    PI[0] = wI * omega[0] * l[0];
    PIa[0] = wIa * omega[0] * l[0];
    PII[0] = wII * omega[0] * l[0];
    rows_.b1[0] = b1a_.data()[0] = sol_.rec.b2.data()[0] = 0.0;
    for (int i = 1; i < jb_; ++i) {
      PI[i] = economy::balance_paying_in(PI[i - 1], fI_, sr[i], wI * omega[i] * l[i]);
      PIa[i] = economy::balance_paying_in(PIa[i - 1], fIa_, sr[i], wIa * omega[i] * l[i]);
      PII[i] = PII[i - 1] * fII_ + wII * omega[i] * l[i];
      rows_.b1[i] = b1a_.data()[i] = sol_.rec.b2.data()[i] = 0.0;
    }
  }

  // Paying in as the path pays in: the funds get the share f of the funded contribution
  // and the sub-account the rest (which the deficit counts as pillar-I revenue), and under
  // the switch's rules the notional balances of those who die before retirement are not
  // shared (survivor factor 1).
  void paying_in_of_path(double wI, double wIa, double wII) {
    const double *omega = rows_.omega, *l = rows_.l, *sr = surv_.data();
    double *PI = sol_.rec.pillarI.data(), *PIa = pillarI_a_.data(), *PII = sol_.rec.pillarII.data();
    const double f = f_, f_sub = 1.0 - f_;
    for (int i = 0; i < jb_; ++i) {
      const double earnings = omega[i] * l[i];
      const double s = switch_rules_ ? 1.0 : sr[i];
      const double cI = wI * earnings, cIa = wIa * earnings, cII = wII * earnings;
      PI[i] = i == 0 ? cI : economy::balance_paying_in(PI[i - 1], fI_, s, cI);
      PIa[i] = (i == 0 ? cIa : economy::balance_paying_in(PIa[i - 1], fIa_, s, cIa)) + f_sub * cII;
      PII[i] = (i == 0 ? 0.0 : PII[i - 1] * fII_) + f * cII;
      rows_.b1[i] = b1a_.data()[i] = sol_.rec.b2.data()[i] = 0.0;
    }
  }

  // At jbar each balance carried in is divided by the remaining life expectancy.
  void first_pension() {
    const int jb = jb_;
    const double* sr = surv_.data();
    double *PI = sol_.rec.pillarI.data(), *PIa = pillarI_a_.data(), *PII = sol_.rec.pillarII.data();
    double *b1 = rows_.b1, *b1a = b1a_.data(), *b2 = sol_.rec.b2.data();
    const double s = switch_rules_ ? 1.0 : sr[jb];  // (the switch's first pension: no survivor factor)
    const double XI = PI[jb - 1] * fI_ * s;
    const double XIa = PIa[jb - 1] * fIa_ * s;
    const double XII = PII[jb - 1] * fII_;
    b1[jb] = XI * inv_le_;
    b1a[jb] = XIa * inv_le_;
    b2[jb] = XII * inv_le_;
    PI[jb] = XI - b1[jb];
    PIa[jb] = XIa - b1a[jb];
    PII[jb] = XII - b2[jb];
  }

  // Pillar I indexed by g, the sub-account and pillar II by their returns.
  void paying_out() {
    const double* sr = surv_.data();
    double *PI = sol_.rec.pillarI.data(), *PIa = pillarI_a_.data(), *PII = sol_.rec.pillarII.data();
    double *b1 = rows_.b1, *b1a = b1a_.data(), *b2 = sol_.rec.b2.data();
    // When the long run is the path's, running pensions follow the path's rule: indexed
    // under the switch's rules, valorised with the account under the 1999 reform's.
    const double gI = path_rules_ && !switch_rules_ ? fI_ : g_;
    const double gIa = switch_rules_ ? g_ : fIa_;
    for (int i = jb_ + 1; i < J; ++i) {
      b1[i] = gI * b1[i - 1];
      b1a[i] = b1a[i - 1] * gIa;
      b2[i] = b2[i - 1] * fII_;
      PI[i] = economy::balance_paying_out(PI[i - 1], fI_, sr[i], b1[i]);
      PIa[i] = economy::balance_paying_out(PIa[i - 1], fIa_, sr[i], b1a[i]);
      PII[i] = economy::balance_paying_out(PII[i - 1], fII_, sr[i], b2[i]);
    }
  }

  // 7.-8. Pillar-II assets, benefits paid and the pillar-I deficit, per effective labour unit.
  void pension_aggregates() {
    const double *N = rows_.N, *omega = rows_.omega, *l = rows_.l;
    const double *b1 = rows_.b1, *b1a = b1a_.data(), *b2 = sol_.rec.b2.data(), *PII = sol_.rec.pillarII.data();
    const double tau_pI = tau_I_ + tau_Ia_ + (1.0 - f_) * tau_II_;  // (1 − f) of pillar II is pillar-I revenue
    double PIIsum = 0.0, sum_b = 0.0, subsidy = 0.0;
    // Those who work past the pension age pay the whole contribution to pillar I (their
    // accounts became annuities at jbar).
    const int past = basics_.hh.work_past_age ? jb_ : J;
    for (int i = 0; i < J; ++i) {
      PIIsum += N[i] * PII[i];
      sum_b += N[i] * (b1[i] + b1a[i] + b2[i]);
      subsidy += N[i] * (b1[i] + b1a[i] - w_ * omega[i] * l[i] * (i < past ? tau_pI : tau_tot_));
    }
    PIIsum_ = PIIsum / L_;
    sum_b_ = sum_b / L_;
    subsidy_ = subsidy / L_;
  }

  // 6. Government consumption; 9. the budget closed by the consumption tax, capital income
  //    taxed on private assets.
  void budget() {
    const double gamma = sn_.gamma, Npop = basics_.Npop;
    G_ = reuse_1999_ ? setup_.g_ref : p_.gy * y_;
    D_ = p_.debt_y * y_;
    const double B_k = gamma * k_ - PIIsum_ + D_;
    upsilon_ = reuse_1999_ ? setup_.upsilon_ref : economy::lump_sum_tax(setup_.tax_share_old, y_, L_, Npop);
    tC_ = (CM_ + G_ + subsidy_ + economy::debt_service(r_b_, D_, gamma) - D_ -
           economy::capital_tax_revenue(p_.tau_k, r_gross_, B_k, gamma) - economy::lump_sum_revenue(upsilon_, Npop, L_) -
           economy::labour_tax_revenue(tau_l_, w_ * (1.0 - tau_tot_), sum_b_)) /
          C_;
  }

  // 10.-11. Bequests: last iteration's savings, plus the pillar-II balances of workers who die.
  void bequests() {
    const double *dn = basics_.dN.data(), *sv = rows_.sv, *PII = sol_.rec.pillarII.data();
    const double gamma = sn_.gamma;
    for (int i = 0; i < jb_; ++i) rows_.bq[i] = dn[i] * economy::estate(R_, sv[i], 1.0 + r_ofe_, PII[i]) / gamma;
    for (int i = jb_; i < J; ++i) rows_.bq[i] = dn[i] * R_ * sv[i] / gamma;
    receive_bequests_cohort(sol_.bequest_left, sn_.N, bequest_damp_, recv_);
  }

  // 12.-13. Households; 14. their aggregates with the new hours.
  void households() {
    const double *b1 = rows_.b1, *b1a = b1a_.data(), *b2 = sol_.rec.b2.data();
    for (int i = 0; i < J; ++i) pinc_.data()[i] = economy::after_labour_tax(tau_l_, b1[i] + b1a[i] + b2[i]);
    PlanScalars& hh = basics_.hh;
    hh.R = R_;
    hh.upsilon = upsilon_;
    hh.L = L_;
    SteadyStateResult& rec = sol_.rec;
    CM_ = plan_household_ss(hh, rec.w_net, pinc_, recv_, basics_.inv_X, sn_.N, rec.c, rec.l, rec.sv);
    const double *on = basics_.omegaN.data(), *N = rows_.N, *PII = rec.pillarII.data();
    const double* W = sn_.wealth.data();  // N, with migration also the arrivals
    double L1 = 0.0, Csum = 0.0, S = 0.0, A = 0.0;
    for (int i = 0; i < J; ++i) {
      L1 += on[i] * rows_.l[i];
      Csum += N[i] * (rows_.c[i] / (1.0 + tC_));
      S += W[i] * rows_.sv[i];
      A += W[i] * (rows_.sv[i] + PII[i]);
    }
    C_ = Csum / L1;
    S_ = S / L1;
    A_ = A / L1;
  }

  // 15. Damped updates; all household assets finance capital and debt: γ·k = A − D.
  double update_capital() {
    const double damp = p_.damp, gamma = sn_.gamma;
    const double k_new = (A_ - D_) / gamma;
    const double err = std::abs(k_new - k_);
    k_ = damp * k_ + (1.0 - damp) * (guarded_ ? guarded_capital(k_, k_new) : k_new);
    const double target = funds_hold_capital_ ? (S_ - D_) / S_ : (A_ - D_) / A_;
    risky_share_ = damp * risky_share_ + (1.0 - damp) * target;
    risky_share_ = risky_share_ < 0.0 ? 0.0 : std::min(1.0, risky_share_);
    return err;
  }

  const Model& m_;
  const Parameters& p_;
  const ReformedSteadyStateSetup& setup_;
  const SnapshotView& sn_;
  SteadyStateSolution& sol_;
  SteadyBasics basics_;  // working storage of this solve, allocated once
  const SolutionRows rows_;
  Profile recv_, pinc_, life_exp_, surv_, b1a_, pillarI_a_;
  const double tau_l_, bond_ratio_, tau_I_, tau_II_, tau_Ia_, tau_tot_, f_;
  const bool reuse_1999_, funds_hold_capital_;
  const double g_, fI_, fIa_;
  const bool path_rules_, switch_rules_;  // the long run is the path's; and its accounts follow the switch's rules
  const int jb_;  // 0-based index of age jbar
  double inv_le_ = 0.0;
  // The iterate.
  double k_ = 7.01, risky_share_ = 0.8, CM_ = 0.0, tC_, C_ = 0.0;
  double bequest_damp_ = p_.damp;  // 0 in the quasi-Newton form
  bool guarded_ = false;           // the quasi-Newton method's warm-up: guarded_capital
  // What one iteration forms.
  double r_gross_ = 0, r_bar_ = 0, r_b_ = 0, R_ = 0, r_ofe_ = 0, fII_ = 0, L_ = 0, y_ = 0, w_ = 0;
  double PIIsum_ = 0, sum_b_ = 0, subsidy_ = 0, G_ = 0, D_ = 0, upsilon_ = 0, S_ = 0, A_ = 0;
};

}  // namespace

SteadyStateSolution solve_reformed_steady_state(const Model& m, const ReformedSteadyStateSetup& setup) {
  const char* solver = "reformed steady state";
  const SnapshotView sn = select_snapshot(m, Snapshot::Final, solver, 2);
  SteadyStateSolution sol;
  solve_steady<ReformedSteadyState>(
      m, solver, [&](SteadyStateSolution& s) { return ReformedSteadyState(m, setup, sn, s); }, sol, setup.starts);
  return sol;
}

}  // namespace olg
