/*
 * Turns cohort rows, comparisons of two scenarios and spending decompositions into CSV, Markdown
 * and console text. summarize_comparison and decompose_spending append records to a vector, and
 * the formatting functions then read those records without recomputing anything. The CSV builders
 * assemble the whole text in memory while a TableNote collects the row count and the non-finite
 * values; the write functions hand text and note to write_table_file. The Markdown and console
 * tables place cells by the order of the records, so that order has to follow kSummaryPeriods.
 */
#include "study/ministry_tables.hpp"
#include "model/calendar.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "model/error.hpp"

namespace olg {

namespace {

// Runs before any text is built. The set holds views into the callers' names, which is enough
// because it lives only for this call.
void check_scenario_names(std::span<const ScenarioCohorts* const> scenarios) {
  std::set<std::string_view> seen;
  for (const ScenarioCohorts* s : scenarios) {
    if (s->name.empty()) throw RunError("cohorts.csv: scenario: a name is empty");
    if (!seen.insert(s->name).second)
      throw RunError(fmt::format("cohorts.csv: scenario: the name \"{}\" appears twice", s->name));
  }
}

// The location comes as a callable so that its text is formatted only for the first bad value.
// Three NaNs leave a count of 3 and the place of the first; finite values cost one test.
template <class Where>
void count_nonfinite(double v, TableNote& note, const Where& where) {
  if (!std::isfinite(v) && note.nonfinite++ == 0) note.first_nonfinite = where();
}

}  // namespace

// Header and cells loop over the same column list, so a column added there appears in both without
// a change here.
std::string cohorts_csv(std::span<const ScenarioCohorts* const> scenarios, TableNote* note_out) {
  check_scenario_names(scenarios);
  TableNote note;
  std::string out = "scenario,birth_year";
  for (const CohortColumn& col : kCohortColumns) {
    out.push_back(',');
    out.append(col.name);
  }
  out.push_back('\n');
  for (const ScenarioCohorts* s : scenarios) {
    for (const CohortRow& row : s->rows) {
      append_csv_name(out, s->name);
      fmt::format_to(std::back_inserter(out), ",{}", row.birth_year);
      for (const CohortColumn& col : kCohortColumns) {
        out.push_back(',');
        const std::optional<double>& v = row.*col.value;
        // The comma is already written, so skipping the number leaves an empty cell and the later
        // columns stay in place. A stored NaN does not take this path: it is written and counted.
        if (!v) continue;
        append_csv_number(out, *v);
        count_nonfinite(*v, note, [&] { return fmt::format("scenario {}, born {}, {}", s->name, row.birth_year, col.name); });
      }
      out.push_back('\n');
      ++note.rows;
    }
  }
  if (note_out) *note_out = std::move(note);
  return out;
}

// The text is complete before the file function is called, so an empty or repeated scenario name
// throws before that call.
TableNote write_cohorts_csv(const std::string& path, std::span<const ScenarioCohorts* const> scenarios) {
  TableNote note;
  const std::string text = cohorts_csv(scenarios, &note);
  return write_table_file(path, text, std::move(note));
}

// The order sets the row order of every summary, and the unit string selects the formula: "%"
// means relative change, anything else a difference. Lambdas without captures convert to the plain
// function pointers the struct holds. Capital is multiplied by effective labour, so its change
// includes that of labour.
const std::array<SummaryMeasure, 8> kSummaryMeasures{{
    {"gdp", "%", [](const ScenarioPaths& p, int t) { return p.gdp_index(t); }},
    {"output_per_effective_labour", "%", [](const ScenarioPaths& p, int t) { return p.output(t); }},
    {"capital", "%", [](const ScenarioPaths& p, int t) { return p.capital(t) * p.effective_labour(t); }},
    {"consumption", "%", [](const ScenarioPaths& p, int t) { return p.consumption_per_person_index(t); }},
    {"hours", "%", [](const ScenarioPaths& p, int t) { return p.hours_worked(t); }},
    {"interest_rate", "points", [](const ScenarioPaths& p, int t) { return p.interest_rate(t); }},
    {"pillar1_deficit", "points", [](const ScenarioPaths& p, int t) { return p.pillar1_deficit_to_output(t); }},
    {"pension_spending", "points", [](const ScenarioPaths& p, int t) { return p.pillar1_spending_to_output(t); }},
}};

const std::array<SummaryPeriod, 5> kSummaryPeriods{{
    {"2020", period_of_year(2020)}, {"2030", period_of_year(2030)}, {"2050", period_of_year(2050)}, {"2080", period_of_year(2080)}, {"final", T}}};

// Appends without clearing out, so several comparisons can share one vector. Measures form the
// outer loop and periods the inner one, which is the order the text tables rely on.
void summarize_comparison(std::string_view comparison, const ScenarioPaths& reference, const ScenarioPaths& reform,
                          std::vector<SummaryValue>& out) {
  for (const SummaryMeasure& m : kSummaryMeasures)
    for (const SummaryPeriod& p : kSummaryPeriods) {
      const bool relative = m.unit == "%";
      const double a = m.of(reference, p.t), b = m.of(reform, p.t);
      // A relative measure going from 200 to 210 gives 5; a points measure going from 0.08 to
      // 0.095 gives 1.5.
      double v = relative ? 100.0 * (b / a - 1.0) : 100.0 * (b - a);
      // This also turns a negative zero into a plain 0. NaN fails the comparison and stays
      // visible.
      if (std::fabs(v) < kSummaryZero) v = 0.0;
      // Levels of points measures are stored in percent, 8 and 9.5 in the example above, so that
      // their difference equals the stored change. Relative measures keep their own unit.
      const double scale = relative ? 1.0 : 100.0;
      out.push_back({std::string(comparison), m.name, m.unit, p.name, v, scale * a, scale * b});
    }
}

std::string summary_csv(std::span<const SummaryValue> values, TableNote* note_out) {
  TableNote note;
  std::string out = "comparison,measure,unit,period,value,reference_value,scenario_value\n";
  for (const SummaryValue& v : values) {
    append_csv_name(out, v.comparison);
    fmt::format_to(std::back_inserter(out), ",{},{},{}", v.measure, v.unit, v.period);
    // Each of the three numbers is checked separately, so one NaN level is counted twice: once as
    // itself and once through the change computed from it.
    for (double x : {v.value, v.reference_value, v.scenario_value}) {
      out.push_back(',');
      append_csv_number(out, x);
      count_nonfinite(x, note, [&] { return fmt::format("{}, {}, {}", v.comparison, v.measure, v.period); });
    }
    out.push_back('\n');
    ++note.rows;
  }
  if (note_out) *note_out = std::move(note);
  return out;
}

TableNote write_summary_csv(const std::string& path, std::span<const SummaryValue> values) {
  TableNote note;
  const std::string text = summary_csv(values, &note);
  return write_table_file(path, text, std::move(note));
}

// The label column is 32 wide and each period 9, in the heading and in the rows; the widths must
// change together. The text ends without a line break.
std::string summary_console_text(std::string_view comparison, std::span<const SummaryValue> values) {
  std::string text = fmt::format("{}: change against the reference\n  {:<32}", comparison, "");
  for (const SummaryPeriod& p : kSummaryPeriods) text += fmt::format("{:>9}", p.name);
  for (const SummaryMeasure& m : kSummaryMeasures) {
    text += fmt::format("\n  {:<32}", fmt::format("{} ({})", m.name, m.unit == "%" ? "%" : "points"));
    // Records are picked by comparison and measure only; the period is not checked, so values in
    // another order would land under the wrong heading.
    for (const SummaryValue& v : values)
      if (v.comparison == comparison && v.measure == m.name) text += fmt::format("{:>+9.2f}", v.value);
  }
  return text;
}

namespace {

// A name in a Markdown table cell: its | and \\ escaped, line breaks as blanks.
std::string markdown_cell(std::string_view text) {
  std::string out;
  for (char ch : text) {
    // Besides the cell separator and the backslash, the characters that open emphasis, code, HTML
    // or links are escaped, so a name shows as written.
    if (ch == '|' || ch == '\\' || ch == '*' || ch == '`' || ch == '<' || ch == '[') out.push_back('\\');
    // A line break would end the table row. A carriage return followed by a line feed becomes two
    // blanks.
    out.push_back(ch == '\n' || ch == '\r' ? ' ' : ch);
  }
  return out;
}

}  // namespace

// Comparisons appear in the order of their first record, and their records need not be adjacent,
// because each section scans all values again.
std::string summary_markdown(std::span<const SummaryValue> values) {
  std::string out = "# Change of each reform against its reference\n";
  std::vector<std::string_view> done;
  for (const SummaryValue& first : values) {
    if (std::find(done.begin(), done.end(), first.comparison) != done.end()) continue;
    done.push_back(first.comparison);
    out += fmt::format("\n## {}\n\n| measure |", markdown_cell(first.comparison));
    for (const SummaryPeriod& p : kSummaryPeriods) out += fmt::format(" {} |", p.name);
    out += "\n|---|";
    // One right-aligned column per period; the number must match the heading row for the lines to
    // form a table.
    for (std::size_t i = 0; i < kSummaryPeriods.size(); ++i) out += "---:|";
    for (const SummaryMeasure& m : kSummaryMeasures) {
      out += fmt::format("\n| {} ({}) |", markdown_cell(m.name), m.unit == "%" ? "%" : "points");
      // A non-finite change still fills its cell, as n/a, so later periods do not shift left.
      // Adding 0.0 turns an exact negative zero into a positive one before the sign is printed.
      for (const SummaryValue& v : values)
        if (v.comparison == first.comparison && v.measure == m.name)
          out += std::isfinite(v.value) ? fmt::format(" {:+.2f} |", v.value + 0.0) : " n/a |";
    }
    out += "\n";
  }
  out += "\nRelative measures (%): 100·(reform/reference − 1); points: 100·(reform − reference), in percentage "
         "points. summary.csv holds the full values and the levels.\n";
  return out;
}

const std::array<DecompositionFactor, 5> kDecompositionFactors{{
    {"old_age_dependency", &ScenarioPaths::decomp_old_age_dependency},
    {"coverage", &ScenarioPaths::decomp_coverage},
    {"benefit_ratio", &ScenarioPaths::decomp_benefit_ratio},
    {"inverse_employment", &ScenarioPaths::decomp_inverse_employment},
    {"labour_share", &ScenarioPaths::decomp_labour_share},
}};

// Logarithms turn the product of factors into a sum, and one common weight converts each part to
// points of output. If spending goes from 0.10 to 0.12, the total log change is 0.1823 and the
// weight 0.1097; a factor that rises by 10 % carries 0.0953, or about 1.05 of the 2 points.
void decompose_spending(const ScenarioPaths& from, int from_year, const ScenarioPaths& to, int to_year,
                        std::vector<DecompositionRow>& out) {
  const int t0 = period_of_year(from_year), t1 = period_of_year(to_year);
  const double s0 = from.pillar1_spending_to_output(t0), s1 = to.pillar1_spending_to_output(t1);
  // Both ratios must be positive for the logarithm to be finite. Equal ratios give 0, which the
  // next step must not divide by.
  const double total = std::log(s1 / s0);
  // The logarithmic mean of s0 and s1: (s1 − s0)/ln(s1/s0), s0 when they are equal.
  const double mean = total != 0.0 ? (s1 - s0) / total : s0;
  // A change within the solvers' accuracy of zero is rounding, not an effect: written 0.
  auto row = [&](std::string_view factor, double log_change, double points) {
    // Both numbers are cleared together, so a row never shows points without a log change. The
    // total row passes through the same rule.
    if (std::fabs(log_change) < kDecompositionZero) log_change = points = 0.0;
    out.push_back({from.name, from_year, to.name, to_year, factor, log_change, points});
  };
  for (const DecompositionFactor& f : kDecompositionFactors) {
    const double c = std::log((to.*f.path)(t1) / (from.*f.path)(t0));
    row(f.name, c, 100.0 * mean * c);
  }
  // The total comes from the spending ratios themselves, not from adding the factor rows, so those
  // match it only up to rounding and the changes written as 0.
  row("total", total, 100.0 * (s1 - s0));
}

// Both scenario names go through append_csv_name, while the factor is written as it is, since it
// comes from the fixed list or is "total".
std::string decomposition_csv(std::span<const DecompositionRow> rows, TableNote* note_out) {
  TableNote note;
  std::string out = "from_scenario,from_year,to_scenario,to_year,factor,log_change,points_of_gdp\n";
  for (const DecompositionRow& r : rows) {
    append_csv_name(out, r.from_scenario);
    fmt::format_to(std::back_inserter(out), ",{},", r.from_year);
    append_csv_name(out, r.to_scenario);
    fmt::format_to(std::back_inserter(out), ",{},{}", r.to_year, r.factor);
    for (double x : {r.log_change, r.points_of_gdp}) {
      out.push_back(',');
      append_csv_number(out, x);
      count_nonfinite(x, note, [&] {
        return fmt::format("{} {} to {} {}, {}", r.from_scenario, r.from_year, r.to_scenario, r.to_year, r.factor);
      });
    }
    out.push_back('\n');
    ++note.rows;
  }
  if (note_out) *note_out = std::move(note);
  return out;
}

}  // namespace olg
