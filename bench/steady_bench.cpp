// The steady states: one solve is 10,000 fixed-point iterations.
#include <benchmark/benchmark.h>

#include "bench_model.hpp"

namespace {

using olg::bench::DefaultRun;

void BM_PaygSteadyStateInitial(benchmark::State& state) {
  DefaultRun run;
  // Preparing the scenario is enough here: the solve takes its inputs from the model's parameters
  // and a literal 0.0, with nothing from an earlier solution.
  olg::prepare_scenario(*run.m, olg::Scenario::Baseline);
  const olg::Model& m = *run.m;
  for (auto _ : state) {
    const auto sol = olg::solve_payg_steady_state(
        m, {olg::BudgetClosure::LumpSumTax, olg::Snapshot::Initial, m.par.theta_old, 0.0});
    benchmark::DoNotOptimize(sol.rec.k);
  }
}
BENCHMARK(BM_PaygSteadyStateInitial)->Unit(benchmark::kMillisecond);

void BM_PaygSteadyStateFinal(benchmark::State& state) {
  DefaultRun run;
  // Unlike the initial state, this solve needs run.h.ss_old.tax_share, so the baseline's steady
  // states are solved once, untimed, to fill the handoff first.
  run.steady_states(olg::Scenario::Baseline);
  const olg::Model& m = *run.m;
  for (auto _ : state) {
    const auto sol = olg::solve_payg_steady_state(
        m, {olg::BudgetClosure::ConsumptionTax, olg::Snapshot::Final, m.par.theta_new, run.h.ss_old.tax_share});
    benchmark::DoNotOptimize(sol.rec.k);
  }
}
BENCHMARK(BM_PaygSteadyStateFinal)->Unit(benchmark::kMillisecond);

void BM_ReformedSteadyState1999(benchmark::State& state) {
  DefaultRun run;
  run.steady_states(olg::Scenario::Baseline);
  // This must follow the baseline solve: that leaves the tax share in run.h, which this call is
  // not given, and then the model switches to the 1999 parameters that the timed solve reads.
  olg::prepare_scenario(*run.m, olg::Scenario::Reform1999);
  const olg::Model& m = *run.m;
  for (auto _ : state) {
    const auto sol = olg::solve_reformed_steady_state(m, {run.h.ss_old.tax_share, 0.0, 0.0});
    benchmark::DoNotOptimize(sol.rec.k);
  }
}
BENCHMARK(BM_ReformedSteadyState1999)->Unit(benchmark::kMillisecond);

}  // namespace
