// The transitions' accuracy certificate and the quasi-Newton method on the default data.
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "model/parameters.hpp"
#include "run/sequence.hpp"
#include "steady/steady_state.hpp"
#include "support/fixture.hpp"
#include "transition/transition_state.hpp"

namespace olg {
namespace {

// The baseline and the 1999 reform on the default data ("0 1 1": impatient households,
// tax financing), solved one after the other in one workspace, as a run solves them.
struct DefaultSequence {
  testing::TempDir dir;
  std::unique_ptr<Model> m = std::make_unique<Model>();
  std::unique_ptr<Workspace> ws = std::make_unique<Workspace>();
  RunHandoff h;
  std::vector<SolveSummary> summaries;
  std::vector<std::vector<double>> paths;  // capital, consumption and hours of each transition

  DefaultSequence(TransitionMethod method, double damped_tol = 0.05,
                  std::vector<Scenario> scenarios = {Scenario::Baseline, Scenario::Reform1999},
                  bool keep_starts = false) {
    testing::copy_default_data(dir.path());
    ws->solver_storage.warm.enabled = keep_starts;  // (as a batch: each transition from its last solution)
    m->run.workdir = dir.path();
    m->run.household = HouseholdType::Impatient;
    m->run.financing = Financing::ConsumptionTax;
    m->run.transition.method = method;
    read_inputs(m->run, m->demo);
    for (Scenario s : scenarios) {
      prepare_scenario(*m, s);
      m->par.tol = damped_tol;
      const SteadyStates ss =
          solve_steady_states(*m, h, [](const ScenarioConfig&, const char*, const SolveSummary&, bool) {});
      RunProgress progress;
      ::testing::internal::CaptureStdout();
      summaries.push_back(solve_transition(*m, ss, *ws, h, progress));
      ::testing::internal::GetCapturedStdout();
      const bool switch_kind = s == Scenario::Reform2011 || s == Scenario::Reform2013;
      const PathState& ps = s == Scenario::Baseline ? ws->payg : switch_kind ? ws->reform_switch : ws->funded;
      const TransitionPaths& tp = switch_kind ? ws->paths_second : ws->paths_first;
      std::vector<double> v(ps.k_path.data(), ps.k_path.data() + T);
      for (const Table* t : {&tp.c, &tp.l}) v.insert(v.end(), t->data(), t->data() + Table::size());
      paths.push_back(std::move(v));
    }
  }
};

double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

// The certificate tells an equilibrium from a path that is not one: the accelerated
// solver's path clears the capital market, balances the budget and satisfies the
// households' Euler equations to about 1e-11; the damped iteration stopped at the
// classic tolerance (a summed capital gap of 0.05) leaves gaps a million times larger.
TEST(TransitionCertificate, SeparatesTheEquilibriumFromALooselyConvergedPath) {
  const DefaultSequence accurate(TransitionMethod::Anderson);
  const DefaultSequence loose(TransitionMethod::Damped);
  for (std::size_t i = 0; i < 2; ++i) {
    const SolveSummary& a = accurate.summaries[i];
    const SolveSummary& d = loose.summaries[i];
    ASSERT_TRUE(a.converged() && d.converged()) << i;
    ASSERT_TRUE(a.certified && d.certified) << i;
    EXPECT_LT(a.market_residual, 1e-9) << i;
    EXPECT_LT(a.budget_residual, 1e-10) << i;
    EXPECT_LT(a.euler_residual, 1e-10) << i;
    EXPECT_GT(d.market_residual, 1e-6) << i;
    EXPECT_GT(d.euler_residual, 1e-6) << i;
    EXPECT_GT(d.budget_residual, 1e-8) << i;
  }
}

// Newton on the market-clearing conditions finds the accelerated solver's path
// (capital, consumption and hours within 1e-8) in every kind of transition (the baseline,
// the 1999 reform, the 2011 and 2013 laws' switches, the last with the funds holding
// capital only), with tax financing moving the consumption-tax rate: its root is the
// transition's own fixed point, which the first evaluation of the transition's map after
// it confirms (iterations = the evaluations of the market-clearing map from the cold
// start, and one).  Its Jacobian's evaluations are its own.
TEST(NewtonSolver, SolvesTheMarketsToTheAcceleratedSolversPath) {
  const std::vector<Scenario> all(std::begin(kBuiltinScenarios), std::end(kBuiltinScenarios));
  const DefaultSequence newton(TransitionMethod::Newton, 0.05, all);
  const DefaultSequence anderson(TransitionMethod::Anderson, 0.05, all);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const SolveSummary& s = newton.summaries[i];
    ASSERT_TRUE(s.converged()) << i;
    EXPECT_EQ(s.method, TransitionMethod::Newton);
    EXPECT_LT(s.final_error, 1e-10);
    EXPECT_STREQ(s.fallback_reason, "");
    EXPECT_GT(s.market_evaluations, 0) << i;
    EXPECT_EQ(s.iterations, s.market_evaluations + 1) << i;
    EXPECT_GT(s.jacobian_evaluations, 3 * 20) << i;
    EXPECT_LT(largest_difference(newton.paths[i], anderson.paths[i]), 1e-8) << i;
  }
}

// The economic coordinates of the carried values: one key per value, below the count,
// and the same value in two transitions' layouts under the same key (capital of a
// period, savings of an age in a period), whatever the position in x.
TEST(CarriedState, CoordinatesNameEachValueOnceAndTheSameValueAlike) {
  DefaultSequence run(TransitionMethod::Anderson);
  auto keys_of = [&](TransitionKind kind, PathState& ps) {
    CarriedState state(*run.m, kind, ps, run.ws->paths_first);
    std::vector<std::uint32_t> keys(state.size());
    state.coordinates(keys.data());
    return keys;
  };
  const std::vector<std::uint32_t> base = keys_of(TransitionKind::Baseline, run.ws->payg);
  const std::vector<std::uint32_t> funded = keys_of(TransitionKind::Funded, run.ws->funded);
  for (const auto* keys : {&base, &funded}) {
    EXPECT_EQ(std::set<std::uint32_t>(keys->begin(), keys->end()).size(), keys->size());
    for (std::uint32_t k : *keys) ASSERT_LT(k, kCoordinateCount);
  }
  // x begins with capital from period 2: the same keys in both.
  for (int t = 2; t <= 301; ++t) {
    EXPECT_EQ(base[static_cast<std::size_t>(t - 2)], coordinate_key(static_cast<int>(Carried::Capital), t, 0));
    EXPECT_EQ(funded[static_cast<std::size_t>(t - 2)], base[static_cast<std::size_t>(t - 2)]);
  }
  const std::set<std::uint32_t> in_funded(funded.begin(), funded.end());
  const std::uint32_t saving = coordinate_key(static_cast<int>(Carried::Savings), 150, 40);
  EXPECT_EQ(std::count(base.begin(), base.end(), saving), 1);
  EXPECT_EQ(in_funded.count(saving), 1u);
  EXPECT_EQ(in_funded.count(coordinate_key(static_cast<int>(Carried::BequestFactor), 150, 0)), 0u);
}

// The same transition solved again in the run's storage where it keeps starts (the same
// scenario at the next point of a batch) starts from the solution its market-clearing
// form left, with that form's Jacobian: one evaluation of the form finds it solved, one of
// the transition's map confirms it, and no Jacobian is formed.
TEST(NewtonSolver, TheSameTransitionAgainStartsFromItsSolution) {
  const DefaultSequence twice(TransitionMethod::Newton, 0.05, {Scenario::Baseline, Scenario::Baseline},
                              /*keep_starts=*/true);
  ASSERT_TRUE(twice.summaries[0].converged() && twice.summaries[1].converged());
  EXPECT_GT(twice.summaries[0].iterations, 5);
  EXPECT_TRUE(twice.summaries[1].warm_started);
  EXPECT_EQ(twice.summaries[1].iterations, 2);
  EXPECT_EQ(twice.summaries[1].market_evaluations, 1);
  EXPECT_EQ(twice.summaries[1].jacobian_evaluations, 0);
  EXPECT_LT(twice.summaries[1].final_error, 1e-10);
  EXPECT_LT(largest_difference(twice.paths[0], twice.paths[1]), 1e-9);
}

}  // namespace
}  // namespace olg
