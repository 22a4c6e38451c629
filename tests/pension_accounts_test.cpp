#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "model/parameters.hpp"
#include "model/state.hpp"
#include "transition/path_state.hpp"
#include "transition/iteration.hpp"
#include "transition/pension_accounts.hpp"

namespace olg {
namespace {

// Retirement age 45 up to period 6, 46 in periods 7..20, 47 from period 21: one
// rise while only old-system cohorts retire, one while reformed cohorts do.
int fixture_jbar(int t) { return t <= 6 ? 45 : (t <= 20 ? 46 : 47); }

// A small hand-made economy with uneven demography and prices, so that every
// survivor factor, growth rate and index shows in the results.
struct Accounts {
  std::unique_ptr<Model> mp = std::make_unique<Model>();
  std::unique_ptr<PathState> psp = std::make_unique<PathState>();
  Model& m = *mp;
  PathState& ps = *psp;
  Table l;
  Path r_ofe;
  PensionAccountRules rules;

  explicit Accounts(Scenario scenario = Scenario::Reform1999) {
    m.scenario = scenario_config(scenario);
    m.par.damp_hh = 0.6;
    m.par.theta_old = 0.19;
    m.par.contrib_rate = 0.05;
    m.par.init_cap_rate = 0.1953;
    for (int j = 1; j <= J; ++j) m.demo.init_cap(j) = j <= 30 ? 0.1 * j : 0.0;
    for (int t = 1; t <= T; ++t) {
      m.demo.jbar(t) = fixture_jbar(t);
      m.demo.gamma(t) = 1.02 + 0.003 * (t % 4);
      ps.w_path(t) = 1.0 + 0.002 * (t % 7);
      ps.L_path(t) = 40.0 + 0.05 * (t % 5);
      ps.index_path(t) = 1.01 - 0.001 * (t % 3);
      ps.pension_base(t) = t == 1 ? 0.0 : 0.5 + 0.001 * t;
      r_ofe(t) = 0.04 + 0.002 * (t % 2);
      for (int j = 1; j <= J; ++j) {
        m.demo.N(j, t) = 100.0 * std::pow(0.97, j - 1) * (1.0 + 0.002 * ((j + t) % 5));
        m.demo.pi(j, t) = std::pow(0.97, j - 1) * (1.0 - 0.001 * (t % 3));
        m.demo.omega_path(j, t) = 1.0 + 0.01 * j;
        m.split.tau_I(j, t) = 0.03;
        m.split.tau_II(j, t) = 0.02;
        m.split.tau_Ia(j, t) = scenario == Scenario::Reform1999 ? 0.0 : 0.004;
        const bool worker = j < m.demo.jbar(t);
        l(j, t) = worker ? 0.3 + 0.001 * j : 0.0;
        ps.wnet_path(j, t) = worker ? 0.8 * m.demo.omega_path(j, t) : 0.0;
      }
    }
    derive_demography(m.demo);
    contribution_factors(m.split, m.demo, ps);
    ps.record_contributions = true;  // the checks below read C_I, C_Ia, C_II
    // Period 1: the initial steady state's defined benefits.
    for (int j = m.demo.jbar(1); j <= J; ++j) ps.b1_path(j, 1) = 0.3 + 0.001 * j;
    compute_life_expectancy(m.demo.pi, ps.life_exp);
    refresh_pensions();
  }

  // Net pensions from the current benefits, as the transition computes them at the
  // start of an iteration.
  void refresh_pensions() {
    for (int t = 1; t <= T; ++t)
      for (int j = 1; j <= J; ++j) ps.pinc_path(j, t) = 0.89 * (ps.b1_path(j, t) + ps.b1a(j, t) + ps.b2(j, t));
  }

  // One transition iteration's worth: accounts, net pensions.
  void pass() {
    update_pension_accounts(m, ps, l, r_ofe, rules);
    refresh_pensions();
  }
  void passes(int n) {
    for (int i = 0; i < n; ++i) pass();
  }
  // The survivor factor: the fall of the cohort's population, or (the fixture's N is not
  // the survivors of its pi: migration) the inverse of survival.
  double surv(int j, int t) const {
    const Demography& d = m.demo;
    return d.migration ? d.pi(j - 1, t - 1) / d.pi(j, t) : d.N(j - 1, t - 1) / d.N(j, t);
  }
};

TEST(LifeExpectancy, RecursionEqualsTheDefiningSum) {
  auto pi = std::make_unique<Table>();
  auto le = std::make_unique<Table>();
  for (int t = 1; t <= T; ++t)
    for (int j = 1; j <= J; ++j) (*pi)(j, t) = std::exp(-0.0004 * j * j * (1.0 + 0.3 * std::sin(0.05 * t)));
  compute_life_expectancy(*pi, *le);
  double worst = 0;
  for (int t = 1; t <= 301; ++t) {
    for (int j = 1; j <= J; ++j) {
      // Expected remaining years, the current one counted: sum (k+1) q_k.
      double sum = 0;
      const double p0 = (*pi)(j, t);
      for (int k = 0; k < 80 - j; ++k) {
        const double a = (*pi)(j + k, t + k), b = (*pi)(j + k + 1, t + k + 1);
        sum += (k + 1) * (a / p0) * (1.0 - b / a);
      }
      sum += (81 - j) * (*pi)(80, t + 80 - j) / p0;
      worst = std::max(worst, std::abs((*le)(j, t) - sum) / sum);
    }
  }
  EXPECT_LT(worst, 1e-13);
  for (int t = 302; t <= T; ++t)
    for (int j = 1; j <= J; ++j) EXPECT_EQ((*le)(j, t), (*le)(j, 301));

  // Nobody dies before 80: age j has 81 - j years left.
  pi->fill(1.0);
  compute_life_expectancy(*pi, *le);
  for (int j = 1; j <= J; ++j) EXPECT_DOUBLE_EQ((*le)(j, 150), 81.0 - j) << j;
}

TEST(PensionAccounts, EachCohortDrawsTheBenefitOfItsSystem) {
  Accounts a;
  a.passes(3);
  const Model& m = a.m;
  const PathState& ps = a.ps;

  // Age index 30 in period 1 (j = t + 29) is the oldest reformed cohort: it reaches
  // the retirement age 46 in period 17 and draws annuities from its accounts.
  {
    const int j = 46, t = 17;
    const double AI = (1 + ps.g_wb(t)) * ps.pillarI(j - 1, t - 1) / m.demo.gamma(t) * a.surv(j, t);
    EXPECT_GT(ps.pillarI(j - 1, t - 1), 0.0);
    EXPECT_DOUBLE_EQ(ps.b1_path(j, t), AI / ps.life_exp(j, t));
    EXPECT_NE(ps.b1_path(j, t), m.par.theta_old * ps.pension_base(t));
    EXPECT_GT(ps.b2(j, t), 0.0);
    // The account of a pensioner keeps what the annuity has not paid out yet.
    EXPECT_GT(ps.pillarII(j, t), 0.0);
  }
  // Age index 31 (j = t + 30) stays in the old system: the defined benefit at 46 in
  // period 16, then indexed; no annuity, and its accounts drop out at retirement.
  {
    const int j = 46, t = 16;
    EXPECT_DOUBLE_EQ(ps.b1_path(j, t), m.par.theta_old * ps.pension_base(t));
    EXPECT_EQ(ps.b2(j, t), 0.0);
    EXPECT_EQ(ps.b1a(j, t), 0.0);
    EXPECT_GT(ps.pillarII(j - 1, t - 1), 0.0);  // it paid in as a worker
    EXPECT_EQ(ps.pillarII(j, t), 0.0);
    EXPECT_EQ(ps.pillarI(j, t), 0.0);
    EXPECT_DOUBLE_EQ(ps.b1_path(j + 1, t + 1), ps.index_path(t + 1) * ps.b1_path(j, t));
  }
  // Retired before period 1 (age 50 then): the initial benefit, indexed every year,
  // even through the years in which the retirement age rises.
  {
    double b = ps.b1_path(50, 1);
    for (int t = 2; t <= 31; ++t) {
      b *= ps.index_path(t);
      EXPECT_DOUBLE_EQ(ps.b1_path(49 + t, t), b) << t;
      EXPECT_EQ(ps.b2(49 + t, t), 0.0);
      EXPECT_EQ(ps.pillarI(49 + t, t), 0.0);
    }
  }
  // Workers draw nothing.
  for (int t = 1; t <= T; ++t)
    for (int j = 1; j < m.demo.jbar(t); ++j) ASSERT_EQ(ps.b1_path(j, t) + ps.b1a(j, t) + ps.b2(j, t), 0.0) << j << " " << t;
}

TEST(PensionAccounts, FundedAnnuityAndSurvivorFactor) {
  Accounts a;
  a.passes(200);  // the damped balances of pensioners settle
  const Model& m = a.m;
  const PathState& ps = a.ps;
  // Age index 20 in period 1: 46 in period 27, where the retirement age is 47, so
  // still a worker; first pension at 47 in period 28.
  ASSERT_EQ(m.demo.jbar(27), 47);
  EXPECT_EQ(ps.b2(46, 27), 0.0);
  const int j1 = 47, t1 = 28;
  // First payment: the fund balance with one year's return, no survivor factor.
  const double AII = (1 + a.r_ofe(t1)) * ps.pillarII(j1 - 1, t1 - 1) / m.demo.gamma(t1);
  EXPECT_DOUBLE_EQ(ps.b2(j1, t1), AII / ps.life_exp(j1, t1));
  EXPECT_GT(std::abs(a.surv(j1, t1) - 1.0), 0.01);  // the factor would show
  EXPECT_NEAR(ps.pillarII(j1, t1), AII - ps.b2(j1, t1), 1e-12);
  // Later payments: the annuity grows with the fund return, and the balance left in
  // the pool is shared among the survivors.
  for (int k = 1; k <= 5; ++k) {
    const int jj = j1 + k, tt = t1 + k;
    EXPECT_DOUBLE_EQ(ps.b2(jj, tt), ps.b2(jj - 1, tt - 1) * (1 + a.r_ofe(tt)) / m.demo.gamma(tt));
    const double AII_surv = (1 + a.r_ofe(tt)) * ps.pillarII(jj - 1, tt - 1) / m.demo.gamma(tt) * a.surv(jj, tt);
    EXPECT_NEAR(ps.pillarII(jj, tt), AII_surv - ps.b2(jj, tt), 1e-12) << k;
    // The pillar-I annuity is valorised with the wage-bill growth.
    EXPECT_DOUBLE_EQ(ps.b1_path(jj, tt), ps.b1_path(jj - 1, tt - 1) * (1 + ps.g_wb(tt)) / m.demo.gamma(tt));
  }
}

TEST(PensionAccounts, RisingRetirementAgeContinuesThePension) {
  Accounts a;
  a.passes(3);
  const Model& m = a.m;
  const PathState& ps = a.ps;
  // Reformed cohort (age index 27): first pension at 46 in period 20; in period 21
  // the retirement age is 47 = its age, and it continues instead of starting anew.
  ASSERT_EQ(m.demo.jbar(20), 46);
  ASSERT_EQ(m.demo.jbar(21), 47);
  EXPECT_DOUBLE_EQ(ps.b1_path(46, 20),
                   (1 + ps.g_wb(20)) * ps.pillarI(45, 19) / m.demo.gamma(20) * a.surv(46, 20) / ps.life_exp(46, 20));
  EXPECT_DOUBLE_EQ(ps.b1_path(47, 21), ps.b1_path(46, 20) * (1 + ps.g_wb(21)) / m.demo.gamma(21));
  EXPECT_DOUBLE_EQ(ps.b2(47, 21), ps.b2(46, 20) * (1 + a.r_ofe(21)) / m.demo.gamma(21));
  // Old system (age index 40): defined benefit at 45 in period 6; at 46 in period 7
  // the retirement age has risen to its age, and the benefit is indexed.
  EXPECT_DOUBLE_EQ(ps.b1_path(45, 6), m.par.theta_old * ps.pension_base(6));
  EXPECT_DOUBLE_EQ(ps.b1_path(46, 7), ps.index_path(7) * ps.b1_path(45, 6));
  // Its neighbour, 45 in period 7, works one more year and retires at 46 in period 8.
  EXPECT_EQ(ps.b1_path(45, 7), 0.0);
  EXPECT_DOUBLE_EQ(ps.b1_path(46, 8), m.par.theta_old * ps.pension_base(8));
}

// The retirement age falls by three years at once (47 to 44 in period 30): the three
// cohorts that worked in period 29 at 43..45 all draw a first pension in period 30 from
// each of their accounts, and what leaves each account is exactly that first pension;
// the cohort at 43 works on, and the pensions of the new pensioners continue after.
TEST(PensionAccounts, FallingRetirementAgeRetiresEveryCohortThatReachesIt) {
  Accounts a(Scenario::Reform2013);
  Model& m = a.m;
  const PathState& ps = a.ps;
  const int tf = 30;
  for (int t = tf; t <= T; ++t) {
    m.demo.jbar(t) = 44;
    for (int j = 44; j < 47; ++j) a.l(j, t) = 0.0;
  }
  a.rules.damp = 0.0;
  a.passes(3);
  ASSERT_EQ(m.demo.jbar(tf - 1), 47);
  EXPECT_EQ(ps.b1_path(43, tf) + ps.b1a(43, tf) + ps.b2(43, tf), 0.0);
  for (int j = 44; j <= 46; ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(ps.b1_path(j - 1, tf - 1), 0.0);  // a worker the year before
    const double G = m.demo.gamma(tf), s = a.surv(j, tf);
    const double AI = (1 + ps.g_wb(tf)) * ps.pillarI(j - 1, tf - 1) / G * s;
    const double AIa = (1 + ps.g_a(tf)) * ps.pillarI_a(j - 1, tf - 1) / G * s;
    const double AII = (1 + a.r_ofe(tf)) * ps.pillarII(j - 1, tf - 1) / G;
    ASSERT_GT(AI * AIa * AII, 0.0);
    EXPECT_DOUBLE_EQ(ps.b1_path(j, tf), AI / ps.life_exp(j, tf));
    EXPECT_DOUBLE_EQ(ps.b2(j, tf), AII / ps.life_exp(j, tf));
    EXPECT_NEAR(AI - ps.pillarI(j, tf), ps.b1_path(j, tf), 1e-12);
    EXPECT_NEAR(AIa - ps.pillarI_a(j, tf), ps.b1a(j, tf), 1e-12);
    EXPECT_NEAR(AII - ps.pillarII(j, tf), ps.b2(j, tf), 1e-12);
    EXPECT_DOUBLE_EQ(ps.b1_path(j + 1, tf + 1), ps.b1_path(j, tf) * (1 + ps.g_wb(tf + 1)) / m.demo.gamma(tf + 1));
  }
}

TEST(PensionAccounts, AgeOneAndInitialCapital) {
  Accounts a;
  a.passes(2);
  const PathState& ps = a.ps;
  for (int t = 2; t <= T; ++t) {
    const double base = a.m.demo.omega_path(1, t) * ps.w_path(t) * a.l(1, t);
    ASSERT_EQ(ps.pillarI(1, t), ps.C_I(1, t)) << t;
    ASSERT_EQ(ps.pillarII(1, t), ps.C_II(1, t)) << t;
    ASSERT_EQ(ps.pillarI_a(1, t), ps.C_Ia(1, t)) << t;
    ASSERT_DOUBLE_EQ(ps.C_I(1, t), 0.03 * base) << t;
    ASSERT_DOUBLE_EQ(ps.C_II(1, t), 0.02 * base) << t;
  }
  // Period 1: the notional accounts start from init_cap (contrib_rate/0.1953) W1,
  // W1 the average net labour income of the workers of period 1.
  double income = 0, workers = 0;
  for (int j = 1; j < 45; ++j) {
    income += a.m.demo.N(j, 1) * ps.wnet_path(j, 1) * a.l(j, 1);
    workers += a.m.demo.N(j, 1);
  }
  for (int j : {1, 2, 30, 31, 80})
    EXPECT_DOUBLE_EQ(ps.pillarI(j, 1), a.m.demo.init_cap(j) * 0.05 / 0.1953 * income / workers) << j;
  // The initial capital is carried into period 2 with valorisation and survivor factor.
  EXPECT_DOUBLE_EQ(ps.pillarI(11, 2), (1 + ps.g_wb(2)) * ps.pillarI(10, 1) / a.m.demo.gamma(2) * a.surv(11, 2) +
                                          ps.C_I(11, 2));
}

TEST(PensionAccounts, SubAccountEmptyWithoutItsContribution) {
  const struct {
    Scenario scenario;
    bool empty;
  } cases[] = {{Scenario::Reform1999, true}, {Scenario::Reform2011, false}};
  for (const auto& c : cases) {
    Accounts a(c.scenario);
    a.passes(3);
    double balance = 0, benefit = 0;
    for (int t = 1; t <= T; ++t)
      for (int j = 1; j <= J; ++j) {
        balance += std::abs(a.ps.pillarI_a(j, t));
        benefit += std::abs(a.ps.b1a(j, t));
      }
    EXPECT_EQ(balance == 0.0 && benefit == 0.0, c.empty) << scenario_config(c.scenario).name;
    // Valorisation of the sub-account: none in the 1999 reform, the wage-bill growth later.
    EXPECT_EQ(a.ps.g_a(40), c.empty ? 0.0 : a.ps.g_wb(40));
  }
}

TEST(PensionAccounts, AggregatesAndTheInstitutionsDeficit) {
  Accounts a(Scenario::Reform2011);
  a.passes(3);
  const PathState& ps = a.ps;
  for (int t : {1, 2, 17, 150, 301, 381}) {
    double funds = 0, c2 = 0, b2 = 0;
    for (int j = 1; j <= J; ++j) {
      funds += a.m.demo.N(j, t) * ps.pillarII(j, t);
      c2 += a.m.demo.N(j, t) * ps.C_II(j, t);
      b2 += a.m.demo.N(j, t) * ps.b2(j, t);
    }
    const double L = ps.L_path(t);
    EXPECT_NEAR(ps.agg_pillarII(t), funds / L, 1e-12);
    // Pillar II is outside the institution: its deficit is all benefits minus all
    // contributions, less the funds' part of both.
    EXPECT_NEAR(ps.subsidy_path(t), ps.sum_b(t) - ps.sum_contrib(t) - (b2 - c2) / L, 1e-12) << t;
    EXPECT_EQ(ps.subsidy_budget(t), ps.subsidy_path(t));
  }
  // Wage-bill growth between the two previous periods.
  const int t = 40;
  EXPECT_DOUBLE_EQ(1 + ps.g_wb(t), ps.w_path(t - 1) * ps.L_path(t - 1) * a.m.demo.gamma(t - 1) /
                                       (ps.w_path(t - 2) * ps.L_path(t - 2)));
}

TEST(PensionAccounts, ReformSwitchRules) {
  // The 1999 path first, then the switch rules from period 14 on.
  Accounts a(Scenario::Reform2013);
  a.passes(3);
  auto before = std::make_unique<PathState>();
  before->pillarI.assign(a.ps.pillarI);
  before->pillarII.assign(a.ps.pillarII);
  before->b1_path.assign(a.ps.b1_path);
  Path f;
  for (int t = 1; t <= T; ++t) f(t) = t < 14 ? 1.0 : 0.5;
  a.rules.t_first = 14;
  a.rules.ofe_factor = &f;
  a.rules.switch_rules = true;
  a.rules.bond_period = 14;
  a.ps.bond_share_pre = 0.3;
  a.pass();
  const Model& m = a.m;
  const PathState& ps = a.ps;

  // Earlier periods of ages 2..80 keep their values.
  for (int t = 2; t < 14; ++t)
    for (int j = 2; j <= J; ++j) {
      ASSERT_EQ(ps.pillarI(j, t), before->pillarI(j, t));
      ASSERT_EQ(ps.pillarII(j, t), before->pillarII(j, t));
      ASSERT_EQ(ps.b1_path(j, t), before->b1_path(j, t));
    }
  // Age 1 splits its pillar-II contribution between the fund and the sub-account.
  EXPECT_EQ(ps.pillarII(1, 20), 0.5 * ps.C_II(1, 20));
  EXPECT_EQ(ps.pillarI_a(1, 20), ps.C_Ia(1, 20) + 0.5 * ps.C_II(1, 20));
  EXPECT_EQ(ps.pillarII(1, 13), ps.C_II(1, 13));
  // A worker after the switch: no survivor factor on the notional balances.
  {
    const int j = 30, t = 20;
    const double G = m.demo.gamma(t);
    EXPECT_DOUBLE_EQ(ps.pillarI(j, t), (1 + ps.g_wb(t)) * ps.pillarI(j - 1, t - 1) / G + ps.C_I(j, t));
    EXPECT_DOUBLE_EQ(ps.pillarII(j, t), (1 + a.r_ofe(t)) * ps.pillarII(j - 1, t - 1) / G + 0.5 * ps.C_II(j, t));
  }
  // Bond switch in period 14: the bond part of the funded account, valued before the
  // fund's return, moves to the sub-account with the sub-account's valorisation.
  {
    const int j = 30, t = 14;
    const double G = m.demo.gamma(t), ro = 1 + a.r_ofe(t);
    const double full = ro * ps.pillarII(j - 1, t - 1) / G + 0.5 * ps.C_II(j, t);
    const double moved = 0.3 * full * G / ro;
    EXPECT_DOUBLE_EQ(ps.pillarII(j, t), full - moved);
    const double sub = (1 + ps.g_a(t)) * ps.pillarI_a(j - 1, t - 1) / G + ps.C_Ia(j, t) + 0.5 * ps.C_II(j, t);
    EXPECT_DOUBLE_EQ(ps.pillarI_a(j, t), sub + moved * (1 + ps.g_a(t)) / G);
    double held = 0;
    for (int k = 1; k <= J; ++k) held += m.demo.N(k, t) * ps.pillarII(k, t - 1);
    EXPECT_DOUBLE_EQ(ps.subsidy_budget(t), ps.subsidy_path(t) - 0.3 * held / (G * ps.L_path(t)));
    EXPECT_EQ(ps.subsidy_budget(t + 1), ps.subsidy_path(t + 1));
  }
  // Running pensions are indexed with index_path; the final periods are valorised
  // with the steady-state growth.
  EXPECT_DOUBLE_EQ(ps.b1_path(48, 22), ps.index_path(22) * ps.b1_path(47, 21));
  EXPECT_EQ(ps.g_wb(330), m.demo.gamma(302) - 1.0);
  // The institution keeps the half of the pillar-II contribution the funds do not get.
  const int t = 30;
  double kept = 0;
  for (int j = 1; j <= J; ++j) kept += m.demo.N(j, t) * 0.5 * ps.C_II(j, t);
  double b2 = 0, c2 = 0;
  for (int j = 1; j <= J; ++j) {
    b2 += m.demo.N(j, t) * ps.b2(j, t);
    c2 += m.demo.N(j, t) * ps.C_II(j, t);
  }
  EXPECT_NEAR(ps.subsidy_path(t), ps.sum_b(t) - ps.sum_contrib(t) - (b2 - c2) / ps.L_path(t) - kept / ps.L_path(t),
              1e-12);
}

// The funds' move: in its period every funded balance (workers' and pensioners') moves to
// the sub-account whole, and the pensioners' funded annuities with it; with no funded
// contribution after, the funds hold nothing; the value moved counts as revenue of the
// budget, or as debt retired.
TEST(PensionAccounts, FundsMovedWholeToTheSubAccount) {
  const int tm = 40;
  for (const bool retire : {false, true}) {
    SCOPED_TRACE(retire);
    Accounts kept, moved;
    for (Accounts* a : {&kept, &moved})
      for (int t = tm; t <= T; ++t)
        for (int j = 1; j <= J; ++j) a->m.split.tau_II(j, t) = 0.0;
    for (Accounts* a : {&kept, &moved}) {
      a->rules.damp = 0.0;  // the undamped map: pensioners' balances are their own, not a weight of the last pass's
      contribution_factors(a->m.split, a->m.demo, a->ps);
      a->passes(2);
    }
    moved.rules.funds_move_period = tm;
    moved.rules.funds_move_share = 1.0;
    moved.rules.retire_period = retire ? tm : 0;
    kept.pass();
    moved.pass();
    double value = 0.0;
    for (int j = 1; j <= J; ++j) {
      value += moved.m.demo.N(j, tm) * kept.ps.pillarII(j, tm);
      EXPECT_EQ(moved.ps.pillarII(j, tm), 0.0) << j;
      EXPECT_NEAR(moved.ps.pillarI_a(j, tm), kept.ps.pillarI_a(j, tm) + kept.ps.pillarII(j, tm), 1e-15) << j;
      EXPECT_NEAR(moved.ps.b1a(j, tm) + moved.ps.b2(j, tm), kept.ps.b1a(j, tm) + kept.ps.b2(j, tm), 1e-15) << j;
      EXPECT_EQ(moved.ps.b2(j, tm), 0.0) << j;
    }
    ASSERT_GT(value, 0.0);
    for (int t = tm; t <= T; ++t) EXPECT_EQ(moved.ps.agg_pillarII(t), 0.0) << t;
    const double per_L = value / moved.ps.L_path(tm);
    EXPECT_NEAR(moved.ps.subsidy_budget(tm), moved.ps.subsidy_path(tm) - (retire ? 0.0 : per_L), 1e-15);
    EXPECT_NEAR(moved.ps.debt_retired(tm), retire ? per_L : 0.0, 1e-15);
    for (int t = 2; t < tm; ++t) EXPECT_EQ(moved.ps.pillarII(5, t), kept.ps.pillarII(5, t)) << t;
  }
}

}  // namespace
}  // namespace olg
