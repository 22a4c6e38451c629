#include "study/ministry_tables.hpp"
#include "model/calendar.hpp"

#include <cmath>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "model/error.hpp"

namespace olg {

namespace {

void check_scenario_names(std::span<const ScenarioCohorts* const> scenarios) {
  std::set<std::string_view> seen;
  for (const ScenarioCohorts* s : scenarios) {
    if (s->name.empty()) throw RunError("cohorts.csv: scenario: a name is empty");
    if (!seen.insert(s->name).second)
      throw RunError(fmt::format("cohorts.csv: scenario: the name \"{}\" appears twice", s->name));
  }
}

template <class Where>
void count_nonfinite(double v, TableNote& note, const Where& where) {
  if (!std::isfinite(v) && note.nonfinite++ == 0) note.first_nonfinite = where();
}

}  // namespace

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

TableNote write_cohorts_csv(const std::string& path, std::span<const ScenarioCohorts* const> scenarios) {
  TableNote note;
  const std::string text = cohorts_csv(scenarios, &note);
  return write_table_file(path, text, std::move(note));
}

const std::array<SummaryMeasure, 7> kSummaryMeasures{{
    {"output", "%", [](const ScenarioPaths& p, int t) { return p.gdp_index(t); }},
    {"capital", "%", [](const ScenarioPaths& p, int t) { return p.capital(t) * p.effective_labour(t); }},
    {"consumption", "%", [](const ScenarioPaths& p, int t) { return p.consumption_per_person_index(t); }},
    {"hours", "%", [](const ScenarioPaths& p, int t) { return p.hours_worked(t); }},
    {"interest_rate", "points", [](const ScenarioPaths& p, int t) { return p.interest_rate(t); }},
    {"pillar1_deficit", "points", [](const ScenarioPaths& p, int t) { return p.pillar1_deficit_to_output(t); }},
    {"pension_spending", "points", [](const ScenarioPaths& p, int t) { return p.pillar1_spending_to_output(t); }},
}};

const std::array<SummaryPeriod, 5> kSummaryPeriods{{
    {"2020", period_of_year(2020)}, {"2030", period_of_year(2030)}, {"2050", period_of_year(2050)}, {"2080", period_of_year(2080)}, {"final", T}}};

void summarize_comparison(std::string_view comparison, const ScenarioPaths& reference, const ScenarioPaths& reform,
                          std::vector<SummaryValue>& out) {
  for (const SummaryMeasure& m : kSummaryMeasures)
    for (const SummaryPeriod& p : kSummaryPeriods) {
      const double a = m.of(reference, p.t), b = m.of(reform, p.t);
      const double v = m.unit == "%" ? 100.0 * (b / a - 1.0) : 100.0 * (b - a);
      out.push_back({std::string(comparison), m.name, m.unit, p.name, v});
    }
}

std::string summary_csv(std::span<const SummaryValue> values, TableNote* note_out) {
  TableNote note;
  std::string out = "comparison,measure,unit,period,value\n";
  for (const SummaryValue& v : values) {
    append_csv_name(out, v.comparison);
    fmt::format_to(std::back_inserter(out), ",{},{},{},", v.measure, v.unit, v.period);
    append_csv_number(out, v.value);
    count_nonfinite(v.value, note, [&] { return fmt::format("{}, {}, {}", v.comparison, v.measure, v.period); });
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

std::string summary_console_text(std::string_view comparison, std::span<const SummaryValue> values) {
  std::string text = fmt::format("{}: change against the reference\n  {:<26}", comparison, "");
  for (const SummaryPeriod& p : kSummaryPeriods) text += fmt::format("{:>9}", p.name);
  for (const SummaryMeasure& m : kSummaryMeasures) {
    text += fmt::format("\n  {:<26}", fmt::format("{} ({})", m.name, m.unit == "%" ? "%" : "points"));
    for (const SummaryValue& v : values)
      if (v.comparison == comparison && v.measure == m.name) text += fmt::format("{:>+9.2f}", v.value);
  }
  return text;
}

}  // namespace olg
