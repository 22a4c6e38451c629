// steady_states.csv: the two steady states of every scenario, one row each.
//
// Columns: scenario, steady_state ("initial": period 1, 1999, the stationary economy
// every transition starts from; "final": the last period, 2379, where the path has
// settled on the scenario's final steady state), then the columns of aggregates.csv in
// their order, then capital_to_output (k/y) and average_hours (hours per person of working
// age, ages before the first pension, as a share of the time endowment).  Format as
// aggregates.csv's (study/tables.hpp).
#pragma once

#include <span>
#include <string>

#include "model/dimensions.hpp"
#include "study/tables.hpp"

namespace olg {

// What the table reads of one scenario.
struct SteadyStateSource {
  const ScenarioPaths& paths;
  const Path& average_hours;
};

// The columns after "scenario,steady_state" beyond those of aggregates.csv.
inline constexpr const char* kSteadyStateExtraColumns[] = {"capital_to_output", "average_hours"};

// Hours per person of working age in every period: Σ N·l / Σ N over the ages before jbar(t).
void average_hours_path(const Table& N, const Table& l, const IntPath& jbar, Path& out);

// The table's text; throws RunError on an empty or repeated scenario name.
std::string steady_states_csv(std::span<const SteadyStateSource> scenarios, TableNote* note = nullptr);

}  // namespace olg
