/*
 * Runs the four scenarios one after another on a single shared Model: the command-line integers
 * choose household type and financing, then each step copies a Scenario row into m.run, resets the
 * parameters, solves its steady state or states and then its transition. Later steps build on what
 * earlier ones left in m.ss and the Workspace, so the order of the steps is fixed. Solver
 * summaries pass through Runner, which prints traces and warnings and remembers whether a
 * transition failed to converge; that memory decides the exit status.
 */
#include "driver/driver.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "driver/report.hpp"
#include "model/error.hpp"
#include "model/parameters.hpp"
#include "model/run_files.hpp"
#include "model/text_io.hpp"
#include "steady/steady_state.hpp"
#include "transition/transitions.hpp"

namespace olg {

// Only the exact text "1" counts: an unset variable, an empty one, "true" or "01" all give false.
bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

namespace {

// One scenario's column of the settings table.
struct Scenario {
  const char* name;
  int contrib_case, regime_new, regime_trans, reform_flag;
};
constexpr Scenario kBaseline{"baseline", 0, 0, 0, 0};
constexpr Scenario kReform1999{"1999 reform", 0, 1, 1, 1};
constexpr Scenario kReform2011{"2011 reform", 1, 1, 1, 1};
constexpr Scenario kReform2013{"2013 reform", 4, 1, 1, 1};

// Must run before set_parameters in each step. It also clears sw_2011_2013, so a step that needs
// the switch has to set it after this call.
void apply(Model& m, const Scenario& s) {
  m.run.scenario_name = s.name;
  m.run.contrib_case = s.contrib_case;
  m.run.regime_new = s.regime_new;
  m.run.regime_trans = s.regime_trans;
  m.run.reform_flag = s.reform_flag;
  m.run.sw_2011_2013 = 0;
}

// Integer value of command-line argument k (1-based), read like a list-directed
// integer; an argument is at most 32 characters long.
int argument_value(const std::vector<std::string>& args, int k) {
  // k counts from 1 and the vector from 0; the caller keeps k within 1..args.size(), and no bound
  // is checked here.
  const std::string& text = args[k - 1];
  if (text.size() > 32)
    throw RunError(fmt::format("argument {}: longer than 32 characters: {}", k, quote_escaped(text, 48)));
  auto v = parse_int(text);
  if (!v) throw RunError(fmt::format("argument {}: not an integer: {}", k, quote_escaped(text)));
  return *v;
}

// Holds a reference to the model, so messages carry the scenario name that the latest apply
// stored. OLG_TRACE is read once, at construction.
class Runner {
 public:
  Runner(Model& m) : m_(m), trace_(env_flag("OLG_TRACE")) {}

  void report(const char* solver, const SolveSummary& s) {
    if (trace_)
      std::fprintf(stderr, "trace: %s: %s: %ld iterations, error %.6e, %.3f s\n", m_.run.scenario_name.c_str(),
                   solver, s.iterations, s.final_error, s.seconds);
  }
  void transition(const char* solver, const SolveSummary& s) {
    report(solver, s);
    // A stall is tested first, so a stalled solve gets one warning, with its lowest error, and not
    // the iteration-cap message as well. Both branches set capped_, which is never cleared: one
    // such transition marks the whole run.
    if (s.stalled) {
      std::fprintf(stderr,
                   "warning: %s: the %s stalled: its error has not gone below its lowest value %.6e for %ld "
                   "iterations (%ld iterations, error %.6e); its result files hold the last iterate\n",
                   m_.run.scenario_name.c_str(), solver, s.best_error, m_.run.stall_iterations, s.iterations,
                   s.final_error);
      capped_ = true;
    } else if (!s.converged) {
      std::fprintf(stderr,
                   "warning: %s: the %s stopped at the iteration cap (%ld iterations, error %.6e) without "
                   "converging; its result files hold the last iterate\n",
                   m_.run.scenario_name.c_str(), solver, s.iterations, s.final_error);
      capped_ = true;
    }
  }
  bool capped() const { return capped_; }

 private:
  Model& m_;
  bool trace_;
  bool capped_ = false;
};

}  // namespace

int run_comparison(Model& m, Workspace& ws, const std::vector<std::string>& args) {
  std::fputs("\n", stdout);
  const int n = static_cast<int>(args.size());
  Runner runner(m);

  if (n > 3) {
    console_line(text::too_many_args);
  } else {
    // Slot k holds argument k, slot 0 being spare, and missing arguments stay 0. With the
    // arguments "0 1", value[2] = 1 picks the impatient household (param_type 3, tag "0.9_") and
    // value[3] = 0 picks public debt (fin_rule 3).
    int value[4] = {0, 0, 0, 0};
    for (int k = 1; k <= n; ++k) value[k] = argument_value(args, k);
    // Household type.
    if (value[2] == 0) {
      m.run.param_type = 1;
      m.run.hh_tag = "1.0_";
    } else if (value[2] == 1) {
      m.run.param_type = 3;
      m.run.hh_tag = "0.9_";
    } else {
      throw RunError(fmt::format("argument 2 (household type) must be 0 (patient) or 1 (impatient), not {}", value[2]));
    }
    // Financing of the transition.
    if (value[3] == 0) {
      m.run.fin_tag = "debtC_";
      m.run.fin_rule = 3;
    } else if (value[3] == 1) {
      m.run.fin_tag = "taxC__";
      m.run.fin_rule = 1;
    } else {
      throw RunError(
          fmt::format("argument 3 (financing) must be 0 (public debt) or 1 (consumption tax), not {}", value[3]));
    }
    m.run.ss_rule_new = 1;

    // The folder is this run's before any computation (main has checked the inputs).
    claim_run_folder(m.run, env_flag("OLG_KEEP_FILES"));

    // Step 1: baseline without the 1999 reform.
    console_line(text::step_baseline);
    apply(m, kBaseline);
    set_parameters(m);
    // Step 2 does not set the prefix again, so the baseline and the 1999 reform both run under
    // "1999_".
    m.run.scen_prefix = "1999_";
    // Steady states go through report, not transition: they can add a trace line but do not touch
    // the exit status.
    runner.report("initial steady state",
                  solve_payg_steady_state(m, 0, 0, 0, m.par.theta_old, m.ss.ss_old, m.ss.bequest_left_old));
    runner.report("final steady state", solve_payg_steady_state(m, m.run.ss_rule_new, 1, m.run.regime_new,
                                                                m.par.theta_new, m.ss.ss_new, m.ss.bequest_left_new));
    runner.transition("baseline transition", solve_payg_transition(m, ws.payg, ws.args_first));

    // Step 2: the 1999 reform.
    console_line(text::step_1999);
    apply(m, kReform1999);
    set_parameters(m);
    // ss_new still holds step 1's final steady state here; it is zeroed before the reformed one is
    // solved into the same record.
    zero_record(m.ss.ss_new);
    runner.report("reformed steady state",
                  solve_reformed_steady_state(m, 1, 1, m.run.regime_new, m.ss.ss_new, m.ss.bequest_left_new));
    runner.transition("funded transition", solve_funded_transition(m, ws.funded, ws.args_first));

    // Steps 3 and 4: the 2011 and 2013 reforms, from the stored 1999 path.
    const struct {
      std::string_view message;
      const char* prefix;
      const Scenario& scenario;
    } later[] = {{text::step_2011, "2011_", kReform2011}, {text::step_2013, "2013_", kReform2013}};
    for (const auto& s : later) {
      console_line(s.message);
      m.run.scen_prefix = s.prefix;
      apply(m, s.scenario);
      set_parameters(m);
      zero_record(m.ss.ss_new);
      // Has to follow apply, which sets this switch back to 0.
      m.run.sw_2011_2013 = 1;
      // The bequest argument is bequest_left_old, where step 2 passed bequest_left_new; swapping
      // them would put this reform's bequests in the place of the 1999 reform's.
      runner.report("reformed steady state",
                    solve_reformed_steady_state(m, 1, 1, m.run.regime_new, m.ss.ss_new, m.ss.bequest_left_old));
      runner.transition("reform-switch transition",
                        solve_reform_switch_transition(m, ws.reform_switch, ws.args_second));
    }
    write_comparison_report(m);
    release_run_folder();
  }

  console_line(text::press_enter);
  char line[256];
  // Waits for one line of input; its text is ignored, and end of input returns at once.
  if (std::fgets(line, sizeof line, stdin) == nullptr) {
    // No console (standard input closed): nothing to wait for.
  }
  // Status 2 for too many arguments is returned only after the wait for ENTER, with no scenario
  // run and no folder claimed.
  if (n > 3) return 2;
  return runner.capped() ? 1 : 0;
}

}  // namespace olg
