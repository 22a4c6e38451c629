// The transitions: one household pass along the path and one whole iteration, on the
// default data, each from the state the solver's initialisation leaves; and one
// iteration of the Anderson solver of each transition, after its warm-up.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench_model.hpp"
#include "household/household_path.hpp"
#include "solver/anderson.hpp"
#include "transition/funded_transition.hpp"
#include "solver/anderson_loop.hpp"
#include "transition/iteration.hpp"
#include "transition/payg_transition.hpp"
#include "transition/pension_accounts.hpp"
#include "transition/switch_transition.hpp"
#include "transition/transitions.hpp"

namespace {

using olg::bench::DefaultRun;

// The baseline transition initialised on the default data ("0 0 0"), ready to iterate.
struct BaselineReady {
  DefaultRun run;
  BaselineReady() {
    run.steady_states(olg::Scenario::Baseline);
    olg::payg_transition_start(*run.m, run.ss, run.ws->payg, run.ws->paths_first);
  }
};

void BM_HouseholdPathPass(benchmark::State& state) {
  BaselineReady b;
  const olg::Model& m = *b.run.m;
  olg::PathState& ps = b.run.ws->payg;
  olg::TransitionPaths& args = b.run.ws->paths_first;
  // One iteration fills the paths the household pass reads (returns, taxes, incomes).
  olg::payg_transition_step(m, b.run.ss, ps, args, olg::damped_iteration(m.par));
  const olg::Demography& d = m.demo;
  const olg::HouseholdPathInputs in{ps.R_gross, d.gamma, d.tech_level, ps.upsilon_path, ps.wnet_path, ps.pinc_path,
                                    ps.recv,    d.N,     ps.L_path,    d.jbar,          args.l,       ps.inv_X};
  olg::HouseholdPathOutputs out{args.c, ps.l_new, ps.sv, &ps.s_bar, ps.HW};
  for (auto _ : state) {
    olg::plan_household_path(2, olg::household_params(m.par), in, out, ps.CM);
    benchmark::DoNotOptimize(ps.sv.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_HouseholdPathPass)->Unit(benchmark::kMicrosecond);

void BM_PaygTransitionIteration(benchmark::State& state) {
  BaselineReady b;
  for (auto _ : state)
    benchmark::DoNotOptimize(olg::payg_transition_step(*b.run.m, b.run.ss, b.run.ws->payg, b.run.ws->paths_first,
                                                      olg::damped_iteration(b.run.m->par)));
}
BENCHMARK(BM_PaygTransitionIteration)->Unit(benchmark::kMicrosecond);

// The 1999-reform transition initialised on the default data ("0 0 0"), ready to iterate.
struct FundedReady {
  DefaultRun run;
  FundedReady() {
    run.steady_states(olg::Scenario::Baseline);
    run.steady_states(olg::Scenario::Reform1999);
    olg::funded_transition_start(*run.m, run.ss, run.ws->funded, run.ws->paths_first);
    run.progress.iteration = 1;  // the progress bar stays quiet in iteration 1
  }
};

void BM_PensionAccountUpdate(benchmark::State& state) {
  FundedReady f;
  const olg::Model& m = *f.run.m;
  olg::PathState& ps = f.run.ws->funded;
  olg::funded_transition_step(m, f.run.ss, ps, f.run.ws->paths_first, olg::damped_iteration(m.par));
  for (auto _ : state) {
    olg::update_pension_accounts(m, ps, f.run.ws->paths_first.l, ps.r_port);
    benchmark::DoNotOptimize(ps.pillarII.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PensionAccountUpdate)->Unit(benchmark::kMicrosecond);

void BM_FundedTransitionIteration(benchmark::State& state) {
  FundedReady f;
  double err = 0.0;
  for (auto _ : state) {
    err = olg::funded_transition_step(*f.run.m, f.run.ss, f.run.ws->funded, f.run.ws->paths_first, olg::damped_iteration(f.run.m->par));
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_FundedTransitionIteration)->Unit(benchmark::kMicrosecond);

// The 2011-reform transition initialised on the default data ("0 0 0"): the 1999
// transition is solved first (in a temporary folder) for the stored path it reads.
struct SwitchReady {
  DefaultRun run;
  SwitchReady() {
    run.use_temporary_folder();
    run.steady_states(olg::Scenario::Baseline);
    run.steady_states(olg::Scenario::Reform1999);
    run.transition();
    run.steady_states(olg::Scenario::Reform2011);
    olg::switch_transition_start(*run.m, run.ss, olg::switch_start(run.h, run.m->scenario), run.ws->reform_switch, run.ws->paths_second);
    run.progress.iteration = 1;  // the progress bar stays quiet in iteration 1
  }
};

void BM_SwitchTransitionIteration(benchmark::State& state) {
  SwitchReady s;
  double err = 0.0;
  for (auto _ : state) {
    err = olg::switch_transition_step(*s.run.m, s.run.ss, s.run.ws->reform_switch, s.run.ws->paths_second,
                                      olg::damped_iteration(s.run.m->par));
    benchmark::DoNotOptimize(err);
  }
}
BENCHMARK(BM_SwitchTransitionIteration)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// One iteration of the Anderson solver (unpack x, the undamped map, pack, residual,
// least-squares step) after the damped warm-up and enough iterations to fill its
// history; accuracy 0, so that no iteration stops short of the step.  Counter n: the
// size of x; a label when a fall-back came while timing.
template <class Step>
void anderson_iterations(benchmark::State& state, const olg::Model& m, olg::TransitionKind kind, olg::PathState& ps,
                         olg::TransitionPaths& args, Step&& step_fn) {
  olg::TransitionOptions o = m.run.transition;
  o.accuracy = 0.0;
  double gap = 0.0;
  for (int i = 0; i < o.warmup_iterations; ++i) gap = step_fn(olg::damped_iteration(m.par));
  olg::CarriedState carried(m, kind, ps, args);
  auto nothing = [] {};
  olg::TransitionMap map(m.demo, args, ps, carried, step_fn, nothing);
  olg::AndersonLoop loop(o, map);
  loop.begin(gap);
  for (int i = 0; i < o.anderson_memory + 2; ++i) loop.iterate();
  const long fallbacks = loop.fallbacks();
  for (auto _ : state) benchmark::DoNotOptimize(loop.iterate());
  state.counters["n"] = static_cast<double>(carried.size());
  if (loop.fallbacks() != fallbacks) state.SetLabel("fall-backs while timing");
}

void BM_PaygAndersonIteration(benchmark::State& state) {
  BaselineReady b;
  olg::PathState& ps = b.run.ws->payg;
  olg::TransitionPaths& args = b.run.ws->paths_first;
  anderson_iterations(state, *b.run.m, olg::TransitionKind::Baseline, ps, args,
                      [&](const olg::IterationSettings& s) {
                        return olg::payg_transition_step(*b.run.m, b.run.ss, ps, args, s);
                      });
}
BENCHMARK(BM_PaygAndersonIteration)->Unit(benchmark::kMicrosecond);

void BM_FundedAndersonIteration(benchmark::State& state) {
  FundedReady f;
  olg::PathState& ps = f.run.ws->funded;
  olg::TransitionPaths& args = f.run.ws->paths_first;
  anderson_iterations(state, *f.run.m, olg::TransitionKind::Funded, ps, args,
                      [&](const olg::IterationSettings& s) {
                        return olg::funded_transition_step(*f.run.m, f.run.ss, ps, args, s);
                      });
}
BENCHMARK(BM_FundedAndersonIteration)->Unit(benchmark::kMicrosecond);

void BM_SwitchAndersonIteration(benchmark::State& state) {
  SwitchReady s;
  olg::PathState& ps = s.run.ws->reform_switch;
  olg::TransitionPaths& args = s.run.ws->paths_second;
  anderson_iterations(state, *s.run.m, olg::TransitionKind::Switch, ps, args,
                      [&](const olg::IterationSettings& st) {
                        return olg::switch_transition_step(*s.run.m, s.run.ss, ps, args, st);
                      });
}
BENCHMARK(BM_SwitchAndersonIteration)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The accelerator alone on n = 40,000 unknowns (the size of a transition's x) with a
// full history of five columns: observe (residual, new column, Gram row) and next
// (least squares, new iterate), on a contraction x ↦ 0.5·x + b, no model.
void BM_AndersonAcceleratorStep(benchmark::State& state) {
  const std::size_t n = 40'000;
  olg::AndersonAccelerator aa(n, 5, 0.5);
  std::vector<double> x(n), g(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = 1.0 + 0.001 * static_cast<double>(i % 97);
  auto map = [&] {
    for (std::size_t i = 0; i < n; ++i) g[i] = 0.5 * x[i] + 1.0 + 1e-3 * std::sin(static_cast<double>(i));
  };
  for (int k = 0; k < 8; ++k) {
    map();
    aa.observe(x.data(), g.data(), 1e-6);
    aa.next(x.data());
  }
  map();
  for (auto _ : state) {
    benchmark::DoNotOptimize(aa.observe(x.data(), g.data(), 1e-6));
    aa.next(x.data());
  }
}
BENCHMARK(BM_AndersonAcceleratorStep)->Unit(benchmark::kMicrosecond);

}  // namespace
