// The study's tables of the ministry's figures: cohorts.csv (one row per scenario and
// birth year) and summary.csv (each comparison's change against its reference at chosen
// years), in the format of the other study tables (driver/study_tables.hpp).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "study/ministry_figures.hpp"
#include "study/tables.hpp"

namespace olg {

// The cohort table of one scenario.
struct ScenarioCohorts {
  std::string name;
  CohortRows rows;
};

// cohorts.csv: "scenario,birth_year" and the columns of kCohortColumns; one row per
// scenario and birth year 1900..2280, scenarios in the order given.  A value the cohort
// does not have is an empty cell.  Throws RunError on an empty or repeated scenario name.
std::string cohorts_csv(std::span<const ScenarioCohorts* const> scenarios, TableNote* note = nullptr);
TableNote write_cohorts_csv(const std::string& path, std::span<const ScenarioCohorts* const> scenarios);

// One value of the summary: a measure of a comparison in one period.
struct SummaryValue {
  std::string comparison;  // e.g. reform_1999_vs_baseline
  std::string_view measure;
  std::string_view unit;   // "%" (relative change) or "points" (difference, in percentage points)
  std::string_view period; // "2020", "2030", "2050", "2080" or "final" (2379, the final steady state)
  double value = 0;
};

// The measures of the summary: name, unit and the per-year value they compare.
struct SummaryMeasure {
  std::string_view name;
  std::string_view unit;
  double (*of)(const ScenarioPaths&, int t);
};
extern const std::array<SummaryMeasure, 7> kSummaryMeasures;
// The periods of the summary, their names and model periods.
struct SummaryPeriod {
  std::string_view name;
  int t;
};
extern const std::array<SummaryPeriod, 5> kSummaryPeriods;

// The summary of a reform against its reference, appended to out: relative measures
// 100·(reform/reference − 1), the others 100·(reform − reference).
void summarize_comparison(std::string_view comparison, const ScenarioPaths& reference, const ScenarioPaths& reform,
                          std::vector<SummaryValue>& out);

// summary.csv: comparison,measure,unit,period,value, one row per value in order.
std::string summary_csv(std::span<const SummaryValue> values, TableNote* note = nullptr);
TableNote write_summary_csv(const std::string& path, std::span<const SummaryValue> values);

// The console text of one comparison's summary: a heading line, then one line per
// measure with its values at the summary's periods.
std::string summary_console_text(std::string_view comparison, std::span<const SummaryValue> values);

}  // namespace olg
