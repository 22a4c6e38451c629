#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "model/error.hpp"
#include "model/state.hpp"
#include "transition/path_state.hpp"
#include "transition/government.hpp"
#include "transition/pension_benefits.hpp"

namespace olg {
namespace {

// A flat economy whose budget terms are set by hand; only the pillar-I deficit varies.
struct Budget {
  Parameters p;
  Demography d;
  std::unique_ptr<PathState> ps = std::make_unique<PathState>();
  Path subsidy;
  Path& tC = ps->tC_path;

  Budget() {
    p.alpha = 0.31;
    p.debt_y = 0.45;
    p.debt_cap = 0.55;
    p.debt_freeze_end = 94;
    p.debt_decay = 30.0f;
    p.tau_k_path.fill(0.19);
    ps->tau_l_path.fill(0.11);
    d.gamma.fill(1.02);
    PathState& s = *ps;
    for (int t = 1; t <= T; ++t) {
      s.k_path(t) = 3.0 + 0.001 * t;
      s.Lgrowth(t) = t == 1 ? 1.0 : 1.001;
      s.y_path(t) = std::pow(s.k_path(t), p.alpha);
      s.g_path(t) = 0.2 * s.y_path(t);
      s.CM(t) = 0.0;
      s.r_bond(t) = 0.02;
      s.r_port(t) = 0.05;
      s.upsilon_path(t) = 0.1;
      s.pop_total(t) = 100.0;
      s.L_path(t) = 60.0;
      s.w_path(t) = 0.69 * s.y_path(t);
      s.sum_contrib(t) = 0.05;
      s.sum_b(t) = 0.1;
      s.cons_base(t) = 0.5;
    }
    tC.fill(0.11);
  }
  // The pillar-I deficit that balances the budget at the debt target and tC = 0.11, plus `extra`.
  void deficits(double extra) {
    debt_and_asset_demand(p, d, *ps, 2, 302, nullptr);
    for (int t = 1; t <= T; ++t) {
      subsidy(t) = 0.0;
      subsidy(t) = residual(t, 0.11) + extra;
    }
  }
  // Revenue minus spending of period t at the consumption tax rate `rate`.
  double residual(int t, double rate) const {
    const PathState& s = *ps;
    const int tp = t == 1 ? 1 : t - 1;
    const double G = d.gamma(t) * s.Lgrowth(t);
    const double revenue = rate * s.cons_base(t) + s.upsilon_path(t) * s.pop_total(t) / s.L_path(t) +
                           p.tau_k_path(t) * s.r_port(t) * s.asset_demand(tp) / G +
                           s.tau_l_path(t) * (s.w_path(t) - s.sum_contrib(t) + s.sum_b(t)) + s.debt_path(t);
    const double spending = s.CM(t) + s.g_path(t) + subsidy(t) + (1.0 + s.r_bond(t)) * s.debt_path(tp) / G;
    return revenue - spending;
  }
  void finance(Financing rule) {
    debt_and_asset_demand(p, d, *ps, 2, 302, nullptr);
    finance_budget(rule, p, d, *ps, FinancingTerms{subsidy});
  }
};

TEST(Financing, ConsumptionTaxRuleKeepsTheDebtTargetAndBalancesEveryPeriod) {
  Budget b;
  b.deficits(0.03);
  b.finance(Financing::ConsumptionTax);
  for (int t = 1; t <= T; ++t) {
    EXPECT_DOUBLE_EQ(b.ps->debt_share_path(t), 0.45) << t;
    EXPECT_NEAR(b.residual(t, b.tC(t)), 0.0, 1e-13) << t;
  }
  EXPECT_GT(b.tC(1), 0.11);  // period 1 is solved too
}

TEST(Financing, DebtRuleFreezesTheRatioAtTheCeilingAndDecaysItAfterPeriod94) {
  Budget b;
  b.deficits(0.03);
  b.finance(Financing::PublicDebt);
  const PathState& s = *b.ps;
  int first_frozen = 0;
  for (int t = 2; t <= 94 && !first_frozen; ++t)
    if (s.debt_share_path(t - 1) >= 0.55) first_frozen = t;
  ASSERT_GT(first_frozen, 3);
  EXPECT_LT(first_frozen, 30);
  const double frozen = s.debt_share_path(first_frozen - 1);
  EXPECT_GT(frozen, 0.55);  // not cut back to the ceiling
  // Period 1 keeps its debt and its rate; nothing balances its budget.
  EXPECT_EQ(s.debt_path(1), 0.45 * s.y_path(1));
  for (int t = 1; t < first_frozen; ++t) EXPECT_EQ(b.tC(t), 0.11) << t;  // debt absorbs the deficit
  for (int t = 2; t < first_frozen; ++t) EXPECT_NEAR(b.residual(t, 0.11), 0.0, 1e-13) << t;
  for (int t = first_frozen; t <= 94; ++t) {
    EXPECT_EQ(s.debt_share_path(t), frozen) << t;
    EXPECT_NEAR(b.residual(t, b.tC(t)), 0.0, 1e-13) << t;
    EXPECT_GT(b.tC(t), 0.11) << t;
  }
  for (int t = 95; t <= 301; ++t) {
    const double lambda = std::exp(static_cast<float>(-(t - 94)) / 30.0f);
    EXPECT_DOUBLE_EQ(s.debt_share_path(t), lambda * frozen + (1.0 - lambda) * 0.45) << t;
    EXPECT_NEAR(b.residual(t, b.tC(t)), 0.0, 1e-13) << t;
  }
  EXPECT_NEAR(s.debt_share_path(124), 0.45 + (frozen - 0.45) * std::exp(-1.0), 1e-7);
  for (int t = 302; t <= T; ++t) {
    EXPECT_DOUBLE_EQ(s.debt_path(t), 0.45 * s.y_path(t)) << t;
    EXPECT_NEAR(b.residual(t, b.tC(t)), 0.0, 1e-13) << t;
  }
  // Every settled debt is in the asset demand the next budget taxes.
  for (int t = 1; t <= T; ++t)
    EXPECT_EQ(s.asset_demand(t), asset_demand_at(t, 2, 301, b.d, s, nullptr)) << t;
  EXPECT_EQ(s.asset_demand(1), b.d.gamma(1) * s.Lgrowth(1) * s.k_path(1) + s.debt_path(1));
  EXPECT_EQ(s.asset_demand(302), b.d.gamma(302) * s.Lgrowth(302) * s.k_path(302) + s.debt_path(302));
}

TEST(Financing, DebtRuleBelowTheCeilingHoldsTheRateAndUsesTheStandingRateFirst) {
  Budget b;
  b.deficits(0.0005);
  b.tC(5) = 0.2;  // the rate a period kept from an earlier iteration
  b.finance(Financing::PublicDebt);
  const PathState& s = *b.ps;
  for (int t = 1; t <= 94; ++t) ASSERT_LT(s.debt_share_path(t), 0.55) << t;
  for (int t = 2; t <= 94; ++t) EXPECT_EQ(b.tC(t), b.tC(1)) << t;
  // Period 5's debt balanced the budget at the rate it held, before it took tC(4).
  EXPECT_NEAR(b.residual(5, 0.2), 0.0, 1e-13);
  EXPECT_LT(s.debt_path(5), s.debt_path(4));
  EXPECT_NEAR(b.residual(6, 0.11), 0.0, 1e-13);
}

// The benefit base and the defined benefit when the retirement age moves: 45 until
// period 49, 46 in periods 50..59, 45 again from period 60.
struct Pensions {
  Parameters p;
  Demography d;
  SteadyStateResult ss_old;
  std::unique_ptr<PathState> ps = std::make_unique<PathState>();
  Table l;

  Pensions() {
    p.theta_old = 0.3;
    p.theta_new = 0.2;
    ps->tau_l_path.fill(0.11);
    for (int t = 1; t <= T; ++t) {
      d.jbar(t) = t < 50 ? 45 : t < 60 ? 46 : 45;
      ps->index_path(t) = 1.0 + 0.001 * t;
      for (int j = 1; j <= J; ++j) {
        d.N(j, t) = 1.0 + 0.01 * j + 0.002 * t;
        ps->wnet_path(j, t) = 0.8 + 0.005 * j + 0.001 * t;
        l(j, t) = j < d.jbar(t) ? 0.3 + 0.002 * j + 0.0005 * t : 0.0;
      }
    }
    for (int j = 1; j <= J; ++j) {
      ss_old.w_net(j) = 0.7 + 0.004 * j;
      ss_old.l(j) = j < 45 ? 0.35 : 0.0;
      ps->b1_path(j, 1) = j < 45 ? 0.0 : 0.4;
    }
  }
  double base_sum(int jb, int T_, bool skip_first) const {
    double num = 0.0, den = 0.0;
    for (int m = 1; m <= 10; ++m) {
      const int j = jb - m, s = T_ - m;
      const double n = d.N(j, s <= 1 ? 1 : s);
      num += s <= 1 ? n * ss_old.w_net(j) * ss_old.l(j) : n * ps->wnet_path(j, s) * l(j, s);
      if (!(skip_first && m == 1)) den += n;
    }
    return num / den;
  }
};

// Indexation as the law writes it: pens_index of the growth of the wage bill or of the
// average wage (the wage bill per worker below the retirement age), with a floor on the
// real growth of a running pension.  The wage bill falls from period 30 and the workforce
// shrinks from period 20, so each rule gives its own index.
TEST(Indexation, WageBillOrAverageWageWithAFloor) {
  Parameters p;
  Demography d;
  auto ps = std::make_unique<PathState>();
  p.pens_index_path.fill(0.2);
  p.pens_index_floor.fill(-std::numeric_limits<double>::infinity());
  p.pens_index_average.fill(0.0);
  for (int t = 1; t <= T; ++t) {
    d.gamma(t) = 1.015;
    d.jbar(t) = 45;
    ps->w_path(t) = 1.0;
    ps->L_path(t) = t < 30 ? 100.0 * std::pow(1.01, t) : 100.0 * std::pow(1.01, 29) * std::pow(0.97, t - 29);
    for (int j = 1; j <= J; ++j) d.N(j, t) = t < 20 ? 1.0 : std::pow(0.99, t - 19);
  }
  auto growth = [&](int t, bool average) {
    double x = d.gamma(t - 1) * ps->L_path(t - 1) / ps->L_path(t - 2);
    if (average) x *= d.N(1, t - 2) / d.N(1, t - 1);  // every age the same: workers scale with N(1, .)
    return x;
  };
  for (const bool average : {false, true})
    for (const bool floor : {false, true}) {
      SCOPED_TRACE(std::string(average ? "average wage" : "wage bill") + (floor ? ", floor" : ""));
      for (int t = 10; t <= T; ++t) p.pens_index_average(t) = average ? 1.0 : 0.0;
      for (int t = 10; t <= T; ++t) p.pens_index_floor(t) = floor ? 0.0 : -std::numeric_limits<double>::infinity();
      indexation(p, d, *ps);
      for (int t = 10; t <= 60; ++t) {
        const double real = (growth(t, average) - 1.0) * 0.2 + 1.0;
        EXPECT_NEAR(ps->index_path(t), (floor ? std::max(real, 1.0) : real) / 1.015, 1e-15) << t;
      }
      // A falling wage bill and average wage cut running pensions in real terms, unless the floor holds.
      EXPECT_EQ(ps->index_path(35) * 1.015 < 1.0, !floor);
    }
}

// hold_ceiling: the debt stays at the ceiling once the deficits would carry it above;
// the consumption tax pays the rest, and every budget balances.
TEST(Financing, DebtRuleHoldCeilingKeepsTheRatioAtTheCeiling) {
  Budget b;
  b.p.debt_hold_ceiling = true;
  b.deficits(0.03);
  b.finance(Financing::PublicDebt);
  const PathState& s = *b.ps;
  int first = 0;
  for (int t = 2; t <= 94 && !first; ++t)
    if (s.debt_share_path(t) >= 0.55) first = t;
  ASSERT_GT(first, 3);
  for (int t = 2; t < first; ++t) EXPECT_EQ(b.tC(t), 0.11) << t;
  for (int t = first; t <= 94; ++t) {
    EXPECT_DOUBLE_EQ(s.debt_share_path(t), 0.55) << t;  // not frozen above it
    EXPECT_GT(b.tC(t), 0.11) << t;
  }
  for (int t = 2; t <= T; ++t) EXPECT_NEAR(b.residual(t, b.tC(t)), 0.0, 1e-13) << t;
}

// Assets the funds hand over that retire debt: the debt of their period is the rule's less
// them and its tax rate the rule's (counted as revenue they would lower the tax of the
// frozen or taxed period instead); later periods carry the smaller debt.
TEST(Financing, RetiredDebtLowersTheDebtOfItsPeriodNotTheTax) {
  for (const Financing rule : {Financing::PublicDebt, Financing::ConsumptionTax}) {
    SCOPED_TRACE(financing_name(rule));
    Budget plain, retired;
    for (Budget* b : {&plain, &retired}) b->deficits(0.03);
    const int t = 40;  // frozen under the debt rule
    Path moved;
    moved(t) = 0.08;
    plain.finance(rule);
    debt_and_asset_demand(retired.p, retired.d, *retired.ps, 2, 302, nullptr);
    finance_budget(rule, retired.p, retired.d, *retired.ps, FinancingTerms{retired.subsidy, nullptr, &moved});
    for (int u = 1; u < t; ++u) EXPECT_EQ(retired.ps->debt_path(u), plain.ps->debt_path(u)) << u;
    EXPECT_EQ(retired.tC(t), plain.tC(t));
    EXPECT_NEAR(retired.ps->debt_path(t), plain.ps->debt_path(t) - 0.08, 1e-14);
    // The budget of t balances with the assets as a financing item.
    EXPECT_NEAR(retired.residual(t, retired.tC(t)) + 0.08, 0.0, 1e-13);
    if (rule == Financing::PublicDebt) {
      EXPECT_LT(retired.ps->debt_share_path(t + 1), plain.ps->debt_share_path(t + 1));
    }
    // (the debt rule's periods below the ceiling balance at the rate they stood at: the test above)
    if (rule == Financing::ConsumptionTax) {
      for (int u = t + 1; u <= T; ++u) EXPECT_NEAR(retired.residual(u, retired.tC(u)), 0.0, 1e-13) << u;
    }
  }
}

TEST(PensionBase, TakesTenWorkingYearsAndLeavesOutTheYearAlreadyRetired) {
  Pensions x;
  benefit_base(x.d, x.ss_old, x.l, *x.ps);
  const PathState& s = *x.ps;
  EXPECT_EQ(s.pension_base(1), 0.0);
  EXPECT_DOUBLE_EQ(s.pension_base(5), x.base_sum(45, 5, false));  // years up to 1 from ss_old
  EXPECT_DOUBLE_EQ(s.pension_base(30), x.base_sum(45, 30, false));
  // Period 50: the age-45 cohort retired in period 49 and worked zero hours then.
  EXPECT_EQ(x.l(45, 49), 0.0);
  EXPECT_DOUBLE_EQ(s.pension_base(50), x.base_sum(46, 50, true));
  EXPECT_DOUBLE_EQ(s.pension_base(51), x.base_sum(46, 51, false));
  EXPECT_DOUBLE_EQ(s.pension_base(60), x.base_sum(45, 60, false));
}

}  // namespace
}  // namespace olg
