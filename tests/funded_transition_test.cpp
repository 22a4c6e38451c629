#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "model/error.hpp"
#include "model/parameters.hpp"
#include "steady/steady_state.hpp"
#include "support/fixture.hpp"
#include "transition/funded_transition.hpp"
#include "transition/transitions.hpp"
#include "run/sequence.hpp"

namespace olg {
namespace {

// A small economy taken through the baseline's initial steady state and the 1999
// reform's final steady state, ready for the funded transition.
struct Funded {
  testing::TempDir dir;
  std::unique_ptr<Model> mp = std::make_unique<Model>();
  std::unique_ptr<PathState> psp = std::make_unique<PathState>();
  std::unique_ptr<TransitionPaths> argsp = std::make_unique<TransitionPaths>();
  Model& m = *mp;
  PathState& ps = *psp;
  TransitionPaths& args = *argsp;

  SteadyStates ss;
  RunProgress progress;

  // without_funds: no pillar-II contribution in any period nor in the final steady state.
  explicit Funded(Financing financing, const testing::FixtureRules& rules = {}, bool without_funds = false) {
    testing::write_inputs(dir.path(), rules);
    m.run.workdir = dir.path();
    m.run.financing = financing;
    read_inputs(m.run, m.demo);
    const SolverListener quiet = [](const ScenarioConfig&, const char*, const SolveSummary&, bool) {};
    RunHandoff h;
    prepare_scenario(m, Scenario::Baseline);
    solve_steady_states(m, h, quiet);
    prepare_scenario(m, Scenario::Reform1999);
    if (without_funds) {
      m.split.tau_II.fill(0.0);
      m.split.tau_II_ss = 0.0;
    }
    ss = solve_steady_states(m, h, quiet);
  }
  SolveSummary solve(long max_iterations) {
    m.run.transition.max_iterations = max_iterations;
    return solve_funded_transition(m, ss, ps, args, progress);
  }
  std::string file(const std::string& base) const { return m.run.result_file("1999_", base); }
};

double period_sum(const Table& N, const Table& x, int t) {
  double s = 0;
  for (int j = 1; j <= J; ++j) s += N(j, t) * x(j, t);
  return s;
}

TEST(FundedTransition, WithoutPillarTwoTheFundsStayEmpty) {
  Funded f(Financing::ConsumptionTax, {}, /*without_funds=*/true);
  for (int j = 1; j <= J; ++j) ASSERT_EQ(f.ss.ss_new.pillarII(j), 0.0);
  f.solve(1);
  const Model& m = f.m;
  const PathState& ps = f.ps;
  for (int t = 1; t <= T; ++t) {
    for (int j = 1; j <= J; ++j) {
      ASSERT_EQ(ps.pillarII(j, t), 0.0) << j << " " << t;
      ASSERT_EQ(ps.b2(j, t), 0.0) << j << " " << t;
    }
    ASSERT_EQ(ps.agg_pillarII(t), 0.0);
    // The assets of households and funds are household savings alone ...
    EXPECT_NEAR(ps.a_tot(t), period_sum(m.demo.N, ps.sv, t) / ps.L_path(t), 1e-12) << t;
  }
  // ... and the asset demand is next period's capital (the starting guess in this
  // first iteration) plus the debt.
  for (int t = 1; t <= 300; ++t) {
    const double k_next = f.ss.ss_old.k;
    EXPECT_NEAR(ps.asset_demand(t), m.demo.gamma(t + 1) * ps.Lgrowth(t + 1) * k_next + ps.debt_path(t), 1e-12) << t;
  }
}

TEST(FundedTransition, BequestsCarryTheFundBalanceUntilTheFirstPension) {
  testing::FixtureRules rules;
  rules.jbar = [](int t) { return t < 50 ? 45 : 46; };
  Funded f(Financing::PublicDebt, rules);
  f.solve(1);  // the bequests of iteration 1 come from the starting savings
  const Model& m = f.m;
  const PathState& ps = f.ps;
  const Table& N = m.demo.N;
  int with_fund = 0, after_payment = 0;
  for (int t = 2; t <= T; ++t) {
    const double G = m.demo.gamma(t) * ps.Lgrowth(t);
    const Profile& sv0 = t - 1 <= 301 ? f.ss.ss_old.sv : f.ss.ss_new.sv;
    for (int j = 2; j <= J; ++j) {
      const int a = j - 1;  // age in period t - 1
      const double died = N(a, t - 1) - N(j, t);
      double expect = ps.R_gross(t) * sv0(a);
      if (j <= m.demo.jbar(t)) {
        expect += (1 + ps.r_port(t)) * ps.pillarII(a, t - 1);
        with_fund += ps.pillarII(a, t - 1) > 0;
      } else {
        after_payment += ps.pillarII(a, t - 1) > 0;
      }
      ASSERT_NEAR(ps.bequest_left(a, t - 1), died * expect / G, 1e-13) << a << " " << t - 1;
    }
    ASSERT_NEAR(ps.bequest_left(J, t - 1), N(J, t - 1) * ps.R_gross(t) * sv0(J) / G, 1e-13) << t - 1;
    // The survivors of a cohort share what its deceased left.
    for (int j = 2; j <= J; ++j) ASSERT_DOUBLE_EQ(ps.recv(j, t), ps.bequest_left(j - 1, t - 1) / N(j, t));
  }
  // Both kinds of cell occur: members with a fund balance who die before their
  // first pension, and pensioners with a balance left in the annuity pool.
  EXPECT_GT(with_fund, 1000);
  EXPECT_GT(after_payment, 1000);
}

// With migration (each cohort grows by 2 % of itself a year until period 51, more than
// its deaths: the fall of a cohort's population would count negative deaths), those
// who die are the ones survival says, and they leave their savings and, before their
// first pension, their funds' balances.
TEST(FundedTransition, WithMigrationTheBequestsAreTheAssetsOfThoseWhoDie) {
  testing::FixtureRules rules;
  rules.N = [](int j, int t) { return 100.0 * std::pow(1.02, std::min(t - 1, 50)) * std::pow(0.985, j - 1); };
  Funded f(Financing::PublicDebt, rules);
  const Model& m = f.m;
  ASSERT_TRUE(m.demo.migration);
  f.solve(1);
  const PathState& ps = f.ps;
  const Table& N = m.demo.N;
  for (int t = 2; t <= T; ++t) {
    const double G = m.demo.gamma(t) * ps.Lgrowth(t);
    const Profile& sv0 = t - 1 <= 301 ? f.ss.ss_old.sv : f.ss.ss_new.sv;
    double left = 0, estates = 0;
    for (int a = 1; a <= J; ++a) {
      const double died = a < J ? N(a, t - 1) * (1.0 - 0.985) : N(J, t - 1);
      double estate = ps.R_gross(t) * sv0(a);
      if (a < J && a + 1 <= m.demo.jbar(t)) estate += (1 + ps.r_port(t)) * ps.pillarII(a, t - 1);
      left += ps.bequest_left(a, t - 1);
      estates += died * estate / G;
    }
    ASSERT_NEAR(left, estates, 1e-12 * std::fabs(estates)) << "period " << t - 1;
  }
}

TEST(FundedTransition, ConvergesOnASmallEconomy) {
  for (Financing fin : {Financing::PublicDebt, Financing::ConsumptionTax}) {
    Funded f(fin);
    const double k_old = f.ss.ss_old.k, k_new = f.ss.ss_new.k;
    const double tC1 = f.m.par.tC_path(1);
    const SolveSummary s = f.solve(10'000);
    ASSERT_TRUE(s.converged()) << financing_name(fin);
    EXPECT_LT(s.final_error, 0.05);
    const Model& m = f.m;
    const PathState& ps = f.ps;
    // The boundary periods never move.
    EXPECT_EQ(ps.k_path(1), k_old);
    for (int t = 302; t <= T; ++t) ASSERT_EQ(ps.k_path(t), k_new);
    for (int j = 1; j <= J; ++j) {
      ASSERT_EQ(f.args.l(j, 1), f.ss.ss_old.l(j));
      ASSERT_EQ(f.args.l(j, 350), f.ss.ss_new.l(j));
    }
    for (int t = 1; t <= T; ++t) {
      if (t == 1 || t > 301) {
        ASSERT_EQ(ps.err_t(t), 0.0);
      }
      ASSERT_GE(ps.k_share(t), 0.0);
      ASSERT_LE(ps.k_share(t), 1.0);
    }
    // Households and funds finance capital and debt.
    for (int t = 2; t <= 301; ++t) {
      const double k_sup = (ps.a_tot(t - 1) - ps.debt_path(t - 1)) / (m.demo.gamma(t) * ps.Lgrowth(t));
      ASSERT_NEAR(k_sup, ps.k_path(t), 0.05) << t;
    }
    if (fin == Financing::ConsumptionTax) {
      for (int t = 1; t <= T; ++t) ASSERT_DOUBLE_EQ(ps.debt_share_path(t), 0.45);
      EXPECT_NE(ps.tC_path(1), tC1);
    } else {
      EXPECT_EQ(ps.tC_path(1), tC1);
    }
    // The parameters are read, never written: the tax path found is the solver's own.
    EXPECT_EQ(m.par.tC_path(1), tC1);
    for (int t = 1; t <= T; ++t) ASSERT_EQ(f.args.tC_out(t), ps.tC_path(t));
    EXPECT_EQ(testing::read_file(f.file("kapital_trans_ff.txt")).size(), 381u * 21);
  }
}

TEST(FundedTransition, IterationCapAndNonFiniteError) {
  Funded f(Financing::PublicDebt);
  const SolveSummary s = f.solve(3);
  EXPECT_FALSE(s.converged());
  EXPECT_EQ(s.iterations, 3);
  EXPECT_EQ(testing::read_file(f.file("bequest_left_trans_ff.txt")).size(), 30480u * 21);

  f.ss.ss_old.k = std::nan("");
  std::remove(f.file("y_trans_ff.txt").c_str());
  try {
    f.solve(10);
    FAIL() << "expected an error";
  } catch (const RunError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("1999 reform"), std::string::npos) << what;
    EXPECT_NE(what.find("iteration 1"), std::string::npos) << what;
  }
  EXPECT_EQ(testing::read_file(f.file("y_trans_ff.txt")), "");  // nothing written
}

}  // namespace
}  // namespace olg
