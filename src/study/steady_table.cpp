/*
 * Computes hours per working-age person and writes the steady-state table as CSV text. The hours
 * series is made beforehand and reaches the table through SteadyStateSource; the table reads each
 * path at periods 1 and T only.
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
    // Stops before jbar(t) and never passes J. With jbar 3, populations 100 and 50 and hours 0.4
    // and 0.3, the result is 55 / 150, about 0.367.
    for (int j = 1; j < jbar(t) && j <= J; ++j) {
      hours += N(j, t) * l(j, t);
      people += N(j, t);
    }
    // A period without people below jbar gives 0 instead of dividing by zero.
    out(t) = people > 0.0 ? hours / people : 0.0;
  }
}

std::string steady_states_csv(std::span<const SteadyStateSource> scenarios, TableNote* note_out) {
  std::set<std::string_view> seen;
  // Names are checked before any text is built, so a refused call leaves `note_out` untouched.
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
        // Counts every non-finite value but describes just the first, as the old count is 0 only
        // then.
        if (!std::isfinite(v) && note.nonfinite++ == 0)
          note.first_nonfinite = fmt::format("scenario {}, {} steady state, {}", p.name, label, column);
      };
      // Values must follow the header's order: aggregate columns, then the two extras.
      for (const AggregateColumn& col : aggregate_columns()) value((p.*col.path)(t), col.name);
      value(p.capital(t) / p.output(t), kSteadyStateExtraColumns[0]);
      value(s.average_hours(t), kSteadyStateExtraColumns[1]);
      out.push_back('\n');
      ++note.rows;
    }
  }
  if (note_out) *note_out = std::move(note);
  return out;
}

}  // namespace olg
