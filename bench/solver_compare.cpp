// The two transition methods on the default data, as whole sequences of the four
// scenarios: iterations per solver, wall time, and how far the results.csv tables of
// the methods stand apart, column by column.
//
// Usage: olg_solver_compare [--variants all|H F] [--tight] [--only damped|anderson] [--repeat N]
//                           [--memory M] [--mixing B] [--warmup W]
//   --variants H F   one household type (0 patient, 1 impatient) and financing rule
//                    (0 debt, 1 tax); default "0 0"; all: the four variants
//   --tight          also the damped iteration to tol 1e-9 (thousands of iterations)
//   --only METHOD    run that method alone (for the peak memory of a process: /usr/bin/time)
//   --repeat N       runs of each method; the median wall time is printed (default 1)
//   --memory, --mixing, --warmup   the Anderson options (default: TransitionOptions' own)
// Each run works in a fresh temporary folder holding a copy of data/_data_*.txt; the
// solvers' console lines go to /dev/null.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "bench_model.hpp"
#include "classic/report.hpp"
#include "run/sequence.hpp"
#include "model/parameters.hpp"
#include "files/text_io.hpp"

namespace fs = std::filesystem;
using namespace olg;

namespace {

std::FILE* report_out = stdout;  // our own lines (stdout itself goes to /dev/null while solving)
TransitionOptions anderson_options;  // memory, mixing and warm-up of the Anderson runs

struct Mode {
  const char* name;
  TransitionMethod method;
  double tol;  // the damped iteration's tolerance (0: the scenario's own)
};

struct Outcome {
  std::vector<SolveSummary> transitions, steady;
  double seconds = 0;
  std::vector<std::vector<double>> table;  // results.csv rows (year, values...), blocks in order
  std::vector<int> block_of_row;
};

// results.csv as numbers: every line that starts with a year.
void read_table(const std::string& path, Outcome& o) {
  std::ifstream in(path);
  int block = -1;
  bool in_numbers = false;
  for (std::string line; std::getline(in, line);) {
    std::vector<double> row;
    std::istringstream fields(line);
    bool numeric = true;
    for (std::string f; std::getline(fields, f, ';');) {
      char* end = nullptr;
      const double v = std::strtod(f.c_str(), &end);
      if (end == f.c_str()) {
        numeric = false;
        break;
      }
      row.push_back(v);
    }
    if (!numeric || row.size() < 2) {
      in_numbers = false;
      continue;
    }
    if (!in_numbers) ++block;
    in_numbers = true;
    o.table.push_back(row);
    o.block_of_row.push_back(block);
  }
}

Outcome run_sequence(HouseholdType h, Financing f, const Mode& mode) {
  bench::DefaultRun run(h, f);
  run.use_temporary_folder();
  Model& m = *run.m;
  if (mode.method == TransitionMethod::Anderson) m.run.transition = anderson_options;
  m.run.transition.method = mode.method;
  const auto t0 = std::chrono::steady_clock::now();
  read_inputs(m.run, m.demo);
  Outcome o;
  const SolverListener told = [&](const ScenarioConfig&, const char*, const SolveSummary& s, bool transition) {
    (transition ? o.transitions : o.steady).push_back(s);
  };
  if (mode.tol > 0) {
    // run_scenarios with the damped iteration's tolerance of every scenario set to mode.tol.
    RunHandoff handoff;
    for (Scenario s : {Scenario::Baseline, Scenario::Reform1999, Scenario::Reform2011, Scenario::Reform2013}) {
      prepare_scenario(m, s);
      m.par.tol = mode.tol;
      const SteadyStates ss = solve_steady_states(m, handoff, told);
      told(m.scenario, transition_name(m.scenario.kind), solve_transition(m, ss, *run.ws, handoff, run.progress), true);
    }
  } else {
    run_scenarios(m, RunSettings(m.run), *run.ws, run.progress, classic_scenarios(), told);
  }
  write_comparison_report(m.run);
  std::fflush(stdout);
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  read_table(m.run.output_file("results.csv"), o);
  return o;
}

const char* kScenarios[] = {"baseline", "1999", "2011", "2013"};
const char* kBlocks[] = {"output ratio", "deficit/output", "replacement ratio"};

void print_outcome(const Mode& mode, const Outcome& o, double median) {
  long total = 0;
  std::string per;
  for (std::size_t i = 0; i < o.transitions.size(); ++i) {
    const SolveSummary& s = o.transitions[i];
    total += s.iterations;
    per += fmt::format(" {}={}{}({:.0f} ms)", kScenarios[i], s.iterations, s.converged() ? "" : "(not converged)",
                       1e3 * s.seconds);
    if (s.method == TransitionMethod::Anderson && (s.restarts || s.fallbacks))
      per += fmt::format("[r{} f{}]", s.restarts, s.fallbacks);
  }
  long steady = 0;
  for (const SolveSummary& s : o.steady) steady += s.iterations;
  std::fprintf(report_out, "  %-16s %.3f s  transitions %ld iterations:%s; steady states %ld iterations\n", mode.name,
               median, total, per.c_str(), steady);
}

// Largest |a − b| per block and column of the two tables.
void print_differences(const char* what, const Outcome& a, const Outcome& b) {
  if (a.table.size() != b.table.size()) {
    std::fprintf(report_out, "  %s: tables differ in shape\n", what);
    return;
  }
  std::fprintf(report_out, "  %s, largest difference per column of results.csv:\n", what);
  for (int block = 0; block < 3; ++block) {
    std::vector<double> worst;
    for (std::size_t r = 0; r < a.table.size(); ++r) {
      if (a.block_of_row[r] != block) continue;
      worst.resize(a.table[r].size() - 1, 0.0);
      for (std::size_t c = 1; c < a.table[r].size(); ++c)
        worst[c - 1] = std::max(worst[c - 1], std::fabs(a.table[r][c] - b.table[r][c]));
    }
    std::string cols;
    for (double w : worst) cols += fmt::format(" {:9.2e}", w);
    std::fprintf(report_out, "    %-18s%s\n", kBlocks[block], cols.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::flush_to_zero();
  std::vector<std::pair<int, int>> variants{{0, 0}};
  bool tight = false;
  std::string only;
  int repeat = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--variants" && i + 1 < argc && std::string(argv[i + 1]) == "all") {
      variants = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
      ++i;
    } else if (a == "--variants" && i + 2 < argc) {
      variants = {{std::atoi(argv[i + 1]), std::atoi(argv[i + 2])}};
      i += 2;
    } else if (a == "--tight") {
      tight = true;
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--memory" && i + 1 < argc) {
      anderson_options.anderson_memory = std::atoi(argv[++i]);
    } else if (a == "--mixing" && i + 1 < argc) {
      anderson_options.anderson_mixing = std::atof(argv[++i]);
    } else if (a == "--warmup" && i + 1 < argc) {
      anderson_options.warmup_iterations = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--variants all|H F] [--tight] [--only damped|anderson] [--repeat N] [--memory M] "
                   "[--mixing B] [--warmup W]\n",
                   argv[0]);
      return 2;
    }
  }
  // Our lines to the real standard output; the solvers' console lines to /dev/null.
  std::fflush(stdout);
  report_out = fdopen(dup(fileno(stdout)), "w");
  if (!std::freopen("/dev/null", "w", stdout)) return 1;

  const Mode damped{"damped tol 0.05", TransitionMethod::Damped, 0.0};
  const Mode anderson{"anderson 1e-10", TransitionMethod::Anderson, 0.0};
  const Mode damped_tight{"damped tol 1e-9", TransitionMethod::Damped, 1e-9};
  for (auto [hh, fin] : variants) {
    const HouseholdType h = hh == 0 ? HouseholdType::Patient : HouseholdType::Impatient;
    const Financing f = fin == 0 ? Financing::PublicDebt : Financing::ConsumptionTax;
    std::fprintf(report_out, "variant \"0 %d %d\" (%s household, %s financing)\n", hh, fin,
                 std::string(household_name(h)).c_str(), std::string(financing_name(f)).c_str());
    auto timed = [&](const Mode& mode) {
      std::vector<double> times;
      Outcome o;
      for (int r = 0; r < repeat; ++r) {
        o = run_sequence(h, f, mode);
        times.push_back(o.seconds);
      }
      std::sort(times.begin(), times.end());
      print_outcome(mode, o, times[times.size() / 2]);
      std::fflush(report_out);
      return std::pair{o, times[times.size() / 2]};
    };
    if (only == "damped") {
      timed(damped);
      continue;
    }
    if (only == "anderson") {
      timed(anderson);
      continue;
    }
    const auto [od, td] = timed(damped);
    const auto [oa, ta] = timed(anderson);
    std::fprintf(report_out, "  wall time anderson/damped: %.3f\n", ta / td);
    print_differences("damped tol 0.05 vs anderson", od, oa);
    if (tight) {
      const auto [ot, tt] = timed(damped_tight);
      print_differences("damped tol 1e-9 vs anderson", ot, oa);
    }
  }
  return 0;
}
