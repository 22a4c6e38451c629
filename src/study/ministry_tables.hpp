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
  double value = 0;            // the change; 0 when within kSummaryZero of zero
  double reference_value = 0;  // the level under the reference: the aggregates.csv value, in % for "points"
  double scenario_value = 0;   // the level under the reform, in the same unit
};

// A change smaller than this in magnitude (in % or percentage points) is written as 0:
// the transitions are solved to a relative accuracy of 1e-10, i.e. 1e-8 %.
inline constexpr double kSummaryZero = 1e-8;

// The measures of the summary: name, unit and the per-year value they compare.
struct SummaryMeasure {
  std::string_view name;
  std::string_view unit;
  double (*of)(const ScenarioPaths&, int t);
};
extern const std::array<SummaryMeasure, 8> kSummaryMeasures;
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

// summary.csv: comparison,measure,unit,period,value,reference_value,scenario_value, one
// row per value in order.
std::string summary_csv(std::span<const SummaryValue> values, TableNote* note = nullptr);
// summary.md: one Markdown table per comparison, rows the measures, columns the periods,
// the changes rounded to two decimals.
std::string summary_markdown(std::span<const SummaryValue> values);
TableNote write_summary_csv(const std::string& path, std::span<const SummaryValue> values);

// The console text of one comparison's summary: a heading line, then one line per
// measure with its values at the summary's periods.
std::string summary_console_text(std::string_view comparison, std::span<const SummaryValue> values);

// The factors of pillar-I spending over output (aggregates.csv's decomp_ columns), whose
// product is pillar1_spending_to_output.
struct DecompositionFactor {
  std::string_view name;  // the column without its decomp_ prefix
  Path ScenarioPaths::*path;
};
extern const std::array<DecompositionFactor, 5> kDecompositionFactors;

// One row of decomposition.csv: the change of the spending ratio S from (from_scenario,
// from_year) to (to_scenario, to_year) carried by one factor f: log_change = ln(f_to/f_from)
// (the factors' sum to the row "total", ln(S_to/S_from)), and points_of_gdp =
// 100·Λ(S_from, S_to)·log_change, Λ the logarithmic mean, which add up to 100·(S_to − S_from).
struct DecompositionRow {
  std::string from_scenario;
  int from_year = 0;
  std::string to_scenario;
  int to_year = 0;
  std::string_view factor;  // a factor's name, or "total"
  double log_change = 0;
  double points_of_gdp = 0;
};

// A log change smaller than this in magnitude is written as 0, with its points: the
// transitions are solved to a relative accuracy of 1e-10 (the labour share, 1 − α in
// every scenario, moves by some 1e-12 from rounding alone).
inline constexpr double kDecompositionZero = 1e-10;

// The rows of one change: one per factor, then "total".
void decompose_spending(const ScenarioPaths& from, int from_year, const ScenarioPaths& to, int to_year,
                        std::vector<DecompositionRow>& out);
// The years whose changes decomposition.csv gives for every scenario (from the first to
// each later one), and the years at which each comparison sets the reform against its reference.
inline constexpr std::array<int, 3> kDecompositionYears{2020, 2050, 2080};
// decomposition.csv: from_scenario,from_year,to_scenario,to_year,factor,log_change,points_of_gdp.
std::string decomposition_csv(std::span<const DecompositionRow> rows, TableNote* note = nullptr);

}  // namespace olg
