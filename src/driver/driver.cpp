#include "driver/driver.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "driver/report.hpp"
#include "model/error.hpp"
#include "model/text_io.hpp"

namespace olg {

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

namespace {

// Integer value of command-line argument k (1-based), read like a list-directed
// integer from its first 32 characters.
int argument_value(const std::vector<std::string>& args, int k) {
  const std::string text = args[k - 1].substr(0, 32);
  auto v = parse_int(text);
  if (!v) throw RunError(fmt::format("argument {}: not an integer: \"{}\"", k, text));
  return *v;
}

// What the classic run says of its solvers: a trace line each with OLG_TRACE=1, and a
// warning for a transition that stopped at its cap.
class SolverLog {
 public:
  SolverLog() : trace_(env_flag("OLG_TRACE")) {}

  void operator()(const ScenarioConfig& sc, const char* solver, const SolveSummary& s, bool transition) {
    if (trace_)
      std::fprintf(stderr, "trace: %.*s: %s: %ld iterations, error %.6e, %.3f s\n", static_cast<int>(sc.name.size()),
                   sc.name.data(), solver, s.iterations, s.final_error, s.seconds);
    if (transition && !s.converged) {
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
  bool capped_ = false;
};

}  // namespace

int run_comparison(Model& m, Workspace& ws, const std::vector<std::string>& args) {
  std::fputs("\n", stdout);
  const int n = static_cast<int>(args.size());
  SolverLog log;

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
    m.run.household = value[2] == 0 ? HouseholdType::Patient : HouseholdType::Impatient;
    m.run.financing = value[3] == 0 ? Financing::PublicDebt : Financing::ConsumptionTax;

    RunProgress progress;
    run_scenarios(m, ws, progress, [&log](const ScenarioConfig& sc, const char* solver, const SolveSummary& s,
                                          bool transition) { log(sc, solver, s, transition); });
    write_comparison_report(m.run);
  }

  console_line(text::press_enter);
  char line[256];
  if (std::fgets(line, sizeof line, stdin) == nullptr) {
    // No console (standard input closed): nothing to wait for.
  }
  return log.capped() ? 1 : 0;
}

}  // namespace olg
