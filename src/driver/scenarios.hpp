// The sequence of the four scenarios of a run: the baseline, the 1999 reform, the
// 2011 and 2013 reforms.  Each scenario is prepared from its configuration, solves
// its steady states and its transition, and hands what the next ones need to them
// through one struct (ScenarioHandoff).  Nothing is printed here but the solvers' own
// console lines; the caller is told of every solver that ends.
#pragma once

#include <functional>
#include <vector>

#include "model/state.hpp"
#include "steady/steady_state.hpp"
#include "transition/path_state.hpp"
#include "transition/solver_storage.hpp"

namespace olg {

// Storage of the three transition solvers and the two sets of transition arrays,
// created once per run.
struct Workspace {
  PathState payg, funded, reform_switch;
  TransitionArgs args_first, args_second;  // baseline + 1999; 2011 + 2013
  AndersonStorage solver_storage;          // of the accelerated solver, shared by the transitions
  Workspace() { payg.solver_storage = funded.solver_storage = reform_switch.solver_storage = &solver_storage; }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
};

// What one scenario hands to the next (the 1999 path itself is handed on in its result
// files, prefix "1999_", which the 2011 and 2013 transitions read back).
struct ScenarioHandoff {
  SteadyStateResult ss_old;    // the baseline's initial steady state: period 1 of every transition
  Profile bequest_left_old;    // its bequests: the 1999 transition's starting table up to period 301
  Profile s_payg_last;         // savings of the baseline's final steady state: the switch's planning savings
  double g_ref = 0;            // government consumption of the 1999 reformed steady state (kept by 2011, 2013)
  double upsilon_ref = 0;      // lump-sum tax of the 1999 reformed steady state (kept by 2011, 2013)
  Profile bequest_left_1999;   // bequests of the 1999 reformed steady state: the switch's periods 302..381
  Path funds;                  // pension funds' assets of the last switch transition (2013 starts from 2011's)
  Path funds_1999;             // pension funds' assets of the 1999 transition (reforms of the user's own start there)
};

// What a transition starts from: the state start (period 1 and the starting guess) with
// its bequests, and the final steady state (periods 302..381) with its tax rates.
SteadyStates transition_boundaries(const SteadyStateResult& start, const Profile& start_bequests,
                                   const SteadyStateSolution& final);

// Told when a solver ends: the scenario, the solver's name, its summary, and whether
// it is a transition (whose cap is a warning) or a steady state.
using SolverListener = std::function<void(const ScenarioConfig&, const char* solver, const SolveSummary&,
                                          bool transition)>;

// The steady states of the scenario m is prepared for (prepare_scenario), told to
// `told`, and what its transition starts from; the handoff takes what later scenarios
// need of them.
SteadyStates solve_steady_states(const Model& m, ScenarioHandoff& h, const SolverListener& told);

// The scenario's transition from ss in its workspace; the handoff takes what later
// scenarios need of it.
SolveSummary solve_transition(const Model& m, const SteadyStates& ss, Workspace& ws, ScenarioHandoff& h,
                              RunProgress& progress);

// The workspace and arrays a scenario's transition leaves its paths in.
const PathState& scenario_state(const Workspace& ws, Scenario s);
const TransitionArgs& scenario_args(const Workspace& ws, Scenario s);

// The name of a scenario's transition solver in messages.
const char* transition_name(Scenario s);

// Told when a scenario's transition has ended, with its paths still in the workspace.
using ScenarioListener = std::function<void(const Model&, const Workspace&)>;

// The classic run's scenarios: the baseline, the 1999, 2011 and 2013 reforms.
std::vector<ScenarioConfig> classic_scenarios();

// Runs the scenarios in the order given for m.run (m.demo read already), printing the
// classic step line of each when m.run.classic_console, and leaves their result files in
// the working folder.  The baseline comes first and the 1999 reform before any reform
// that starts from its path.  done (optional) is told after each scenario.
void run_scenarios(Model& m, Workspace& ws, RunProgress& progress, const std::vector<ScenarioConfig>& scenarios,
                   const SolverListener& told, const ScenarioListener& done = {});

}  // namespace olg
