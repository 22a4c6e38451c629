/*
 * Checks the household plan along the transition path by rebuilding its numbers in slower, direct
 * ways. The tests fill an Economy with prices, incomes and survival, take the factors X at random
 * or from expenditure_factors_path, and compare the resulting tables with plain sums, a
 * closed-form steady state or the budget identity. X has to be in place before run, which inverts
 * it. Savings of the period before the start are an input too: they are the assets households
 * enter with.
 */
#include <algorithm>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "household/household_path.hpp"

namespace olg {
namespace {

// Every path and table the household block reads, with its own outputs.
struct Economy {
  HouseholdParams hp{0.95, 0.99, 0.53, 1e-5, 0.6};
  Path R, gamma, tech, upsilon, L;
  IntPath jbar;
  Table wnet, pinc, recv, N, pi, l, X, inv_X;
  Table c, l_new, sv, s_bar, HW;
  Path CM;

  HouseholdPathInputs in() const { return {R, gamma, tech, upsilon, wnet, pinc, recv, N, L, jbar, l, inv_X}; }
  void run(int t0) {
    inverse_factors_path(X, inv_X);
    HouseholdPathOutputs out{c, l_new, sv, &s_bar, HW};
    plan_household_path(t0, hp, in(), out, CM);
  }
};

// Human wealth of (j, t) as the plain sum over the remaining years of life.
double plain_human_wealth(const Economy& s, int j, int t) {
  // Status is fixed at (j, t): whoever is retired now draws pinc for good, even if the retirement
  // age later overtakes them. In the first test jbar goes from 41 in period 59 to 43 in period 60,
  // so a household aged 41 in period 59 is retired, and at 42 in period 60 it still gets pinc
  // although 42 < 43.
  const bool retired_now = j >= s.jbar(t);
  double sum = 0.0, discount = 1.0;
  for (int m = 0; m <= J - j; ++m) {
    // R(t) itself never enters: income of the current period is undiscounted, and that of period t
    // + m is divided by R(t+1)...R(t+m).
    if (m > 0) discount *= s.R(t + m);
    const int i = j + m, u = t + m;
    const double y = (!retired_now && i < s.jbar(u)) ? s.wnet(i, u) : s.pinc(i, u);
    sum += (s.tech(u) / s.tech(t)) * (y - s.upsilon(u) + s.recv(i, u)) / discount;
  }
  return sum;
}

TEST(HouseholdPath, HumanWealthRecursionsMatchThePlainSum) {
  for (int t0 : {2, 14}) {
    Economy s;
    std::mt19937 rng(20240 + t0);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double level = 1.0;
    for (int t = 1; t <= T; ++t) {
      s.R(t) = 1.0 + 0.08 * u(rng);
      s.gamma(t) = 1.0 + 0.03 * u(rng);
      // tech has to be the running product of gamma, because the plain sum scales by tech ratios
      // while the plan is given both paths.
      level *= s.gamma(t);
      s.tech(t) = level;
      s.upsilon(t) = 0.1 * u(rng) - 0.02;
      // A retirement age rising from 40 to 52, in steps of one and two, with a dip.
      s.jbar(t) = t < 30 ? 40 : t < 60 ? 41 : t < 61 ? 43 : t < 70 ? 42 : std::min(52, 42 + (t - 70) / 9);
      for (int j = 1; j <= J; ++j) {
        s.wnet(j, t) = 0.5 + u(rng);
        s.pinc(j, t) = 0.3 * u(rng);
        s.recv(j, t) = j == 1 ? 0.0 : 0.05 * u(rng);
        // Human wealth does not depend on X, so random factors will do here; staying at 1 or above
        // keeps their inverses finite.
        s.X(j, t) = 1.0 + 20.0 * u(rng);
        s.N(j, t) = 1.0;
      }
    }
    s.L.fill(1.0);
    s.run(t0);
    double worst = 0.0;
    for (int t = t0; t <= 301; ++t)
      for (int j = 1; j <= J; ++j) {
        const double plain = plain_human_wealth(s, j, t);
        const double rec = s.HW(j, t);  // working or retired, as the household is now
        worst = std::max(worst, std::fabs(rec - plain) / std::max(1.0, std::fabs(plain)));
      }
    EXPECT_LT(worst, 1e-12) << "t0 = " << t0;
  }
}

TEST(HouseholdPath, ExpenditureFactorsCountWorkingYearsByEachYearsRetirementAge) {
  // With β = δ = 1 and no mortality X is the count of remaining years, working ones
  // weighted 1/φ; a household retired now counts every later year as retired.
  Economy s;
  s.hp.beta = s.hp.delta = 1.0;
  s.pi.fill(1.0);
  for (int t = 1; t <= T; ++t) s.jbar(t) = std::min(60, 45 + t / 10);
  expenditure_factors_path(s.hp, s.pi, s.jbar, s.X);
  for (int t : {2, 50, 151, 301})
    for (int j : {1, 30, 44, 50, 59, 80}) {
      double expected = 0.0;
      const bool retired_now = j >= s.jbar(t);
      // Age j + m is held against the retirement age of its own year. For j = 30, t = 2 the limit
      // is 45 now but 46 from period 10, so ages 30 to 45 work: 16/φ + 35, not 15/φ + 36.
      for (int m = 0; m <= J - j; ++m)
        expected += (!retired_now && j + m < s.jbar(t + m)) ? 1.0 / s.hp.phi : 1.0;
      EXPECT_NEAR(s.X(j, t), expected, 1e-12) << "j = " << j << ", t = " << t;
    }
}

// The closed-form steady-state plan of every age at constant R, γ, υ and profiles.
struct SteadyPlan {
  Profile X, c, l, sv;
};
// X and human wealth are summed directly for each age; only savings run forward, so ages must be
// taken in rising order because c(j) needs sv(j-1).
SteadyPlan steady_plan(const HouseholdParams& hp, double R, double g, double ups, const Profile& wnet,
                       const Profile& pinc, const Profile& recv, const Profile& pi, int jbar) {
  SteadyPlan p;
  // A working year weighs 1/φ because it also buys leisure: at interior hours wnet*(1 - l) = (1 -
  // φ)/φ*c, which together with c makes c/φ. This is why human wealth below counts the full wage
  // rather than wage times hours.
  auto e = [&](int i) { return i < jbar ? 1.0 / hp.phi : 1.0; };
  for (int j = 1; j <= J; ++j) {
    double x = e(j);
    // β enters once for the whole future and δ once per year; pi(j + m)/pi(j) is the chance of
    // living on from age j.
    for (int m = 1; m <= J - j; ++m) x += hp.beta * std::pow(hp.delta, m) * pi(j + m) / pi(j) * e(j + m);
    p.X(j) = x;
  }
  for (int j = 1; j <= J; ++j) {
    double hw = 0.0;
    for (int m = 0; m <= J - j; ++m) {
      const double inc = j + m < jbar ? wnet(j + m) : pinc(j + m);
      hw += std::pow(g / R, m) * (inc - ups + recv(j + m));
    }
    const double assets = j == 1 ? 0.0 : R * p.sv(j - 1) / g;
    p.c(j) = (assets + hw) / p.X(j);
    p.l(j) = j < jbar ? std::max(0.0, 1.0 - (1.0 - hp.phi) * p.c(j) / (hp.phi * wnet(j))) : 0.0;
    p.sv(j) = assets + wnet(j) * p.l(j) + pinc(j) - ups + recv(j) - p.c(j);
  }
  return p;
}

TEST(HouseholdPath, ConstantPathsReproduceTheSteadyStatePlan) {
  const double R = 1.04, g = 1.02, ups = 0.05;
  const int jbar = 45;
  Profile wnet, pinc, recv, pi;
  for (int j = 1; j <= J; ++j) {
    wnet(j) = 0.9 + 0.01 * j;
    pinc(j) = j >= jbar ? 0.5 : 0.0;
    recv(j) = j == 1 ? 0.0 : 0.01;
    pi(j) = std::pow(0.99, j - 1);
  }
  // A plan that starts at the steady state must stay there whatever the damping weight, so both
  // weights have to give the same numbers.
  for (double damp : {0.6, 0.0}) {
    Economy s;
    s.hp.damp_hh = damp;
    const SteadyPlan ss = steady_plan(s.hp, R, g, ups, wnet, pinc, recv, pi, jbar);
    double level = 1.0;
    for (int t = 1; t <= T; ++t) {
      s.R(t) = R;
      s.gamma(t) = g;
      level *= g;
      s.tech(t) = level;
      s.upsilon(t) = ups;
      s.L(t) = 50.0;
      s.jbar(t) = jbar;
      for (int j = 1; j <= J; ++j) {
        s.wnet(j, t) = wnet(j);
        s.pinc(j, t) = pinc(j);
        s.recv(j, t) = recv(j);
        s.pi(j, t) = pi(j);
        s.N(j, t) = 1.0;
        s.l(j, t) = ss.l(j);
        // Period 1 lies before the run, and its savings are the assets of period 2; any other
        // values there would move the plan off the steady state.
        s.sv(j, t) = s.s_bar(j, t) = ss.sv(j);
      }
    }
    expenditure_factors_path(s.hp, s.pi, s.jbar, s.X);
    s.run(2);
    for (int t : {2, 3, 150, 301})
      for (int j = 1; j <= J; ++j) {
        const double hw = s.HW(j, t);
        EXPECT_NEAR(s.X(j, t), ss.X(j), 1e-12 * ss.X(j)) << j << ", " << t;
        EXPECT_NEAR(s.c(j, t), ss.c(j), 1e-11) << j << ", " << t;
        EXPECT_NEAR(s.l_new(j, t), ss.l(j), 1e-11) << j << ", " << t;
        EXPECT_NEAR(s.sv(j, t), ss.sv(j), 1e-10) << j << ", " << t;
        EXPECT_NEAR(s.s_bar(j, t), ss.sv(j), 1e-10) << j << ", " << t;
        // Lifetime spending c*X equals assets plus human wealth, so HW must be what remains after
        // the assets; age 1 has none.
        EXPECT_NEAR(hw, (s.c(j, t) * s.X(j, t) - (j == 1 ? 0.0 : R * ss.sv(j - 1) / g)), 1e-10);
      }
    // Age 80 spends everything it has.
    for (int t = 2; t <= 301; ++t) EXPECT_NEAR(s.sv(J, t), 0.0, 1e-12);
    for (int t = 1; t <= T; ++t) EXPECT_EQ(s.CM(t), 0.0);
  }
}

TEST(HouseholdPath, ConsumptionFloorIsToppedUpPeriodByPeriod) {
  // Households enter period 120 with large debts at ages 60..70: those ages hit the
  // floor there and possibly in later periods; CM holds exactly the top-ups of each
  // period and nothing left from before the pass.
  Economy s;
  double level = 1.0;
  for (int t = 1; t <= T; ++t) {
    s.R(t) = 1.03;
    s.gamma(t) = 1.01;
    level *= 1.01;
    s.tech(t) = level;
    s.upsilon(t) = 0.02;
    s.L(t) = 40.0;
    s.jbar(t) = 45;
    for (int j = 1; j <= J; ++j) {
      s.wnet(j, t) = 1.0;
      s.pinc(j, t) = j >= 45 ? 0.4 : 0.0;
      s.N(j, t) = 1.0 + 0.01 * j;
      s.pi(j, t) = 1.0;
      s.l(j, t) = j < 45 ? 0.3 : 0.0;
      // Savings made at age j in period 119 are assets at age j + 1 in period 120, hence 59..69
      // for ages 60..70. Each of them enters with -40*1.03/1.01, about -40.8.
      s.s_bar(j, t) = s.sv(j, t) = (t == 119 && j >= 59 && j <= 69) ? -40.0 : 1.0;
    }
  }
  expenditure_factors_path(s.hp, s.pi, s.jbar, s.X);
  // A marker value: periods outside 120..301 must come out as zero as well, so the pass has to
  // clear the whole path before adding to it.
  s.CM.fill(7.0);
  s.run(120);
  int floored_periods = 0;
  for (int t = 1; t <= T; ++t) {
    double expected = 0.0;
    if (t >= 120 && t <= 301)
      for (int j = 2; j <= J; ++j) {
        // Consumption before the floor, from the savings the run itself left one age and one
        // period earlier. The comparison below is exact, so the order of operations matters:
        // regrouping the terms could change the last bit.
        const double raw = ((s.R(t) / s.gamma(t)) * s.s_bar(j - 1, t - 1) + s.HW(j, t)) * s.inv_X(j, t);
        if (raw < s.hp.c_min) {
          expected += (s.hp.c_min - raw) * s.N(j, t) / s.L(t);
          EXPECT_EQ(s.c(j, t), s.hp.c_min);
        } else {
          EXPECT_EQ(s.c(j, t), raw);
        }
      }
    EXPECT_NEAR(s.CM(t), expected, 1e-12 * std::max(1.0, expected)) << "t = " << t;
    if (expected > 0) ++floored_periods;
  }
  EXPECT_GE(floored_periods, 1);
  EXPECT_GT(s.CM(120), 0.0);
  EXPECT_EQ(s.CM(119), 0.0);
}

}  // namespace
}  // namespace olg
