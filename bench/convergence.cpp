// How the accelerated solver converges, iteration by iteration, on the default data:
// the residual (largest relative change of a carried value) and ‖G(x) − x‖₂ after
// each evaluation of the map, for the baseline and the 1999 transitions, and the
// average factor by which the residual falls per evaluation.  What bounds the number
// of evaluations: a linear rate ρ needs log(r0/accuracy)/log(1/ρ) of them.
//
// Usage: olg_convergence [--variant H F] [--memory M] [--mixing B] [--warmup W] [--warm-start]
//   --warm-start   the 1999 transition starts from the baseline's solved path (capital,
//                  hours, savings and consumption of periods 2..301) instead of the flat
//                  guess: what a better start would save.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_model.hpp"
#include "solver/anderson_loop.hpp"
#include "transition/funded_transition.hpp"
#include "transition/iteration.hpp"
#include "transition/payg_transition.hpp"

using namespace olg;

namespace {

template <class Step>
void profile(const char* name, const Model& m, TransitionKind kind, PathState& ps, TransitionPaths& args,
             Step&& step) {
  const TransitionOptions& o = m.run.transition;
  double gap = 0.0;
  for (int i = 0; i < o.warmup_iterations; ++i) gap = step(gap, damped_iteration(m.par));
  CarriedState carried(m, kind, ps, args);
  auto nothing = [] {};
  TransitionMap map(carried, step, nothing);
  AndersonLoop loop(o, map);
  loop.begin(gap);
  std::printf("%s: %zu unknowns, %d warm-up iterations\n  evaluation  residual    norm\n", name, carried.size(),
              o.warmup_iterations);
  std::vector<double> residuals;
  for (int it = 1; it <= 200; ++it) {
    const AndersonLoop::Outcome out = loop.iterate();
    residuals.push_back(loop.residual());
    std::printf("  %10d  %.3e  %.3e%s\n", it, loop.residual(), loop.norm(),
                out == AndersonLoop::Outcome::FellBack ? "  fall-back" : "");
    if (out == AndersonLoop::Outcome::Converged) break;
  }
  if (residuals.size() > 10) {
    const std::size_t a = 5, b = residuals.size() - 1;
    std::printf("  mean factor per evaluation from evaluation %zu to %zu: %.3f\n", a + 1, b + 1,
                std::pow(residuals[b] / residuals[a], 1.0 / static_cast<double>(b - a)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  int hh = 0, fin = 0;
  bool warm = false;
  TransitionOptions o;
  o.method = TransitionMethod::Anderson;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--variant" && i + 2 < argc) {
      hh = std::atoi(argv[++i]);
      fin = std::atoi(argv[++i]);
    } else if (a == "--memory" && i + 1 < argc) {
      o.anderson_memory = std::atoi(argv[++i]);
    } else if (a == "--mixing" && i + 1 < argc) {
      o.anderson_mixing = std::atof(argv[++i]);
    } else if (a == "--warm-start") {
      warm = true;
    } else if (a == "--warmup" && i + 1 < argc) {
      o.warmup_iterations = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: olg_convergence [--variant H F] [--memory M] [--mixing B] [--warmup W]\n");
      return 2;
    }
  }
  bench::DefaultRun run(hh ? HouseholdType::Impatient : HouseholdType::Patient,
                        fin ? Financing::ConsumptionTax : Financing::PublicDebt);
  run.m->run.transition = o;
  run.steady_states(Scenario::Baseline);
  payg_transition_start(*run.m, run.ss, run.ws->payg, run.ws->paths_first);
  profile("baseline transition", *run.m, TransitionKind::Baseline, run.ws->payg, run.ws->paths_first,
          [&](double, const IterationSettings& s) {
            return payg_transition_step(*run.m, run.ss, run.ws->payg, run.ws->paths_first, s);
          });
  auto solved = std::make_unique<PathState>(run.ws->payg);
  auto solved_args = std::make_unique<TransitionPaths>(run.ws->paths_first);
  run.steady_states(Scenario::Reform1999);
  funded_transition_start(*run.m, run.ss, run.ws->funded, run.ws->paths_first);
  if (warm) {
    PathState& f = run.ws->funded;
    for (int t = 2; t <= kLastSolved; ++t) {
      f.k_path(t) = solved->k_path(t);
      for (int j = 1; j <= J; ++j) {
        f.sv(j, t) = f.s_bar(j, t) = solved->sv(j, t);
        run.ws->paths_first.l(j, t) = solved_args->l(j, t);
        run.ws->paths_first.c(j, t) = solved_args->c(j, t);
      }
    }
  }
  profile("funded transition", *run.m, TransitionKind::Funded, run.ws->funded, run.ws->paths_first,
          [&](double prev, const IterationSettings& s) {
            run.progress.iteration = 1;
            return funded_transition_step(*run.m, run.ss, run.ws->funded, run.ws->paths_first, run.progress, prev, s);
          });
  return 0;
}
