// The plan of a run: which scenarios to solve, in which order.  It follows from the
// descriptions alone: the selected scenarios, each with what it needs before it (the
// baseline, whose initial steady state every scenario starts from; a switch's base and
// the scenario whose funds it starts with; the scenario its welfare is compared with),
// each after everything it needs.
#pragma once

#include <string>
#include <vector>

#include "config/config.hpp"
#include "model/state.hpp"

namespace olg {

// Every scenario a run can solve: the four built-ins, then the reforms of the user's
// own in the order they were written.
std::vector<ScenarioConfig> known_scenarios(const RunSettings& run);

// The scenarios to solve (run.scenarios; all when empty) with what they need, each
// after what it needs, otherwise in the order of known_scenarios.  `added` receives the
// ids added because a selected scenario needs them.  Throws ConfigError on a scenario
// that needs one that is unknown, or on a cycle.
std::vector<ScenarioConfig> scenario_plan(const RunSettings& run, std::vector<std::string>* added = nullptr);

// True when the plan holds every scenario of the classic table results.csv.
bool plan_has_classic_table(const std::vector<ScenarioConfig>& plan);

}  // namespace olg
