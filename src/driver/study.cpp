#include "driver/study.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "driver/driver.hpp"
#include "driver/manifest.hpp"
#include "driver/ministry_tables.hpp"
#include "driver/report.hpp"
#include "driver/scenarios.hpp"
#include "driver/study_charts.hpp"
#include "driver/study_config.hpp"
#include "driver/study_tables.hpp"
#include "driver/welfare.hpp"
#include "model/config_keys.hpp"
#include "model/input_check.hpp"
#include "model/parameters.hpp"
#include "model/run_files.hpp"

#ifndef OLG_VERSION
#define OLG_VERSION "unknown"
#endif

namespace olg {

namespace {

namespace fs = std::filesystem;

// What a scenario leaves for the study's tables, copied before the next one reuses the
// workspace.
struct Solved {
  ScenarioConfig scenario;
  ScenarioPaths paths;
  std::unique_ptr<Table> c = std::make_unique<Table>(), l = std::make_unique<Table>();
  Path tC;
  std::unique_ptr<ScenarioCohorts> cohorts = std::make_unique<ScenarioCohorts>();
  nlohmann::json solvers = nlohmann::json::array();
  SolveSummary transition;
};

void collect(const Model& m, const Workspace& ws, Solved& out) {
  const PathState& ps = scenario_state(ws, m.scenario.scenario);
  const TransitionArgs& args = scenario_args(ws, m.scenario.scenario);
  out.scenario = m.scenario;
  out.c->assign(args.c);
  out.l->assign(args.l);
  out.tC.assign(ps.tC_path);
  ScenarioPaths& p = out.paths;
  p.name = table_name(m.scenario);
  for (int t = 1; t <= T; ++t) {
    const double y = ps.y_path(t);
    p.output(t) = y;
    p.capital(t) = ps.k_path(t);
    p.effective_labour(t) = ps.L_path(t);
    p.wage(t) = ps.w_path(t);
    p.interest_rate(t) = ps.r_path(t);
    p.consumption_tax_rate(t) = ps.tC_path(t);
    p.labour_tax_rate(t) = ps.tau_l_path(t);
    p.lump_sum_tax(t) = ps.upsilon_path(t);
    p.government_consumption(t) = ps.g_path(t);
    p.public_debt_to_output(t) = ps.debt_share_path(t);
    p.pillar1_deficit_to_output(t) = ps.subsidy_path(t) / y;
    p.pillar2_assets_to_output(t) = ps.agg_pillarII(t) / y;
    p.replacement_rate(t) = ps.repl_path(t);
    p.first_retirement_age(t) = 19 + m.demo.jbar(t);
  }
  // The ministry's figures, from the paths and tables the solver left.
  auto rates = std::make_unique<ContributionRates>();
  contribution_rates(m, *rates);
  const FigureInputs in{m.demo,      ps.y_path,   ps.k_path,  ps.L_path, ps.w_path,      ps.r_path,     ps.tC_path,
                        ps.tau_l_path, ps.sum_contrib, args.c, args.l,   ps.wnet_path,   ps.b1_path,    ps.b1a,
                        ps.b2,       ps.pillarI,  ps.pillarI_a, *rates, m.scenario.reformed};
  year_figures(in, p);
  out.cohorts->name = p.name;
  cohort_figures(in, out.cohorts->rows);
}

// One English line for a scenario: its steady states and its transition.
std::string scenario_line(const Solved& s) {
  std::string steady;
  for (const auto& x : s.solvers) {
    if (x["solver"].get<std::string>().find("steady state") == std::string::npos) continue;
    steady += fmt::format("{}{} {} iterations (error {:.1e})", steady.empty() ? "" : ", ",
                          x["solver"].get<std::string>(), x["iterations"].get<long>(), x["final_error"].get<double>());
  }
  const SolveSummary& t = s.transition;
  const bool anderson = t.method == TransitionMethod::Anderson;
  return fmt::format("{}: {}; {} {} iterations{}, final {} {:.3e}{}{}, {:.2f} s", table_name(s.scenario), steady,
                     transition_name(s.scenario.scenario), t.iterations, anderson ? " (Anderson)" : "",
                     anderson ? "relative change" : "error", t.final_error,
                     anderson ? fmt::format(", {} restarts, {} fall-backs", t.restarts, t.fallbacks) : "",
                     t.converged ? "" : t.stalled ? " (stalled)" : " (iteration cap)", t.seconds);
}

// The options of the study command line.
struct StudyOptions {
  std::string config;
  std::vector<std::string> sets;
  std::string household, financing;
  std::string data = ".", out = ".";
  bool print_config = false, quiet = false, no_charts = false;
};

// Parses the options; returns an exit status when the run should end here (help,
// version, a bad option).
std::optional<int> parse_options(const std::vector<std::string>& args, StudyOptions& o) {
  CLI::App app{"olg_pensions: an overlapping-generations simulator of pension reforms.\n"
               "Study run: a configuration (--config, --set), the scenarios it selects, and in --out the tables\n"
               "results.csv, aggregates.csv, welfare.csv and the record manifest.json.\n"
               "Classic run: olg_pensions [ignored] [household 0|1] [financing 0|1]",
               "olg_pensions"};
  app.add_option("--config", o.config, "TOML configuration file (see --print-config for every key)");
  app.add_option("--set", o.sets, "KEY=VALUE: overrides a key, applied after the file, in order (repeatable)")
      ->allow_extra_args(false);
  app.add_option("--household", o.household, "patient (default) or impatient")
      ->check(CLI::IsMember({"patient", "impatient"}));
  app.add_option("--financing", o.financing, "debt (default) or tax")->check(CLI::IsMember({"debt", "tax"}));
  app.add_option("--data", o.data, "folder of the ten input files (default: the working folder)");
  app.add_option("--out", o.out, "folder of the results, created if missing (default: the working folder)");
  app.add_flag("--print-config", o.print_config, "print the effective configuration as TOML and exit");
  app.add_flag("--quiet", o.quiet, "print errors and warnings only");
  app.add_flag("--no-charts", o.no_charts, "draw no charts (by default they are drawn into --out when gnuplot is installed)");
  app.set_version_flag("--version", std::string("olg_pensions ") + OLG_VERSION);
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::printf("olg_pensions %s\n", OLG_VERSION);
    return 0;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "olg_pensions: %s (see olg_pensions --help)\n", e.what());
    return 2;
  }
  return std::nullopt;
}

// The run after its configuration is known and checked: the folder claimed, the
// scenarios solved, the tables written.  Fills the manifest as it goes.
int solve_study(std::unique_ptr<Model>& m, const StudyOptions& o, nlohmann::json& manifest) {
  RunSettings& run = m->run;
  const bool keep = env_flag("OLG_KEEP_FILES");
  std::vector<std::string> added;
  const std::vector<ScenarioConfig> plan = scenario_plan(run, &added);
  if (!added.empty()) {
    const std::string note = fmt::format("also solved, as the selected scenarios start from them: {}",
                                         fmt::join(added, ", "));
    if (!o.quiet) std::printf("%s\n", note.c_str());
    manifest["notes"].push_back(note);
  }

  // Inputs, checked and read before anything is computed.
  check_inputs(run);
  read_inputs(run, m->demo);
  nlohmann::json inputs = nlohmann::json::array();
  const InputFiles& f = run.inputs;
  for (const std::string* name : {&f.omega, &f.omega_flat, &f.ofe, &f.init_cap, &f.gamma, &f.jbar, &f.t2switch,
                                  &f.t2switch_2013, &f.pi, &f.N})
    inputs.push_back(file_record(run.input_file(*name)));
  for (const ReformSpec& r : run.reforms) inputs.push_back(file_record(r.funded_contribution));
  manifest["inputs"] = inputs;

  // The scenarios.
  auto ws = std::make_unique<Workspace>();
  RunProgress progress;
  std::vector<std::unique_ptr<Solved>> solved;
  auto current = std::make_unique<Solved>();
  bool capped = false;
  run_scenarios(
      *m, *ws, progress, plan,
      [&](const ScenarioConfig& sc, const char* solver, const SolveSummary& s, bool transition) {
        current->solvers.push_back(summary_json(solver, s));
        if (!transition) return;
        current->transition = s;
        if (!s.converged) {
          capped = true;
          const std::string w = fmt::format("{}: the {} {} ({} iterations, error {:.6e}); its results hold the {} "
                                            "iterate",
                                            table_name(sc), solver,
                                            s.stalled ? "stalled" : "stopped at the iteration cap", s.iterations,
                                            s.final_error, s.method == TransitionMethod::Anderson ? "best" : "last");
          std::fprintf(stderr, "warning: %s\n", w.c_str());
          manifest["warnings"].push_back(w);
        }
      },
      [&](const Model& model, const Workspace& w) {
        collect(model, w, *current);
        if (!o.quiet) std::printf("%s\n", scenario_line(*current).c_str());
        manifest["scenarios"].push_back({{"name", table_name(model.scenario)}, {"solvers", current->solvers}});
        solved.push_back(std::move(current));
        current = std::make_unique<Solved>();
      });

  std::vector<std::string> written;
  auto find = [&](Scenario s) -> const Solved* {
    for (const auto& x : solved)
      if (x->scenario.scenario == s) return x.get();
    return nullptr;
  };

  // results.csv: the classic comparison of the four built-in scenarios.
  std::optional<IoError> table_fault;
  if (find(Scenario::Reform2011) && find(Scenario::Reform2013)) {
    try {
      write_comparison_report(run);
    } catch (const IoError& e) {
      table_fault = e;  // written, but it holds a value that is not finite
    }
    written.push_back(run.output_file("results.csv"));
  } else {
    const std::string note = "results.csv skipped: it compares the four built-in scenarios, and not all were solved";
    if (!o.quiet) std::printf("%s\n", note.c_str());
    manifest["notes"].push_back(note);
  }

  // aggregates.csv and welfare.csv.
  std::vector<ScenarioPaths> paths;
  for (const auto& s : solved) paths.push_back(s->paths);
  write_aggregates_csv(run.output_file("aggregates.csv"), paths);
  written.push_back(run.output_file("aggregates.csv"));
  std::vector<const ScenarioCohorts*> cohorts;
  for (const auto& s : solved) cohorts.push_back(s->cohorts.get());
  write_cohorts_csv(run.output_file("cohorts.csv"), cohorts);
  written.push_back(run.output_file("cohorts.csv"));

  const WelfareSettings ws_settings{m->demo.pi, m->par.delta, m->par.phi};
  std::vector<std::unique_ptr<CohortWelfare>> cev;
  std::vector<WelfareColumn> columns;
  std::vector<SummaryValue> summary;
  manifest["welfare"] = nlohmann::json::array();
  auto compare = [&](const Solved* reference, const Solved* reform, std::string name) {
    if (!reference || !reform) return;
    const WelfareTables ref{reference->paths.name, *reference->c, *reference->l, reference->tC};
    const WelfareTables ref2{reform->paths.name, *reform->c, *reform->l, reform->tC};
    cev.push_back(std::make_unique<CohortWelfare>(consumption_equivalents(ref, ref2, ws_settings)));
    columns.push_back({name, cev.back()->cev});
    const WelfareSummary sum = summarize_welfare(cev.back()->cev);
    const std::string text = summary_text(name, sum);
    if (!o.quiet) std::printf("%s\n", text.c_str());
    manifest["welfare"].push_back({{"comparison", name}, {"summary", text}});
    summarize_comparison(name, reference->paths, reform->paths, summary);
  };
  const Solved* base = find(Scenario::Baseline);
  const Solved* r1999 = find(Scenario::Reform1999);
  compare(base, r1999, "reform_1999_vs_baseline");
  compare(r1999, find(Scenario::Reform2011), "reform_2011_vs_1999");
  compare(r1999, find(Scenario::Reform2013), "reform_2013_vs_1999");
  for (const auto& s : solved)
    if (s->scenario.scenario == Scenario::OwnReform) compare(r1999, s.get(), s->paths.name + "_vs_1999");
  if (!columns.empty()) {
    write_welfare_csv(run.output_file("welfare.csv"), columns);
    written.push_back(run.output_file("welfare.csv"));
  }

  // summary.csv: each comparison against its reference at the summary's years.
  if (!summary.empty()) {
    manifest["summary"] = nlohmann::json::array();
    for (const SummaryValue& v : summary)
      manifest["summary"].push_back({{"comparison", v.comparison}, {"measure", v.measure}, {"unit", v.unit},
                                     {"period", v.period}, {"value", v.value}});
    if (!o.quiet)
      for (const WelfareColumn& c : columns) std::printf("%s\n", summary_console_text(c.name, summary).c_str());
    write_summary_csv(run.output_file("summary.csv"), summary);
    written.push_back(run.output_file("summary.csv"));
  }

  // The charts, into the output folder.
  if (!o.no_charts) {
    const ChartRequest request{run.out_dir, find(Scenario::Reform2011) && find(Scenario::Reform2013),
                               fmt::format("{} household, {} financing", household_name(run.household),
                                           financing_name(run.financing)),
                               o.quiet};
    manifest["charts"] = draw_study_charts(request, manifest);
  }

  // The scratch folder goes, unless its files are to be kept.
  if (keep) {
    manifest["kept_files"] = run.workdir;
    if (!o.quiet) std::printf("intermediate files kept in %s\n", run.workdir.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(run.workdir, ec);
  }
  manifest["outputs"] = written;
  if (!o.quiet)
    for (const std::string& w : written) std::printf("wrote %s\n", w.c_str());
  if (table_fault) throw *table_fault;
  return capped ? 1 : 0;
}

}  // namespace

int run_study(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  StudyOptions o;
  if (auto status = parse_options(args, o)) return *status;

  // The configuration, checked before anything is written.
  auto m = std::make_unique<Model>();
  RunSettings& run = m->run;
  run.classic_console = false;
  try {
    if (!o.config.empty()) apply_config_file(o.config, run);
    for (const std::string& s : o.sets) apply_setting(s, run);
    if (!o.household.empty()) run.household = o.household == "patient" ? HouseholdType::Patient : HouseholdType::Impatient;
    if (!o.financing.empty()) run.financing = o.financing == "debt" ? Financing::PublicDebt : Financing::ConsumptionTax;
    check_configuration(run);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "olg_pensions: %s\n", e.what());
    return 1;
  }
  if (o.print_config) {
    std::fputs(print_config(run).c_str(), stdout);
    return 0;
  }

  // The output folder and the private scratch folder inside it.
  run.data_dir = o.data;
  run.out_dir = o.out;
  nlohmann::json manifest = {{"program", "olg_pensions"},  {"version", OLG_VERSION},
                             {"command_line", nlohmann::json::array()}, {"started", utc_now()},
                             {"working_folder", fs::current_path().string()}, {"data", o.data},
                             {"out", o.out},           {"configuration", config_json(run)},
                             {"warnings", nlohmann::json::array()},     {"notes", nlohmann::json::array()},
                             {"scenarios", nlohmann::json::array()}};
  // What each key means, for the tools that label a key's axis (tools/sweep plot).
  manifest["key_meanings"] = nlohmann::json::object();
  for (const ConfigKey& k : configuration_keys(run)) manifest["key_meanings"][k.name] = k.comment;
  manifest["command_line"].push_back("olg_pensions");
  for (const std::string& a : args) manifest["command_line"].push_back(a);
  std::error_code ec;
  fs::create_directories(o.out, ec);
  if (ec) {
    std::fprintf(stderr, "olg_pensions: %s: the output folder cannot be created (%s)\n", o.out.c_str(),
                 ec.message().c_str());
    return 1;
  }
  run.workdir = (fs::path(o.out) / fmt::format(".olg_scratch_{}", ::getpid())).string();
  fs::create_directories(run.workdir, ec);
  if (ec) {
    std::fprintf(stderr, "olg_pensions: %s: cannot be created (%s)\n", run.workdir.c_str(), ec.message().c_str());
    return 1;
  }

  int status = 1;
  try {
    claim_run_folder(run, env_flag("OLG_KEEP_FILES"));
    status = solve_study(m, o, manifest);
    manifest["exit_status"] = status;
    manifest["failure"] = nullptr;
    manifest["wall_seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    write_manifest(run.output_file("manifest.json"), manifest);
    if (!o.quiet) std::printf("wrote %s\n", run.output_file("manifest.json").c_str());
    release_run_folder();
    return status;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::string what = e.what();
    if (dynamic_cast<const ValueTooWide*>(&e)) what = std::string(m->scenario.name) + ": " + what;
    const std::string note = abandon_run();
    if (!env_flag("OLG_KEEP_FILES")) fs::remove_all(run.workdir, ec);
    manifest["exit_status"] = 1;
    manifest["failure"] = what + note;
    manifest["wall_seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    try {
      write_manifest(run.output_file("manifest.json"), manifest);
    } catch (const std::exception& w) {
      std::fprintf(stderr, "warning: %s\n", w.what());
    }
    std::fprintf(stderr, "olg_pensions: %s%s\n", what.c_str(), note.c_str());
    return 1;
  }
}

}  // namespace olg
