// Newton on market-clearing conditions (solver/market_newton.hpp) on small maps whose
// structure is a transition's: paths of periods coupled along the diagonals, and a single value.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "solver/market_newton.hpp"

namespace olg {
namespace {

// Two paths of 40 periods and a single value: S_i(u) = a_i + Σ_j w(i − j)·tanh-like
// responses of the other path and the single, so F = S − u has a root near the start.
class SmallMarkets final : public MarketMap {
 public:
  int paths() const override { return 2; }
  int periods() const override { return 40; }
  int singles() const override { return 1; }
  void start(double* u) override {
    for (int i = 0; i < size(); ++i) u[i] = 1.0;
  }
  void evaluate(const double* u, double* f) override {
    ++evaluations;
    const int n = periods();
    for (int b = 0; b < 2; ++b)
      for (int t = 0; t < n; ++t) {
        double s = 1.5 + 0.2 * b;
        for (int k = -3; k <= 3; ++k) {
          const int j = t + k;
          if (j < 0 || j >= n) continue;
          s += 0.1 * std::exp(-std::abs(k)) * std::tanh(u[(1 - b) * n + j] - 1.0);
        }
        s += 0.05 * u[2 * n] * u[2 * n];
        f[b * n + t] = s - u[b * n + t];
      }
    f[2 * n] = 0.5 + 0.1 * u[n - 1] - u[2 * n];
    if (poison_beyond > 0 && u[0] > poison_beyond) f[0] = std::numeric_limits<double>::quiet_NaN();
  }
  long evaluations = 0;
  double poison_beyond = 0;  // > 0: the map is not finite where u[0] exceeds it
};

// Every Jacobian costs its formed columns (each path's, and the single's); from a far
// start with start_columns the cheap one comes first, the full one after the first step.
TEST(MarketNewton, ConvergesInAFewStepsWithTheJacobianFromItsColumns) {
  struct Case {
    std::vector<int> columns, start_columns;
  };
  for (const Case& c : {Case{{0, 1, 2, 5, 10, 20, 39}, {}}, Case{{20}, {}}, Case{{0, 1, 2, 5, 10, 20, 39}, {0, 39}}}) {
    SmallMarkets map;
    MarketNewtonSettings s;
    s.columns = c.columns;
    s.start_columns = c.start_columns;
    long told = 0;
    const MarketNewtonResult r = solve_markets(map, s, [&](double) { ++told; });
    ASSERT_TRUE(r.converged) << r.why;
    EXPECT_LT(r.residual, s.accuracy);
    EXPECT_LE(r.evaluations, 12);
    const long full = 2 * static_cast<long>(c.columns.size()) + 1, cheap = 2 * static_cast<long>(c.start_columns.size()) + 1;
    const long after_start = r.jacobian_evaluations - (c.start_columns.empty() ? 0 : cheap);
    EXPECT_GT(after_start, 0);
    EXPECT_EQ(after_start % full, 0) << r.jacobian_evaluations;
    EXPECT_EQ(told, r.evaluations);
    EXPECT_EQ(map.evaluations, r.evaluations + r.jacobian_evaluations);
  }
}

// A map that turns not finite where the full step lands: the step is halved; where no
// halving helps, it gives up with a reason instead of returning a wrong root.
TEST(MarketNewton, HalvesAStepIntoWhatIsNotFiniteAndGivesUpWithAReason) {
  SmallMarkets map;
  map.poison_beyond = 1.0 + 1e-3;  // the root lies beyond: no step can reach it
  MarketNewtonSettings s;
  s.columns = {0, 10, 39};
  const MarketNewtonResult r = solve_markets(map, s, [](double) {});
  EXPECT_FALSE(r.converged);
  EXPECT_STRNE(r.why, "");
  EXPECT_LE(r.evaluations, s.max_evaluations);
}

}  // namespace
}  // namespace olg
