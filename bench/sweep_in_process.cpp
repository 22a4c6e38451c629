// What a sweep solved in one process would gain: the points of a one-key sweep (the
// public debt ceiling, as examples/sweeps/debt_ceiling.toml) solved one after the other
// in one workspace, each point the four scenarios with their steady states, and for each
// transition the evaluations of the map, the secant pairs it started with (newton) and
// its time.  The run's storage, and with it what the methods keep (Anderson's solutions,
// Newton's market-clearing solutions and Jacobians), goes on from point to point, as in a
// batch.
//
// Usage: olg_sweep_in_process [--method M] [--points N] [--variant H F]
//   --method M   anderson or newton (default newton)
//   --points N   debt ceilings 0.55, 0.54, ... (default 6)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "bench_model.hpp"

using namespace olg;

int main(int argc, char** argv) {
  TransitionMethod method = TransitionMethod::Newton;
  int points = 6, hh = 0, fin = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--method" && i + 1 < argc) {
      const std::string v = argv[++i];
      method = v == "anderson" ? TransitionMethod::Anderson : TransitionMethod::Newton;
    } else if (a == "--points" && i + 1 < argc) {
      points = std::atoi(argv[++i]);
    } else if (a == "--variant" && i + 2 < argc) {
      hh = std::atoi(argv[++i]);
      fin = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: olg_sweep_in_process [--method anderson|newton] [--points N] [--variant H F]\n");
      return 2;
    }
  }
  bench::DefaultRun run(hh ? HouseholdType::Impatient : HouseholdType::Patient,
                        fin ? Financing::ConsumptionTax : Financing::PublicDebt);
  run.m->run.transition.method = method;
  run.ws->solver_storage.warm.enabled = true;  // (as a batch: each point from the one before)
  run.use_temporary_folder();
  std::printf("point  debt_cap  evaluations (inherited pairs) per transition        seconds\n");
  long total = 0;
  for (int p = 0; p < points; ++p) {
    const double cap = 0.55 - 0.01 * p;
    const auto t0 = std::chrono::steady_clock::now();
    std::string line;
    long sum = 0;
    run.h = RunHandoff{};
    for (Scenario s : kBuiltinScenarios) {
      run.steady_states(s);
      run.m->par.debt_cap = cap;
      const SolveSummary t = solve_transition(*run.m, run.ss, *run.ws, run.h, run.progress);
      line += fmt::format("{:>4} ({:>2}) ", t.iterations, t.inherited_pairs);
      sum += t.iterations;
    }
    total += sum;
    std::printf("%5d  %8.2f  %s = %ld  %.3f\n", p + 1, cap, line.c_str(), sum,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::printf("total evaluations %ld\n", total);
  return 0;
}
