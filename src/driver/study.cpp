#include "driver/study.hpp"

#include <signal.h>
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
#include "driver/report.hpp"
#include "driver/scenarios.hpp"
#include "driver/study_config.hpp"
#include "driver/study_tables.hpp"
#include "driver/welfare.hpp"
#include "model/input_check.hpp"
#include "model/parameters.hpp"
#include "model/run_files.hpp"
#include "model/safe_files.hpp"
#include "model/warnings.hpp"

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
  bool print_config = false, quiet = false;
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

// The record a failed run leaves in --out, beside the earlier tables and manifest it did not touch.
constexpr const char* kFailureRecord = "failure.json";

// A table that holds values that are not finite.
struct Unusable {
  std::string file, what;
};

// A table's text to its staged file; its values that are not finite are named with
// the table's final path.
template <class MakeText>
void stage_table(const std::string& staged, const std::string& final_path, MakeText make, std::vector<Unusable>& out) {
  TableNote note;
  const std::string text = make(&note);
  write_file_replacing(staged, text);
  if (note.nonfinite == 0) return;
  const std::string what = fmt::format("{}: {} value{} not finite (first: {}), written as nan or inf", final_path,
                                       note.nonfinite, note.nonfinite == 1 ? " is" : "s are", note.first_nonfinite);
  warn(what);
  out.push_back({fs::path(final_path).filename().string(), what});
}

// The run after its configuration is known and checked: the folder claimed, the
// scenarios solved, the tables written.  Fills the manifest as it goes.
int solve_study(std::unique_ptr<Model>& m, const StudyOptions& o, nlohmann::json& manifest,
                std::vector<std::string>& written) {
  RunSettings& run = m->run;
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
        if (transition) current->transition = s;
        if (s.converged) return;
        capped = true;
        if (!transition) {
          // A steady state that misses its tolerance is as unusable as a transition that does.
          warn(fmt::format("{}: the {} did not converge ({} iterations, last change of capital {:.6e}, tolerance "
                           "{:.1e}); raise solver.steady_iterations",
                           table_name(sc), solver, s.iterations, s.final_error, s.tolerance));
          return;
        }
        warn(fmt::format("{}: the {} {} ({} iterations, error {:.6e}); its results hold the {} iterate",
                         table_name(sc), solver, s.stalled ? "stalled" : "stopped at the iteration cap", s.iterations,
                         s.final_error, s.method == TransitionMethod::Anderson ? "best" : "last"));
      },
      [&](const Model& model, const Workspace& w) {
        collect(model, w, *current);
        if (!o.quiet) std::printf("%s\n", scenario_line(*current).c_str());
        manifest["scenarios"].push_back({{"name", table_name(model.scenario)}, {"solvers", current->solvers}});
        solved.push_back(std::move(current));
        current = std::make_unique<Solved>();
      });

  std::vector<Unusable> unusable;
  auto find = [&](Scenario s) -> const Solved* {
    for (const auto& x : solved)
      if (x->scenario.scenario == s) return x.get();
    return nullptr;
  };

  // The tables are written into the scratch folder first and put in place together with
  // the manifest at the end (commit_tables), so that a failure on the way leaves the
  // earlier tables and their manifest as they were.
  RunSettings staged_run = run;
  staged_run.out_dir = run.workdir;
  auto staged = [&](const std::string& name) { return staged_run.output_file(name); };

  // results.csv: the classic comparison of the four built-in scenarios.
  if (find(Scenario::Reform2011) && find(Scenario::Reform2013)) {
    try {
      write_comparison_report(staged_run);
    } catch (const IoError& e) {
      // Written, but it holds a value that is not finite: named with its final path.
      std::string what = e.what();
      if (what.rfind(e.file(), 0) == 0) what = run.output_file("results.csv") + what.substr(e.file().size());
      const std::string said = "; the table is written but cannot be used";
      if (what.ends_with(said)) what.resize(what.size() - said.size());
      unusable.push_back({"results.csv", what});
    }
    note_table_pending();
    written.push_back(run.output_file("results.csv"));
  } else {
    const std::string note = "results.csv skipped: it compares the four built-in scenarios, and not all were solved";
    if (!o.quiet) std::printf("%s\n", note.c_str());
    manifest["notes"].push_back(note);
  }

  // aggregates.csv and welfare.csv.
  std::vector<ScenarioPaths> paths;
  for (const auto& s : solved) paths.push_back(s->paths);
  stage_table(staged("aggregates.csv"), run.output_file("aggregates.csv"),
              [&](TableNote* note) { return aggregates_csv(paths, note); }, unusable);
  written.push_back(run.output_file("aggregates.csv"));

  const WelfareSettings ws_settings{m->demo.pi, m->par.delta, m->par.phi};
  std::vector<std::unique_ptr<CohortWelfare>> cev;
  std::vector<WelfareColumn> columns;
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
  };
  const Solved* base = find(Scenario::Baseline);
  const Solved* r1999 = find(Scenario::Reform1999);
  compare(base, r1999, "reform_1999_vs_baseline");
  compare(r1999, find(Scenario::Reform2011), "reform_2011_vs_1999");
  compare(r1999, find(Scenario::Reform2013), "reform_2013_vs_1999");
  for (const auto& s : solved)
    if (s->scenario.scenario == Scenario::OwnReform) compare(r1999, s.get(), s->paths.name + "_vs_1999");
  if (!columns.empty()) {
    stage_table(staged("welfare.csv"), run.output_file("welfare.csv"),
                [&](TableNote* note) { return welfare_csv(columns, note); }, unusable);
    written.push_back(run.output_file("welfare.csv"));
  }

  if (env_flag("OLG_KEEP_FILES")) manifest["kept_files"] = run.workdir;
  manifest["outputs"] = written;
  // What each table holds, for a check that it is still the table of this run.
  manifest["output_files"] = nlohmann::json::array();
  for (const std::string& w : written) {
    nlohmann::json rec = file_record(staged(fs::path(w).filename().string()));
    rec["file"] = w;
    manifest["output_files"].push_back(rec);
  }
  // Tables that hold values that are not finite: written for you to look at, but the run fails.
  manifest["unusable_tables"] = nlohmann::json::array();
  for (const Unusable& u : unusable) manifest["unusable_tables"].push_back({{"file", u.file}, {"problem", u.what}});
  if (!unusable.empty()) manifest["failure"] = unusable.front().what + "; the table is written but cannot be used";
  return capped || !unusable.empty() ? 1 : 0;
}

// Puts the staged tables and then the manifest in place, with the stop signals held
// back so that the folder never shows half of it; removes a failure record of an
// earlier run, and the scratch folder unless its files are kept.
void commit_tables(const RunSettings& run, const std::vector<std::string>& written, const nlohmann::json& manifest,
                   bool keep) {
  const std::string staged_manifest = (fs::path(run.workdir) / "manifest.json").string();
  write_manifest(staged_manifest, manifest);
  sigset_t stop, before;
  sigemptyset(&stop);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, sig);
  ::sigprocmask(SIG_BLOCK, &stop, &before);
  std::optional<IoError> fault;
  auto put_in_place = [&](const std::string& from, const std::string& to) {
    if (!fault && std::rename(from.c_str(), to.c_str()) != 0)
      fault = IoError(to, 0, fmt::format("cannot replace the file ({})", std::strerror(errno)));
  };
  for (const std::string& w : written) put_in_place((fs::path(run.workdir) / fs::path(w).filename()).string(), w);
  put_in_place(staged_manifest, run.output_file("manifest.json"));
  if (!fault) {
    note_table_written();
    ::unlink(run.output_file(kFailureRecord).c_str());
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  if (fault) throw *fault;
  if (!keep) {
    std::error_code ec;
    fs::remove_all(run.workdir, ec);
  }
}

}  // namespace

int run_study(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  StudyOptions o;
  if (auto status = parse_options(args, o)) return *status;

  // The configuration, checked before anything is written.  A study solves its
  // transitions with the accelerated solver unless the configuration says otherwise.
  auto m = std::make_unique<Model>();
  RunSettings& run = m->run;
  run.classic_console = false;
  run.transition.method = TransitionMethod::Anderson;
  std::vector<std::string> notes;
  try {
    if (!o.config.empty()) apply_config_file(o.config, run);
    for (const std::string& s : o.sets) apply_setting(s, run);
    if (!o.household.empty()) run.household = o.household == "patient" ? HouseholdType::Patient : HouseholdType::Impatient;
    if (!o.financing.empty()) run.financing = o.financing == "debt" ? Financing::PublicDebt : Financing::ConsumptionTax;
    check_configuration(run);
    notes = configuration_notes(run);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "olg_pensions: %s\n", e.what());
    return 1;
  }
  if (o.print_config) {
    std::fputs(print_config(run).c_str(), stdout);
    return 0;
  }
  for (const std::string& n : notes) std::fprintf(stderr, "note: %s\n", n.c_str());

  // The output folder and the private scratch folder inside it.
  run.data_dir = o.data;
  run.out_dir = o.out;
  nlohmann::json manifest = {{"program", "olg_pensions"},  {"version", OLG_VERSION},
                             {"command_line", nlohmann::json::array()}, {"started", utc_now()},
                             {"working_folder", fs::current_path().string()}, {"data", o.data},
                             {"out", o.out},           {"configuration", config_json(run)},
                             {"warnings", nlohmann::json::array()},     {"notes", notes},
                             {"scenarios", nlohmann::json::array()}};
  manifest["command_line"].push_back("olg_pensions");
  for (const std::string& a : args) manifest["command_line"].push_back(a);
  std::error_code ec;
  fs::create_directories(o.out, ec);
  if (ec) {
    std::fprintf(stderr, "olg_pensions: %s: the output folder cannot be created (%s)\n", o.out.c_str(),
                 ec.message().c_str());
    return 1;
  }
  const bool keep = env_flag("OLG_KEEP_FILES");
  // A study writes results.csv only when it solves the four built-in scenarios.
  const std::vector<ScenarioConfig> plan = scenario_plan(run);
  const bool writes_table = std::any_of(plan.begin(), plan.end(), [](const ScenarioConfig& c) {
    return c.scenario == Scenario::Reform2011;
  }) && std::any_of(plan.begin(), plan.end(), [](const ScenarioConfig& c) { return c.scenario == Scenario::Reform2013; });
  set_unwritten_note(writes_table ? "; results.csv was not updated" : "");

  // The folder is this run's before anything is written in it: a run refused here
  // leaves it exactly as it was.
  run.workdir = (fs::path(o.out) / fmt::format(".olg_scratch_{}", ::getpid())).string();
  try {
    claim_run_folder(run, keep);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "olg_pensions: %s%s\n", e.what(), abandon_run().c_str());
    return 1;
  }
  // A folder of this name can only be left from a process of the same id long gone.
  fs::remove_all(run.workdir, ec);
  if (!fs::create_directory(run.workdir, ec) || ec) {
    std::fprintf(stderr, "olg_pensions: %s: cannot be created (%s)%s\n", run.workdir.c_str(),
                 ec ? ec.message().c_str() : "it exists", abandon_run().c_str());
    return 1;
  }
  note_scratch_folder(run.workdir);
  if (keep) write_file_replacing((fs::path(run.workdir) / ".kept").string(), "intermediate files kept (OLG_KEEP_FILES=1)\n");
  if (const int stale = remove_stale_scratch_folders(o.out); stale > 0)
    manifest["notes"].push_back(fmt::format("removed {} scratch folder{} of runs that no longer run", stale,
                                            stale == 1 ? "" : "s"));

  int status = 1;
  try {
    std::vector<std::string> written;
    status = solve_study(m, o, manifest, written);
    manifest["exit_status"] = status;
    if (!manifest.contains("failure")) manifest["failure"] = nullptr;
    manifest["warnings"] = take_warnings();
    manifest["wall_seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    commit_tables(run, written, manifest, keep);
    if (!o.quiet) {
      if (keep) std::printf("intermediate files kept in %s\n", run.workdir.c_str());
      for (const std::string& w : written) std::printf("wrote %s\n", w.c_str());
      std::printf("wrote %s\n", run.output_file("manifest.json").c_str());
    }
    if (!manifest["failure"].is_null()) {
      for (const auto& u : manifest["unusable_tables"])
        std::fprintf(stderr, "olg_pensions: %s; the table is written but cannot be used\n",
                     u["problem"].get<std::string>().c_str());
    }
    release_run_folder();
    return status;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::string what = e.what();
    if (dynamic_cast<const ValueTooWide*>(&e)) what = std::string(m->scenario.name) + ": " + what;
    // The earlier tables and their manifest stay as they were; the failure has its own
    // record, written while the folder is still this run's (a stop signal removes its
    // temporary file).
    const std::string unwritten = writes_table ? "; results.csv was not updated" : "";
    manifest["exit_status"] = 1;
    manifest["failure"] = what + unwritten;
    manifest["warnings"] = take_warnings();
    manifest["wall_seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string record_fault;
    try {
      write_manifest(run.output_file(kFailureRecord), manifest);
    } catch (const std::exception& w) {
      record_fault = w.what();
    }
    const std::string note = abandon_run();
    if (!keep) fs::remove_all(run.workdir, ec);
    if (!record_fault.empty()) std::fprintf(stderr, "warning: %s\n", record_fault.c_str());
    std::fprintf(stderr, "olg_pensions: %s%s\n", what.c_str(), note.c_str());
    return 1;
  }
}

}  // namespace olg
