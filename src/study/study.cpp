#include "study/study.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "classic/report.hpp"
#include "model/input_check.hpp"
#include "model/parameters.hpp"
#include "model/run_files.hpp"
#include "run/plan.hpp"
#include "run/sequence.hpp"
#include "solver/solve.hpp"
#include "study/config_file.hpp"
#include "model/config_keys.hpp"
#include "study/manifest.hpp"
#include "study/ministry_tables.hpp"
#include "study/study_charts.hpp"
#include "study/options.hpp"
#include "study/run_memory.hpp"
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
  for (const ReformSpec& r : run.reforms)
    if (!r.funded_contribution.empty()) inputs.push_back(file_record(r.funded_contribution));
  manifest["inputs"] = inputs;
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

// welfare.csv: every solved scenario against its reference, where both were solved;
// and summary.csv: each comparison at the summary's years.
void write_welfare_and_summary(const Model& m, const Solved& solved, const StudyOptions& o,
                               nlohmann::json& manifest, std::vector<std::string>& written) {
  auto find = [&](const std::string& id) -> const StudyScenario* {
    for (const auto& x : solved)
      if (x->scenario.id == id) return x.get();
    return nullptr;
  };
  const WelfareSettings settings{m.demo.pi, m.par.delta, m.par.phi};
  std::vector<std::unique_ptr<CohortWelfare>> cev;
  std::vector<WelfareColumn> columns;
  std::vector<SummaryValue> summary;
  manifest["welfare"] = nlohmann::json::array();
  for (const auto& s : solved) {
    const StudyScenario* reference = s->scenario.reference.empty() ? nullptr : find(s->scenario.reference);
    if (!reference) continue;
    const WelfareTables ref{reference->paths.name, *reference->c, *reference->l, reference->tC};
    const WelfareTables reform{s->paths.name, *s->c, *s->l, s->tC};
    cev.push_back(std::make_unique<CohortWelfare>(consumption_equivalents(ref, reform, settings)));
    columns.push_back({s->scenario.comparison, cev.back()->cev});
    const std::string text = summary_text(s->scenario.comparison, summarize_welfare(cev.back()->cev));
    if (!o.quiet) std::printf("%s\n", text.c_str());
    manifest["welfare"].push_back({{"comparison", s->scenario.comparison}, {"summary", text}});
    summarize_comparison(s->scenario.comparison, reference->paths, s->paths, summary);
  }
  if (columns.empty()) return;
  write_welfare_csv(m.run.output_file("welfare.csv"), columns);
  written.push_back(m.run.output_file("welfare.csv"));

  manifest["summary"] = nlohmann::json::array();
  for (const SummaryValue& v : summary)
    manifest["summary"].push_back({{"comparison", v.comparison}, {"measure", v.measure}, {"unit", v.unit},
                                   {"period", v.period}, {"value", v.value}});
  if (!o.quiet)
    for (const WelfareColumn& c : columns) std::printf("%s\n", summary_console_text(c.name, summary).c_str());
  write_summary_csv(m.run.output_file("summary.csv"), summary);
  written.push_back(m.run.output_file("summary.csv"));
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

  bool capped = false;
  const Solved solved = solve_plan(m, plan, o, manifest, capped);

  // results.csv: the classic comparison of the four built-in scenarios, from the paths
  // in memory, in the classic order (the plan's).
  std::vector<std::string> written;
  std::optional<IoError> table_fault;
  if (plan_has_classic_table(plan)) {
    ComparisonSeries series;
    int i = 0;
    for (const auto& s : solved) {
      if (!s->scenario.in_classic_table) continue;
      series.output[i] = &s->paths.output;
      series.deficit_share[i] = &s->paths.pillar1_deficit_to_output;
      series.replacement[i] = &s->paths.replacement_rate;
      ++i;
    }
    try {
      write_comparison_report(run, series);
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
  std::vector<const ScenarioCohorts*> cohorts;
  for (const auto& s : solved) cohorts.push_back(s->cohorts.get());
  write_cohorts_csv(run.output_file("cohorts.csv"), cohorts);
  written.push_back(run.output_file("cohorts.csv"));
  write_welfare_and_summary(m, solved, o, manifest, written);

  // The charts, into the output folder.
  if (!o.no_charts) {
    const ChartRequest request{run.out_dir, plan_has_classic_table(plan),
                               fmt::format("{} household, {} financing", household_name(run.household),
                                           financing_name(run.financing)),
                               o.quiet};
    manifest["charts"] = draw_study_charts(request, manifest);
  }

  // The scratch folder goes, unless its files are to be kept.
  if (o.keep_files) {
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
  if (!o.print_config) reserve_run_heap(kStudyHeapBytes);

  // The configuration, checked before anything is written.
  auto m = std::make_unique<Model>();
  RunSettings& run = m->run;
  // Intermediate files only when they are kept; the 1999 path is handed in memory.
  run.write_result_files = o.keep_files;
  run.base_path_in_memory = true;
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
  // The scratch folder holds the intermediate files, written only when they are kept.
  run.workdir = (fs::path(o.out) / fmt::format(".olg_scratch_{}", ::getpid())).string();
  if (o.keep_files) fs::create_directories(run.workdir, ec);
  if (ec) {
    std::fprintf(stderr, "olg_pensions: %s: cannot be created (%s)\n", run.workdir.c_str(), ec.message().c_str());
    return 1;
  }

  int status = 1;
  try {
    claim_run_folder(run, o.keep_files);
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
    if (!o.keep_files) fs::remove_all(run.workdir, ec);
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
