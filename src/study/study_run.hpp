// The stages of a study run that the calibration shares (study/calibration.cpp): the
// run's state as it goes through them, the configuration, the projection, the manifest's
// start, the claim of the output folder, the inputs, and the record of a failure.  Their
// definitions are in study/study.cpp.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "demography/projection.hpp"
#include "model/state.hpp"
#include "run/sequence.hpp"
#include "study/ministry_tables.hpp"
#include "study/options.hpp"
#include "study/staging.hpp"
#include "study/welfare.hpp"

namespace olg::study_detail {

// What the comparisons give the tables and the report page: each one's welfare by cohort, its summary values
// and the spending decomposition.
struct Comparisons {
  std::vector<std::unique_ptr<CohortWelfare>> cev;
  std::vector<WelfareColumn> columns;  // one per comparison, from cev
  std::vector<SummaryValue> summary;
  std::vector<DecompositionRow> decomposition;
};

// The input files of the run before, read and checked (a batch's points mostly read the
// same files): their names and bytes, the demography read_inputs formed from them, what
// their check warned and their records (digests).  A run whose ten input files hold the
// same bytes takes these instead of checking and reading them again.
struct InputCache {
  bool valid = false;
  std::vector<std::string> paths, bytes;
  Demography demo;
  std::vector<std::string> warnings;
  nlohmann::json records;
};

// population.csv of the population N it was formed from.
struct PopulationText {
  bool valid = false;
  Table N;
  std::string text;
};

}  // namespace olg::study_detail

namespace olg {

// What the points of a batch share (study/batch.hpp): the transitions' memory, the input
// files read and the text of the population they give.
struct SharedRuns {
  Workspace workspace;
  study_detail::InputCache inputs;
  study_detail::PopulationText population;
};

}  // namespace olg

namespace olg::study_detail {

// A study run as it goes through its stages (options → configuration → plan → solve →
// tables → charts → commit): what each stage leaves for the next.
struct StudyRun {
  StudyRun(const std::vector<std::string>& a, SharedRuns* s) : args(a), shared(s) {}
  const std::vector<std::string>& args;
  SharedRuns* shared;  // a batch's, shared by its points (null: a run of its own)
  const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  StudyOptions o;
  RunSettings run;  // the configuration
  std::unique_ptr<Model> m;
  std::unique_ptr<demography::Projection> projection;  // [demography]'s, made before the folder is claimed
  std::vector<std::string> notes;  // the configuration's
  nlohmann::json manifest;
  bool writes_table = false;  // the plan solves the four built-in scenarios (results.csv)
  RunFolder folder;
  std::vector<ScenarioConfig> plan;
  std::string unconverged;           // the first solver that missed its tolerance
  std::vector<std::string> written;  // the staged tables, by name in the scratch folder
  std::vector<Unusable> unusable;    // the staged tables with values that are not finite
  bool classic_table = false;        // results.csv among them
  Comparisons comparisons;           // for the report page

  double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }
};

// Prints a note (unless quiet) and records it in the manifest.
void note(const StudyOptions& o, nlohmann::json& manifest, const std::string& text);

// A run refused before it solves anything: one line on standard error; a folder it had
// claimed is released as it was.  Returns the exit status.
int refuse(const std::string& line, bool claimed);

// The configuration, checked before anything is written.  Returns the exit status when
// the run ends here (--print-config, a bad configuration).
std::optional<int> configure(StudyRun& r);

// The projection of [demography], before the output folder is touched.
std::optional<int> project_demography(StudyRun& r);

// The manifest as the run starts: the program, the command line, the folders, the configuration.
void start_manifest(StudyRun& r);

// The output folder created and claimed, with its scratch folder.  Returns the exit
// status when the run ends here (the folder then as it was).
std::optional<int> claim_folder(StudyRun& r);

// The inputs checked, read and recorded with their digests; the projection laid over them.
void read_and_record_inputs(RunSettings& run, Model& m, const demography::Projection* projection,
                            nlohmann::json& manifest, InputCache* cache = nullptr);

// The manifest's records of the files `names` of the scratch folder, as placed in `where` ("" for --out).
void record_files(const RunFolder& folder, const std::vector<std::string>& names, const std::string& where,
                  nlohmann::json& records);

// A run that stopped on an error after claiming its folder: failure.json, the earlier
// files intact, one line on standard error.  Returns the exit status (1).
int record_failure(StudyRun& r, const std::exception& e);

}  // namespace olg::study_detail
