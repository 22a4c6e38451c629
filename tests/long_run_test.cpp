// The long run is the path's, and work past the pension age.
//
// A study's scenarios settle into their final steady states: from 2200 on capital moves by
// less than 1e-4 a year, 2300 included, for the built-in reforms and for reforms of the
// user's own (with work past the pension age and half-wage indexation), and the cohort
// born 2280, which lives in the final steady state, judges a reform as the cohorts born
// in 2200 do.  With run.long_run = "classic" the 2013 law jumps by about 3 % in 2300.
//
// Work past the pension age on the default data: hours are positive past the age,
// every household's budget holds cell by cell, the pensioners' accounts are paid out as
// if nobody worked, and their whole contribution is pillar-I revenue.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/parameters.hpp"
#include "run/sequence.hpp"
#include "support/fixture.hpp"
#include "transition/transitions.hpp"

namespace olg {
namespace {

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, ',');) out.push_back(f);
  return out;
}

// A column of a table: key (scenario and year, or birth year) -> value.
std::map<std::string, std::map<int, double>> column(const std::string& file, const std::string& name) {
  std::istringstream in(testing::read_file(file));
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> head = split(line);
  const bool by_scenario = head[0] == "scenario";
  std::map<std::string, std::map<int, double>> out;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = split(line);
    for (std::size_t i = by_scenario ? 2 : 1; i < f.size(); ++i) {
      if (by_scenario && head[i] == name) out[f[0]][std::stoi(f[1])] = std::stod(f[i]);
      if (!by_scenario) out[head[i]][std::stoi(f[0])] = std::stod(f[i]);
    }
  }
  return out;
}

// The largest yearly relative change of capital from 2201 to 2379, and its year.
std::pair<double, int> largest_step(const std::map<int, double>& k) {
  std::pair<double, int> worst{0.0, 0};
  for (int y = 2201; y <= 2379; ++y) {
    const double step = std::abs(k.at(y) / k.at(y - 1) - 1.0);
    if (step > worst.first) worst = {step, y};
  }
  return worst;
}

TEST(LongRun, EveryScenarioSettlesIntoItsFinalSteadyState) {
  testing::TempDir dir;
  testing::write_text(dir.file("study.toml"),
                      "[[reform]]\nname = \"work\"\nyear = 2017\nbase = \"reform_2013\"\nretirement_age = 65\n"
                      "work_after_pension_age = true\npens_index = 0.5\n"
                      "[[reform]]\nname = \"own_1999\"\nyear = 2020\nsubaccount_share = 0.3\n");
  const std::string args = "--config study.toml --data '" + testing::source_path("data") + "' --quiet --no-charts";
  const auto r = testing::run_program(dir.path(), args + " --out out");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto capital = column(dir.file("out/aggregates.csv"), "capital");
  ASSERT_EQ(capital.size(), 6u);
  for (const auto& [scenario, k] : capital) {
    const auto [step, year] = largest_step(k);
    EXPECT_LT(step, 1e-4) << scenario << " in " << year;
    // The last year of the path steps into the final steady state as the years before move.
    EXPECT_LT(std::abs(k.at(2300) / k.at(2299) - 1.0), 1e-5) << scenario;
  }
  // The long run (born 2280, in the final steady state) agrees with the cohorts born 2200.
  for (const auto& [comparison, cev] : column(dir.file("out/welfare.csv"), "")) {
    EXPECT_NEAR(cev.at(2280), cev.at(2200), 0.01) << comparison;
    EXPECT_NEAR(cev.at(2280), cev.at(2150), 0.02) << comparison;
  }

  // The classic program's long run: the 2013 law's path jumps into a steady state solved
  // under other account rules.
  const auto classic = testing::run_program(dir.path(), args + " --out classic --set run.long_run=classic");
  ASSERT_EQ(classic.status, 0) << classic.err;
  const auto k_classic = column(dir.file("classic/aggregates.csv"), "capital");
  EXPECT_GT(std::abs(k_classic.at("reform_2013").at(2300) / k_classic.at("reform_2013").at(2299) - 1.0), 1e-2);
}

// The four built-in scenarios with work past the pension age in every year, as a study
// solves them; each is checked as it is solved (the switches share one workspace).
TEST(WorkPastPensionAge, HoursPastTheAgeBalancedBudgetsAndAccountsAsIfNobodyWorked) {
  testing::TempDir here;
  testing::copy_default_data(here.path());
  auto m = std::make_unique<Model>();
  auto ws = std::make_unique<Workspace>();
  RunSettings run;
  run.workdir = here.path();
  run.write_result_files = false;
  run.base_path_in_memory = true;
  run.long_run_of_path = true;
  run.transition.method = TransitionMethod::Anderson;
  run.values.work_after_pension_age = true;
  read_inputs(run, m->demo);
  RunProgress progress;
  for (PathState* ps : {&ws->payg, &ws->funded, &ws->reform_switch}) ps->record_contributions = true;
  int checked = 0;
  auto check = [&](const Model& mm, const Workspace& w) {
    SCOPED_TRACE(mm.scenario.id);
    const Demography& d = mm.demo;
    const PathState& ps = kind_state(w, mm.scenario.kind);
    const TransitionPaths& paths = kind_paths(w, mm.scenario.kind);
    const Table& l = paths.l;
    const Table& c = paths.c;
    const bool funded = mm.scenario.kind != TransitionKind::Baseline;
    const int t0 = mm.scenario.kind == TransitionKind::Switch ? mm.par.t_reform : 2;
    double sv_scale = 0;
    for (int t = t0; t <= kLastSolved; ++t)
      for (int j = 1; j <= J; ++j) sv_scale = std::max(sv_scale, std::abs(ps.sv(j, t)));
    for (int t = t0; t <= kLastSolved; ++t) {
      const int jb = d.jbar(t);
      // Hours past the age: the first ten years of retirement all work.
      for (int j = jb; j < jb + 10; ++j) ASSERT_GT(l(j, t), 0.0) << "age " << 19 + j << " in " << 1998 + t;
      // Every household's budget, workers and pensioners alike.
      const double Rg = ps.R_gross(t) / d.gamma(t);
      for (int j = 2; j <= J; ++j) {
        const double income = ps.wnet_path(j, t) * l(j, t) + ps.pinc_path(j, t) - ps.upsilon_path(t) + ps.recv(j, t);
        ASSERT_NEAR(ps.sv(j, t), Rg * ps.sv(j - 1, t - 1) + income - c(j, t), 1e-8 * sv_scale)
            << "age " << 19 + j << " in " << 1998 + t;
      }
      if (!funded) continue;
      // Pensioners' accounts are paid out as if they did not work (notional balances
      // valorised, funds credited their return, the balances of the dead shared)...
      // (the 1999 reform's funds credit the portfolio return, a switch's the return it sets)
      const double r_fund = mm.scenario.kind == TransitionKind::Switch ? ps.r_ofe(t) : ps.r_port(t);
      const double gw = (1.0 + ps.g_wb(t)) / d.gamma(t), ro = (1.0 + r_fund) / d.gamma(t);
      for (int j = std::max(jb, d.jbar(t - 1)) + 1; j <= J; ++j) {
        if (ps.b1_path(j - 1, t - 1) == 0.0 || j - (t - 1) > kLastNotionalAgeIndex1999) continue;  // old system
        const double sr = d.surv_ratio(j, t);
        const double carried_I = ps.pillarI(j - 1, t - 1) * gw * sr, carried_II = ps.pillarII(j - 1, t - 1) * ro * sr;
        ASSERT_NEAR(ps.pillarI(j, t), carried_I - ps.b1_path(j, t), 1e-12 * std::abs(carried_I) + 1e-15)
            << "age " << 19 + j << " in " << 1998 + t;
        ASSERT_NEAR(ps.pillarII(j, t), carried_II - ps.b2(j, t), 1e-12 * std::abs(carried_II) + 1e-15)
            << "age " << 19 + j << " in " << 1998 + t;
      }
      // ...and their whole contribution is pillar-I revenue: what workers pay to the
      // funds is the only contribution that does not reach pillar I.
      double pensions = 0, paid = 0, to_funds = 0, pensioners_paid = 0;
      const double f = mm.scenario.kind == TransitionKind::Switch ? mm.split.ofe_factor(t) : 1.0;
      for (int j = 1; j <= J; ++j) {
        const double n = d.N(j, t);
        const double tau = mm.split.tau_I(j, t) + mm.split.tau_Ia(j, t) + mm.split.tau_II(j, t);
        const double cj = n * tau * d.omega_path(j, t) * ps.w_path(t) * l(j, t);
        paid += cj;
        if (j >= jb) pensioners_paid += cj;
        if (j < jb) to_funds += n * f * ps.C_II(j, t);
        pensions += n * (ps.b1_path(j, t) + ps.b1a(j, t));
      }
      const double L = ps.L_path(t);
      EXPECT_GT(pensioners_paid, 0.0);
      ASSERT_NEAR(ps.sum_contrib(t), paid / L, 1e-10 * paid / L) << 1998 + t;
      ASSERT_NEAR(ps.subsidy_path(t), (pensions - paid + to_funds) / L, 1e-10 * pensions / L) << 1998 + t;
    }
    ++checked;
  };
  run_scenarios(*m, run, *ws, progress, classic_scenarios(),
                [](const ScenarioConfig&, const char*, const SolveSummary& s, bool) { ASSERT_TRUE(s.converged()); },
                check);
  EXPECT_EQ(checked, 4);
}

}  // namespace
}  // namespace olg
