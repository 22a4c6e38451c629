#include "run/sequence.hpp"

#include <fmt/format.h>

#include "model/error.hpp"
#include "model/parameters.hpp"
#include "steady/steady_state.hpp"
#include "transition/transitions.hpp"

namespace olg {

const PathState& kind_state(const Workspace& ws, TransitionKind kind) {
  switch (kind) {
    case TransitionKind::Baseline: return ws.payg;
    case TransitionKind::Funded: return ws.funded;
    case TransitionKind::Switch: break;
  }
  return ws.reform_switch;
}

const TransitionPaths& kind_paths(const Workspace& ws, TransitionKind kind) {
  return kind == TransitionKind::Switch ? ws.paths_second : ws.paths_first;
}

const SolvedScenario& RunHandoff::get(std::string_view id, std::string_view who) const {
  for (const SolvedScenario& s : solved)
    if (s.id == id) return s;
  throw RunError(fmt::format("{}: starts from scenario \"{}\", which has not been solved before it", who, id));
}

SwitchStart switch_start(const RunHandoff& h, const ScenarioConfig& sc, const StoredReformPath* in_memory) {
  static const Path kNoFunds{};  // zero
  const Path& funds = sc.funds_from.empty() ? kNoFunds : h.get(sc.funds_from, sc.name).funds;
  const SolvedScenario& base = h.get(sc.base, sc.name);
  return {funds, base.file_prefix, in_memory, base.path.get()};
}

SteadyStates transition_boundaries(const SteadyStateResult& start, const Profile& start_bequests,
                                   const SteadyStateSolution& final) {
  SteadyStates ss;
  ss.ss_old = start;
  ss.ss_new = final.rec;
  ss.s_old_ss.assign(start.sv);
  ss.s_last_ss.assign(final.rec.sv);
  ss.tC_ss = final.tC;
  ss.tau_l_ss = final.tau_l;
  ss.bequest_left_old.assign(start_bequests);
  ss.bequest_left_new.assign(final.bequest_left);
  return ss;
}

namespace {

// The record of a solved scenario, with what its final steady state leaves.
SolvedScenario& record(RunHandoff& h, const ScenarioConfig& sc) {
  SolvedScenario& s = h.solved.emplace_back();
  s.id = sc.id;
  s.kind = sc.kind;
  s.file_prefix = sc.file_prefix;
  return s;
}

void keep_final_steady_state(SolvedScenario& s, const SteadyStateSolution& final) {
  s.g = final.g;
  s.upsilon = final.upsilon;
  s.bequest_left.assign(final.bequest_left);
}

}  // namespace

SteadyStates solve_steady_states(const Model& m, RunHandoff& h, const SolverListener& told, SteadyStarts* starts) {
  const ScenarioConfig& sc = m.scenario;
  switch (sc.kind) {
    case TransitionKind::Baseline: {
      // Two pay-as-you-go steady states; the initial one is where every transition starts.
      const SteadyStateSolution initial = solve_payg_steady_state(
          m, {BudgetClosure::LumpSumTax, Snapshot::Initial, m.par.theta_old, /*tax_share_old=*/0.0, starts});
      told(sc, "initial steady state", initial.summary, false);
      const SteadyStateSolution final = solve_payg_steady_state(
          m, {BudgetClosure::ConsumptionTax, Snapshot::Final, m.par.theta_new, initial.rec.tax_share, starts});
      told(sc, "final steady state", final.summary, false);
      h.ss_old = initial.rec;
      h.bequest_left_old.assign(initial.bequest_left);
      h.s_payg_last.assign(final.rec.sv);
      record(h, sc);
      return transition_boundaries(initial.rec, initial.bequest_left, final);
    }
    case TransitionKind::Funded: {
      const SteadyStateSolution reformed = solve_reformed_steady_state(m, {h.ss_old.tax_share, 0.0, 0.0, starts});
      told(sc, "reformed steady state", reformed.summary, false);
      keep_final_steady_state(record(h, sc), reformed);
      return transition_boundaries(h.ss_old, h.bequest_left_old, reformed);
    }
    case TransitionKind::Switch: break;
  }
  // A switch keeps its base's government consumption and lump-sum tax.
  const SolvedScenario& base = h.get(sc.base, sc.name);
  if (!sc.switch_account_rules) {
    // A reform that keeps the 1999 transition's rules: its final steady state as that
    // transition's (government consumption and the lump-sum tax follow output).
    const SteadyStateSolution reformed = solve_reformed_steady_state(m, {h.ss_old.tax_share, 0.0, 0.0, starts});
    told(sc, "reformed steady state", reformed.summary, false);
    SteadyStates ss = transition_boundaries(h.ss_old, h.bequest_left_old, reformed);
    ss.s_payg_last.assign(h.s_payg_last);
    ss.g_ref = reformed.g;
    ss.upsilon_ref = reformed.upsilon;
    keep_final_steady_state(record(h, sc), reformed);
    return ss;
  }
  const SteadyStateSolution reformed = solve_reformed_steady_state(m, {h.ss_old.tax_share, base.g, base.upsilon, starts});
  told(sc, "reformed steady state", reformed.summary, false);
  // The starting bequest table takes this reform's steady-state bequests up to period
  // 301 (the base's path then replaces periods 2..301) and the base's after.
  SteadyStates ss = transition_boundaries(h.ss_old, reformed.bequest_left, reformed);
  ss.bequest_left_new.assign(base.bequest_left);
  ss.s_payg_last.assign(h.s_payg_last);
  ss.g_ref = base.g;
  ss.upsilon_ref = base.upsilon;
  keep_final_steady_state(record(h, sc), reformed);
  return ss;
}

SolveSummary solve_transition(const Model& m, const SteadyStates& ss, Workspace& ws, RunHandoff& h,
                              RunProgress& progress) {
  const ScenarioConfig& sc = m.scenario;
  SolveSummary summary;
  switch (sc.kind) {
    case TransitionKind::Baseline:
      summary = solve_payg_transition(m, ss, ws.payg, ws.paths_first, progress);
      break;
    case TransitionKind::Funded:
      summary = solve_funded_transition(m, ss, ws.funded, ws.paths_first, progress);
      break;
    case TransitionKind::Switch: {
      // The funded transition's path stays in its workspace while the switches that start
      // from it run: handed in memory when the run asks for it.
      const StoredReformPath funded_path{ws.funded, ws.paths_first};
      const bool in_memory = m.run.base_path_in_memory && h.get(sc.base, sc.name).kind == TransitionKind::Funded;
      summary = solve_reform_switch_transition(m, ss, switch_start(h, sc, in_memory ? &funded_path : nullptr),
                                               ws.reform_switch, ws.paths_second, progress);
      break;
    }
  }
  // Its record, made by its steady states, takes the funds' assets along its path.
  h.solved.back().funds.assign(kind_state(ws, sc.kind).agg_pillarII);
  return summary;
}

std::vector<ScenarioConfig> classic_scenarios() {
  std::vector<ScenarioConfig> list;
  for (Scenario s : kBuiltinScenarios) list.push_back(scenario_config(s));
  return list;
}

void run_scenarios(Model& m, const RunSettings& run, Workspace& ws, RunProgress& progress,
                   const std::vector<ScenarioConfig>& scenarios, const SolverListener& told, const ScenarioListener& done) {
  RunHandoff h;
  // A switch that a later switch starts from hands its path in memory.
  auto is_base = [&](const ScenarioConfig& sc) {
    for (const ScenarioConfig& later : scenarios)
      if (later.kind == TransitionKind::Switch && later.base == sc.id) return true;
    return false;
  };
  for (const ScenarioConfig& sc : scenarios) {
    if (progress.observer) progress.observer->scenario_started(sc);
    prepare_scenario(m, run, sc);
    warn_idle_levers(run, sc, m.demo);
    const SteadyStates ss = solve_steady_states(m, h, told, &ws.steady_starts);
    told(m.scenario, transition_name(sc.kind), solve_transition(m, ss, ws, h, progress), true);
    if (sc.kind == TransitionKind::Switch && is_base(sc)) {
      h.solved.back().path = std::make_unique<BasePath>();
      keep_base_path(ws.reform_switch, ws.paths_second, *h.solved.back().path);
    }
    if (done) done(m, ws);
  }
}

}  // namespace olg
