// The study's tidy tables: aggregates.csv (the paths of every scenario) and
// welfare.csv (the consumption-equivalent variation of every cohort).
//
// Format of both: UTF-8, comma-separated, one header row, then data rows, each line
// ended by "\n"; numbers in the shortest form that reads back exactly ("%.17g":
// 0.10000000000000001, 65, 1.2e-05), a non-finite value as nan, inf or -inf.  A name
// holding a comma, a double quote or a line break is quoted ("a ""b"", c").
// A file is written whole to a temporary file beside it and renamed over the target
// only when complete and flushed to disk, so a failed write leaves an earlier file
// as it was.  Errors throw IoError naming the target and the system's reason.
// Non-finite values are written as they are, never silently: the writer warns on
// standard error (naming the file, the count and the first cell) and returns the same
// facts to the caller.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "study/ministry_figures.hpp"
#include "study/welfare.hpp"
#include "model/dimensions.hpp"

namespace olg {

// The paths of one scenario, one value per period (period t is the year 1998 + t), in
// the model's units (docs/reading_results.md gives each column's meaning and unit);
// the ministry's figures (YearFigures) follow the fourteen paths of the solver.
struct ScenarioPaths : YearFigures {
  std::string name;  // baseline, reform_1999, reform_2011, reform_2013, or a reform's own name
  Path output;                     // y, per effective labour unit
  Path capital;                    // k, per effective labour unit
  Path effective_labour;           // L = Σ_j ω·N·l
  Path wage;                       // w, per effective labour unit
  Path interest_rate;              // r, return on capital net of depreciation, per year
  Path consumption_tax_rate;       // tC
  Path labour_tax_rate;            // τ_l
  Path lump_sum_tax;               // υ, per person
  Path government_consumption;     // g, per effective labour unit
  Path public_debt_to_output;      // D/y
  Path pillar1_deficit_to_output;  // (pensions − contributions of pillar I)/y, as in results.csv block 2
  Path pillar2_assets_to_output;   // pension-fund assets/y, 0 without a funded pillar
  Path replacement_rate;           // first net pension / last net labour income
  Path first_retirement_age;       // age in years at which the first pension is drawn, 19 + jbar(t)
};

// The columns of aggregates.csv after "scenario,year", in order.
struct AggregateColumn {
  std::string_view name;
  Path ScenarioPaths::*path;
};
extern const std::array<AggregateColumn, 38> kAggregateColumns;

// One column of welfare.csv: its name and the values of the 381 cohorts.
// Names: reform_1999_vs_baseline, reform_2011_vs_1999, reform_2013_vs_1999, then
// <name>_vs_1999 for each reform of the user's own.
struct WelfareColumn {
  std::string name;
  const CohortValues& cev;
};

// What a table holds beyond its numbers.
struct TableNote {
  long rows = 0;            // data rows
  long nonfinite = 0;       // cells written as nan, inf or -inf
  std::string first_nonfinite;  // where the first is, in words ("" when none)
};

// The text of the tables.  Throws RunError on an empty or repeated scenario or
// column name.  aggregates: one row per scenario and year, 1999..2379, scenarios in
// the order given; welfare: one row per birth year, 1900..2280.
std::string aggregates_csv(std::span<const ScenarioPaths> scenarios, TableNote* note = nullptr);
std::string welfare_csv(std::span<const WelfareColumn> columns, TableNote* note = nullptr);

// The tables written to their files (see above).
TableNote write_aggregates_csv(const std::string& path, std::span<const ScenarioPaths> scenarios);
TableNote write_welfare_csv(const std::string& path, std::span<const WelfareColumn> columns);

// The pieces of these tables for the study's other tables (cohorts.csv, summary.csv):
// a name as a CSV field (quoted where needed), a number in the shortest form that reads
// back exactly, and a table's text to its file followed by the warning about its
// non-finite values.
void append_csv_name(std::string& out, std::string_view name);
void append_csv_number(std::string& out, double v);
TableNote write_table_file(const std::string& path, const std::string& text, TableNote note);

// Replaces the file at path by content: written to a temporary file in the same
// folder, flushed to disk, then renamed over path.  On failure the temporary file is
// removed, an earlier file at path is left as it was, and IoError names path and the
// reason.
void write_file_replacing(const std::string& path, std::string_view content);

}  // namespace olg
