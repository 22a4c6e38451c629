/*
 * Solves a list of scenarios in order, each in two stages: its steady states, then the transition
 * between them. The stages choose their solver from m.scenario, which prepare_scenario must have
 * set first. Results that a later scenario needs travel in one ScenarioHandoff, while the 1999
 * path itself stays in the Workspace. The baseline therefore has to come before the 1999 reform,
 * and that before any reform built on it.
 */
#include "driver/scenarios.hpp"

#include "model/parameters.hpp"
#include "model/text_io.hpp"
#include "steady/steady_state.hpp"
#include "transition/transitions.hpp"

namespace olg {

namespace {

// The step line of each scenario.
std::string_view step_line(Scenario s) {
  // The own reform shares the 2013 line. With no default label, a compiler can warn when a new
  // enumerator is not handled here.
  switch (s) {
    case Scenario::Baseline: return text::step_baseline;
    case Scenario::Reform1999: return text::step_1999;
    case Scenario::Reform2011: return text::step_2011;
    case Scenario::Reform2013:
    case Scenario::OwnReform: break;
  }
  return text::step_2013;
}

}  // namespace

// The savings profiles are copied out of the two records, and the tax rates come from the final
// state alone. The fields s_payg_last, g_ref and upsilon_ref are not filled here; the reforms
// after 1999 add them afterwards.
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

// Reads and writes the handoff by scenario: the baseline fills ss_old, bequest_left_old and
// s_payg_last; the 1999 reform reads the first two and adds g_ref, upsilon_ref and
// bequest_left_1999; the other reforms only read.
SteadyStates solve_steady_states(const Model& m, ScenarioHandoff& h, const SolverListener& told) {
  switch (m.scenario.scenario) {
    case Scenario::Baseline: {
      // Two pay-as-you-go steady states; the initial one is where every transition starts.
      const SteadyStateSolution initial = solve_payg_steady_state(
          m, {BudgetClosure::LumpSumTax, Snapshot::Initial, m.par.theta_old, /*tax_share_old=*/0.0});
      told(m.scenario, "initial steady state", initial.summary, false);
      // Solved second because it takes the tax share found by the initial steady state.
      const SteadyStateSolution final = solve_payg_steady_state(
          m, {BudgetClosure::ConsumptionTax, Snapshot::Final, m.par.theta_new, initial.rec.tax_share});
      told(m.scenario, "final steady state", final.summary, false);
      h.ss_old = initial.rec;
      h.bequest_left_old.assign(initial.bequest_left);
      h.s_payg_last.assign(final.rec.sv);
      return transition_boundaries(initial.rec, initial.bequest_left, final);
    }
    case Scenario::Reform1999: {
      // The last two values are 0.0 here, where later reforms pass g_ref and upsilon_ref; this
      // solve is the one that yields those two.
      const SteadyStateSolution reformed = solve_reformed_steady_state(m, {h.ss_old.tax_share, 0.0, 0.0});
      told(m.scenario, "reformed steady state", reformed.summary, false);
      h.g_ref = reformed.g;
      h.upsilon_ref = reformed.upsilon;
      h.bequest_left_1999.assign(reformed.bequest_left);
      return transition_boundaries(h.ss_old, h.bequest_left_old, reformed);
    }
    case Scenario::Reform2011:
    case Scenario::Reform2013:
    case Scenario::OwnReform: break;
  }
  // The 2011 and 2013 reforms (and those of the user's own) keep the 1999 government consumption and lump-sum tax.
  const SteadyStateSolution reformed = solve_reformed_steady_state(m, {h.ss_old.tax_share, h.g_ref, h.upsilon_ref});
  told(m.scenario, "reformed steady state", reformed.summary, false);
  // The starting bequest table takes this reform's steady-state bequests up to period
  // 301 (the stored path then replaces periods 2..301) and the 1999 reform's after.
  SteadyStates ss = transition_boundaries(h.ss_old, reformed.bequest_left, reformed);
  // Overwrites the profile that transition_boundaries has just taken from this reform's steady
  // state, so it must come after that call.
  ss.bequest_left_new.assign(h.bequest_left_1999);
  ss.s_payg_last.assign(h.s_payg_last);
  ss.g_ref = h.g_ref;
  ss.upsilon_ref = h.upsilon_ref;
  return ss;
}

// Baseline and 1999 share ws.args_first, so the 1999 solve reuses the baseline's arrays; the later
// reforms work in ws.args_second and leave the 1999 ones intact.
SolveSummary solve_transition(const Model& m, const SteadyStates& ss, Workspace& ws, ScenarioHandoff& h,
                              RunProgress& progress) {
  switch (m.scenario.scenario) {
    case Scenario::Baseline: return solve_payg_transition(m, ss, ws.payg, ws.args_first, progress);
    case Scenario::Reform1999: {
      const SolveSummary summary = solve_funded_transition(m, ss, ws.funded, ws.args_first, progress);
      h.funds_1999.assign(ws.funded.agg_pillarII);
      return summary;
    }
    case Scenario::Reform2011:
    case Scenario::Reform2013:
    case Scenario::OwnReform: break;
  }
  // The 1999 path stays in its workspace (ws.funded, ws.args_first) while the reforms
  // that start from it run: handed in memory when the run asks for it.
  const StoredReformPath base_1999{ws.funded, ws.args_first};
  // Points to a local object, so a solver may use it during the call but must not keep it.
  const StoredReformPath* base = m.run.base_path_in_memory ? &base_1999 : nullptr;
  // Returns before h.funds is updated, which keeps own reforms out of the 2011 to 2013 chain. In
  // the order 2011, own reform, 2013, the last still starts from the funds of 2011.
  if (m.scenario.scenario == Scenario::OwnReform)
    // A reform of the user's own starts from the 1999 path's own funds, whatever was
    // solved before it.
    return solve_reform_switch_transition(m, ss, h.funds_1999, ws.reform_switch, ws.args_second, progress, base);
  const SolveSummary summary =
      solve_reform_switch_transition(m, ss, h.funds, ws.reform_switch, ws.args_second, progress, base);
  // Stored after the solve, since the same call takes h.funds as its starting funds.
  h.funds.assign(ws.reform_switch.agg_pillarII);
  return summary;
}

// The reference points into ws, and 2011, 2013 and own reforms share reform_switch: after 2013 has
// run, asking for 2011 gives the 2013 path.
const PathState& scenario_state(const Workspace& ws, Scenario s) {
  switch (s) {
    case Scenario::Baseline: return ws.payg;
    case Scenario::Reform1999: return ws.funded;
    default: return ws.reform_switch;
  }
}

// After the 1999 reform, asking for the baseline gives the 1999 arrays, though the baseline's
// PathState is still its own.
const TransitionArgs& scenario_args(const Workspace& ws, Scenario s) {
  return s == Scenario::Baseline || s == Scenario::Reform1999 ? ws.args_first : ws.args_second;
}

const char* transition_name(Scenario s) {
  switch (s) {
    case Scenario::Baseline: return "baseline transition";
    case Scenario::Reform1999: return "funded transition";
    case Scenario::Reform2011:
    case Scenario::Reform2013:
    case Scenario::OwnReform: break;
  }
  return "reform-switch transition";
}

std::vector<ScenarioConfig> classic_scenarios() {
  std::vector<ScenarioConfig> list;
  for (Scenario s : {Scenario::Baseline, Scenario::Reform1999, Scenario::Reform2011, Scenario::Reform2013})
    list.push_back(scenario_config(s));
  return list;
}

// One handoff lives for the whole call, so a list cannot rely on scenarios solved in an earlier
// call. For example, baseline, 1999 reform, own reform is a valid list. An empty told throws
// std::bad_function_call when the first solver ends; only done may be left empty.
void run_scenarios(Model& m, Workspace& ws, RunProgress& progress, const std::vector<ScenarioConfig>& scenarios,
                   const SolverListener& told, const ScenarioListener& done) {
  ScenarioHandoff h;
  for (const ScenarioConfig& sc : scenarios) {
    if (m.run.classic_console) console_line(step_line(sc.scenario));
    prepare_scenario(m, sc);
    const SteadyStates ss = solve_steady_states(m, h, told);
    // The transition is solved while the arguments are evaluated, so told hears of it once it has
    // ended.
    told(m.scenario, transition_name(sc.scenario), solve_transition(m, ss, ws, h, progress), true);
    // Paths must be read or copied here, because the next scenario may reuse the same storage.
    if (done) done(m, ws);
  }
}

}  // namespace olg
