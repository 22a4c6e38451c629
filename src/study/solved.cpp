/*
 * Turns the state that a transition left in the workspace into the record a study keeps of one
 * scenario, and that record into a printed line. collect picks the state and paths matching the
 * scenario's kind, copies them period by period, and derives tax revenues, hours and the
 * ministry's figures. It must run after the scenario's transition and before the workspace is used
 * again. scenario_line reads the solver summaries, which collect does not fill.
 */
#include "study/solved.hpp"

#include <fmt/format.h>

#include "economy/government.hpp"
#include "model/calendar.hpp"
#include "solver/solve.hpp"
#include "study/steady_table.hpp"
#include "transition/transitions.hpp"

namespace olg {

namespace {

// Each tax's revenue over output in every period, with the terms of the government's
// budget (transition/government.cpp): the capital-income tax on the assets of the period
// before, at the portfolio return; the consumption tax on consumption net of the tax.
void tax_revenue_paths(const Model& m, const PathState& ps, const Table& c, SteadyStateExtras& out) {
  const Demography& d = m.demo;
  for (int t = 1; t <= T; ++t) {
    const double y = ps.y_path(t), G = d.gamma(t) * ps.Lgrowth(t);
    // Period 1 has no period before it, so its own assets stand in: t = 1 and t = 2 both give tp =
    // 1, t = 3 gives 2.
    const int tp = t > 1 ? t - 1 : 1;
    double cons = 0.0;
    for (int j = 1; j <= J; ++j) cons += d.N(j, t) * c(j, t);
    // The summed spending includes the tax, so 1 + tC is divided out: with tC = 0.25, spending of
    // 1.25 is 1 of consumption and 0.25 of tax. Dividing by L_path puts it per unit of effective
    // labour, like y.
    cons /= (1.0 + ps.tC_path(t)) * ps.L_path(t);
    out.labour_tax_revenue_to_output(t) =
        economy::labour_tax_revenue(ps.tau_l_path(t), ps.w_path(t) - ps.sum_contrib(t), ps.sum_b(t)) / y;
    out.capital_tax_revenue_to_output(t) =
        economy::capital_tax_revenue(m.par.tau_k_path(t), ps.r_port(t), ps.asset_demand(tp), G) / y;
    out.consumption_tax_revenue_to_output(t) = ps.tC_path(t) * cons / y;
  }
}

}  // namespace

void collect(const Model& m, const Workspace& ws, StudyScenario& out) {
  const PathState& ps = kind_state(ws, m.scenario.kind);
  const TransitionPaths& args = kind_paths(ws, m.scenario.kind);
  out.scenario = m.scenario;
  out.c->assign(args.c);
  out.l->assign(args.l);
  out.tC.assign(ps.tC_path);
  average_hours_path(m.demo.N, args.l, m.demo.jbar, out.steady_extras.average_hours);
  tax_revenue_paths(m, ps, args.c, out.steady_extras);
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
    // The subsidy and the pillar-II assets are levels and need dividing by output; debt_share_path
    // is already a ratio and is copied as it is.
    p.pillar1_deficit_to_output(t) = ps.subsidy_path(t) / y;
    p.pillar2_assets_to_output(t) = ps.agg_pillarII(t) / y;
    p.replacement_rate(t) = ps.repl_path(t);
    p.first_retirement_age(t) = age_of_index(m.demo.jbar(t));
  }
  // The ministry's figures, from the paths and tables the solver left.
  auto rates = std::make_unique<ContributionRates>();
  contribution_rates(m, *rates);
  // Filled by position, so the order must follow the declaration of FigureInputs. The last value
  // is false for a baseline and true for any other kind.
  const FigureInputs in{m.demo,        ps.y_path,       ps.k_path,    ps.L_path, ps.w_path,    ps.r_path,
                        ps.tC_path,    ps.tau_l_path,   ps.sum_contrib, args.c,  args.l,       ps.wnet_path,
                        ps.b1_path,    ps.b1a,          ps.b2,        ps.pillarI, ps.pillarI_a, *rates,
                        m.scenario.kind != TransitionKind::Baseline};
  year_figures(in, p);
  out.cohorts->name = p.name;
  cohort_figures(in, out.cohorts->rows);
}

std::string scenario_line(const StudyScenario& s) {
  std::string steady;
  for (const auto& [solver, summary] : s.steady)
    steady += fmt::format("{}{} {} iterations (error {:.1e})", steady.empty() ? "" : ", ", solver,
                          summary.iterations, summary.final_error);
  return fmt::format("{}: {}; {}", s.scenario.id, steady,
                     summary_brief(transition_name(s.scenario.kind), s.transition));
}

}  // namespace olg
