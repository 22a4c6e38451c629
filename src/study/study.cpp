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
#include "model/text_io.hpp"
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
#include "model/warnings.hpp"
#include "study/options.hpp"
#include "study/staging.hpp"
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
  if (!o.quiet) std::printf("%s\n", printable_line(text).c_str());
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
    if (r.retirement_age.given || r.retirement_age_years_per_step != 0)
      levers["retirement_age_years_per_step"] = r.retirement_age_years_per_step;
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
        if (transition)
          current->transition = s;
        else
          current->steady.emplace_back(solver, s);
        if (s.converged()) return;
        capped = true;
        if (!transition) {
          // A steady state that misses its tolerance is as unusable as a transition that does.
          warn(fmt::format("{}: the {} did not converge ({} iterations, last change of capital {:.6e}, tolerance "
                           "{:.1e}); raise solver.steady_iterations",
                           sc.id, solver, s.iterations, s.final_error, s.tolerance));
          return;
        }
        warn(fmt::format("{}: the {} {} ({} iterations, error {:.6e}); its results hold the {} iterate", sc.id,
                         solver, termination_text(s.termination), s.iterations, s.final_error,
                         s.method == TransitionMethod::Anderson ? "best" : "last"));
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

// Where the tables go: staged in the scratch folder, put in place at the end.
struct Staging {
  const RunSettings& run;
  std::vector<std::string>& written;  // final paths
  std::vector<Unusable>& unusable;
  std::string staged(const std::string& name) const {
    return (std::filesystem::path(run.workdir) / name).string();
  }
  void table(const std::string& name, const std::string& text, const TableNote& note) {
    stage_text(staged(name), run.output_file(name), text, note, unusable);
    written.push_back(run.output_file(name));
  }
};

// welfare.csv: every solved scenario against its reference, where both were solved;
// and summary.csv: each comparison at the summary's years.
void stage_welfare_and_summary(const Model& m, const Solved& solved, const StudyOptions& o,
                               nlohmann::json& manifest, Staging& out) {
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
  auto compare = [&](const StudyScenario& s, const StudyScenario& reference, const std::string& name) {
    const WelfareTables ref{reference.paths.name, *reference.c, *reference.l, reference.tC};
    const WelfareTables reform{s.paths.name, *s.c, *s.l, s.tC};
    cev.push_back(std::make_unique<CohortWelfare>(consumption_equivalents(ref, reform, settings)));
    columns.push_back({name, cev.back()->cev});
    const std::string text = summary_text(name, summarize_welfare(cev.back()->cev));
    if (!o.quiet) std::printf("%s\n", text.c_str());
    manifest["welfare"].push_back({{"comparison", name}, {"summary", text}});
    summarize_comparison(name, reference.paths, s.paths, summary);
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
  TableNote note;
  std::string text = welfare_csv(columns, &note);
  out.table("welfare.csv", text, note);

  manifest["summary"] = nlohmann::json::array();
  for (const SummaryValue& v : summary)
    manifest["summary"].push_back({{"comparison", v.comparison}, {"measure", v.measure}, {"unit", v.unit},
                                   {"period", v.period}, {"value", v.value}});
  if (!o.quiet)
    for (const WelfareColumn& c : columns) std::printf("%s\n", summary_console_text(c.name, summary).c_str());
  note = TableNote{};
  text = summary_csv(summary, &note);
  out.table("summary.csv", text, note);
}

// The run after its configuration is known and checked: the scenarios solved, the
// tables staged.  Fills the manifest as it goes; `written` receives the tables' final paths.
int solve_study(Model& m, const StudyOptions& o, nlohmann::json& manifest, std::vector<std::string>& written,
                bool& classic_table) {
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
  std::vector<Unusable> unusable;
  Staging out{run, written, unusable};

  // results.csv: the classic comparison of the four built-in scenarios, from the paths
  // in memory, in the classic order (the plan's).
  classic_table = plan_has_classic_table(plan);
  if (classic_table) {
    ComparisonSeries series;
    int i = 0;
    for (const auto& s : solved) {
      if (!s->scenario.in_classic_table) continue;
      series.output[i] = &s->paths.output;
      series.deficit_share[i] = &s->paths.pillar1_deficit_to_output;
      series.replacement[i] = &s->paths.replacement_rate;
      ++i;
    }
    RunSettings staged_run = run;
    staged_run.out_dir = run.workdir;
    try {
      write_comparison_report(staged_run, series);
    } catch (const IoError& e) {
      // Written, but it holds a value that is not finite: named with its final path.
      std::string what = fmt::format("{}: {}", shown_path(run.output_file("results.csv")), e.reason());
      const std::string said = "; the table is written but cannot be used";
      if (what.ends_with(said)) what.resize(what.size() - said.size());
      unusable.push_back({"results.csv", what});
    }
    note_table_pending();
    written.push_back(run.output_file("results.csv"));
  } else {
    note(o, manifest, "results.csv skipped: it compares the four built-in scenarios, and not all were solved");
  }

  // aggregates.csv, cohorts.csv, welfare.csv and summary.csv.
  std::vector<ScenarioPaths> paths;
  for (const auto& s : solved) paths.push_back(s->paths);
  TableNote note_a;
  const std::string aggregates = aggregates_csv(paths, &note_a);
  out.table("aggregates.csv", aggregates, note_a);
  std::vector<const ScenarioCohorts*> cohorts;
  for (const auto& s : solved) cohorts.push_back(s->cohorts.get());
  TableNote note_c;
  const std::string cohort_text = cohorts_csv(cohorts, &note_c);
  out.table("cohorts.csv", cohort_text, note_c);
  stage_welfare_and_summary(m, solved, o, manifest, out);

  if (o.keep_files) manifest["kept_files"] = run.workdir;
  manifest["outputs"] = written;
  // What each table holds, for a check that it is still the table of this run.
  manifest["output_files"] = nlohmann::json::array();
  for (const std::string& w : written) {
    nlohmann::json rec = file_record(out.staged(std::filesystem::path(w).filename().string()));
    rec["file"] = w;
    manifest["output_files"].push_back(rec);
  }
  // Tables that hold values that are not finite: written for you to look at, but the run fails.
  manifest["unusable_tables"] = nlohmann::json::array();
  for (const Unusable& u : unusable) manifest["unusable_tables"].push_back({{"file", u.file}, {"problem", u.what}});
  if (!unusable.empty()) manifest["failure"] = unusable.front().what + "; the table is written but cannot be used";
  return capped || !unusable.empty() ? 1 : 0;
}

}  // namespace

int run_study(const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  StudyOptions o;
  if (auto status = parse_study_options(args, o)) return *status;
  if (!o.print_config) reserve_run_heap(kStudyHeapBytes);

  // The configuration, checked before anything is written.  A study solves its
  // transitions with the accelerated solver unless the configuration says otherwise;
  // it works in memory, with intermediate files only when they are kept.
  auto m = std::make_unique<Model>();
  RunSettings& run = m->run;
  run.transition.method = TransitionMethod::Anderson;
  run.write_result_files = o.keep_files;
  run.base_path_in_memory = true;
  std::vector<std::string> notes;
  try {
    if (!o.config.empty()) apply_config_file(o.config, run);
    for (const std::string& s : o.sets) apply_setting(s, run);
    if (!o.household.empty()) run.household = o.household == "patient" ? HouseholdType::Patient : HouseholdType::Impatient;
    if (!o.financing.empty()) run.financing = o.financing == "debt" ? Financing::PublicDebt : Financing::ConsumptionTax;
    check_configuration(run);
    notes = configuration_notes(run);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "olg_pensions: %s\n", printable_line(error_text(e, "reading the configuration")).c_str());
    return 1;
  }
  if (o.print_config) {
    std::fputs(print_config(run).c_str(), stdout);
    return 0;
  }
  for (const std::string& n : notes) std::fprintf(stderr, "note: %s\n", printable_line(n).c_str());

  // The output folder and the private scratch folder inside it.
  run.data_dir = o.data;
  run.out_dir = o.out;
  nlohmann::json manifest = {{"program", "olg_pensions"},  {"version", OLG_VERSION},
                             {"command_line", nlohmann::json::array()}, {"started", utc_now()},
                             {"working_folder", fs::current_path().string()}, {"data", o.data},
                             {"out", o.out},
                             {"configuration", config_json(run)},
                             {"warnings", nlohmann::json::array()},     {"notes", notes},
                             {"scenarios", nlohmann::json::array()}};
  // What each key means, for the tools that label a key's axis (tools/sweep plot).
  manifest["key_meanings"] = nlohmann::json::object();
  for (const ConfigKey& k : configuration_keys(run)) manifest["key_meanings"][k.name] = k.comment;
  manifest["command_line"].push_back("olg_pensions");
  for (const std::string& a : args) manifest["command_line"].push_back(a);
  std::error_code ec;
  fs::create_directories(o.out, ec);
  if (ec) {
    std::fprintf(stderr, "olg_pensions: %s: the output folder cannot be created (%s)\n", shown_path(o.out).c_str(),
                 ec.message().c_str());
    return 1;
  }
  const bool keep = o.keep_files;
  // A study writes results.csv only when it solves the four built-in scenarios.
  const bool writes_table = plan_has_classic_table(scenario_plan(run));
  set_unwritten_note(writes_table ? "; results.csv was not updated" : "");

  // The folder is this run's before anything is written in it: a run refused here
  // leaves it exactly as it was.
  run.workdir = (fs::path(o.out) / fmt::format(".olg_scratch_{}", ::getpid())).string();
  try {
    claim_run_folder(run, keep);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "olg_pensions: %s%s\n", printable_line(error_text(e, "claiming the output folder")).c_str(),
                 abandon_run().c_str());
    return 1;
  }
  // A folder of this name can only be left from a process of the same id long gone.
  fs::remove_all(run.workdir, ec);
  if (!fs::create_directory(run.workdir, ec) || ec) {
    std::fprintf(stderr, "olg_pensions: %s: cannot be created (%s)%s\n", shown_path(run.workdir).c_str(),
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
    bool classic_table = false;
    status = solve_study(*m, o, manifest, written, classic_table);
    manifest["exit_status"] = status;
    if (!manifest.contains("failure")) manifest["failure"] = nullptr;
    manifest["warnings"] = take_warnings();
    manifest["wall_seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    commit_tables(run, written, manifest, keep);
    if (!o.quiet) {
      if (keep) std::printf("intermediate files kept in %s\n", run.workdir.c_str());
      for (const std::string& w : written) std::printf("wrote %s\n", printable_line(w).c_str());
      std::printf("wrote %s\n", printable_line(run.output_file("manifest.json")).c_str());
    }
    // The charts, drawn from the tables in place; the manifest then lists them too.
    if (!o.no_charts) {
      const ChartRequest request{run.out_dir, classic_table,
                                 fmt::format("{} household, {} financing", household_name(run.household),
                                             financing_name(run.financing)),
                                 o.quiet};
      manifest["charts"] = draw_study_charts(request, manifest);
      write_manifest(run.output_file("manifest.json"), manifest);
    }
    if (!manifest["failure"].is_null()) {
      for (const auto& u : manifest["unusable_tables"])
        std::fprintf(stderr, "olg_pensions: %s; the table is written but cannot be used\n",
                     printable_line(u["problem"].get<std::string>()).c_str());
    }
    release_run_folder();
    return status;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::string what = error_text(e, "running the study");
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
    if (!record_fault.empty()) std::fprintf(stderr, "warning: %s\n", printable_line(record_fault).c_str());
    std::fprintf(stderr, "olg_pensions: %s%s\n", printable_line(what).c_str(), note.c_str());
    return 1;
  }
}

}  // namespace olg
