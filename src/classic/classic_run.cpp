#include "classic/classic_run.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "classic/console_text.hpp"
#include "classic/progress.hpp"
#include "classic/report.hpp"
#include "model/error.hpp"
#include "files/run_files.hpp"
#include "files/text_io.hpp"
#include "transition/transitions.hpp"

namespace olg {

namespace {

// What the classic console shows while the scenarios are solved: the step line of each
// scenario, the progress bar of the reform transitions (one bar for the whole run), and
// the line the baseline transition prints when it converges.
class ClassicConsole final : public RunObserver {
 public:
  void scenario_started(const ScenarioConfig& sc) override {
    console_line(sc.id == "baseline"      ? text::step_baseline
                 : sc.id == "reform_1999" ? text::step_1999
                 : sc.id == "reform_2011" ? text::step_2011
                                          : text::step_2013);
  }
  void transition_started(TransitionKind kind) override {
    e0_ = 0.0;
    bar_cap_ = progress_cap(kind);
  }
  void iteration_started(long iteration, double prev_gap, double tol) override {
    if (bar_cap_ > 0) progress_at_iteration(bar_, iteration, prev_gap, tol, e0_, bar_cap_);
  }
  void transition_converged(TransitionKind kind) override {
    if (kind == TransitionKind::Baseline) console_line(text::leaving_loop);
  }

 private:
  ProgressBar bar_;
  double e0_ = 0.0;  // error sum of the running transition's first iteration (the bar's estimate)
  int bar_cap_ = 0;  // the running transition's step cap (0: it shows no bar)
};

// Integer value of command-line argument k (1-based), read like a list-directed
// integer; an argument is at most 32 characters long.
int argument_value(const std::vector<std::string>& args, int k) {
  const std::string& text = args[k - 1];
  if (text.size() > 32)
    throw RunError(fmt::format("argument {}: longer than 32 characters: {}", k, quote_escaped(text, 48)));
  auto v = parse_int(text);
  if (!v) throw RunError(fmt::format("argument {}: not an integer: {}", k, quote_escaped(text)));
  return *v;
}

// What the classic run says of its solvers: a trace line each with OLG_TRACE=1, and a
// warning for a transition that stopped at its cap or stalled.
class SolverLog {
 public:
  explicit SolverLog(long stall_iterations) : trace_(env_flag("OLG_TRACE")), stall_iterations_(stall_iterations) {}

  void operator()(const ScenarioConfig& sc, const char* solver, const SolveSummary& s, bool transition) {
    if (trace_)
      std::fprintf(stderr, "trace: %.*s: %s: %ld iterations, error %.6e, %.3f s\n", static_cast<int>(sc.name.size()),
                   sc.name.data(), solver, s.iterations, s.final_error, s.seconds);
    if (!transition) return;
    if (s.stalled()) {
      std::fprintf(stderr,
                   "warning: %.*s: the %s stalled: its error has not gone below its lowest value %.6e for %ld "
                   "iterations (%ld iterations, error %.6e); its result files hold the last iterate\n",
                   static_cast<int>(sc.name.size()), sc.name.data(), solver, s.best_error, stall_iterations_,
                   s.iterations, s.final_error);
      capped_ = true;
    } else if (!s.converged()) {
      std::fprintf(stderr,
                   "warning: %.*s: the %s stopped at the iteration cap (%ld iterations, error %.6e) without "
                   "converging; its result files hold the last iterate\n",
                   static_cast<int>(sc.name.size()), sc.name.data(), solver, s.iterations, s.final_error);
      capped_ = true;
    }
  }
  bool capped() const { return capped_; }

 private:
  bool trace_;
  long stall_iterations_;
  bool capped_ = false;
};

}  // namespace

int run_comparison(Model& m, RunSettings& run, Workspace& ws, const std::vector<std::string>& args) {
  std::fputs("\n", stdout);
  const int n = static_cast<int>(args.size());
  SolverLog log(run.transition.stall_iterations);

  if (n > 3) {
    console_line(text::too_many_args);
  } else {
    int value[4] = {0, 0, 0, 0};
    for (int k = 1; k <= n; ++k) value[k] = argument_value(args, k);
    if (value[2] != 0 && value[2] != 1)
      throw RunError(fmt::format("argument 2 (household type) must be 0 (patient) or 1 (impatient), not {}", value[2]));
    if (value[3] != 0 && value[3] != 1)
      throw RunError(
          fmt::format("argument 3 (financing) must be 0 (public debt) or 1 (consumption tax), not {}", value[3]));
    run.household = value[2] == 0 ? HouseholdType::Patient : HouseholdType::Impatient;
    run.financing = value[3] == 0 ? Financing::PublicDebt : Financing::ConsumptionTax;

    // The folder is this run's before any computation (main has checked the inputs).
    claim_run_folder(run, env_flag("OLG_KEEP_FILES"));

    ClassicConsole console;
    RunProgress progress;
    progress.observer = &console;
    run_scenarios(m, run, ws, progress, classic_scenarios(),
                  [&log](const ScenarioConfig& sc, const char* solver, const SolveSummary& s, bool transition) {
                    log(sc, solver, s, transition);
                  });
    write_comparison_report(run);
    release_run_folder();
  }

  console_line(text::press_enter);
  char line[256];
  if (std::fgets(line, sizeof line, stdin) == nullptr) {
    // No console (standard input closed): nothing to wait for.
  }
  if (n > 3) return 2;
  return log.capped() ? 1 : 0;
}

}  // namespace olg
