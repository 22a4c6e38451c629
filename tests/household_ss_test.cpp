/*
 * Checks the steady-state household plan, the expenditure factors and the bequest update against
 * direct sums and first-order conditions. An Economy starts from simple age profiles, which a test
 * may overwrite; factors then derives X and its inverse, and plan fills consumption, hours and
 * savings from them. Most checks run without a consumption floor, because human wealth can be read
 * back from the plan only where no floor binds.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "household/household_ss.hpp"

namespace olg {
namespace {

// No finite consumption lies below this, so the floor never binds and plan returns 0.
constexpr double kNoFloor = -std::numeric_limits<double>::infinity();

// A hand-made household economy: productivity, benefits and bequests by age.
struct Economy {
  PlanScalars s;
  Profile w_net, pinc, recv, X, inv_X, N, pi;
  Profile c, l, sv;
  double beta = 1.0, delta = 0.99;

  Economy(int jbar, double R, double gamma, double upsilon) {
    s.R = R;
    s.gamma = gamma;
    s.upsilon = upsilon;
    s.jbar = jbar;
    s.phi = 0.53;
    s.c_min = kNoFloor;
    s.L = 40.0;
    for (int j = 1; j <= J; ++j) {
      pi(j) = std::pow(0.99, j - 1);
      N(j) = 100.0 * pi(j);
      w_net(j) = j < jbar ? 0.8 + 0.01 * j : 0.0;
      pinc(j) = j < jbar ? 0.0 : 0.5;
    }
  }
  // Must run before plan, and again after a change to pi, beta, delta, phi or jbar. Wages,
  // benefits, bequests and c_min do not enter X, so changing those needs only a new plan.
  void factors() {
    expenditure_factors(pi, s.jbar, beta, delta, s.phi, X);
    inverse_factors(X, inv_X);
  }
  // Returns the top-ups paid at the floor, each weighted by N(j)/L.
  double plan() { return plan_household_ss(s, w_net, pinc, recv, inv_X, N, c, l, sv); }
  double inc(int j) const { return j < s.jbar ? w_net(j) : pinc(j); }
  // Human wealth as the plain sum over the remaining life.
  double hw_plain(int j) const {
    double sum = 0.0;
    for (int m = 0; m <= J - j; ++m) sum += std::pow(s.gamma / s.R, m) * (inc(j + m) - s.upsilon + recv(j + m));
    return sum;
  }
  // Human wealth recovered from the plan: X(j)*c(j) - R*sv(j-1)/gamma.
  double hw_from_plan(int j) const {
    return X(j) * c(j) - (j > 1 ? s.R * sv(j - 1) / s.gamma : 0.0);
  }
};

TEST(HouseholdSS, HumanWealthAndExpenditureFactorsMatchThePlainSums) {
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  // The retirement ages cover the edges: 80 leaves one retired year and 81 none. In the second
  // case gamma exceeds R, so later incomes weigh more, up to (1.03/1.01)^79, about 4.7, and a
  // negative upsilon is a transfer.
  const struct {
    int jbar;
    double R, gamma, upsilon;
  } cases[] = {{45, 1.04, 1.02, 0.05}, {11, 1.01, 1.03, -0.02}, {80, 1.06, 1.0, 0.1}, {81, 1.03, 1.01, 0.0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "jbar " << k.jbar << ", R " << k.R);
    Economy e(k.jbar, k.R, k.gamma, k.upsilon);
    // With beta away from 1, a factor that applied it every year instead of once would show.
    e.beta = 0.9;
    e.delta = 1.01;
    for (int j = 1; j <= J; ++j) {
      e.w_net(j) = j < k.jbar ? 0.3 + u(rng) : 0.0;
      e.pinc(j) = j < k.jbar ? 0.0 : 0.2 + u(rng);
      e.recv(j) = j == 1 ? 0.0 : 0.1 * u(rng);
      e.pi(j) = j == 1 ? 1.0 : e.pi(j - 1) * (0.95 + 0.05 * u(rng));
    }
    e.factors();
    e.plan();
    for (int j = 1; j <= J; ++j) {
      const double hw = e.hw_plain(j);
      EXPECT_NEAR(e.hw_from_plan(j), hw, 1e-12 * (1.0 + std::abs(hw))) << "age " << j;
      // X(j) = e(j) + sum_m beta*delta^m*(pi(j+m)/pi(j))*e(j+m)
      double x = j < k.jbar ? 1.0 / e.s.phi : 1.0;
      for (int m = 1; m <= J - j; ++m)
        x += e.beta * std::pow(e.delta, m) * (e.pi(j + m) / e.pi(j)) * (j + m < k.jbar ? 1.0 / e.s.phi : 1.0);
      EXPECT_NEAR(e.X(j), x, 1e-13 * x) << "age " << j;
    }
  }
}

TEST(HouseholdSS, WithRequalToGammaHumanWealthIsTheSumOfRemainingIncomes) {
  // With gamma/R = 1 nothing is discounted: age 40 has 41 years left, worth 0.75*41 = 30.75.
  Economy e(81, 1.02, 1.02, 0.0);  // everyone works, no tax, no bequests
  for (int j = 1; j <= J; ++j) e.w_net(j) = 0.75;
  e.factors();
  e.plan();
  for (int j : {1, 2, 40, 79, 80}) EXPECT_NEAR(e.hw_from_plan(j), 0.75 * (J + 1 - j), 1e-12) << "age " << j;
}

TEST(HouseholdSS, HoursFollowTheCobbDouglasConditionAndStopAtTheLeisureBound) {
  // Low wages at some working ages: their spending exceeds phi*w_net/(1 - phi).
  Economy e(45, 1.04, 1.02, 0.0);
  // At ages 7, 14, ..., 42 the bound is 0.53*0.02/0.47, about 0.023, against about 1.01 at a wage
  // of 0.9, so both branches below are reached.
  for (int j = 1; j < 45; ++j) e.w_net(j) = j % 7 == 0 ? 0.02 : 0.9;
  e.factors();
  e.plan();
  const double phi = e.s.phi;
  int idle = 0;
  for (int j = 1; j <= J; ++j) {
    SCOPED_TRACE(j);
    ASSERT_GE(e.l(j), 0.0);
    ASSERT_LE(e.l(j), 1.0);
    if (j >= 45) {
      EXPECT_EQ(e.l(j), 0.0);
    } else if (e.c(j) >= phi * e.w_net(j) / (1.0 - phi)) {
      EXPECT_EQ(e.l(j), 0.0);
      ++idle;
    } else {
      EXPECT_GT(e.l(j), 0.0);
      // (1 - phi)*c = phi*w_net*(1 - l)
      EXPECT_NEAR((1.0 - phi) * e.c(j), phi * e.w_net(j) * (1.0 - e.l(j)), 1e-14);
    }
  }
  EXPECT_GT(idle, 0);
}

TEST(HouseholdSS, LastAgeSpendsEverythingUnlessTheFloorBinds) {
  Economy e(45, 1.03, 1.02, 0.02);
  e.pinc(80) = 0.0;
  e.recv(80) = -0.4;  // age 80 ends up with the lowest consumption
  for (int j = 2; j < 80; ++j) e.recv(j) = 0.01;
  e.factors();
  EXPECT_EQ(e.X(80), 1.0);
  EXPECT_EQ(e.plan(), 0.0);
  const double carried = e.s.R * e.sv(79) / e.s.gamma;
  // Savings at 80 are a difference of nearly equal amounts, so the tolerance grows with the assets
  // carried in.
  EXPECT_NEAR(e.sv(80), 0.0, 1e-14 * (1.0 + std::abs(carried)));

  // A floor between c(80) and every other age's consumption binds at age 80 only.
  const Economy free = e;
  double lowest = std::numeric_limits<double>::infinity();
  for (int j = 2; j < 80; ++j) lowest = std::min(lowest, free.c(j));
  ASSERT_LT(free.c(80), lowest);
  e.s.c_min = 0.5 * (free.c(80) + lowest);
  const double CM = e.plan();
  const double topup = e.s.c_min - free.c(80);
  EXPECT_EQ(e.c(80), e.s.c_min);
  EXPECT_NEAR(CM, topup * e.N(80) / e.s.L, 1e-15);
  // The top-up is not booked as household income, so savings fall short by exactly what CM pays.
  EXPECT_NEAR(e.sv(80), -topup, 1e-14);
  // Younger ages do not foresee the floor at 80, so their savings stay the same to the last bit.
  for (int j = 1; j < 80; ++j) EXPECT_EQ(e.sv(j), free.sv(j));
}

TEST(HouseholdSS, AgeOneIsNeverFloored) {
  // The highest wage is 0.8 + 0.44 = 1.24, far below the tax of 5, so human wealth is negative
  // from age 1 on.
  Economy e(45, 1.03, 1.02, 5.0);  // a lump-sum tax no one can pay
  e.factors();
  e.s.c_min = 1e-5;
  const double CM = e.plan();
  EXPECT_LT(e.c(1), 0.0);
  int floored = 0;
  for (int j = 2; j <= J; ++j) {
    EXPECT_GE(e.c(j), 1e-5);
    floored += e.c(j) == 1e-5;
  }
  EXPECT_GT(floored, 0);
  EXPECT_GT(CM, 0.0);
}

TEST(HouseholdSS, BequestsGoToTheSurvivorsOfTheCohortDamped) {
  Profile left, N, recv;
  for (int j = 1; j <= J; ++j) {
    left(j) = 0.1 * j;
    N(j) = 200.0 - j;
    recv(j) = 1.0;
  }
  receive_bequests_cohort(left, N, 0.95, recv);
  EXPECT_EQ(recv(1), 0.0);
  // One step keeps 0.95 of the old value, here 1. At age 40 that gives 0.95 + 0.05*3.9/160 =
  // 0.95121875.
  for (int j : {2, 40, 80}) EXPECT_DOUBLE_EQ(recv(j), 0.95 + 0.05 * left(j - 1) / N(j));
  // Repeated, the damped update settles at bequest_left(j-1)/N(j).
  for (int i = 0; i < 2000; ++i) receive_bequests_cohort(left, N, 0.95, recv);
  for (int j = 2; j <= J; ++j) EXPECT_NEAR(recv(j), left(j - 1) / N(j), 1e-15);
}

}  // namespace
}  // namespace olg
