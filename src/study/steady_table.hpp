// steady_states.csv: the two steady states of every scenario, one row each.
//
// Columns: scenario, steady_state ("initial": period 1, 1999, the stationary economy
// every transition starts from; "final": the last period, 2379, where the path has
// settled on the scenario's final steady state), then the columns of aggregates.csv in
// their order, then capital_to_output (k/y), average_hours (hours per person of working
// age, ages before the first pension, as a share of the time endowment) and the revenue
// of the labour-income, capital-income and consumption taxes as shares of output.
// Format as aggregates.csv's (study/tables.hpp).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/dimensions.hpp"
#include "study/tables.hpp"

namespace olg {

// What a scenario leaves for the table beyond its aggregates.csv paths.
struct SteadyStateExtras {
  Path average_hours;
  // Each tax's revenue over output, as the government's budget counts it in the period:
  // τ_l·(w − contributions + pensions)/y, τ_k·r_p·A/(G·y) (A the assets of the period
  // before, G growth) and tC·C/y (C consumption net of the tax).
  Path labour_tax_revenue_to_output, capital_tax_revenue_to_output, consumption_tax_revenue_to_output;
};

// What the table reads of one scenario.
struct SteadyStateSource {
  const ScenarioPaths& paths;
  const SteadyStateExtras& extras;
};

// The columns after "scenario,steady_state" beyond those of aggregates.csv (new ones go
// last, so that readers by position keep working).
inline constexpr const char* kSteadyStateExtraColumns[] = {
    "capital_to_output", "average_hours", "labour_tax_revenue_to_output", "capital_tax_revenue_to_output",
    "consumption_tax_revenue_to_output"};

// The value of the extra column i (kSteadyStateExtraColumns) of a scenario in period t.
double steady_extra_value(const ScenarioPaths& p, const SteadyStateExtras& x, std::size_t i, int t);

// Every column after "scenario,steady_state", in the table's order.
std::vector<std::string_view> steady_state_columns();

// Hours per person of working age in every period: Σ N·l / Σ N over the ages before jbar(t).
void average_hours_path(const Table& N, const Table& l, const IntPath& jbar, Path& out);

// The table's text; throws RunError on an empty or repeated scenario name.
std::string steady_states_csv(std::span<const SteadyStateSource> scenarios, TableNote* note = nullptr);

}  // namespace olg
