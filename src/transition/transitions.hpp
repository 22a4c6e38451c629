// The three transition solvers.  Each reads the model (never writes it) and the
// steady states it runs between, solves its fixed point in its own workspace with the
// run's method (src/solver), writes its result files and returns how it ended; its
// paths stay in the workspace and in the paths for the caller.  A non-finite error sum
// throws RunError at once.  progress holds the run's iteration counter and observer.
#pragma once

#include <string_view>

#include "model/state.hpp"
#include "transition/path_state.hpp"
#include "transition/result_files.hpp"

namespace olg {

// The name of a transition kind's solver in messages: "baseline transition", "funded
// transition", "reform-switch transition".
const char* transition_name(TransitionKind kind);

// Baseline: pay-as-you-go pillar I from ss_old to ss_new.
SolveSummary solve_payg_transition(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args,
                                   RunProgress& progress);

// 1999 reform: three pension accounts, from ss_old to the reformed ss_new.
SolveSummary solve_funded_transition(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args,
                                     RunProgress& progress);

// What a switch starts from besides its steady states: the pension funds' assets per
// effective labour unit its first capital share reads, and the prefix of the result
// files of the base path it follows up to the period before its reform.
// The base path comes from its result files (the 1999 reform's, as the classic program
// reads them back) unless it is handed in memory (a base that is itself a switch).
struct BasePath;
struct SwitchStart {
  const Path& funds;
  std::string_view base_prefix;
  // The base path in memory, read instead of its result files when given (a study run).
  const StoredReformPath* base_in_memory = nullptr;
  // A switch base's path, kept in memory when it ended (read before base_in_memory and the files).
  const BasePath* base_path = nullptr;
};

// The tables of a base path a switch starts from (periods 1..301 are read).
struct BasePath {
  Path k, tC, g, upsilon;
  Path CM;  // the consumption floor's top-ups (a reform that keeps the 1999 transition's rules reads them)
  double funds_moved = 0;  // the value of the funds' move of the base (PathState::funds_moved), counted again
  Table l, c, sv, s_bar, b1, b1a, b2, pillarI, pillarI_a, pillarII, bequest_left;
};
// The base path of a switch that has just ended, from its workspace.
void keep_base_path(const PathState& ps, const TransitionPaths& args, BasePath& out);

// A switch (the 2011 and 2013 reforms, reforms of the user's own): the stored base path
// up to the period before the reform, then the new rules.
SolveSummary solve_reform_switch_transition(const Model& m, const SteadyStates& ss, const SwitchStart& start,
                                            PathState& ps, TransitionPaths& args, RunProgress& progress);

}  // namespace olg
