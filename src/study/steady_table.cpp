/*
 * Turns solved scenario paths into the text of a CSV with two rows per scenario, read at period 1
 * and period T. The aggregate columns are read straight from the paths through member pointers,
 * and the extra ones go through a switch on their index. Header, rows and the separate column list
 * each walk the same two column lists in the same order, so a change of order has to be made in
 * all three.
 */
#include "study/steady_table.hpp"

#include <cmath>
#include <set>

#include <fmt/format.h>

#include "model/error.hpp"

namespace olg {

void average_hours_path(const Table& N, const Table& l, const IntPath& jbar, Path& out) {
  for (int t = 1; t <= T; ++t) {
    double hours = 0.0, people = 0.0;
    // The bound is strict: with jbar(t) = 3 only ages 1 and 2 count, so N = 2, 1 and l = 0.3, 0.6
    // give 1.2 / 3 = 0.4.
    for (int j = 1; j < jbar(t) && j <= J; ++j) {
      hours += N(j, t) * l(j, t);
      people += N(j, t);
    }
    // With jbar(t) = 1 no age is counted, and the guard gives 0 instead of 0/0.
    out(t) = people > 0.0 ? hours / people : 0.0;
  }
}

double steady_extra_value(const ScenarioPaths& p, const SteadyStateExtras& x, std::size_t i, int t) {
  // Case numbers are positions in kSteadyStateExtraColumns; a name added there without a case here
  // makes the table throw.
  switch (i) {
    case 0: return p.capital(t) / p.output(t);
    case 1: return x.average_hours(t);
    case 2: return x.labour_tax_revenue_to_output(t);
    case 3: return x.capital_tax_revenue_to_output(t);
    case 4: return x.consumption_tax_revenue_to_output(t);
    default: break;
  }
  throw RunError(fmt::format("steady_states.csv: no extra column {}", i));
}

std::vector<std::string_view> steady_state_columns() {
  std::vector<std::string_view> out;
  for (const AggregateColumn& col : aggregate_columns()) out.push_back(col.name);
  for (const char* name : kSteadyStateExtraColumns) out.emplace_back(name);
  return out;
}

std::string steady_states_csv(std::span<const SteadyStateSource> scenarios, TableNote* note_out) {
  std::set<std::string_view> seen;
  for (const SteadyStateSource& s : scenarios) {
    if (s.paths.name.empty()) throw RunError("steady_states.csv: scenario: a name is empty");
    if (!seen.insert(s.paths.name).second)
      throw RunError(fmt::format("steady_states.csv: scenario: the name \"{}\" appears twice", s.paths.name));
  }
  TableNote note;
  std::string out = "scenario,steady_state";
  for (const AggregateColumn& col : aggregate_columns()) {
    out.push_back(',');
    out.append(col.name);
  }
  for (const char* name : kSteadyStateExtraColumns) {
    out.push_back(',');
    out.append(name);
  }
  out.push_back('\n');
  for (const SteadyStateSource& s : scenarios) {
    for (const auto& [label, t] : {std::pair{"initial", 1}, std::pair{"final", T}}) {
      const ScenarioPaths& p = s.paths;
      append_csv_name(out, p.name);
      out.push_back(',');
      out.append(label);
      auto value = [&](double v, std::string_view column) {
        out.push_back(',');
        append_csv_number(out, v);
        // A value that is not finite is still written; the post-increment lets only the first one
        // set the message, while the count goes on.
        if (!std::isfinite(v) && note.nonfinite++ == 0)
          note.first_nonfinite = fmt::format("scenario {}, {} steady state, {}", p.name, label, column);
      };
      for (const AggregateColumn& col : aggregate_columns()) value((p.*col.path)(t), col.name);
      for (std::size_t i = 0; i < std::size(kSteadyStateExtraColumns); ++i)
        value(steady_extra_value(p, s.extras, i, t), kSteadyStateExtraColumns[i]);
      out.push_back('\n');
      ++note.rows;
    }
  }
  // Reached only on success, so a throw leaves the caller's note untouched.
  if (note_out) *note_out = std::move(note);
  return out;
}

}  // namespace olg
