#include "study/study.hpp"
#include "study/study_run.hpp"
#include "study/calibration.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "classic/report.hpp"
#include "demography/apply.hpp"
#include "demography/projection.hpp"
#include "study/demography_record.hpp"
#include "model/calendar.hpp"
#include "files/input_check.hpp"
#include "model/levers.hpp"
#include "files/text_io.hpp"
#include "model/parameters.hpp"
#include "files/run_files.hpp"
#include "files/safe_files.hpp"
#include "run/plan.hpp"
#include "run/sequence.hpp"
#include "solver/methods.hpp"
#include "solver/solve.hpp"
#include "study/config_file.hpp"
#include "config/config_keys.hpp"
#include "study/manifest.hpp"
#include "study/ministry_tables.hpp"
#include "study/study_charts.hpp"
#include "model/warnings.hpp"
#include "study/options.hpp"
#include "study/report_page.hpp"
#include "study/staging.hpp"
#include "study/steady_table.hpp"
#include "study/run_memory.hpp"
#include "study/solved.hpp"
#include "study/tables.hpp"
#include "study/welfare.hpp"
#include "study/version.hpp"
#include "transition/transitions.hpp"

namespace olg {

namespace study_detail {

namespace fs = std::filesystem;

using Solved = std::vector<std::unique_ptr<StudyScenario>>;

// The chart tools' settings (titles, focus, birth years), in the scratch folder.
constexpr const char* kChartSettings = ".chart_settings.json";

// Prints a note (unless quiet) and records it in the manifest.
void note(const StudyOptions& o, nlohmann::json& manifest, const std::string& text) {
  if (!o.quiet) std::printf("%s\n", printable_line(text).c_str());
  manifest["notes"].push_back(text);
}

// The inputs, checked and read before anything is computed, and recorded with their
// digests; the projection of [demography] laid over the input files' population.
namespace {

// The ten input files of the run.
std::vector<std::string> input_paths(const RunSettings& run) {
  const InputFiles& f = run.inputs;
  std::vector<std::string> paths;
  for (const std::string* name : {&f.omega, &f.omega_flat, &f.ofe, &f.init_cap, &f.gamma, &f.jbar, &f.t2switch,
                                  &f.t2switch_2013, &f.pi, &f.N})
    paths.push_back(run.input_file(*name));
  return paths;
}

// Whether the cache holds these files with the bytes they hold now.
bool inputs_cached(const InputCache& cache, const std::vector<std::string>& paths) {
  if (!cache.valid || cache.paths != paths) return false;
  try {
    for (std::size_t i = 0; i < paths.size(); ++i)
      if (read_regular_file(paths[i], kMaxInputBytes) != cache.bytes[i]) return false;
  } catch (const std::exception&) {
    return false;  // checked and read as a run of its own would, with its message
  }
  return true;
}

}  // namespace

void read_and_record_inputs(RunSettings& run, Model& m, const demography::Projection* projection,
                            nlohmann::json& manifest, InputCache* cache) {
  const std::vector<std::string> paths = input_paths(run);
  nlohmann::json inputs = nlohmann::json::array();
  if (cache && inputs_cached(*cache, paths)) {
    // The same bytes as the run before: its reading, its warnings told again, its records.
    m.demo = cache->demo;
    for (const std::string& w : cache->warnings) warn(w);
    inputs = cache->records;
  } else {
    const std::size_t warned = warnings_kept();
    check_inputs(run);
    read_inputs(run, m.demo);
    for (const std::string& p : paths) inputs.push_back(file_record(p));
    if (cache) {
      cache->valid = false;
      cache->paths = paths;
      cache->bytes.clear();
      for (const std::string& p : paths) cache->bytes.push_back(read_regular_file(p, kMaxInputBytes));
      cache->demo = m.demo;
      cache->warnings = warnings_since(warned);
      cache->records = inputs;
      cache->valid = true;
    }
  }
  if (projection) demography::lay_projection(*projection, m.demo);
  if (run.write_result_files && run.demography.projected()) demography::write_population_files(m.demo, run.workdir);
  manifest["demography"] = demography_record(run.demography, m.demo);
  for (ReformSpec& r : run.reforms)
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
    if (r.work_after_pension_age_given) levers["work_after_pension_age"] = r.work_after_pension_age;
    if (r.move_funds_assets > 0) levers["move_funds_assets"] = r.move_funds_assets;
    if (r.transfer_retires_debt) levers["transfer_retires_debt"] = true;
    if (r.pens_index_basis != "base") levers["pens_index_basis"] = r.pens_index_basis;
    list.push_back({{"name", r.name}, {"base", r.base}, {"year", r.year}, {"funds_start", r.funds_start},
                    {"account_rules", r.account_rules}, {"levers", levers}});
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
// solver that did not converge is a warning; the first such is the run's `unconverged`.
Solved solve_plan(StudyRun& r) {
  const StudyOptions& o = r.o;
  nlohmann::json& manifest = r.manifest;
  std::unique_ptr<Workspace> own = r.shared ? nullptr : std::make_unique<Workspace>();
  Workspace* ws = r.shared ? &r.shared->workspace : own.get();
  RunProgress progress;
  Solved solved;
  auto current = std::make_unique<StudyScenario>();
  run_scenarios(
      *r.m, r.run, *ws, progress, r.plan,
      [&](const ScenarioConfig& sc, const char* solver, const SolveSummary& s, bool transition) {
        if (transition)
          current->transition = s;
        else
          current->steady.emplace_back(solver, s);
        if (s.converged()) return;
        // A steady state that misses its tolerance is as unusable as a transition that does.
        const std::string w =
            !transition
                ? fmt::format("{}: the {} did not converge ({} iterations, last change of capital {:.6e}, tolerance "
                              "{:.1e}); raise solver.steady_iterations",
                              sc.id, solver, s.iterations, s.final_error, s.tolerance)
                : fmt::format("{}: the {} {} ({} iterations, error {:.6e}); its results hold the {} iterate", sc.id,
                              solver, termination_text(s.termination), s.iterations, s.final_error,
                              iterate_kept(s.method));
        warn(w);
        if (r.unconverged.empty()) r.unconverged = w;
      },
      [&](const Model& model, const Workspace& w) {
        collect(model, w, *current);
        if (!o.quiet) std::printf("%s\n", scenario_line(*current).c_str());
        nlohmann::json solvers = nlohmann::json::array();
        for (const auto& [solver, summary] : current->steady) solvers.push_back(summary_json(solver, summary));
        solvers.push_back(summary_json(transition_name(model.scenario.kind), current->transition));
        // Evaluations spent on forming a Jacobian, once for the run (not in the records' iterations).
        manifest["jacobian_evaluations"] =
            manifest.value("jacobian_evaluations", 0L) + current->transition.jacobian_evaluations;
        manifest["scenarios"].push_back(
            {{"name", model.scenario.id}, {"title", model.scenario.title}, {"solvers", solvers}});
        solved.push_back(std::move(current));
        current = std::make_unique<StudyScenario>();
      });
  return solved;
}

// Where the tables go: staged in the scratch folder, put in place at the end.  A table
// with values that are not finite fails the run, which keeps its tables in failed_run/:
// its messages name it there.
struct Staging {
  const RunFolder& folder;
  std::vector<std::string>& written;  // names in the scratch folder
  std::vector<Unusable>& unusable;
  std::string staged(const std::string& name) const { return folder.scratch_path() + "/" + name; }
  std::string kept_if_failed(const std::string& name) const {
    return folder.file(std::string(kFailedFolder) + "/" + name);
  }
  void table(const std::string& name, const std::string& text, const TableNote& note) {
    stage_text(folder, name, kept_if_failed(name), text, note, unusable);
    written.push_back(name);
  }
};

// Every solved scenario against its reference, where both were solved, then the
// comparisons of [[compare]]; each comparison's welfare summary printed (not with --quiet)
// and recorded in the manifest.
Comparisons compare_scenarios(const RunSettings& run, const Model& m, const Solved& solved, const StudyOptions& o,
                               nlohmann::json& manifest) {
  auto find = [&](const std::string& id) -> const StudyScenario* {
    for (const auto& x : solved)
      if (x->scenario.id == id) return x.get();
    return nullptr;
  };
  const WelfareSettings settings{m.demo.pi, m.par.delta, m.par.phi};
  Comparisons out;
  auto& [cev, columns, summary, decomposition] = out;
  // The spending decomposition: every scenario's change from the first year to each
  // later one, then each comparison's reform against its reference in those years.
  for (const auto& s : solved)
    for (int year : kDecompositionYears)
      if (year != kDecompositionYears.front())
        decompose_spending(s->paths, kDecompositionYears.front(), s->paths, year, decomposition);
  manifest["welfare"] = nlohmann::json::array();
  auto compare = [&](const StudyScenario& s, const StudyScenario& reference, const std::string& name) {
    const WelfareTables ref{reference.paths.name, *reference.c, *reference.l, reference.tC};
    const WelfareTables reform{s.paths.name, *s.c, *s.l, s.tC};
    cev.push_back(std::make_unique<CohortWelfare>(consumption_equivalents(ref, reform, settings)));
    columns.push_back({name, cev.back()->cev});
    const std::string text = summary_text(name, summarize_welfare(cev.back()->cev));
    if (!o.quiet) std::printf("%s\n", text.c_str());
    manifest["welfare"].push_back(
        {{"comparison", name}, {"title", s.scenario.title + " vs " + reference.scenario.title}, {"summary", text}});
    summarize_comparison(name, reference.paths, s.paths, summary);
    for (int year : kDecompositionYears)
      if (year != kDecompositionYears.front()) decompose_spending(reference.paths, year, s.paths, year, decomposition);
  };
  for (const auto& s : solved) {
    const StudyScenario* reference = s->scenario.reference.empty() ? nullptr : find(s->scenario.reference);
    if (reference) compare(*s, *reference, s->scenario.comparison);
  }
  // The further comparisons of [[compare]]: every scenario of a run starts from the same
  // initial steady state (the baseline's), so any two solved ones can be compared.
  for (const CompareSpec& c : run.compares) {
    const StudyScenario* s = find(c.scenario);
    const StudyScenario* reference = find(c.reference);
    if (!s || !reference) {
      note(o, manifest, fmt::format("comparison {} skipped: {} was not solved (select it in run.scenarios)",
                                    comparison_name(c.scenario, c.reference), s ? c.reference : c.scenario));
      continue;
    }
    compare(*s, *reference, comparison_name(c.scenario, c.reference));
  }
  return out;
}

// decomposition.csv; and, when there are comparisons, welfare.csv (one column each),
// summary.csv and summary.md (each comparison at the summary's years), the summary values
// also in the manifest and on the console (not with --quiet).
void stage_comparison_tables(const Comparisons& comparisons, const StudyOptions& o, nlohmann::json& manifest,
                             Staging& out) {
  const auto& [cev, columns, summary, decomposition] = comparisons;
  TableNote note;
  std::string text = decomposition_csv(decomposition, &note);
  out.table("decomposition.csv", text, note);
  if (columns.empty()) return;
  note = TableNote{};
  text = welfare_csv(columns, &note);
  out.table("welfare.csv", text, note);

  manifest["summary"] = nlohmann::json::array();
  for (const SummaryValue& v : summary)
    manifest["summary"].push_back({{"comparison", v.comparison}, {"measure", v.measure}, {"unit", v.unit},
                                   {"period", v.period}, {"value", v.value}, {"reference_value", v.reference_value},
                                   {"scenario_value", v.scenario_value}});
  if (!o.quiet)
    for (const WelfareColumn& c : columns) std::printf("%s\n", summary_console_text(c.name, summary).c_str());
  note = TableNote{};
  text = summary_csv(summary, &note);
  out.table("summary.csv", text, note);
  out.table("summary.md", summary_markdown(summary), TableNote{});
}

// A run refused before it solves anything: one line on standard error; a folder it had
// claimed is released as it was.  Returns the exit status.
int refuse(const std::string& line, bool claimed) {
  const std::string unwritten = claimed ? abandon_run() : "";
  std::fprintf(stderr, "olg_pensions: %s%s\n", line.c_str(), unwritten.c_str());
  return 1;
}
int refuse(const std::exception& e, const char* doing, bool claimed) {
  return refuse(printable_line(error_text(e, doing)), claimed);
}

// The configuration, checked before anything is written: the file, the --set assignments
// and the options over a study's defaults (steady states solved by the quasi-Newton root
// and transitions with the accelerated solver unless the configuration says otherwise;
// the work done in memory, with intermediate files only when they are kept).  Returns the exit status when the run ends here.
std::optional<int> configure(StudyRun& r) {
  const StudyOptions& o = r.o;
  r.m = std::make_unique<Model>();
  RunSettings& run = r.run;
  run.transition.method = TransitionMethod::Anderson;
  run.steady.method = SteadyMethod::Newton;
  run.write_result_files = o.keep_files;
  run.base_path_in_memory = true;
  run.long_run_of_path = true;
  try {
    if (!o.config.empty()) apply_config_file(o.config, run);
    for (const std::string& s : o.sets) apply_setting(s, run);
    if (!o.household.empty()) run.household = o.household == "patient" ? HouseholdType::Patient : HouseholdType::Impatient;
    if (!o.financing.empty()) run.financing = o.financing == "debt" ? Financing::PublicDebt : Financing::ConsumptionTax;
    check_configuration(run);
    r.notes = configuration_notes(run);
    if (o.calibrate && !o.print_config) check_calibration_counts(run.calibration);
    else if (run.calibration.given() && !o.print_config)
      r.notes.push_back("the [calibration] table is used by --calibrate alone: this run solves the configuration as "
                        "it stands");
  } catch (const std::exception& e) {
    return refuse(e, "reading the configuration", false);
  }
  if (o.print_config) {
    std::fputs(print_config(run).c_str(), stdout);
    return 0;
  }
  for (const std::string& n : r.notes) std::fprintf(stderr, "note: %s\n", printable_line(n).c_str());
  return std::nullopt;
}

// The projection of [demography] (when it has one), its files read and checked before
// the output folder is touched.  Returns the exit status when the run ends here.
std::optional<int> project_demography(StudyRun& r) {
  if (!r.run.demography.projected()) return std::nullopt;
  try {
    r.projection = std::make_unique<demography::Projection>();
    demography::project(r.run.demography, *r.projection);
  } catch (const std::exception& e) {
    return refuse(e, "projecting the population", false);
  }
  return std::nullopt;
}

// The manifest as the run starts: the program, the command line, the folders and the
// configuration, with what each key means (for the tools that label a key's axis:
// tools/sweep plot).
void start_manifest(StudyRun& r) {
  const StudyOptions& o = r.o;
  RunSettings& run = r.run;
  run.data_dir = o.data;
  run.out_dir = o.out;
  r.manifest = {{"program", "olg_pensions"},  {"version", program_version()},
                {"command_line", nlohmann::json::array()}, {"started", utc_now()},
                {"working_folder", fs::current_path().string()}, {"data", o.data},
                {"out", o.out},
                {"configuration", config_json(run)},
                {"warnings", nlohmann::json::array()},     {"notes", r.notes},
                {"scenarios", nlohmann::json::array()}};
  r.manifest["key_meanings"] = nlohmann::json::object();
  for (const ConfigKey& k : configuration_keys(run)) r.manifest["key_meanings"][k.name] = k.comment;
  r.manifest["command_line"].push_back("olg_pensions");
  for (const std::string& a : r.args) r.manifest["command_line"].push_back(a);
}

// The run's private scratch folder in --out, held by a handle; every name the run
// writes checked up front.  Throws on a folder that cannot be used.
void open_scratch_folder(StudyRun& r) {
  RunFolder& folder = r.folder;
  folder.open(r.o.out, fmt::format(".olg_scratch_{}", ::getpid()));
  note_scratch_folder(folder.scratch_path(), folder.scratch(), folder.out(), folder.scratch_name());
  std::vector<std::string> names = {"aggregates.csv", "steady_states.csv", "cohorts.csv", "welfare.csv", "summary.csv", "summary.md",
                                    "decomposition.csv", "report.html", "population.csv", "manifest.json",
                                    "calibration.csv", "calibrated.toml",
                                    kFailureRecord, kFailedFolder};
  if (r.writes_table) names.push_back("results.csv");
  check_output_names(folder, names);
  r.run.workdir = folder.scratch_path();
  if (r.o.keep_files)
    write_file_at(folder.scratch(), folder.scratch_shown(), ".kept", "intermediate files kept (OLG_KEEP_FILES=1)\n",
                  false);
}

// The output folder, created if need be and made this run's before anything is written
// in it (a run refused here leaves it exactly as it was), with its scratch folder; the
// leftovers of runs that no longer run removed.  Returns the exit status when the run
// ends here.
std::optional<int> claim_folder(StudyRun& r) {
  const StudyOptions& o = r.o;
  std::error_code ec;
  fs::create_directories(o.out, ec);
  if (ec)
    return refuse(fmt::format("{}: the output folder cannot be created ({})", shown_path(o.out), ec.message()),
                  false);
  // A study writes results.csv only when it solves the four built-in scenarios.
  r.writes_table = !o.calibrate && plan_has_classic_table(scenario_plan(r.run));
  set_unwritten_note(r.writes_table ? "; results.csv was not updated" : "");
  try {
    claim_run_folder(r.run, o.keep_files);
  } catch (const std::exception& e) {
    return refuse(e, "claiming the output folder", true);
  }
  try {
    open_scratch_folder(r);
  } catch (const std::exception& e) {
    return refuse(e, "opening the output folder", true);
  }
  if (const int stale = remove_stale_scratch_folders(o.out); stale > 0)
    r.manifest["notes"].push_back(fmt::format("removed {} scratch folder{} of runs that no longer run", stale,
                                              stale == 1 ? "" : "s"));
  if (const int stale = stale_temporaries_removed(); stale > 0)
    r.manifest["notes"].push_back(fmt::format("removed {} temporary file{} of runs that no longer run", stale,
                                              stale == 1 ? "" : "s"));
  return std::nullopt;
}

// The plan: the scenarios to solve (the selected ones and those they start from), the
// inputs checked, read and digested, the reforms and their levers recorded.
void plan_run(StudyRun& r) {
  std::vector<std::string> added;
  r.plan = scenario_plan(r.run, &added);
  if (!added.empty())
    note(r.o, r.manifest,
         fmt::format("also solved, as the selected scenarios start from them: {}", fmt::join(added, ", ")));
  read_and_record_inputs(r.run, *r.m, r.projection.get(), r.manifest, r.shared ? &r.shared->inputs : nullptr);
  record_reforms(r.run, r.o, r.manifest);
}

// results.csv: the classic comparison of the four built-in scenarios, from the paths
// in memory, in the classic order (the plan's); a note when the plan does not have them.
void stage_classic_table(StudyRun& r, const Solved& solved, const Staging& out) {
  r.classic_table = plan_has_classic_table(r.plan);
  if (!r.classic_table) {
    note(r.o, r.manifest, "results.csv skipped: it compares the four built-in scenarios, and not all were solved");
    return;
  }
  ComparisonSeries series;
  int i = 0;
  for (const auto& s : solved) {
    if (!s->scenario.in_classic_table) continue;
    series.output[i] = &s->paths.output;
    series.deficit_share[i] = &s->paths.pillar1_deficit_to_output;
    series.replacement[i] = &s->paths.replacement_rate;
    ++i;
  }
  RunSettings staged_run = r.run;
  staged_run.out_dir = r.folder.scratch_path();
  try {
    write_comparison_report(staged_run, series);
  } catch (const IoError& e) {
    // Written, but it holds a value that is not finite: named where the failed run keeps it.
    std::string what = fmt::format("{}: {}", out.kept_if_failed("results.csv"), e.reason());
    const std::string said = "; the table is written but cannot be used";
    if (what.ends_with(said)) what.resize(what.size() - said.size());
    r.unusable.push_back({"results.csv", what});
  }
  note_table_pending();
  r.written.push_back("results.csv");
}

// The tables staged in the scratch folder: results.csv, aggregates.csv, cohorts.csv, and
// the comparisons' (decomposition.csv, welfare.csv, summary.csv and summary.md).
void stage_tables(StudyRun& r, const Solved& solved) {
  Staging out{r.folder, r.written, r.unusable};
  stage_classic_table(r, solved, out);
  std::vector<ScenarioPaths> paths;
  for (const auto& s : solved) paths.push_back(s->paths);
  TableNote note_a;
  const std::string aggregates = aggregates_csv(paths, &note_a);
  out.table("aggregates.csv", aggregates, note_a);
  std::vector<SteadyStateSource> steady;
  for (const auto& s : solved) steady.push_back({s->paths, s->steady_extras});
  TableNote note_s;
  const std::string steady_text = steady_states_csv(steady, &note_s);
  out.table("steady_states.csv", steady_text, note_s);
  std::vector<const ScenarioCohorts*> cohorts;
  for (const auto& s : solved) cohorts.push_back(s->cohorts.get());
  TableNote note_c;
  const std::string cohort_text = cohorts_csv(cohorts, &note_c);
  out.table("cohorts.csv", cohort_text, note_c);
  TableNote note_p;
  note_p.rows = static_cast<long>(J) * T;
  if (!r.shared) {
    out.table("population.csv", population_csv(r.m->demo), note_p);
  } else {
    // A batch's points mostly share their population: its text formed once.
    PopulationText& p = r.shared->population;
    if (!p.valid || std::memcmp(p.N.data(), r.m->demo.N.data(), sizeof(double) * Table::size()) != 0) {
      p.N.assign(r.m->demo.N);
      p.text = population_csv(r.m->demo);
      p.valid = true;
    }
    out.table("population.csv", p.text, note_p);
  }
  r.comparisons = compare_scenarios(r.run, *r.m, solved, r.o, r.manifest);
  stage_comparison_tables(r.comparisons, r.o, r.manifest, out);
}

// The outcome in the manifest: the kept files, the tables that hold values that are not
// finite (kept for you to look at, but the run fails), the failure (the first such
// table, else the first solver that missed its tolerance), the warnings and the time.
// Returns the exit status: 1 when the run failed.
int record_outcome(StudyRun& r) {
  nlohmann::json& manifest = r.manifest;
  if (r.o.keep_files) manifest["kept_files"] = r.folder.scratch_shown();
  manifest["unusable_tables"] = nlohmann::json::array();
  for (const Unusable& u : r.unusable) manifest["unusable_tables"].push_back({{"file", u.file}, {"problem", u.what}});
  if (!r.unusable.empty()) manifest["failure"] = r.unusable.front().what + "; the table cannot be used";
  else if (!r.unconverged.empty()) manifest["failure"] = r.unconverged;
  const int status = !r.unconverged.empty() || !r.unusable.empty() ? 1 : 0;
  manifest["exit_status"] = status;
  if (!manifest.contains("failure")) manifest["failure"] = nullptr;
  manifest["warnings"] = take_warnings();
  for (auto& w : manifest["warnings"]) w = r.folder.as_shown(w.get<std::string>(), true);
  manifest["wall_seconds"] = r.seconds();
  return status;
}

// The manifest's records of the files of the set: where each is (or will be), its size and digest.
void record_files(const RunFolder& folder, const std::vector<std::string>& names, const std::string& where,
                  nlohmann::json& records) {
  for (const std::string& n : names) {
    nlohmann::json rec = file_record(folder.scratch_path() + "/" + n);
    rec["file"] = folder.file(where.empty() ? n : where + "/" + n);
    records.push_back(rec);
  }
}


// A failed run after solving: its tables go to failed_run/ for inspection, its record to
// failure.json; the earlier files of the folder stay as they were.  Returns the exit status.
int keep_failed_run(StudyRun& r) {
  const RunFolder& folder = r.folder;
  nlohmann::json& manifest = r.manifest;
  const std::string failed = folder.file(kFailedFolder);
  keep_failed_tables(folder);
  manifest["outputs"] = nlohmann::json::array();
  manifest["output_files"] = nlohmann::json::array();
  manifest["charts"] = nlohmann::json::array();
  for (const std::string& w : r.written)
    manifest["outputs"].push_back(folder.file(std::string(kFailedFolder) + "/" + w));
  record_files(folder, r.written, kFailedFolder, manifest["output_files"]);
  manifest["failed_tables"] = failed;
  write_file_at(folder.out(), folder.shown(), kFailureRecord, manifest_text(manifest), /*registered=*/true);
  for (const auto& u : manifest["unusable_tables"])
    std::fprintf(stderr, "olg_pensions: %s; the table cannot be used\n", u["problem"].get<std::string>().c_str());
  std::fprintf(stderr,
               "olg_pensions: the run failed: its tables are kept in %s for inspection, not put in place; %s says "
               "why\n",
               failed.c_str(), folder.file(kFailureRecord).c_str());
  release_run_folder();
  return 1;
}

// The charts drawn beside the staged tables (unless --no-charts), after the tables are
// listed in the manifest's outputs.
ChartDrawing draw_charts(StudyRun& r) {
  r.manifest["outputs"] = nlohmann::json::array();
  for (const std::string& w : r.written) r.manifest["outputs"].push_back(r.folder.file(w));
  if (r.o.no_charts) return {};
  const RunSettings& run = r.run;
  // The titles, the comparisons in focus and the welfare chart's birth years, for the
  // chart tools, in the scratch folder only (not a file of the set).
  write_file_at(r.folder.scratch(), r.folder.scratch_shown(), kChartSettings,
                chart_settings(run, r.plan).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
                /*registered=*/false);
  const ChartRequest request{
      r.classic_table,
      fmt::format("{} household, {} financing", household_name(run.household), financing_name(run.financing)),
      r.o.quiet, kChartSettings};
  ChartDrawing drawing = draw_study_charts(request, r.folder, r.manifest);
  ::unlinkat(r.folder.scratch(), kChartSettings, 0);
  return drawing;
}

// report.html staged beside the tables, with the charts drawn (their SVG inline), listed
// among the outputs.
void stage_report(StudyRun& r, const ChartDrawing& drawing) {
  ReportContent content{r.run, r.plan, r.manifest, r.comparisons.summary, r.comparisons.decomposition,
                        r.comparisons.columns, {}, ""};
  for (const std::string& f : drawing.files)
    if (std::any_of(kReportCharts.begin(), kReportCharts.end(), [&](const ReportChartPlace& p) { return p.file == f; }))
      content.charts.push_back({f, read_regular_file(r.folder.scratch_path() + "/" + f, kMaxInputBytes)});
  if (r.o.no_charts) content.no_charts = "the run was asked for none (--no-charts).";
  else if (content.charts.empty()) content.no_charts = "none were drawn (see the notes and warnings below).";
  write_file_at(r.folder.scratch(), r.folder.shown(), "report.html", report_html(content), /*registered=*/false);
  r.written.push_back("report.html");
  r.manifest["outputs"].push_back(r.folder.file("report.html"));
}

// The manifest staged beside the tables and `charts`, with what each file holds (for a
// check that it is still the file of this run) and the files of an earlier run that this
// one did not write, which go with the commit.  Returns the commit's plan.
CommitPlan stage_manifest(StudyRun& r, const std::vector<std::string>& charts) {
  const RunFolder& folder = r.folder;
  nlohmann::json& manifest = r.manifest;
  std::vector<std::string> install = r.written;
  install.insert(install.end(), charts.begin(), charts.end());
  CommitPlan plan = plan_commit(folder, install);
  manifest["charts"] = nlohmann::json::array();
  for (const std::string& c : charts) manifest["charts"].push_back(folder.file(c));
  manifest["output_files"] = nlohmann::json::array();
  record_files(folder, r.written, "", manifest["output_files"]);
  record_files(folder, charts, "", manifest["output_files"]);
  manifest["removed_files"] = nlohmann::json::array();
  for (const std::string& f : plan.removed) manifest["removed_files"].push_back(folder.file(f));
  write_file_at(folder.scratch(), folder.shown(), "manifest.json", manifest_text(manifest), /*registered=*/false);
  return plan;
}

// The whole set (tables, charts, manifest) put in place by one commit.  Charts that took
// the room the manifest needs (a full disk) are dropped with a warning, and the set goes
// in without them (`drawing` then empty).
void commit_run(StudyRun& r, ChartDrawing& drawing) {
  CommitPlan plan;
  try {
    plan = stage_manifest(r, drawing.files);
  } catch (const IoError& e) {
    if (drawing.files.empty()) throw;
    for (const std::string& c : drawing.files) ::unlinkat(r.folder.scratch(), c.c_str(), 0);
    const std::string w =
        fmt::format("charts: not kept, as the manifest could not be written beside them ({}); the tables and the "
                    "manifest are put in place without charts",
                    e.what());
    std::fprintf(stderr, "warning: %s\n", w.c_str());
    r.manifest["warnings"].push_back(w);
    drawing = {};
    plan = stage_manifest(r, {});
  }
  commit_plan(r.folder, plan);
}

// The files the run put in place, and what the charts' tools printed (not with --quiet).
void report_written(const StudyRun& r, const std::string& chart_lines) {
  if (r.o.quiet) return;
  if (r.o.keep_files) std::printf("intermediate files kept in %s\n", printable_line(r.folder.scratch_shown()).c_str());
  for (const auto& w : r.manifest["outputs"]) std::printf("wrote %s\n", printable_line(w.get<std::string>()).c_str());
  std::printf("wrote %s\n", printable_line(r.folder.file("manifest.json")).c_str());
  std::fputs(chart_lines.c_str(), stdout);
}

// A run that stopped on an error after claiming its folder: the earlier files and their
// manifest stay as they were; the failure has its own record, written while the folder is
// still this run's (a stop signal removes its temporary file).  Returns the exit status.
int record_failure(StudyRun& r, const std::exception& e) {
  std::fflush(stdout);
  const RunFolder& folder = r.folder;
  nlohmann::json& manifest = r.manifest;
  std::string what = folder.as_shown(error_text(e, "running the study"), true);
  if (dynamic_cast<const ValueTooWide*>(&e)) what = std::string(r.m->scenario.name) + ": " + what;
  const std::string unwritten = r.writes_table ? "; results.csv was not updated" : "";
  manifest["exit_status"] = 1;
  manifest["failure"] = what + unwritten;
  // (after those the run had gathered, the charts' among them)
  for (const std::string& w : take_warnings()) manifest["warnings"].push_back(folder.as_shown(w, true));
  manifest["wall_seconds"] = r.seconds();
  std::string record_fault;
  try {
    write_file_at(folder.out(), folder.shown(), kFailureRecord, manifest_text(manifest), /*registered=*/true);
  } catch (const std::exception& w) {
    record_fault = w.what();
  }
  const std::string note = abandon_run();
  if (!record_fault.empty()) std::fprintf(stderr, "warning: %s\n", printable_line(record_fault).c_str());
  std::fprintf(stderr, "olg_pensions: %s%s\n", printable_line(what).c_str(), note.c_str());
  return 1;
}

}  // namespace study_detail

using namespace study_detail;

// The stages in turn.  Until the folder is claimed a stage that refuses the run ends it
// with the folder as it was; from then on a failure keeps its record in failure.json.
int run_study(const std::vector<std::string>& args, SharedRuns* shared) {
  StudyRun r(args, shared);
  if (auto status = parse_study_options(args, r.o)) return *status;
  if (!r.o.print_config) reserve_run_heap(kStudyHeapBytes);
  if (auto status = configure(r)) return *status;
  if (auto status = project_demography(r)) return *status;
  if (r.o.calibrate) return run_calibration(r);
  start_manifest(r);
  if (auto status = claim_folder(r)) return *status;
  try {
    plan_run(r);
    stage_tables(r, solve_plan(r));  // the solved scenarios freed once their tables are staged
    if (record_outcome(r) != 0) return keep_failed_run(r);
    ChartDrawing drawing = draw_charts(r);
    stage_report(r, drawing);
    commit_run(r, drawing);
    remove_scratch_folder();  // (its intermediate files stay when kept)
    report_written(r, drawing.console);
    release_run_folder();
    return 0;
  } catch (const std::exception& e) {
    return record_failure(r, e);
  }
}

int run_study_reporting(const std::vector<std::string>& args, SharedRuns* shared) {
  try {
    return run_study(args, shared);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    const std::string note = abandon_run();
    std::fprintf(stderr, "olg_pensions: %s%s\n", printable_line(error_text(e, "running the study")).c_str(),
                 note.c_str());
    return 1;
  }
}

}  // namespace olg
