// The iteration machinery of the transitions.  The solvers run an iteration's household
// steps as one loop over periods, each period's sums, bequests and hours formed while
// its rows are in cache: on a small irregular economy this gives bit for bit the
// tables of the plain steps, one whole table after the other.  The loop around the
// iterations converges, stalls or reaches its cap.
#include <cmath>
#include <cstring>
#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "run/sequence.hpp"
#include "solver/methods.hpp"
#include "household/household_path.hpp"
#include "model/parameters.hpp"
#include "support/fixture.hpp"
#include "transition/household_aggregates.hpp"
#include "solver/solve.hpp"
#include "transition/iteration.hpp"

namespace olg {
namespace {

// Uneven demography, technology and retirement ages, so that no two periods look alike.
testing::FixtureRules irregular() {
  testing::FixtureRules r;
  r.gamma = [](int t) { return 1.015 + 0.01 * std::sin(0.7 * t); };
  r.jbar = [](int t) { return 44 + (t / 7) % 3; };
  r.N = [](int j, int t) { return 100.0 * std::pow(0.985, j - 1) * (1.0 + 0.05 * std::sin(0.3 * j + 0.11 * t)); };
  return r;
}

// The household block's inputs from the state q, with hours l.
HouseholdPathInputs inputs(const Demography& d, const PathState& q, const Table& l) {
  return {q.R_gross, d.gamma, d.tech_level, q.upsilon_path, q.wnet_path, q.pinc_path,
          q.recv,    d.N,     q.L_path,    d.jbar,         l,            q.inv_X};
}

bool same_path(const Path& a, const Path& b) { return std::memcmp(a.data(), b.data(), sizeof(double) * T) == 0; }

// Every table and path the household steps write, compared bit for bit.
void expect_same(const PathState& a, const TransitionPaths& aa, const PathState& b, const TransitionPaths& ba) {
  const struct {
    const char* name;
    const Table &x, &y;
  } tables[] = {{"c", aa.c, ba.c},          {"l", aa.l, ba.l},
                {"l_new", a.l_new, b.l_new}, {"sv", a.sv, b.sv},
                {"s_bar", a.s_bar, b.s_bar}, {"HW", a.HW, b.HW},
                {"bequest_left", a.bequest_left, b.bequest_left}, {"recv", a.recv, b.recv}};
  for (const auto& t : tables) EXPECT_TRUE(same_values(t.x, t.y)) << t.name;
  const struct {
    const char* name;
    const Path &x, &y;
  } paths[] = {{"CM", a.CM, b.CM},         {"cons_base", a.cons_base, b.cons_base}, {"a_per_L", a.a_per_L, b.a_per_L},
               {"a_tot", a.a_tot, b.a_tot}, {"k_path", a.k_path, b.k_path},       {"k_share", a.k_share, b.k_share},
               {"err_t", a.err_t, b.err_t}};
  for (const auto& p : paths) EXPECT_TRUE(same_path(p.x, p.y)) << p.name;
}

// One scenario's transition on the irregular economy, one iteration done so that every
// path the household steps read is filled, and a copy of its state.
struct Ready {
  testing::TempDir dir;
  std::unique_ptr<Model> m = std::make_unique<Model>();
  std::unique_ptr<Workspace> ws = std::make_unique<Workspace>();
  std::unique_ptr<PathState> plain = std::make_unique<PathState>();
  std::unique_ptr<TransitionPaths> plain_args = std::make_unique<TransitionPaths>();
  RunHandoff h;
  RunProgress progress;

  explicit Ready(Scenario last) {
    testing::write_inputs(dir.path(), irregular());
    m->run.workdir = dir.path();
    read_inputs(m->run, m->demo);
    const SolverListener quiet = [](const ScenarioConfig&, const char*, const SolveSummary&, bool) {};
    for (Scenario s : {Scenario::Baseline, Scenario::Reform1999}) {
      if (s > last) break;
      prepare_scenario(*m, s);
      m->run.transition.max_iterations = 1;
      solve_transition(*m, solve_steady_states(*m, h, quiet), *ws, h, progress);
    }
  }
  void copy(const PathState& ps, const TransitionPaths& args) {
    *plain = ps;
    *plain_args = args;
  }
};

TEST(IterationPipeline, BaselineHouseholdStepsEqualThePlainSteps) {
  Ready r(Scenario::Baseline);
  PathState& ps = r.ws->payg;
  ASSERT_TRUE(ps.s_bar_is_sv);
  r.copy(ps, r.ws->paths_first);
  households_and_capital(*r.m, ps, r.ws->paths_first, {2, r.m->par.damp_hh, false, true, &ps.asset_demand},
                         r.m->par.damp_hh);

  // The plain steps, one whole table after the other.
  const Model& m = *r.m;
  const Demography& d = m.demo;
  PathState& q = *r.plain;
  Table& l = r.plain_args->l;
  const HouseholdPathInputs in = inputs(d, q, l);
  HouseholdPathOutputs out{r.plain_args->c, q.l_new, q.sv, nullptr, q.HW};
  plan_household_path(2, household_params(m.par), in, out, q.CM);
  consumption_base(d, r.plain_args->c, q.tC_path, m.par.damp_hh, q);
  household_assets(d, q);
  payg_bequests_left(d, q);
  receive_bequests_path(d, q);
  for (int t = 2; t <= kLastSolved; ++t) damp_hours(t, m.par.damp_hh, q.l_new, l);
  update_capital(m.par.damp_hh, d, {2, q.a_per_L, &q.asset_demand}, q);
  q.s_bar.assign(q.sv);
  ps.s_bar.assign(ps.sv);

  expect_same(ps, r.ws->paths_first, q, *r.plain_args);
}

TEST(IterationPipeline, FundedHouseholdStepsEqualThePlainSteps) {
  // The 1999 transition's form (from period 2, undamped base, share updated) and the
  // reform switch's (from period 14, damped base, share left alone).
  const struct {
    int t0;
    double cons_damp;
    bool share_update;
  } forms[] = {{2, 0.0, true}, {14, 0.6, false}};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.t0);
    Ready r(Scenario::Reform1999);
    PathState& ps = r.ws->funded;
    ps.s_bar_is_sv = false;  // planning savings kept apart: both tables are updated
    r.copy(ps, r.ws->paths_first);
    households_and_capital(*r.m, ps, r.ws->paths_first,
                           {f.t0, f.cons_damp, true, false, f.share_update ? &ps.a_tot : nullptr}, r.m->par.damp_hh);

    const Model& m = *r.m;
    const Demography& d = m.demo;
    PathState& q = *r.plain;
    Table& l = r.plain_args->l;
    const HouseholdPathInputs in = inputs(d, q, l);
    HouseholdPathOutputs out{r.plain_args->c, q.l_new, q.sv, &q.s_bar, q.HW};
    plan_household_path(f.t0, household_params(m.par), in, out, q.CM);
    consumption_base(d, r.plain_args->c, q.tC_path, f.cons_damp, q);
    total_assets(d, q);
    for (int t = f.t0; t <= kLastSolved; ++t) damp_hours(t, m.par.damp_hh, q.l_new, l);
    update_capital(m.par.damp_hh, d, {f.t0, q.a_tot, f.share_update ? &q.a_tot : nullptr}, q);

    expect_same(ps, r.ws->paths_first, q, *r.plain_args);
  }
}

// A map whose evaluation k returns errors[k - 1] (the last one repeating) and carries nothing.
class ScriptedMap final : public FixedPointMap {
 public:
  ScriptedMap(const std::vector<double>& errors, const RunProgress& progress) : errors_(errors), progress_(progress) {}
  std::size_t size() const override { return 0; }
  void pack(double*) const override {}
  void unpack(const double*) override {}
  double evaluate(const IterationSettings&) override {
    return errors_[std::min<std::size_t>(static_cast<std::size_t>(progress_.iteration), errors_.size()) - 1];
  }
  void converged() override { ++converged_calls; }
  void finish_iteration() override { finished.push_back(progress_.iteration); }
  int converged_calls = 0;
  std::vector<long> finished;  // the iterations finished

 private:
  const std::vector<double>& errors_;
  const RunProgress& progress_;
};

// What the run's observer hears: the head of every iteration, with the gap the one before
// left and the tolerance.
struct HeardIteration {
  long iteration;
  double prev_gap, tol;
  bool operator==(const HeardIteration&) const = default;
};
class IterationLog final : public RunObserver {
 public:
  void iteration_started(long iteration, double prev_gap, double tol) override {
    heard.push_back({iteration, prev_gap, tol});
  }
  std::vector<HeardIteration> heard;
};

// The damped method: the exit test, the cap, and the stop of a transition whose error
// has not reached a new low for stall_iterations iterations.  The loop tells the observer
// of every iteration and finishes every one but the one it converges on (whose
// replacement rates the classic files leave as the iteration before formed them).
TEST(DampedMethod, ConvergesStallsOrReachesTheCap) {
  TransitionOptions options;
  options.max_iterations = 40;
  options.stall_iterations = 5;
  RunProgress progress;
  IterationLog log;
  progress.observer = &log;
  const struct {
    const char* what;
    std::vector<double> errors;  // the error of iteration k is errors[k - 1], the last one repeating
    long iterations;
    bool converged, stalled;
    double best;
  } cases[] = {
      {"falls below tol", {1.0, 0.5, 0.2, 0.04}, 4, true, false, 0.04},
      {"no new low after iteration 2", {1.0, 0.5, 0.6, 0.7, 0.6, 0.5, 0.9}, 7, false, true, 0.5},
      {"a new low late starts the count again", {1.0, 0.9, 0.95, 0.95, 0.95, 0.95, 0.8, 0.95}, 12, false, true, 0.8},
      {"flat from the start", {0.3}, 6, false, true, 0.3},
      {"a new low every fourth iteration: the cap",
       {1.0, 1.1, 1.1, 1.1, 0.99, 1.1, 1.1, 1.1, 0.98, 1.1, 1.1, 1.1, 0.97, 1.1, 1.1, 1.1, 0.96, 1.1, 1.1, 1.1, 0.95,
        1.1, 1.1, 1.1, 0.94, 1.1, 1.1, 1.1, 0.93, 1.1, 1.1, 1.1, 0.92, 1.1, 1.1, 1.1, 0.91, 1.1, 1.1, 1.1, 0.9},
       40, false, false, 0.91},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedMap map(c.errors, progress);
    log.heard.clear();
    const SolveSummary s = solve_damped({"test: transition", options, {0.6}, 0.05, progress}, map);
    EXPECT_EQ(s.iterations, c.iterations);
    EXPECT_EQ(s.termination, c.converged ? Termination::Converged
                             : c.stalled ? Termination::Stalled
                                         : Termination::IterationCap);
    EXPECT_EQ(s.best_error, c.best);
    EXPECT_EQ(map.converged_calls, c.converged ? 1 : 0);
    std::vector<HeardIteration> heard;
    std::vector<long> finished;
    for (long k = 1; k <= c.iterations; ++k) {
      const double before = k == 1 ? 0.0 : c.errors[std::min<std::size_t>(k - 1, c.errors.size()) - 1];
      heard.push_back({k, before, 0.05});
      if (!(c.converged && k == c.iterations)) finished.push_back(k);
    }
    EXPECT_EQ(log.heard, heard);
    EXPECT_EQ(map.finished, finished);
  }
}

// The line a summary makes, exactly, and the iterate a warning names, for each method.
TEST(MethodTraits, SummaryLineAndKeptIterateOfEachMethod) {
  const struct {
    TransitionMethod method;
    Termination termination;
    const char* line;
    const char* kept;
  } cases[] = {
      {TransitionMethod::Damped, Termination::Converged, "funded transition 120 iterations, final error 4.250e-07, 1.50 s",
       "last"},
      {TransitionMethod::Damped, Termination::Stalled,
       "funded transition 120 iterations, final error 4.250e-07 (stalled), 1.50 s", "last"},
      {TransitionMethod::Anderson, Termination::IterationCap,
       "funded transition 120 iterations (Anderson), final relative change 4.250e-07, 2 restarts, 1 fall-backs "
       "(iteration cap), 1.50 s",
       "best"},
  };
  for (const auto& c : cases) {
    SolveSummary s;
    s.method = c.method;
    s.termination = c.termination;
    s.iterations = 120;
    s.final_error = 4.25e-7;
    s.seconds = 1.5;
    s.restarts = 2;
    s.fallbacks = 1;
    EXPECT_EQ(summary_brief("funded transition", s), c.line);
    EXPECT_STREQ(iterate_kept(c.method), c.kept);
    EXPECT_EQ(method_traits(c.method).method, c.method);
  }
}

}  // namespace
}  // namespace olg
