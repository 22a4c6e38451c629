/*
 * Copies one solved scenario out of the shared workspace into a StudyScenario and formats its
 * console line. collect() picks the state and path tables by the scenario's kind, copies the
 * yearly series, then passes the same data to the ministry and cohort figures. It leaves `steady`
 * and `transition` alone: the solving loop fills these as solvers report, and scenario_line()
 * reads them afterwards.
 */
#include "study/solved.hpp"

#include <fmt/format.h>

#include "model/calendar.hpp"
#include "solver/solve.hpp"
#include "study/steady_table.hpp"
#include "transition/transitions.hpp"

namespace olg {

void collect(const Model& m, const Workspace& ws, StudyScenario& out) {
  // Both lookups take the same kind, so the aggregates and the household tables come from one
  // transition.
  const PathState& ps = kind_state(ws, m.scenario.kind);
  const TransitionPaths& args = kind_paths(ws, m.scenario.kind);
  out.scenario = m.scenario;
  out.c->assign(args.c);
  out.l->assign(args.l);
  out.tC.assign(ps.tC_path);
  average_hours_path(m.demo.N, args.l, m.demo.jbar, out.average_hours);
  ScenarioPaths& p = out.paths;
  p.name = m.scenario.id;
  for (int t = 1; t <= T; ++t) {
    const double y = ps.y_path(t);
    p.output(t) = y;
    p.capital(t) = ps.k_path(t);
    p.effective_labour(t) = ps.L_path(t);
    p.wage(t) = ps.w_path(t);
    p.interest_rate(t) = ps.r_path(t);
    p.consumption_tax_rate(t) = ps.tC_path(t);
    p.labour_tax_rate(t) = ps.tau_l_path(t);
    p.lump_sum_tax(t) = ps.upsilon_path(t);
    p.government_consumption(t) = ps.g_path(t);
    p.public_debt_to_output(t) = ps.debt_share_path(t);
    // Deficit and pillar II assets are levels in the path state and become shares of the same
    // year's output here; debt_share_path is copied undivided.
    p.pillar1_deficit_to_output(t) = ps.subsidy_path(t) / y;
    p.pillar2_assets_to_output(t) = ps.agg_pillarII(t) / y;
    p.replacement_rate(t) = ps.repl_path(t);
    p.first_retirement_age(t) = age_of_index(m.demo.jbar(t));
  }
  // The ministry's figures, from the paths and tables the solver left.
  auto rates = std::make_unique<ContributionRates>();
  contribution_rates(m, *rates);
  const FigureInputs in{m.demo,        ps.y_path,       ps.k_path,    ps.L_path, ps.w_path,    ps.r_path,
                        ps.tC_path,    ps.tau_l_path,   ps.sum_contrib, args.c,  args.l,       ps.wnet_path,
                        ps.b1_path,    ps.b1a,          ps.b2,        ps.pillarI, ps.pillarI_a, *rates,
                        m.scenario.kind != TransitionKind::Baseline};
  // Runs after the loop because it receives `p` with the yearly series already filled in.
  year_figures(in, p);
  out.cohorts->name = p.name;
  cohort_figures(in, out.cohorts->rows);
}

std::string scenario_line(const StudyScenario& s) {
  std::string steady;
  // The separator depends on `steady` still being empty, so two solvers A and B read "A 12
  // iterations (error 1.2e-04), B 5 iterations (error 3.0e-07)".
  for (const auto& [solver, summary] : s.steady)
    steady += fmt::format("{}{} {} iterations (error {:.1e})", steady.empty() ? "" : ", ", solver,
                          summary.iterations, summary.final_error);
  return fmt::format("{}: {}; {}", s.scenario.id, steady,
                     summary_brief(transition_name(s.scenario.kind), s.transition));
}

}  // namespace olg
