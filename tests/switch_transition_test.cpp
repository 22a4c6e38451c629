#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "model/error.hpp"
#include "model/parameters.hpp"
#include "files/text_io.hpp"
#include "steady/steady_state.hpp"
#include "support/fixture.hpp"
#include "run/sequence.hpp"
#include "transition/result_files.hpp"
#include "transition/transitions.hpp"

namespace fs = std::filesystem;

namespace olg {
namespace {

constexpr int kReform = 14;

// A small economy taken through the baseline's two steady states, the 1999 reform
// (steady state and a transition that writes the stored path) and then, like the
// driver, into the 2011 or 2013 scenario.  The pillar-II contribution falls from
// period 14 on, so the reforms differ from the 1999 path.
struct Chain {
  testing::TempDir dir;
  std::unique_ptr<Model> mp = std::make_unique<Model>();
  std::unique_ptr<PathState> funded = std::make_unique<PathState>();
  std::unique_ptr<PathState> psp = std::make_unique<PathState>();  // shared by the 2011 and 2013 calls
  std::unique_ptr<TransitionPaths> first = std::make_unique<TransitionPaths>();
  std::unique_ptr<TransitionPaths> second = std::make_unique<TransitionPaths>();
  Model& m = *mp;
  PathState& ps = *psp;

  RunHandoff h;
  Path funds;       // the funds' assets the last reform's transition left (zero before the first)
  SteadyStates ss;  // what the last reform's transition started from
  RunProgress progress;

  explicit Chain(Financing financing = Financing::PublicDebt) {
    ps.record_contributions = true;  // the checks read the contributions of the last update
    testing::FixtureRules rules;
    rules.jbar = [](int t) { return t < 20 ? 45 : 46; };
    rules.t2switch = [](int t) { return t < kReform ? 0.073 : 0.03; };
    rules.t2switch_2013 = [](int t) { return t < kReform ? 0.073 : 0.0292; };
    testing::write_inputs(dir.path(), rules);
    m.run.workdir = dir.path();
    m.run.financing = financing;
    read_inputs(m.run, m.demo);
    const SolverListener quiet = [](const ScenarioConfig&, const char*, const SolveSummary&, bool) {};
    prepare_scenario(m, Scenario::Baseline);
    solve_steady_states(m, h, quiet);
    prepare_scenario(m, Scenario::Reform1999);
    const SteadyStates ss1999 = solve_steady_states(m, h, quiet);
    m.run.transition.max_iterations = 150;  // the stored path need not be converged
    solve_funded_transition(m, ss1999, *funded, *first, progress);
  }
  // The 2011 or 2013 scenario, run for at most `iterations`, as the run runs it.
  SolveSummary reform(int year, long iterations) {
    prepare_scenario(m, year == 2011 ? Scenario::Reform2011 : Scenario::Reform2013);
    ss = solve_steady_states(m, h, [](const ScenarioConfig&, const char*, const SolveSummary&, bool) {});
    m.run.transition.max_iterations = iterations;
    const SolveSummary summary = solve_reform_switch_transition(m, ss, {funds, "1999_"}, ps, *second, progress);
    funds.assign(ps.agg_pillarII);
    return summary;
  }
  std::string file(const char* prefix, const std::string& base) const { return m.run.result_file(prefix, base); }
};

// The stored 1999 path as the reader returns it.
struct Stored {
  Path k, tC, g, upsilon;
  Table l, c, sv, b1, b2, pillarI, pillarI_a, pillarII, bequest_left;
  explicit Stored(const RunSetup& run) {
    read_stored_reform_path(run, "1999_", k, tC, l, c, sv, b1, b2, pillarI, pillarI_a, pillarII, g, upsilon, bequest_left);
  }
};

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(testing::read_file(path));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(SwitchTransition, PeriodsBeforeTheReformKeepTheStoredPathInEveryIteration) {
  Chain ch;
  const auto stored = std::make_unique<Stored>(ch.m.run);
  const Stored& s = *stored;
  for (long iterations : {1L, 2L, 5L}) {
    SCOPED_TRACE(iterations);
    ch.reform(2011, iterations);
    const PathState& ps = ch.ps;
    const TransitionPaths& a = *ch.second;
    for (int t = 2; t < kReform; ++t) {
      ASSERT_EQ(ps.k_path(t), s.k(t)) << t;
      ASSERT_EQ(ps.err_t(t), 0.0) << t;
      for (int j = 1; j <= J; ++j) {
        ASSERT_EQ(a.l(j, t), s.l(j, t)) << j << " " << t;
        ASSERT_EQ(a.c(j, t), s.c(j, t)) << j << " " << t;
        ASSERT_EQ(ps.sv(j, t), s.sv(j, t)) << j << " " << t;
      }
      // Age 1's balances are its contributions of the period; ages 2..80 are stored.
      for (int j = 2; j <= J; ++j) {
        ASSERT_EQ(ps.b1_path(j, t), s.b1(j, t)) << j << " " << t;
        ASSERT_EQ(ps.b2(j, t), s.b2(j, t)) << j << " " << t;
        ASSERT_EQ(ps.b1a(j, t), 0.0) << j << " " << t;
        ASSERT_EQ(ps.pillarI(j, t), s.pillarI(j, t)) << j << " " << t;
        ASSERT_EQ(ps.pillarI_a(j, t), s.pillarI_a(j, t)) << j << " " << t;
        ASSERT_EQ(ps.pillarII(j, t), s.pillarII(j, t)) << j << " " << t;
      }
    }
    // Government consumption and the lump-sum tax follow the stored path whatever output does.
    for (int t = 2; t <= 301; ++t) {
      ASSERT_EQ(ps.g_path(t), s.g(t)) << t;
      ASSERT_EQ(ps.upsilon_path(t), s.upsilon(t)) << t;
    }
    ASSERT_EQ(ps.err_t(1), 0.0);
    // Under the debt rule the consumption tax of period 1 stays at the stored 1999 rate.
    NumberReader tc(ch.file("1999_", "tC_trans_ff.txt"));
    ASSERT_EQ(a.tC_out(1), tc.next_real());
    for (int t = 302; t <= T; ++t) ASSERT_EQ(ps.err_t(t), 0.0) << t;
    double moved = 0;
    for (int t = kReform; t <= 301; ++t) moved += ps.err_t(t);
    EXPECT_GT(moved, 0.0);
  }
}

// Workers' accounts from the reform period on: balances carried without survivor
// factor, the funds credit r_ofe, f(t) of the pillar-II contribution reaches the
// fund and the rest the sub-account; in the reform period of the 2013 scenario the
// bond part of the fund account (valued before this period's return) moves to the
// sub-account.  Returns the number of cells checked.
int check_worker_accounts(const Model& m, const PathState& ps, bool bond_switch) {
  const Demography& d = m.demo;
  int checked = 0;
  for (int t = kReform; t <= T; ++t) {
    const double f = m.split.ofe_factor(t), G = d.gamma(t);
    for (int j = 2; j < d.jbar(t); ++j) {
      const double AI = (1 + ps.g_wb(t)) * ps.pillarI(j - 1, t - 1) / G;
      const double AIa = (1 + ps.g_a(t)) * ps.pillarI_a(j - 1, t - 1) / G;
      const double AII = (1 + ps.r_ofe(t)) * ps.pillarII(j - 1, t - 1) / G;
      double fund = AII + f * ps.C_II(j, t);
      double sub = AIa + ps.C_Ia(j, t) + (1 - f) * ps.C_II(j, t);
      if (bond_switch && t == kReform) {
        const double moved = ps.bond_share_pre * fund * G / (1 + ps.r_ofe(t));
        fund -= moved;
        sub += moved * (1 + ps.g_a(t)) / G;
      }
      EXPECT_NEAR(ps.pillarI(j, t), AI + ps.C_I(j, t), 1e-13 * (1 + std::fabs(AI))) << j << " " << t;
      EXPECT_NEAR(ps.pillarI_a(j, t), sub, 1e-13 * (1 + std::fabs(sub))) << j << " " << t;
      EXPECT_NEAR(ps.pillarII(j, t), fund, 1e-13 * (1 + std::fabs(fund))) << j << " " << t;
      ++checked;
    }
  }
  return checked;
}

// Pillar-I deficit: benefits of the notional account and the sub-account minus their
// contributions and the part of the pillar-II contribution the funds do not receive.
double deficit(const Model& m, const PathState& ps, int t) {
  const double f = m.split.ofe_factor(t);
  double s = 0;
  for (int j = 1; j <= J; ++j)
    s += m.demo.N(j, t) *
         (ps.b1_path(j, t) + ps.b1a(j, t) - ps.C_I(j, t) - ps.C_Ia(j, t) - (1 - f) * ps.C_II(j, t));
  return s / ps.L_path(t);
}

TEST(SwitchTransition, BasePathInMemoryIsTheStoredPathAtFullPrecision) {
  // A study run hands the 1999 path over in memory: the values of the result files
  // before their rounding (10 decimals; 16 for tC, g and υ), periods 2..301 only; and
  // the periods before the reform are then the 1999 transition's own, bit for bit.
  Chain ch;
  const auto stored = std::make_unique<Stored>(ch.m.run);
  auto copy = std::make_unique<Stored>(ch.m.run);  // periods 1 and 302..381 as the reader leaves them
  const StoredReformPath base{*ch.funded, *ch.first};
  Stored& c = *copy;
  for (Path* p : {&c.k, &c.tC, &c.g, &c.upsilon}) (*p)(1) = (*p)(302) = -7.0;
  copy_stored_reform_path(base, c.k, c.tC, c.l, c.c, c.sv, c.b1, c.b2, c.pillarI, c.pillarI_a, c.pillarII, c.g,
                          c.upsilon, c.bequest_left);
  const Stored& s = *stored;
  for (const Path* p : {&c.k, &c.tC, &c.g, &c.upsilon}) EXPECT_TRUE((*p)(1) == -7.0 && (*p)(302) == -7.0);
  for (int t = 2; t <= kLastSolved; ++t) {
    ASSERT_EQ(c.k(t), ch.funded->k_path(t)) << t;
    ASSERT_NEAR(c.k(t), s.k(t), 5.1e-11 * std::max(1.0, std::fabs(s.k(t)))) << t;
    for (auto [mem, file] : {std::pair{c.tC(t), s.tC(t)}, {c.g(t), s.g(t)}, {c.upsilon(t), s.upsilon(t)}})
      ASSERT_NEAR(mem, file, 1e-15 * std::max(1.0, std::fabs(file))) << t;
    for (int j = 1; j <= J; ++j) {
      ASSERT_EQ(c.l(j, t), ch.first->l(j, t));
      ASSERT_EQ(c.bequest_left(j, t), ch.funded->bequest_left(j, t));
      for (auto [mem, file] : {std::pair{c.l(j, t), s.l(j, t)}, {c.c(j, t), s.c(j, t)}, {c.sv(j, t), s.sv(j, t)},
                               {c.b1(j, t), s.b1(j, t)}, {c.b2(j, t), s.b2(j, t)}, {c.pillarI(j, t), s.pillarI(j, t)},
                               {c.pillarI_a(j, t), s.pillarI_a(j, t)}, {c.pillarII(j, t), s.pillarII(j, t)},
                               {c.bequest_left(j, t), s.bequest_left(j, t)}})
        ASSERT_NEAR(mem, file, 5.1e-11 * std::max(1.0, std::fabs(file))) << j << " " << t;
    }
  }

  // The 2011 transition from it keeps the 1999 transition's own values before the reform.
  prepare_scenario(ch.m, Scenario::Reform2011);
  ch.ss = solve_steady_states(ch.m, ch.h, [](const ScenarioConfig&, const char*, const SolveSummary&, bool) {});
  ch.m.run.transition.max_iterations = 3;
  const SwitchStart start{ch.funds, "1999_", &base};
  solve_reform_switch_transition(ch.m, ch.ss, start, ch.ps, *ch.second, ch.progress);
  for (int t = 2; t < kReform; ++t) {
    ASSERT_EQ(ch.ps.k_path(t), ch.funded->k_path(t)) << t;
    for (int j = 1; j <= J; ++j) {
      ASSERT_EQ(ch.second->l(j, t), ch.first->l(j, t)) << j << " " << t;
      ASSERT_EQ(ch.second->c(j, t), ch.first->c(j, t)) << j << " " << t;
    }
  }
}

TEST(SwitchTransition, Reform2011MovesNoBondsAndCreditsThePortfolioReturn) {
  Chain ch;
  ch.reform(2011, 3);
  const Model& m = ch.m;
  const PathState& ps = ch.ps;
  ASSERT_GT(m.split.tau_Ia(1, kReform), 0.1 * m.par.contrib_rate) << "the sub-account takes the cut";
  for (int t = 1; t <= T; ++t) {
    ASSERT_EQ(m.split.ofe_factor(t), 1.0);
    ASSERT_EQ(ps.r_ofe(t), ps.r_port(t)) << t;
    ASSERT_EQ(ps.subsidy_budget(t), ps.subsidy_path(t)) << t;
    const double expected = deficit(m, ps, t);
    ASSERT_NEAR(ps.subsidy_path(t), expected, 1e-12 * (1 + std::fabs(expected))) << t;
    // Age 1 pays its whole pillar-II contribution into the fund.
    ASSERT_EQ(ps.pillarII(1, t), ps.C_II(1, t)) << t;
    ASSERT_EQ(ps.pillarI_a(1, t), ps.C_Ia(1, t)) << t;
  }
  EXPECT_GT(check_worker_accounts(m, ps, /*bond_switch=*/false), 1000);
}

TEST(SwitchTransition, Reform2013SplitsTheContributionAndSwitchesTheBonds) {
  Chain ch(Financing::ConsumptionTax);
  ch.reform(2011, 3);
  const Path fund_assets_2011 = ch.ps.agg_pillarII;  // test copy; the 2013 call starts from it
  ch.reform(2013, 1);
  const Model& m = ch.m;
  const Demography& d = m.demo;
  const PathState& ps = ch.ps;

  // Age 1 from the reform period on pays half its pillar-II contribution into the
  // fund and half into the sub-account.
  for (int t = 1; t <= T; ++t) {
    const double half = t >= kReform ? 0.5 : 0.0;
    ASSERT_EQ(m.split.ofe_factor(t), 1.0 - half) << t;
    ASSERT_DOUBLE_EQ(ps.pillarII(1, t), (1.0 - half) * ps.C_II(1, t)) << t;
    ASSERT_DOUBLE_EQ(ps.pillarI_a(1, t), ps.C_Ia(1, t) + half * ps.C_II(1, t)) << t;
    // From the reform period on the funds hold capital and credit its return.
    ASSERT_EQ(ps.r_ofe(t), t >= kReform ? ps.r_path(t) : ps.r_port(t)) << t;
    const double expected = deficit(m, ps, t);
    ASSERT_NEAR(ps.subsidy_path(t), expected, 1e-12 * (1 + std::fabs(expected))) << t;
    if (t != kReform) {
      ASSERT_EQ(ps.subsidy_budget(t), ps.subsidy_path(t)) << t;
    }
  }
  EXPECT_GT(ps.C_II(1, kReform), 0.0);
  ASSERT_GT(ps.bond_share_pre, 0.0);
  EXPECT_GT(check_worker_accounts(m, ps, /*bond_switch=*/true), 1000);

  // The budget of the reform period counts the switched bonds as revenue ...
  double bonds = 0;
  for (int j = 1; j <= J; ++j) bonds += d.N(j, kReform) * ps.pillarII(j, kReform - 1);
  bonds *= ps.bond_share_pre / (d.gamma(kReform) * ps.L_path(kReform));
  EXPECT_GT(bonds, 0.0);
  EXPECT_NEAR(ps.subsidy_budget(kReform), ps.subsidy_path(kReform) - bonds, 1e-14);
  // The consumption tax of the reform period balances that budget.  In the first
  // iteration the tax base is the stored path's and there are no floor top-ups.
  const auto stored = std::make_unique<Stored>(m.run);
  const Stored& s = *stored;
  {
    const int t = kReform;
    NumberReader tc(ch.file("1999_", "tC_trans_ff.txt"));
    tc.skip(t - 1);
    const double tC_start = tc.next_real();
    double base = 0;
    for (int j = 1; j <= J; ++j) base += d.N(j, t) * s.c(j, t) / (1 + tC_start);
    base /= ps.L_path(t);
    const double G = d.gamma(t) * ps.Lgrowth(t);
    const double revenue = ch.second->tC_out(t) * base + ps.upsilon_path(t) * ps.pop_total(t) / ps.L_path(t) +
                           m.par.tau_k_path(t) * ps.r_port(t) * ps.asset_demand(t - 1) / G +
                           ps.tau_l_path(t) * (ps.w_path(t) - ps.sum_contrib(t) + ps.sum_b(t)) + ps.debt_path(t);
    const double spending = ps.g_path(t) + ps.subsidy_budget(t) + (1 + ps.r_bond(t)) * ps.debt_path(t - 1) / G;
    EXPECT_NEAR(revenue, spending, 1e-12);
  }
  // ... while the deficit file does not show them.
  const auto lines = lines_of(ch.file("2013_", "subsidy_trans_ff.txt"));
  ASSERT_EQ(lines.size(), 302u);
  EXPECT_EQ(lines[kReform - 1], fixed20(ps.subsidy_path(kReform) / ps.y_path(kReform), 10));
  EXPECT_NE(lines[kReform - 1], fixed20(ps.subsidy_budget(kReform) / ps.y_path(kReform), 10));

  // The capital share of the first iteration: next period's capital over the assets
  // of the starting path, and from the reform period on over the assets outside the
  // funds, with the funds' assets the 2011 call left.
  Path L, a_tot, k;
  for (int t = 1; t <= T; ++t) {
    const bool first = t == 1, last = t > 301;
    double lab = 0, assets = 0;
    for (int j = 1; j <= J; ++j) {
      const double l = first ? ch.ss.ss_old.l(j) : last ? ch.ss.ss_new.l(j) : s.l(j, t);
      const double sv = first ? ch.ss.ss_old.sv(j) : last ? ch.ss.ss_new.sv(j) : s.sv(j, t);
      const double p2 = first ? 0.0 : last ? ch.ss.ss_new.pillarII(j) : s.pillarII(j, t);
      lab += d.omega_path(j, t) * d.N(j, t) * l;
      assets += d.N(j, t) * (sv + p2);
    }
    L(t) = lab;
    a_tot(t) = assets / lab;
    k(t) = first ? ch.ss.ss_old.k : last ? ch.ss.ss_new.k : s.k(t);
  }
  for (int t = 1; t <= T; ++t) {
    const int n = (t == 1 || t == T) ? t : t + 1;
    const double growth = n == 1 ? 1.0 : L(n) / L(n - 1);
    const double q = t >= kReform ? fund_assets_2011(t) : 0.0;
    const double expected = (d.gamma(n) * growth * k(n) - q) / (a_tot(t) - q);
    ASSERT_NEAR(ps.k_share(t), expected, 1e-12 * (1 + std::fabs(expected))) << t;
  }
}

TEST(SwitchTransition, IterationCapWritesThreeFilesAndNonFiniteGapIsAnError) {
  Chain ch(Financing::ConsumptionTax);
  const SolveSummary sum = ch.reform(2011, 2);
  EXPECT_FALSE(sum.converged());
  EXPECT_EQ(sum.iterations, 2);
  EXPECT_EQ(ch.progress.iteration, 3);
  const PathState& ps = ch.ps;
  const struct {
    const char* base;
    double line302;
  } files[] = {{"y_trans_ff.txt", ps.y_path(302)},
               {"subsidy_trans_ff.txt", ps.subsidy_path(302) / ps.y_path(302)},
               {"replacement_trans_ff.txt", ps.repl_path(302)}};
  for (const auto& f : files) {
    const auto lines = lines_of(ch.file("2011_", f.base));
    ASSERT_EQ(lines.size(), 302u) << f.base;
    EXPECT_EQ(lines[301], fixed20(f.line302, 10)) << f.base;
  }
  const auto stored = std::make_unique<Stored>(ch.m.run);

  // Negative stored capital in period 13 makes output undefined; the run stops.
  {
    LineWriter w(ch.file("1999_", "kapital_trans_ff.txt"));
    for (int t = 1; t <= T; ++t) w.value(t == 13 ? -1.0 : stored->k(t < 2 ? 2 : t), 10);
    w.close();
  }
  try {
    ch.reform(2011, 5);
    ADD_FAILURE() << "no error";
  } catch (const RunError& e) {
    EXPECT_NE(std::string(e.what()).find("2011 reform"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("iteration 1"), std::string::npos) << e.what();
  }
}

TEST(SwitchTransition, EndToEndOnTheDefaultData) {
  testing::TempDir dir;
  testing::copy_default_data(dir.path());
  std::set<std::string> inputs;
  for (const auto& e : fs::directory_iterator(dir.path())) inputs.insert(e.path().filename().string());
  const auto r = testing::run_program(dir.path(), "0 1 1");
  ASSERT_EQ(r.status, 0) << r.err;

  const auto lines = lines_of(dir.file("results.csv"));
  ASSERT_EQ(lines.size(), 3u * 104u);
  const std::size_t width[3] = {75, 96, 75};
  for (int b = 0; b < 3; ++b) {
    SCOPED_TRACE(b + 1);
    for (int k = 0; k < 102; ++k) {
      const std::string& line = lines[b * 104 + 2 + k];
      ASSERT_EQ(line.size(), width[b]) << line;
      EXPECT_EQ(std::stoi(line.substr(0, 12)), 1999 + k);
      for (std::size_t pos = 12; pos < line.size(); pos += 21) {
        ASSERT_EQ(line[pos], ';');
        const auto v = parse_real(line.substr(pos + 1, 20));
        ASSERT_TRUE(v.has_value()) << line;
        EXPECT_TRUE(std::isfinite(*v)) << line;
        // Before the reforms differ, each series is close to its reference.
        if (k == 0 && b != 1) {
          EXPECT_NEAR(*v, 1.0, 0.01) << line;
        }
      }
    }
  }
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
  inputs.insert("results.csv");
  EXPECT_EQ(left, inputs);
}

}  // namespace
}  // namespace olg
