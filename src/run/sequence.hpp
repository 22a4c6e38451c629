// The sequence of a run's scenarios, whichever front called it: each scenario is
// prepared from its description, solves its steady states and its transition, and
// leaves what later scenarios need of it in the handoff (RunHandoff).  What a scenario
// needs follows from its description: its transition kind, its base, the scenario
// whose funds it starts with.  Nothing is printed here; the caller hears of every
// solver that ends (SolverListener) and of every scenario done (ScenarioListener).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "model/state.hpp"
#include "solver/solver_storage.hpp"
#include "steady/steady_state.hpp"
#include "transition/path_state.hpp"
#include "transition/transitions.hpp"

namespace olg {

// Storage of the three transition kinds and the two sets of transition paths, created
// once per run.  The baseline and the 1999 reform use the first set, the switches the
// second.
struct Workspace {
  PathState payg, funded, reform_switch;
  TransitionPaths paths_first, paths_second;
  AndersonStorage solver_storage;  // of the accelerated solver, shared by the transitions
  SteadyStarts steady_starts;      // earlier steady-state roots (a batch's; off in a run of its own)
  Workspace() { payg.solver_storage = funded.solver_storage = reform_switch.solver_storage = &solver_storage; }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
};

// The workspace and paths a transition of the given kind leaves its results in.
const PathState& kind_state(const Workspace& ws, TransitionKind kind);
const TransitionPaths& kind_paths(const Workspace& ws, TransitionKind kind);

// What one solved scenario leaves for later ones.
struct SolvedScenario {
  std::string id;
  TransitionKind kind = TransitionKind::Baseline;
  std::string file_prefix;  // its result files: the path a switch from it reads back
  double g = 0;             // government consumption of its final steady state (reformed)
  double upsilon = 0;       // lump-sum tax of its final steady state (reformed)
  Profile bequest_left;     // bequests of its final steady state (reformed)
  Path funds;               // the pension funds' assets per effective labour unit along its path
  // Its path, kept in memory when it is a switch that a later switch starts from.
  std::unique_ptr<BasePath> path;
};

// Everything one scenario hands to a later one.
struct RunHandoff {
  // From the baseline: its initial steady state and bequests (period 1 of every
  // transition) and the savings of its final steady state (a switch's planning savings).
  SteadyStateResult ss_old;
  Profile bequest_left_old;
  Profile s_payg_last;
  // Every scenario solved so far (a deque: references stay valid as it grows).
  std::deque<SolvedScenario> solved;

  // The solved scenario of that id; throws RunError naming `who` when it was not solved.
  const SolvedScenario& get(std::string_view id, std::string_view who) const;
};

// What the switch of scenario sc starts from besides its steady states: the funds of
// sc.funds_from (none: zero) and the path of its base: its result files, or in memory
// (a switch base's kept path; with run.base_path_in_memory, the funded transition's
// workspace).
SwitchStart switch_start(const RunHandoff& h, const ScenarioConfig& sc, const StoredReformPath* in_memory = nullptr);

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
SteadyStates solve_steady_states(const Model& m, RunHandoff& h, const SolverListener& told,
                                 SteadyStarts* starts = nullptr);

// The scenario's transition from ss in its workspace; the handoff takes what later
// scenarios need of it.
SolveSummary solve_transition(const Model& m, const SteadyStates& ss, Workspace& ws, RunHandoff& h,
                              RunProgress& progress);

// Told when a scenario's transition has ended, with its paths still in the workspace.
using ScenarioListener = std::function<void(const Model&, const Workspace&)>;

// The classic run's scenarios: the baseline, the 1999, 2011 and 2013 reforms.
std::vector<ScenarioConfig> classic_scenarios();

// Runs the scenarios in the order given (a plan: each after those it needs; m.demo read
// already) and leaves their result files in the working folder.  progress.observer (if
// any) hears of each scenario as it starts; done (optional) is told after each.
void run_scenarios(Model& m, const RunSettings& run, Workspace& ws, RunProgress& progress,
                   const std::vector<ScenarioConfig>& scenarios, const SolverListener& told, const ScenarioListener& done = {});

}  // namespace olg
