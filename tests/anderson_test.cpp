// The Anderson solver of the transitions: its numerical core on a linear map, the
// state it carries from one iteration to the next (complete: G of a state rebuilt
// from x alone is G of the solver's own state, bit for bit, and every quantity is
// needed), the equilibrium it finds against the damped iteration run to a tight
// tolerance, a stationary economy, the iteration cap and the safeguard.
#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "classic/report.hpp"
#include "run/sequence.hpp"
#include "model/parameters.hpp"
#include "support/fixture.hpp"
#include "solver/anderson.hpp"
#include "transition/funded_transition.hpp"
#include "solver/anderson_loop.hpp"
#include "transition/iteration.hpp"
#include "transition/payg_transition.hpp"
#include "transition/switch_transition.hpp"
#include "transition/transition_state.hpp"

namespace olg {
namespace {

const SolverListener kQuiet = [](const ScenarioConfig&, const char*, const SolveSummary&, bool) {};

// A linear contraction G(x) = A·x + b in R^8 with a known fixed point: Anderson with a
// memory of the dimension reaches it to rounding in a few more steps than the
// dimension, where the plain mixing needs a thousand.
TEST(AndersonAccelerator, SolvesALinearFixedPointInAboutDimensionSteps) {
  constexpr int n = 8;
  double A[n][n], b[n], solution[n];
  for (int i = 0; i < n; ++i) {
    solution[i] = 1.0 + 0.5 * i;
    for (int j = 0; j < n; ++j) A[i][j] = (i == j ? 0.95 : 0.0) + 0.01 * std::sin(1.0 + i + 2.0 * j);
  }
  for (int i = 0; i < n; ++i) {  // b = x* − A·x*
    b[i] = solution[i];
    for (int j = 0; j < n; ++j) b[i] -= A[i][j] * solution[j];
  }
  auto G = [&](const std::vector<double>& x, std::vector<double>& g) {
    for (int i = 0; i < n; ++i) {
      g[i] = b[i];
      for (int j = 0; j < n; ++j) g[i] += A[i][j] * x[j];
    }
  };
  auto solve = [&](int memory, int max_steps) {
    AndersonAccelerator aa(n, memory, 0.5);
    std::vector<double> x(n, 0.0), g(n);
    for (int k = 1; k <= max_steps; ++k) {
      G(x, g);
      const AndersonAccelerator::Residual r = aa.observe(x.data(), g.data(), 1e-6);
      if (r.relative < 1e-12) return k;
      aa.next(x.data());
    }
    return max_steps + 1;
  };
  const int full = solve(n, 2000);
  EXPECT_LE(full, 2 * n);
  // The plain mixing x + β·f: the slowest mode contracts by about 0.975 a step.
  std::vector<double> x(n, 0.0), g(n);
  int plain = 0;
  for (double change = 1.0; change > 1e-12 && plain < 5000; ++plain) {
    G(x, g);
    change = 0.0;
    for (int i = 0; i < n; ++i) {
      change = std::max(change, std::fabs(g[i] - x[i]) / std::max(std::fabs(x[i]), 1e-6));
      x[i] += 0.5 * (g[i] - x[i]);
    }
  }
  EXPECT_GT(plain, 50 * full);
  EXPECT_THROW(AndersonAccelerator(n, 0, 0.5), std::invalid_argument);
  EXPECT_THROW(AndersonAccelerator(n, kMaxAndersonMemory + 1, 0.5), std::invalid_argument);
  EXPECT_THROW(AndersonAccelerator(n, 3, 0.0), std::invalid_argument);

  // A residual that is not finite is reported as NaN in both measures.
  AndersonAccelerator aa(n, 3, 0.5);
  std::fill(x.begin(), x.end(), 1.0);
  std::fill(g.begin(), g.end(), 1.0);
  g[3] = HUGE_VAL;
  const AndersonAccelerator::Residual r = aa.observe(x.data(), g.data(), 1e-6);
  EXPECT_TRUE(std::isnan(r.relative));
  EXPECT_TRUE(std::isnan(r.norm));
}

// The relative measure divides each change by the value or by its floor, whichever is
// larger: one floor for all values, or one per value (the scale of its quantity), in the
// vectorised rows and in the odd last row alike.
TEST(AndersonAccelerator, RelativeResidualAgainstEachValuesFloor) {
  const std::size_t n = 7;  // pairs of two and a last odd value
  struct Case {
    std::size_t at;
    double x, f, floor, relative;
  };
  const Case cases[] = {
      {0, 2.0, 1e-9, 1e-6, 5e-10},     // a value above its floor: against itself
      {2, 1e-12, 1e-12, 1e-6, 1e-6},   // a value near zero: against the floor
      {5, 1e-12, 1e-12, 4.0, 2.5e-13}, // near zero in a quantity of scale 4: against 4
      {6, -3e-3, 6e-9, 1.0, 6e-9},     // the last, odd value
  };
  for (const Case& c : cases) {
    std::vector<double> x(n, 1.0), g(n, 1.0), floor(n, 1e-6);
    x[c.at] = c.x;
    g[c.at] = c.x + c.f;
    floor[c.at] = c.floor;
    AndersonAccelerator per_value(n, 3, 0.5), one(n, 3, 0.5);
    EXPECT_NEAR(per_value.observe(x.data(), g.data(), floor.data()).relative, c.relative, 1e-6 * c.relative) << c.at;
    if (c.floor == 1e-6) {
      EXPECT_NEAR(one.observe(x.data(), g.data(), 1e-6).relative, c.relative, 1e-6 * c.relative);
    }
  }
}

// G(x)_i = a_i·x_i + 1 − a_i, its floors the largest |value| (one quantity), as a
// transition's.  Started a million times its fixed point x* = 1, where a residual
// measured against the starting scale would pass at 1e-4 from x*: the loop measures it
// again against the scale of the values as they stand before it says converged.
TEST(AndersonLoop, ConvergesToTheScaleOfTheValuesAsTheyStandNotOfTheStart) {
  class ShrinkingMap final : public FixedPointMap {
   public:
    std::size_t size() const override { return x_.size(); }
    void pack(double* x) const override { std::copy(x_.begin(), x_.end(), x); }
    void unpack(const double* x) override { std::copy(x, x + x_.size(), x_.begin()); }
    double evaluate(const IterationSettings&) override {
      for (std::size_t i = 0; i < x_.size(); ++i) {
        const double a = 0.3 + 0.01 * static_cast<double>(i);
        x_[i] = a * x_[i] + 1.0 - a;
      }
      return 0.0;
    }
    void residual_floors(const double* x, double* floor) const override {
      double scale = kResidualFloor;
      for (std::size_t i = 0; i < x_.size(); ++i) scale = std::max(scale, std::fabs(x[i]));
      std::fill(floor, floor + x_.size(), scale);
    }
    std::vector<double> x_ = std::vector<double>(9, 1e6);
  } map;
  TransitionOptions o;
  o.method = TransitionMethod::Anderson;
  AndersonLoop loop(o, map);
  loop.begin(0.0);
  AndersonLoop::Outcome outcome = AndersonLoop::Outcome::Moved;
  for (int it = 0; it < 200 && outcome != AndersonLoop::Outcome::Converged; ++it) outcome = loop.iterate();
  ASSERT_EQ(outcome, AndersonLoop::Outcome::Converged);
  for (double v : map.x_) EXPECT_NEAR(v, 1.0, 1e-9);
}

// An evaluation that turns not finite leaves not-finite values in what the map keeps
// outside x (here `old`, weighed by zero: 0·NaN is NaN); the safeguard has the map discard
// them before it falls back, so that the best iterate evaluates to itself again and the
// loop converges, instead of falling back until it stalls.
TEST(AndersonLoop, FallsBackPastAnEvaluationThatTurnedNotFinite) {
  class PoisonedOnce final : public FixedPointMap {
   public:
    std::size_t size() const override { return x_.size(); }
    void pack(double* x) const override { std::copy(x_.begin(), x_.end(), x); }
    void unpack(const double* x) override { std::copy(x, x + x_.size(), x_.begin()); }
    double evaluate(const IterationSettings&) override {
      ++evaluations;
      for (std::size_t i = 0; i < x_.size(); ++i) {
        const double a = 0.5 + 0.04 * static_cast<double>(i);
        const double g = evaluations == 3 ? std::nan("") : a * x_[i] + 2.0 * (1.0 - a);
        x_[i] = g + 0.0 * old_[i];
        old_[i] = x_[i];
      }
      return std::isfinite(x_[0]) ? 0.0 : std::nan("");
    }
    void discard_non_finite() override {
      for (double& v : old_)
        if (!std::isfinite(v)) v = 0.0;
    }
    int evaluations = 0;
    std::vector<double> x_ = std::vector<double>(6, 10.0), old_ = std::vector<double>(6, 0.0);
  } map;
  TransitionOptions o;
  o.method = TransitionMethod::Anderson;
  AndersonLoop loop(o, map);
  loop.begin(0.0);
  AndersonLoop::Outcome outcome = AndersonLoop::Outcome::Moved;
  int it = 0;
  for (; it < 200 && outcome != AndersonLoop::Outcome::Converged; ++it) outcome = loop.iterate();
  ASSERT_EQ(outcome, AndersonLoop::Outcome::Converged) << it << " iterations";
  EXPECT_EQ(loop.fallbacks(), 1);
  for (double v : map.x_) EXPECT_NEAR(v, 2.0, 1e-9);
}

// A loop whose residual only creeps down (its safeguard has shrunk the steps to nothing)
// stalls after stall_iterations without the best norm halving, instead of running to the
// iteration cap on new bests by hair's breadths.
TEST(AndersonSolver, ResidualThatOnlyCreepsDownStalls) {
  class Creeping final : public FixedPointMap {
   public:
    std::size_t size() const override { return 4; }
    void pack(double* x) const override { std::copy(x_, x_ + 4, x); }
    void unpack(const double* x) override { std::copy(x, x + 4, x_); }
    double evaluate(const IterationSettings&) override {
      ++evaluations;
      for (double& v : x_) v += 1.0 + 1.0 / evaluations;  // G(x) − x falls towards 1, never to half
      return 1.0;
    }
    int evaluations = 0;
    double x_[4] = {0, 0, 0, 0};
  } map;
  TransitionOptions o;
  o.method = TransitionMethod::Anderson;
  o.warmup_iterations = 0;
  o.stall_iterations = 50;
  o.max_iterations = 100'000;
  RunProgress progress;
  const FixedPointProblem problem{"creeping", o, IterationSettings{0.0}, 1e-12, progress};
  SolveSummary s;
  anderson_iterations(problem, map, 1.0, 0, s);
  EXPECT_TRUE(s.stalled());
  EXPECT_LE(s.iterations, 60);
}

// Retirement later from period 20, growth slowing from period 50 and a smaller funded
// contribution from the reform period 14: every transition moves.
testing::FixtureRules moving_economy() {
  testing::FixtureRules r;
  r.jbar = [](int t) { return t < 20 ? 45 : 46; };
  r.gamma = [](int t) { return t < 50 ? 1.025 : 1.015; };
  r.t2switch = [](int t) { return t < 14 ? 0.073 : 0.03; };
  r.t2switch_2013 = [](int t) { return t < 14 ? 0.073 : 0.0292; };
  return r;
}

// A fixture economy prepared for the transition of scenario `last`: the earlier
// scenarios solved as the run solves them (the 1999 transition for 30 damped
// iterations only: the stored path the 2011 and 2013 reforms read need not be
// converged), then `last`'s steady states, then `adjust` applied to its parameters.
struct Economy {
  testing::TempDir dir;
  std::unique_ptr<Model> mp = std::make_unique<Model>();
  std::unique_ptr<Workspace> ws = std::make_unique<Workspace>();
  Model& m = *mp;
  RunHandoff h;
  RunProgress progress;
  SteadyStates ss;
  Scenario last;

  using Adjust = std::function<void(Parameters&, const SteadyStates&)>;
  Economy(Scenario last_, Financing financing, const testing::FixtureRules& rules = moving_economy(),
          const Adjust& adjust = {})
      : last(last_) {
    testing::write_inputs(dir.path(), rules);
    m.run.workdir = dir.path();
    m.run.financing = financing;
    read_inputs(m.run, m.demo);
    for (Scenario s : {Scenario::Baseline, Scenario::Reform1999, Scenario::Reform2011, Scenario::Reform2013}) {
      prepare_scenario(m, s);
      ss = solve_steady_states(m, h, kQuiet);
      if (s == last) {
        if (adjust) adjust(m.par, ss);
        break;
      }
      m.run.transition.max_iterations = 30;
      ::testing::internal::CaptureStdout();  // the progress bar
      solve_transition(m, ss, *ws, h, progress);
      ::testing::internal::GetCapturedStdout();
    }
    m.run.transition = TransitionOptions{};
  }
  TransitionKind kind() const {
    return last == Scenario::Baseline     ? TransitionKind::Baseline
           : last == Scenario::Reform1999 ? TransitionKind::Funded
                                          : TransitionKind::Switch;
  }
  PathState& ps() {
    return last == Scenario::Baseline ? ws->payg : last == Scenario::Reform1999 ? ws->funded : ws->reform_switch;
  }
  TransitionPaths& args() { return last <= Scenario::Reform1999 ? ws->paths_first : ws->paths_second; }
  void start() {
    switch (kind()) {
      case TransitionKind::Baseline: payg_transition_start(m, ss, ps(), args()); break;
      case TransitionKind::Funded: funded_transition_start(m, ss, ps(), args()); break;
      case TransitionKind::Switch: switch_transition_start(m, ss, switch_start(h, m.scenario), ps(), args()); break;
    }
  }
  // One iteration of the transition in state (q, a), finished as a solver goes on from it.
  double step(PathState& q, TransitionPaths& a, const IterationSettings& s) {
    double gap = 0.0;
    switch (kind()) {
      case TransitionKind::Baseline: gap = payg_transition_step(m, ss, q, a, s); break;
      case TransitionKind::Funded: gap = funded_transition_step(m, ss, q, a, s); break;
      case TransitionKind::Switch: gap = switch_transition_step(m, ss, q, a, s); break;
    }
    finish_iteration(m.demo, a.l, q);
    return gap;
  }
  // The whole transition with the current options.
  SolveSummary solve() { return solve_transition(m, ss, *ws, h, progress); }
};

// A transition's state and its arrays, copied.
struct Snapshot {
  std::unique_ptr<PathState> ps;
  std::unique_ptr<TransitionPaths> args;
  Snapshot(const PathState& p, const TransitionPaths& a)
      : ps(std::make_unique<PathState>(p)), args(std::make_unique<TransitionPaths>(a)) {}
};

// What one evaluation of G leaves: its capital gap, G(x) packed with the whole layout,
// and the paths and tables the results are written from.
struct Evaluation {
  double gap = 0;
  std::vector<double> gx;
  std::vector<double> outputs;
};
Evaluation evaluate(Economy& e, PathState& q, TransitionPaths& a) {
  Evaluation ev;
  ev.gap = e.step(q, a, kUndampedMap);
  CarriedState full(e.m, e.kind(), q, a);
  ev.gx.resize(full.size());
  full.pack(ev.gx.data());
  for (const Path* p : {&q.y_path, &q.tC_path, &q.repl_path, &q.subsidy_path, &q.debt_path, &q.k_path, &q.r_port})
    ev.outputs.insert(ev.outputs.end(), p->data(), p->data() + T);
  for (const Table* t : {&a.c, &a.l, &q.sv, &q.pillarII, &q.b1_path})
    ev.outputs.insert(ev.outputs.end(), t->data(), t->data() + Table::size());
  return ev;
}
bool same_bits(const Evaluation& a, const Evaluation& b) {
  return std::memcmp(&a.gap, &b.gap, sizeof a.gap) == 0 && a.gx.size() == b.gx.size() &&
         std::memcmp(a.gx.data(), b.gx.data(), a.gx.size() * sizeof(double)) == 0 &&
         std::memcmp(a.outputs.data(), b.outputs.data(), a.outputs.size() * sizeof(double)) == 0;
}

// G in the solver's own state after six damped iterations, and G after x of that state
// is written into the state of the first iteration: bit for bit the same.  Then the
// same with each quantity left out of x in turn: it keeps its value of the first
// iteration, and G differs in every case whose economy exercises the quantity; each
// quantity is shown to be needed in at least one case.  The parameters of the default
// data leave two of them idle, so some cases change them: a consumption floor that
// binds for the poorest cohorts (top-ups CM) and a debt premium on the bond return
// (the debt path it reads).  The tax rate the debt rule leaves standing matters once
// the debt ceiling is reached, in the 1999 reform.
TEST(CarriedState, HoldsEverythingAnIterationCarriesAndNothingIsSpare) {
  const Economy::Adjust floor = [](Parameters& p, const SteadyStates& ss) {
    double lowest = HUGE_VAL;
    for (int j = 2; j <= J; ++j) lowest = std::min(lowest, ss.ss_old.c(j));
    p.c_min = 1.1 * lowest;
  };
  const Economy::Adjust premium = [](Parameters& p, const SteadyStates&) { p.debt_prem = 0.05; };
  const Economy::Adjust both = [&](Parameters& p, const SteadyStates& ss) {
    floor(p, ss);
    premium(p, ss);
  };
  const struct {
    Scenario scenario;
    Financing financing;
    const Economy::Adjust* adjust;
  } cases[] = {{Scenario::Baseline, Financing::PublicDebt, &floor},
               {Scenario::Baseline, Financing::ConsumptionTax, nullptr},
               {Scenario::Reform1999, Financing::PublicDebt, nullptr},
               {Scenario::Reform2011, Financing::ConsumptionTax, &premium},
               {Scenario::Reform2013, Financing::PublicDebt, &both}};
  std::map<Carried, bool> needed;
  for (const auto& c : cases) {
    Economy e(c.scenario, c.financing, moving_economy(), c.adjust ? *c.adjust : Economy::Adjust{});
    SCOPED_TRACE(std::string(e.m.scenario.name) + ", " + std::string(financing_name(c.financing)));
    e.start();
    const IterationSettings damped = damped_iteration(e.m.par);
    e.step(e.ps(), e.args(), damped);
    const Snapshot first(e.ps(), e.args());
    for (int i = 0; i < 5; ++i) e.step(e.ps(), e.args(), damped);
    const Snapshot later(e.ps(), e.args());

    // G in the solver's own state.
    Snapshot own(*later.ps, *later.args);
    const Evaluation reference = evaluate(e, *own.ps, *own.args);

    // G from x alone, written into the first iteration's state; with one quantity left out.
    auto rebuilt = [&](std::optional<Carried> omit) {
      Snapshot source(*later.ps, *later.args);
      CarriedState from(e.m, e.kind(), *source.ps, *source.args, omit);
      std::vector<double> x(from.size());
      from.pack(x.data());
      Snapshot target(*first.ps, *first.args);
      CarriedState into(e.m, e.kind(), *target.ps, *target.args, omit);
      into.unpack(x.data());
      return evaluate(e, *target.ps, *target.args);
    };
    EXPECT_TRUE(same_bits(rebuilt(std::nullopt), reference));

    const CarriedState layout(e.m, e.kind(), e.ps(), e.args());
    EXPECT_GT(layout.size(), 30'000u);
    for (Carried q : layout.quantities()) needed[q] = needed[q] || !same_bits(rebuilt(q), reference);
  }
  EXPECT_EQ(needed.size(), 11u);
  for (const auto& [q, shown] : needed) EXPECT_TRUE(shown) << carried_name(q);
}

// A carried value's change is measured against the largest value of its quantity: the
// floors are constant within a quantity, equal to its largest |value|, and never below
// kResidualFloor (a quantity that is all zeros, such as top-ups that never bind).
TEST(CarriedState, ResidualFloorsAreTheScaleOfEachQuantity) {
  Economy e(Scenario::Reform2013, Financing::PublicDebt);
  e.start();
  for (TransitionKind kind : {TransitionKind::Baseline, TransitionKind::Switch}) {
    const CarriedState state(e.m, kind, e.ps(), e.args());
    std::vector<double> x(state.size()), floor(state.size());
    state.pack(x.data());
    x[state.counts()[0] - 1] = -1e3;  // a negative value sets the scale by its size
    state.residual_floors(x.data(), floor.data());
    std::size_t at = 0;
    for (std::size_t q = 0; q < state.counts().size(); ++q) {
      double scale = 0.0;
      for (std::size_t i = at; i < at + state.counts()[q]; ++i) scale = std::max(scale, std::fabs(x[i]));
      for (std::size_t i = at; i < at + state.counts()[q]; ++i)
        ASSERT_EQ(floor[i], std::max(scale, kResidualFloor)) << carried_name(state.quantities()[q]) << " " << i - at;
      at += state.counts()[q];
    }
    EXPECT_EQ(at, state.size());
    EXPECT_EQ(floor[0], 1e3);
  }
}

// The 2013 reform under public debt carries every quantity but the baseline's.
TEST(CarriedState, LayoutOfEachTransition) {
  using enum Carried;
  Economy e(Scenario::Reform2013, Financing::PublicDebt);
  e.start();
  const std::vector<Carried> switch_2013{Capital,   Hours, Savings, ConsumptionBase, FloorTopUps, TaxRate,
                                         Debt,      TotalAssets, FundAssets};
  EXPECT_EQ(CarriedState(e.m, TransitionKind::Switch, e.ps(), e.args()).quantities(), switch_2013);
  const std::vector<Carried> baseline{Capital, CapitalShare, Hours, Savings, ConsumptionBase, FloorTopUps, TaxRate,
                                      BequestFactor};
  EXPECT_EQ(CarriedState(e.m, TransitionKind::Baseline, e.ps(), e.args()).quantities(), baseline);
  // Hours of the working ages only: 45 − 1 before period 20, 46 − 1 after, periods 14..301.
  const std::size_t hours = 6 * 44 + 282 * 45;
  const std::size_t periods = 301 - 14 + 1;
  EXPECT_EQ(CarriedState(e.m, TransitionKind::Switch, e.ps(), e.args()).size(),
            periods + hours + periods * J + T + periods + (94 - 2 + 1) + T + T + (T - 14 + 1));
}

// The baseline transition on the default data, impatient households and tax financing
// ("0 1 1", where the damped iteration needs the fewest iterations to a tight
// tolerance), with the given method and the damped iteration's tolerance.
struct DefaultBaseline {
  testing::TempDir dir;
  std::unique_ptr<Model> m = std::make_unique<Model>();
  std::unique_ptr<Workspace> ws = std::make_unique<Workspace>();
  SolveSummary summary;

  DefaultBaseline(const TransitionOptions& options, double damped_tol) {
    testing::copy_default_data(dir.path());
    m->run.workdir = dir.path();
    m->run.household = HouseholdType::Impatient;
    m->run.financing = Financing::ConsumptionTax;
    m->run.transition = options;
    read_inputs(m->run, m->demo);
    prepare_scenario(*m, Scenario::Baseline);
    m->par.tol = damped_tol;
    RunHandoff h;
    const SteadyStates ss = solve_steady_states(*m, h, kQuiet);
    RunProgress progress;
    ::testing::internal::CaptureStdout();
    summary = solve_transition(*m, ss, *ws, h, progress);
    ::testing::internal::GetCapturedStdout();
  }
};

// Anderson to its accuracy 1e-10 (steady states stopped at the same accuracy) and the
// damped iteration to a summed capital gap of 1e-9 (steady states of 10,000 iterations)
// find the same equilibrium path: capital, output, the tax rate, consumption, hours and
// savings within 1e-8.
TEST(AndersonSolver, FindsThePathOfTheTightlyConvergedDampedIteration) {
  TransitionOptions anderson_options;
  anderson_options.method = TransitionMethod::Anderson;
  const DefaultBaseline anderson(anderson_options, 0.05);
  const DefaultBaseline damped(TransitionOptions{}, 1e-9);
  ASSERT_TRUE(anderson.summary.converged());
  ASSERT_TRUE(damped.summary.converged());
  EXPECT_EQ(anderson.summary.method, TransitionMethod::Anderson);
  EXPECT_LT(anderson.summary.final_error, 1e-10);
  EXPECT_LE(anderson.summary.iterations, 80);
  EXPECT_GT(damped.summary.iterations, 1000);
  const PathState &a = anderson.ws->payg, &d = damped.ws->payg;
  double worst = 0;
  for (const auto& [x, y] : {std::pair<const Path*, const Path*>{&a.k_path, &d.k_path},
                             {&a.y_path, &d.y_path},
                             {&a.tC_path, &d.tC_path}})
    for (int t = 1; t <= T; ++t) worst = std::max(worst, std::fabs((*x)(t) - (*y)(t)));
  const TransitionPaths &aa = anderson.ws->paths_first, &da = damped.ws->paths_first;
  for (const auto& [x, y] : {std::pair<const Table*, const Table*>{&aa.c, &da.c}, {&aa.l, &da.l}, {&a.sv, &d.sv}})
    for (std::size_t i = 0; i < Table::size(); ++i) worst = std::max(worst, std::fabs(x->data()[i] - y->data()[i]));
  EXPECT_LT(worst, 1e-8);
  // The path moves: the comparison is not between two flat paths.
  EXPECT_GT(std::fabs(a.k_path(100) - a.k_path(1)), 1e-2);
}

// Without deaths before the last age and with constant demography and technology the
// starting path is the steady state: the steady states stop early at the accuracy,
// and the transition stays put.
TEST(AndersonSolver, StationaryEconomyStaysAtItsSteadyState) {
  testing::FixtureRules rules;
  rules.pi = [](int, int) { return 1.0; };
  rules.N = [](int, int) { return 100.0; };
  Economy e(Scenario::Baseline, Financing::PublicDebt, rules);
  e.m.run.transition.method = TransitionMethod::Anderson;
  RunHandoff h;
  std::vector<SolveSummary> steady;
  e.ss = solve_steady_states(e.m, h, [&](const ScenarioConfig&, const char*, const SolveSummary& s, bool) {
    steady.push_back(s);
  });
  ASSERT_EQ(steady.size(), 2u);
  for (const SolveSummary& s : steady) {
    EXPECT_TRUE(s.converged());
    EXPECT_LT(s.iterations, 10'000);
    EXPECT_LT(s.final_error, 1e-10);
  }
  testing::ConvergenceCounter observer;
  e.progress.observer = &observer;
  const SolveSummary s = e.solve();
  EXPECT_EQ(observer.count[0], 1);  // told once that it converged
  EXPECT_TRUE(s.converged());
  EXPECT_EQ(s.fallbacks, 0);
  const SteadyStateResult& ss = e.ss.ss_old;
  for (int t : {2, 100, 301}) {
    EXPECT_NEAR(e.ps().k_path(t), ss.k, 1e-9 * ss.k) << t;
    for (int j = 1; j <= J; ++j) {
      EXPECT_NEAR(e.ps().sv(j, t), ss.sv(j), 1e-8) << j << ", " << t;
      EXPECT_NEAR(e.args().l(j, t), ss.l(j), 1e-8) << j << ", " << t;
    }
  }
}

// The solver's storage belongs to the run: a transition solved in storage that an
// earlier, larger transition left full of other values (here NaN) takes the same
// iterates, bit for bit, as one in storage of its own: nothing is read before it is
// written.
TEST(AndersonSolver, RunStorageLeftByEarlierTransitionsGivesTheSameIterates) {
  Economy e(Scenario::Reform2011, Financing::PublicDebt);
  e.m.run.transition.method = TransitionMethod::Anderson;
  auto solve_in = [&](AndersonStorage* storage) {
    e.ps().solver_storage = storage;
    const SolveSummary s = e.solve();
    EXPECT_TRUE(s.converged());
    std::vector<double> out{static_cast<double>(s.iterations), s.final_error};
    for (const Path* p : {&e.ps().k_path, &e.ps().y_path, &e.ps().tC_path, &e.ps().debt_path})
      out.insert(out.end(), p->data(), p->data() + T);
    for (const Table* t : {&e.args().c, &e.args().l, &e.ps().sv})
      out.insert(out.end(), t->data(), t->data() + Table::size());
    return out;
  };
  const std::vector<double> own = solve_in(nullptr);
  AndersonStorage used;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (std::vector<double>* v : {&used.x, &used.g, &used.x_best, &used.g_best, &used.x_prev, &used.f_prev})
    v->assign(100'000, nan);
  for (std::vector<float>* v : {&used.dU, &used.dF}) v->assign(2'000'000, std::numeric_limits<float>::quiet_NaN());
  const std::vector<double> shared = solve_in(&used);
  ASSERT_EQ(own.size(), shared.size());
  EXPECT_EQ(std::memcmp(own.data(), shared.data(), own.size() * sizeof(double)), 0);
  EXPECT_EQ(used.x.size(), 100'000u);  // grown, never shrunk
}

// A cap of five iterations (the warm-up included) ends the transition not converged,
// with its result files written, as the damped iteration ends at its cap; the caller
// warns and the run exits with status 1.
TEST(AndersonSolver, IterationCapEndsNotConvergedWithTheFilesWritten) {
  Economy e(Scenario::Baseline, Financing::PublicDebt);
  e.m.run.transition.method = TransitionMethod::Anderson;
  e.m.run.transition.max_iterations = 5;
  e.m.run.transition.warmup_iterations = 2;
  ::testing::internal::CaptureStdout();
  const SolveSummary s = e.solve();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(s.converged());
  EXPECT_EQ(s.iterations, 5);
  EXPECT_EQ(s.method, TransitionMethod::Anderson);
  EXPECT_GT(s.final_error, 1e-10);
  EXPECT_EQ(s.tolerance, 1e-10);
  for (const char* base : {"y_trans_payg.txt", "subsidy_trans_payg.txt", "replacement_trans_payg.txt"})
    EXPECT_EQ(testing::read_file(e.m.run.result_file("1999_", base)).size(), 302u * 21u) << base;
}

// A deliberately bad start (capital of the transition periods three times the
// starting steady state's) and no warm-up: the undamped map runs away from it, the
// safeguard returns to the best iterate with half the mixing until it does not, and
// the iteration converges all the same.
TEST(AndersonSolver, GrowingResidualFallsBackToTheBestIterate) {
  Economy e(Scenario::Baseline, Financing::PublicDebt);
  e.start();
  for (int t = 2; t <= kLastSolved; ++t) e.ps().k_path(t) *= 3.0;
  TransitionOptions o;
  o.method = TransitionMethod::Anderson;
  auto step = [&](const IterationSettings& s) { return e.step(e.ps(), e.args(), s); };
  auto nothing = [] {};
  CarriedState state(e.m, TransitionKind::Baseline, e.ps(), e.args());
  TransitionMap map(e.m.demo, e.args(), e.ps(), state, step, nothing);
  AndersonLoop loop(o, map);
  loop.begin(0.0);
  AndersonLoop::Outcome outcome = AndersonLoop::Outcome::Moved;
  int iterations = 0;
  while (outcome != AndersonLoop::Outcome::Converged && iterations < 400) {
    outcome = loop.iterate();
    ++iterations;
    ASSERT_NE(outcome, AndersonLoop::Outcome::NothingToFallBackTo);
  }
  EXPECT_GE(loop.fallbacks(), 1);
  EXPECT_EQ(outcome, AndersonLoop::Outcome::Converged) << iterations;
  EXPECT_LT(loop.residual(), 1e-10);
}

// The quasi-Newton method from the same bad start: when its residual grows a hundred-fold
// it goes on as Anderson from its best iterate, says why, and converges.
TEST(NewtonSolver, GrowingResidualGoesOnAsAndersonAndSaysWhy) {
  Economy e(Scenario::Baseline, Financing::PublicDebt);
  e.start();
  for (int t = 2; t <= kLastSolved; ++t) e.ps().k_path(t) *= 3.0;
  TransitionOptions o;
  o.method = TransitionMethod::Newton;
  o.warmup_iterations = 0;
  o.max_iterations = 400;
  auto step = [&](const IterationSettings& s) { return e.step(e.ps(), e.args(), s); };
  auto nothing = [] {};
  CarriedState state(e.m, TransitionKind::Baseline, e.ps(), e.args());
  TransitionMap map(e.m.demo, e.args(), e.ps(), state, step, nothing);
  RunProgress progress;
  const FixedPointProblem problem{"bad start", o, damped_iteration(e.m.par), e.m.par.tol, progress};
  const SolveSummary s = solve_fixed_point(problem, map);
  EXPECT_EQ(s.method, TransitionMethod::Newton);
  EXPECT_TRUE(s.converged()) << s.iterations << " iterations, " << s.fallback_reason;
  EXPECT_LT(s.final_error, 1e-10);
  EXPECT_GE(s.fallbacks, 1);
  EXPECT_STRNE(s.fallback_reason, "");
}

}  // namespace
}  // namespace olg
