// steady_states.csv: the initial and the final steady state of every scenario.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/error.hpp"
#include "study/steady_table.hpp"

namespace olg {
namespace {

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string f; std::getline(in, f, sep);) out.push_back(f);
  return out;
}

// Period 1 gives the initial row and period T the final one, each column in the order
// of aggregates.csv, every number read back bit for bit; k/y and the hours follow.
TEST(SteadyStatesTable, RowsAreTheFirstAndLastPeriodOfEveryScenario) {
  std::vector<ScenarioPaths> paths(2);
  std::vector<SteadyStateExtras> extras(2);
  paths[0].name = "baseline";
  paths[1].name = "my, reform";
  const auto& columns = aggregate_columns();
  for (int s = 0; s < 2; ++s)
    for (int t = 1; t <= T; ++t) {
      for (std::size_t k = 0; k < columns.size(); ++k) (paths[s].*columns[k].path)(t) = s * 100.0 + k + t / 3.0;
      extras[s].average_hours(t) = 0.3 + s * 0.01 + t * 1e-4;
      extras[s].labour_tax_revenue_to_output(t) = 0.07 + s * 0.01 + t * 1e-5;
      extras[s].capital_tax_revenue_to_output(t) = 0.03 + s * 0.01 + t * 1e-5;
      extras[s].consumption_tax_revenue_to_output(t) = 0.06 + s * 0.01 + t * 1e-5;
    }
  const std::vector<SteadyStateSource> src = {{paths[0], extras[0]}, {paths[1], extras[1]}};
  TableNote note;
  const std::vector<std::string> lines = split(steady_states_csv(src, &note), '\n');
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(note.rows, 4);
  EXPECT_EQ(note.nonfinite, 0);
  std::string header = "scenario,steady_state";
  for (const AggregateColumn& c : columns) header += "," + std::string(c.name);
  EXPECT_EQ(lines[0], header + ",capital_to_output,average_hours,labour_tax_revenue_to_output,"
                                "capital_tax_revenue_to_output,consumption_tax_revenue_to_output");
  const struct {
    int scenario, period;
    const char* prefix;
  } rows[] = {{0, 1, "baseline,initial,"},
              {0, T, "baseline,final,"},
              {1, 1, "\"my, reform\",initial,"},
              {1, T, "\"my, reform\",final,"}};
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(lines[r + 1]);
    const auto& row = rows[r];
    ASSERT_EQ(lines[r + 1].rfind(row.prefix, 0), 0u);
    const std::vector<std::string> f = split(lines[r + 1].substr(std::string(row.prefix).size()), ',');
    ASSERT_EQ(f.size(), columns.size() + 5);
    const ScenarioPaths& p = paths[row.scenario];
    for (std::size_t k = 0; k < columns.size(); ++k) EXPECT_EQ(std::stod(f[k]), (p.*columns[k].path)(row.period));
    EXPECT_EQ(std::stod(f[columns.size()]), p.capital(row.period) / p.output(row.period));
    const SteadyStateExtras& x = extras[row.scenario];
    EXPECT_EQ(std::stod(f[columns.size() + 1]), x.average_hours(row.period));
    EXPECT_EQ(std::stod(f[columns.size() + 2]), x.labour_tax_revenue_to_output(row.period));
    EXPECT_EQ(std::stod(f[columns.size() + 3]), x.capital_tax_revenue_to_output(row.period));
    EXPECT_EQ(std::stod(f[columns.size() + 4]), x.consumption_tax_revenue_to_output(row.period));
  }

  // A value that is not finite is counted and placed; a repeated name is refused.
  paths[1].capital(T) = std::nan("");
  steady_states_csv(src, &note);
  EXPECT_EQ(note.nonfinite, 2);  // capital and capital_to_output
  EXPECT_EQ(note.first_nonfinite, "scenario my, reform, final steady state, capital");
  const std::vector<SteadyStateSource> twice = {{paths[0], extras[0]}, {paths[0], extras[0]}};
  EXPECT_THROW(steady_states_csv(twice), RunError);
}

// Hours per person of working age: the ages before the first pension, weighted by
// their numbers; retirees' hours do not count.
TEST(SteadyStatesTable, AverageHoursWeighTheWorkingAgesByTheirNumbers) {
  Table N, l;
  IntPath jbar;
  for (int t = 1; t <= T; ++t) {
    jbar(t) = t < 100 ? 3 : 2;
    for (int j = 1; j <= J; ++j) {
      N(j, t) = j == 1 ? 3.0 : 1.0;
      l(j, t) = j == 1 ? 0.2 : j == 2 ? 0.6 : 0.9;  // the 0.9 of older ages is retirees' (never counted)
    }
  }
  Path out;
  average_hours_path(N, l, jbar, out);
  EXPECT_DOUBLE_EQ(out(1), (3 * 0.2 + 0.6) / 4.0);
  EXPECT_DOUBLE_EQ(out(T), 0.2);
}

}  // namespace
}  // namespace olg
