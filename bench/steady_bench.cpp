// The steady states: one solve is 10,000 fixed-point iterations.
#include <benchmark/benchmark.h>

#include "bench_model.hpp"

namespace {

using olg::bench::DefaultRun;

void BM_PaygSteadyStateInitial(benchmark::State& state) {
  DefaultRun run;
  run.baseline_settings();
  olg::Model& m = *run.m;
  for (auto _ : state) {
    olg::solve_payg_steady_state(m, 0, 0, 0, m.par.theta_old, m.ss.ss_old, m.ss.bequest_left_old);
    benchmark::DoNotOptimize(m.ss.ss_old.k);
  }
}
BENCHMARK(BM_PaygSteadyStateInitial)->Unit(benchmark::kMillisecond);

void BM_PaygSteadyStateFinal(benchmark::State& state) {
  DefaultRun run;
  run.baseline_settings();
  olg::Model& m = *run.m;
  olg::solve_payg_steady_state(m, 0, 0, 0, m.par.theta_old, m.ss.ss_old, m.ss.bequest_left_old);
  const double tC = m.par.tC;  // rule 1 leaves its consumption tax in par.tC; every solve starts from the same
  for (auto _ : state) {
    m.par.tC = tC;
    olg::solve_payg_steady_state(m, 1, 1, 0, m.par.theta_new, m.ss.ss_new, m.ss.bequest_left_new);
    benchmark::DoNotOptimize(m.ss.ss_new.k);
  }
}
BENCHMARK(BM_PaygSteadyStateFinal)->Unit(benchmark::kMillisecond);

void BM_ReformedSteadyState1999(benchmark::State& state) {
  DefaultRun run;
  run.baseline_settings();
  run.baseline_steady_states();
  run.reform_1999_settings();
  olg::Model& m = *run.m;
  const double tC = m.par.tC;
  for (auto _ : state) {
    m.par.tC = tC;
    olg::solve_reformed_steady_state(m, 1, 1, 1, m.ss.ss_new, m.ss.bequest_left_new);
    benchmark::DoNotOptimize(m.ss.ss_new.k);
  }
}
BENCHMARK(BM_ReformedSteadyState1999)->Unit(benchmark::kMillisecond);

}  // namespace
