// What a study keeps of each solved scenario for its tables and welfare, copied from
// the workspace before the next scenario reuses it, and the English line it prints.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/state.hpp"
#include "run/sequence.hpp"
#include "study/ministry_tables.hpp"
#include "study/steady_table.hpp"
#include "study/tables.hpp"

namespace olg {

struct StudyScenario {
  ScenarioConfig scenario;
  ScenarioPaths paths;
  std::unique_ptr<Table> c = std::make_unique<Table>(), l = std::make_unique<Table>();
  Path tC;
  SteadyStateExtras steady_extras;  // hours per person of working age, tax revenues (steady_states.csv)
  std::unique_ptr<ScenarioCohorts> cohorts = std::make_unique<ScenarioCohorts>();
  std::vector<std::pair<std::string, SolveSummary>> steady;  // each steady state's solver and summary
  SolveSummary transition;
};

// The paths, consumption, hours and tax rate of the scenario m was solved for, from
// the workspace its transition left them in, with the figures a ministry reports (the
// years' and the cohorts').
void collect(const Model& m, const Workspace& ws, StudyScenario& out);

// One English line: "<id>: <steady state> <n> iterations (error <e>), ...; <transition
// summary>".
std::string scenario_line(const StudyScenario& s);

}  // namespace olg
