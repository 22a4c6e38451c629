// The steady states of every built-in scenario over a range of total contributions, with
// each steady-state method: the passes of the model's steps and the time per steady
// state, or the failure.  Only the steady states are solved (no transition), so a
// transition that fails at some size does not hide the steady states of the scenarios
// after it.
//
//   olg_steady_grid [--config FILE] [KEY=VALUE ...]
//
// FILE is a study configuration (e.g. examples/poland_statutory.toml; its [calibration]
// table, if any, is not used) and each KEY=VALUE is applied as --set applies it; the
// grid then sets household.<type>.contrib_rate to 0.10, 0.13, 0.16, 0.19, 0.1952, 0.22
// and 0.25 and solves the steady states with solver.steady_method = "damped" and
// "newton".  One Markdown row per contribution and method, the cells "passes / ms" in
// the order initial (baseline), final (baseline), 1999, 2011, 2013 reform.
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_model.hpp"
#include "config/config.hpp"
#include "model/error.hpp"
#include "model/parameters.hpp"
#include "model/scenario.hpp"
#include "run/sequence.hpp"
#include "study/config_file.hpp"

namespace {

using namespace olg;

// One row: the steady states of the four built-in scenarios, in order, under run.
std::string row(const RunSettings& run) {
  auto m = std::make_unique<Model>();
  m->run = run;
  read_inputs(run, m->demo);
  RunHandoff h;
  std::vector<std::string> cells;
  const SolverListener told = [&](const ScenarioConfig&, const char*, const SolveSummary& s, bool) {
    cells.push_back(fmt::format("{}{} / {:.2f} ms", s.iterations, s.converged() ? "" : " (not converged)",
                                1e3 * s.seconds));
  };
  try {
    for (Scenario s : {Scenario::Baseline, Scenario::Reform1999, Scenario::Reform2011, Scenario::Reform2013}) {
      prepare_scenario(*m, run, scenario_config(s));
      solve_steady_states(*m, h, told);
    }
  } catch (const std::exception& e) {
    cells.push_back(fmt::format("✗ {}", e.what()));
  }
  std::string out;
  for (const std::string& c : cells) out += " | " + c;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  olg::bench::flush_to_zero();
  RunSettings run;
  run.workdir = std::string(OLG_SOURCE_DIR) + "/data";
  run.long_run_of_path = true;  // a study's long run
  run.transition.method = TransitionMethod::Anderson;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      if (a == "--config" && i + 1 < argc)
        apply_config_file(argv[++i], run);
      else
        apply_setting(a, run);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "olg_steady_grid: %s\n", e.what());
    return 2;
  }
  const std::string h = fmt::format("household.{}.contrib_rate", household_name(run.household));
  std::puts("| contrib_rate | method | baseline initial | baseline final | 1999 reform | 2011 reform | 2013 reform |");
  std::puts("|---|---|---|---|---|---|---|");
  for (double c : {0.10, 0.13, 0.16, 0.19, 0.1952, 0.22, 0.25}) {
    for (const char* method : {"damped", "newton"}) {
      RunSettings r = run;
      try {
        apply_setting(fmt::format("{}={}", h, c), r);
        apply_setting(fmt::format("solver.steady_method=\"{}\"", method), r);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "olg_steady_grid: %s\n", e.what());
        return 2;
      }
      std::printf("| %g | %s%s |\n", c, method, row(r).c_str());
      std::fflush(stdout);
    }
  }
  return 0;
}
