#include "study/study.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "classic/report.hpp"
#include "model/calendar.hpp"
#include "model/input_check.hpp"
#include "model/levers.hpp"
#include "model/parameters.hpp"
#include "model/run_files.hpp"
#include "run/plan.hpp"
#include "run/sequence.hpp"
#include "solver/solve.hpp"
#include "study/config_file.hpp"
#include "study/manifest.hpp"
#include "study/options.hpp"
#include "study/solved.hpp"
#include "study/tables.hpp"
#include "study/welfare.hpp"
#include "transition/transitions.hpp"

#ifndef OLG_VERSION
#define OLG_VERSION "unknown"
#endif

namespace olg {

namespace {

namespace fs = std::filesystem;

using Solved = std::vector<std::unique_ptr<StudyScenario>>;

// Prints a note (unless quiet) and records it in the manifest.
void note(const StudyOptions& o, nlohmann::json& manifest, const std::string& text) {
  if (!o.quiet) std::printf("%s\n", text.c_str());
  manifest["notes"].push_back(text);
}

// The inputs, checked and read before anything is computed, and recorded with their digests.
void read_and_record_inputs(Model& m, nlohmann::json& manifest) {
  const RunSettings& run = m.run;
  check_inputs(run);
  read_inputs(run, m.demo);
  nlohmann::json inputs = nlohmann::json::array();
  const InputFiles& f = run.inputs;
  for (const std::string* name : {&f.omega, &f.omega_flat, &f.ofe, &f.init_cap, &f.gamma, &f.jbar, &f.t2switch,
                                  &f.t2switch_2013, &f.pi, &f.N})
    inputs.push_back(file_record(run.input_file(*name)));
  for (ReformSpec& r : m.run.reforms)
    for (const NamedLever& l : levers_of(r))
      if (!l.lever->file.empty()) inputs.push_back(file_record(l.lever->file));
  manifest["inputs"] = inputs;
}

// Each reform's base, year and effective levers in the manifest; one note for the files
// whose values before the reform's year are not used.
void record_reforms(RunSettings& run, const StudyOptions& o, nlohmann::json& manifest) {
  nlohmann::json list = nlohmann::json::array();
  for (ReformSpec& r : run.reforms) {
    nlohmann::json levers = nlohmann::json::object();
    std::vector<std::string> early;
    for (const NamedLever& l : levers_of(r)) {
      if (!l.lever->given) continue;
      if (l.lever->file.empty()) {
        levers[l.key] = l.lever->value;
      } else {
        levers[l.key] = {{"file", l.lever->file}, {"from_year", r.year},
                         {"first_value", (*l.lever)(period_of_year(r.year))}, {"last_value", (*l.lever)(T)}};
        early.emplace_back(l.key);
      }
    }
    if (r.move_bonds) levers["move_bonds"] = true;
    if (r.funds_hold_capital) levers["funds_hold_capital"] = true;
    list.push_back({{"name", r.name}, {"base", r.base}, {"year", r.year}, {"funds_start", r.funds_start},
                    {"levers", levers}});
    if (!early.empty())
      note(o, manifest,
           fmt::format("reform {}: the values of its file{} for {} before {} are not used: the path of {} holds until "
                       "then{}",
                       r.name, early.size() > 1 ? "s" : "", fmt::join(early, ", "), r.year, r.base,
                       std::find(early.begin(), early.end(), "funded_contribution") != early.end()
                           ? " (funded_contribution's set only the contributions its transition recomputes for "
                             "those years, as the 2011 law's file does)"
                           : ""));
  }
  manifest["reforms"] = list;
}

// The scenarios of the plan, solved in turn, each kept for the tables as it ends.  A
// transition that did not converge is a warning; `capped` says whether one did not.
Solved solve_plan(Model& m, const std::vector<ScenarioConfig>& plan, const StudyOptions& o,
                  nlohmann::json& manifest, bool& capped) {
  auto ws = std::make_unique<Workspace>();
  RunProgress progress;
  Solved solved;
  auto current = std::make_unique<StudyScenario>();
  run_scenarios(
      m, *ws, progress, plan,
      [&](const ScenarioConfig& sc, const char* solver, const SolveSummary& s, bool transition) {
        if (!transition) {
          current->steady.emplace_back(solver, s);
          return;
        }
        current->transition = s;
        if (s.converged()) return;
        capped = true;
        const std::string w = fmt::format("{}: the {} {} ({} iterations, error {:.6e}); its results hold the {} "
                                          "iterate",
                                          sc.id, solver, termination_text(s.termination), s.iterations,
                                          s.final_error, s.method == TransitionMethod::Anderson ? "best" : "last");
        std::fprintf(stderr, "warning: %s\n", w.c_str());
        manifest["warnings"].push_back(w);
      },
      [&](const Model& model, const Workspace& w) {
        collect(model, w, *current);
        if (!o.quiet) std::printf("%s\n", scenario_line(*current).c_str());
        nlohmann::json solvers = nlohmann::json::array();
        for (const auto& [solver, summary] : current->steady) solvers.push_back(summary_json(solver, summary));
        solvers.push_back(summary_json(transition_name(model.scenario.kind), current->transition));
        manifest["scenarios"].push_back({{"name", model.scenario.id}, {"solvers", solvers}});
        solved.push_back(std::move(current));
        current = std::make_unique<StudyScenario>();
      });
  return solved;
}

// welfare.csv: every solved scenario against its reference, where both were solved.
void write_welfare(const Model& m, const Solved& solved, const StudyOptions& o, nlohmann::json& manifest,
                   std::vector<std::string>& written) {
  auto find = [&](const std::string& id) -> const StudyScenario* {
    for (const auto& x : solved)
      if (x->scenario.id == id) return x.get();
    return nullptr;
  };
  const WelfareSettings settings{m.demo.pi, m.par.delta, m.par.phi};
  std::vector<std::unique_ptr<CohortWelfare>> cev;
  std::vector<WelfareColumn> columns;
  manifest["welfare"] = nlohmann::json::array();
  auto compare = [&](const StudyScenario& s, const StudyScenario& reference, const std::string& name) {
    const WelfareTables ref{reference.paths.name, *reference.c, *reference.l, reference.tC};
    const WelfareTables reform{s.paths.name, *s.c, *s.l, s.tC};
    cev.push_back(std::make_unique<CohortWelfare>(consumption_equivalents(ref, reform, settings)));
    columns.push_back({name, cev.back()->cev});
    const std::string text = summary_text(name, summarize_welfare(cev.back()->cev));
    if (!o.quiet) std::printf("%s\n", text.c_str());
    manifest["welfare"].push_back({{"comparison", name}, {"summary", text}});
  };
  for (const auto& s : solved) {
    const StudyScenario* reference = s->scenario.reference.empty() ? nullptr : find(s->scenario.reference);
    if (reference) compare(*s, *reference, s->scenario.comparison);
  }
  // The further comparisons of [[compare]]: every scenario of a run starts from the same
  // initial steady state (the baseline's), so any two solved ones can be compared.
  for (const CompareSpec& c : m.run.compares) {
    const StudyScenario* s = find(c.scenario);
    const StudyScenario* reference = find(c.reference);
    if (!s || !reference) {
      note(o, manifest, fmt::format("comparison {} skipped: {} was not solved (select it in run.scenarios)",
                                    comparison_name(c.scenario, c.reference), s ? c.reference : c.scenario));
      continue;
    }
    compare(*s, *reference, comparison_name(c.scenario, c.reference));
  }
  if (columns.empty()) return;
  write_welfare_csv(m.run.output_file("welfare.csv"), columns);
  written.push_back(m.run.output_file("welfare.csv"));
}

// The run after its configuration is known and checked: the folder claimed, the
// scenarios solved, the tables written.  Fills the manifest as it goes.
int solve_study(Model& m, const StudyOptions& o, nlohmann::json& manifest) {
  RunSettings& run = m.run;
  std::vector<std::string> added;
  const std::vector<ScenarioConfig> plan = scenario_plan(run, &added);
  if (!added.empty())
    note(o, manifest,
         fmt::format("also solved, as the selected scenarios start from them: {}", fmt::join(added, ", ")));
  read_and_record_inputs(m, manifest);
  record_reforms(m.run, o, manifest);

  bool capped = false;
  const Solved solved = solve_plan(m, plan, o, manifest, capped);

  // results.csv: the classic comparison of the four built-in scenarios.
  std::vector<std::string> written;
  std::optional<IoError> table_fault;
  if (plan_has_classic_table(plan)) {
    try {
      write_comparison_report(run);
    } catch (const IoError& e) {
      table_fault = e;  // written, but it holds a value that is not finite
    }
    written.push_back(run.output_file("results.csv"));
  } else {
    note(o, manifest, "results.csv skipped: it compares the four built-in scenarios, and not all were solved");
  }

  // aggregates.csv and welfare.csv.
  std::vector<ScenarioPaths> paths;
  for (const auto& s : solved) paths.push_back(s->paths);
  write_aggregates_csv(run.output_file("aggregates.csv"), paths);
  written.push_back(run.output_file("aggregates.csv"));
  write_welfare(m, solved, o, manifest, written);

  // The scratch folder goes, unless its files are to be kept.
  if (env_flag("OLG_KEEP_FILES")) {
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
  if (auto status = parse_study_options(args, o)) return *status;

  // The configuration, checked before anything is written.
  auto m = std::make_unique<Model>();
  RunSettings& run = m->run;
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
    status = solve_study(*m, o, manifest);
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
