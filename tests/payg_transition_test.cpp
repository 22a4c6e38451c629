/*
 * Checks the baseline transition from its parts up to the full solve. The first tests fill a
 * PathState by hand and call the benefit rule or the result writer alone, so each expected number
 * follows from the inputs. The later ones run the solver on an input set written to a temporary
 * directory, in a fixed order: settings, inputs, scenario, steady states, then the transition. The
 * steady states supply the end points the path is pinned to, and the solver leaves its results
 * both in the shared PathState and in text files that are read back byte by byte.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "model/error.hpp"
#include "model/parameters.hpp"
#include "files/text_io.hpp"
#include "steady/steady_state.hpp"
#include "support/fixture.hpp"
#include "run/sequence.hpp"
#include "transition/pension_benefits.hpp"
#include "transition/result_files.hpp"
#include "transition/payg_transition.hpp"
#include "transition/transitions.hpp"

namespace olg {
namespace {

TEST(PaygBenefits, RisingRetirementAgeKeepsTheIndexedPension) {
  // Retirement age 45 until period 49, 46 in 50..59, 45 again from 60.
  Parameters p;
  Demography d;
  auto ps = std::make_unique<PathState>();
  p.theta_old = 0.3;
  p.theta_new = 0.2;
  // A flat rate of 0.11 makes the net pension 1 - 0.11 = 0.89 of the gross one, the factor tested
  // in the closing loop.
  ps->tau_l_path.fill(0.11);
  for (int t = 1; t <= T; ++t) {
    d.jbar(t) = t < 50 ? 45 : t < 60 ? 46 : 45;
    // The index and the pension base grow at different speeds, so an indexed pension cannot pass
    // for a new one: in period 50 they are 1.05 and 1.5.
    ps->index_path(t) = 1.0 + 0.001 * t;
    ps->pension_base(t) = 1.0 + 0.01 * t;
  }
  // Period 1 is the given starting column; later pensions are chained to it along the cohort, from
  // (j-1, t-1) to (j, t). For example b1(46, 2) = 1.002 * 0.4 = 0.4008.
  for (int j = 1; j <= J; ++j) ps->b1_path(j, 1) = j < 45 ? 0.0 : 0.4;
  payg_benefits(p, d, *ps);
  const auto& b1 = ps->b1_path;
  const auto& index = ps->index_path;
  const auto& base = ps->pension_base;
  EXPECT_DOUBLE_EQ(b1(45, 2), 0.2 * base(2));         // new pensioner: θ_new
  EXPECT_DOUBLE_EQ(b1(46, 2), index(2) * b1(45, 1));  // running pension indexed
  EXPECT_DOUBLE_EQ(b1(45, 49), 0.2 * base(49));
  // Period 50: the cohort now 46 drew its first pension in 49 and keeps it, indexed.
  EXPECT_EQ(b1(45, 50), 0.0);
  // With the numbers above, 0.2 * 1.49 = 0.298 in period 49 becomes 1.05 * 0.298 = 0.3129 in
  // period 50, although age 46 is then exactly the retirement age.
  EXPECT_DOUBLE_EQ(b1(46, 50), index(50) * b1(45, 49));
  EXPECT_DOUBLE_EQ(b1(47, 50), index(50) * b1(46, 49));
  EXPECT_DOUBLE_EQ(b1(46, 51), 0.2 * base(51));
  // Period 60: the age falls back; the cohort of 46 that worked at 45 in 59 starts with θ_old.
  EXPECT_DOUBLE_EQ(b1(45, 60), 0.2 * base(60));
  // Two cohorts start in the same period at different rates: 0.2 * 1.6 = 0.32 at age 45, but 0.3 *
  // 1.6 = 0.48 at age 46.
  EXPECT_DOUBLE_EQ(b1(46, 60), 0.3 * base(60));
  EXPECT_DOUBLE_EQ(b1(47, 60), index(60) * b1(46, 59));
  for (int t = 1; t <= T; ++t)
    for (int j = 1; j <= J; ++j) {
      if (j < d.jbar(t) && t > 1) {
        EXPECT_EQ(b1(j, t), 0.0);
      }
      EXPECT_DOUBLE_EQ(ps->pinc_path(j, t), 0.89 * b1(j, t));
    }
}

// Everything except the directory keeps its default, and those defaults yield the "1.0_debtC" part
// of the file names expected below.
RunSettings tagged(const std::string& dir) {
  RunSettings run;
  run.workdir = dir;
  return run;
}

TEST(PaygResults, ThreeFilesOf302FixedWidthLines) {
  testing::TempDir dir;
  auto ps = std::make_unique<PathState>();
  for (int t = 1; t <= T; ++t) {
    ps->y_path(t) = t == 1 ? 1.0 : 2.0 + 0.001 * t;
    // The factor of output cancels when the file reports the ratio, leaving -0.0123456789 in
    // period 1 and half of that afterwards, which rounds to -0.0061728395.
    ps->subsidy_path(t) = -0.0123456789 * ps->y_path(t) * (t == 1 ? 1.0 : 0.5);
    ps->repl_path(t) = t == 1 ? 0.0 : 0.5 + 0.0001 * t;
  }
  write_path_results(tagged(dir.path()), "1999_", "_trans_payg.txt", *ps);
  const std::string y = testing::read_file(dir.file("1999_1.0_debtC_y_trans_payg.txt"));
  const std::string sub = testing::read_file(dir.file("1999_1.0_debtC_subsidy_trans_payg.txt"));
  const std::string repl = testing::read_file(dir.file("1999_1.0_debtC_replacement_trans_payg.txt"));
  // A line is 20 characters plus the newline, and only the first 302 periods are written even
  // though the arrays run on to T.
  for (const std::string* f : {&y, &sub, &repl}) ASSERT_EQ(f->size(), 302u * 21u);
  auto line = [](const std::string& f, int t) { return f.substr(static_cast<std::size_t>(t - 1) * 21, 21); };
  EXPECT_EQ(line(y, 1), "        1.0000000000\n");
  EXPECT_EQ(line(sub, 1), "       -0.0123456789\n");  // the deficit over output
  EXPECT_EQ(line(sub, 2), "       -0.0061728395\n");
  EXPECT_EQ(line(repl, 1), "        0.0000000000\n");
  EXPECT_EQ(line(y, 302), "        2.3020000000\n");
  EXPECT_EQ(line(repl, 302), "        0.5302000000\n");
}

TEST(PaygResults, NonFiniteValueIsWrittenAsSuchWithAWarning) {
  testing::TempDir dir;
  auto ps = std::make_unique<PathState>();
  // Output of one keeps the subsidy ratio finite, so the replacement file alone causes the
  // warning, which must match in full.
  ps->y_path.fill(1.0);
  ps->repl_path(7) = std::numeric_limits<double>::infinity();
  ps->repl_path(9) = std::numeric_limits<double>::quiet_NaN();
  ::testing::internal::CaptureStderr();
  write_path_results(tagged(dir.path()), "1999_", "_trans_payg.txt", *ps);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "warning: " + dir.file("1999_1.0_debtC_replacement_trans_payg.txt") +
                     ": 2 values are not finite (first on line 7), written as NaN or Infinity\n");
  const std::string repl = testing::read_file(dir.file("1999_1.0_debtC_replacement_trans_payg.txt"));
  ASSERT_EQ(repl.size(), 302u * 21u);
  EXPECT_EQ(repl.substr(6 * 21, 21), "            Infinity\n");
  EXPECT_EQ(repl.substr(8 * 21, 21), "                 NaN\n");
}

// A single NaN in the old steady state's savings must surface as a RunError naming the scenario,
// the iteration and the first bad year. Period 1 is 1999, and the savings held then form the
// capital of period 2, hence 2000 in the message.
TEST(PaygTransition, NonFiniteCapitalGapStopsWithTheScenarioAndIteration) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  auto m = std::make_unique<Model>();
  auto ps = std::make_unique<PathState>();
  auto args = std::make_unique<TransitionPaths>();
  m->run = tagged(dir.path());
  read_inputs(m->run, m->demo);
  prepare_scenario(*m, Scenario::Baseline);
  SteadyStates ss;
  for (SteadyStateResult* r : {&ss.ss_old, &ss.ss_new}) {
    r->k = 3.0;
    r->tax_share = 0.05;
    for (int j = 1; j <= J; ++j) {
      r->l(j) = j < 45 ? 0.3 : 0.0;
      r->c(j) = 0.5;
      r->sv(j) = 1.0;
      r->w_net(j) = 0.8;
      r->b1(j) = j < 45 ? 0.0 : 0.3;
    }
  }
  ss.ss_old.sv(10) = std::nan("");
  // Copied after the NaN is planted, so both copies of the old savings carry it.
  ss.s_old_ss = ss.ss_old.sv;
  ss.s_last_ss = ss.ss_new.sv;
  ss.tC_ss = ss.tau_l_ss = 0.11;
  RunProgress progress;
  try {
    solve_payg_transition(*m, ss, *ps, *args, progress);
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_STREQ(e.what(), "baseline: baseline transition: the capital gap is not finite at iteration 1: capital per "
                           "effective worker turned not finite in 2000 (from 3 in 1999)");
  }
}

// The baseline scenario of the run on a fixture economy: both steady states, then
// the transition, with an observer that counts how often it was told of convergence.
struct Baseline {
  // Declared first and therefore destroyed last: the directory must outlive the constructor
  // because file() reads the results later.
  testing::TempDir dir;
  std::unique_ptr<Model> m = std::make_unique<Model>();
  std::unique_ptr<PathState> ps = std::make_unique<PathState>();
  std::unique_ptr<TransitionPaths> args = std::make_unique<TransitionPaths>();
  SteadyStates ss;
  SolveSummary summary;
  testing::ConvergenceCounter observer;

  Baseline(const testing::FixtureRules& rules, Financing financing, long max_iterations = 10'000'000) {
    testing::write_inputs(dir.path(), rules);
    m->run = tagged(dir.path());
    m->run.financing = financing;
    m->run.transition.max_iterations = max_iterations;
    // The settings must be complete before this call, since the inputs are found through the
    // working directory.
    read_inputs(m->run, m->demo);
    prepare_scenario(*m, Scenario::Baseline);
    RunHandoff h;
    ss = solve_steady_states(*m, h, [](const ScenarioConfig&, const char*, const SolveSummary&, bool) {});
    RunProgress progress;
    progress.observer = &observer;
    summary = solve_payg_transition(*m, ss, *ps, *args, progress);
  }
  std::string file(const std::string& base) const {
    return testing::read_file(m->run.result_file(m->scenario.file_prefix, base));
  }
};

TEST(PaygTransition, StationaryEconomyStaysAtItsSteadyState) {
  // Without deaths before the last age no bequests flow in the steady state either,
  // so the starting pass (which hands out none) is the steady state itself.
  testing::FixtureRules rules;
  rules.pi = [](int, int) { return 1.0; };
  rules.N = [](int, int) { return 100.0; };
  for (Financing fin : {Financing::PublicDebt, Financing::ConsumptionTax}) {
    SCOPED_TRACE(financing_name(fin));
    Baseline b(rules, fin);
    EXPECT_TRUE(b.summary.converged());
    EXPECT_EQ(b.summary.iterations, 1);
    EXPECT_LT(b.summary.final_error, 1e-6);
    EXPECT_EQ(b.observer.count[0], 1);  // told once that it converged
    const SteadyStateResult& ss = b.ss.ss_old;
    // The first and last periods the iteration moves, and one in between; from 302 on the path is
    // held at the new steady state.
    for (int t : {2, 100, 301}) {
      EXPECT_NEAR(b.ps->k_path(t), ss.k, 1e-8 * ss.k) << t;
      EXPECT_NEAR(b.ps->debt_share_path(t), 0.45, 1e-8) << t;
      EXPECT_NEAR(b.ps->tC_path(t), 0.11, 1e-8) << t;
      for (int j = 1; j <= J; ++j) {
        EXPECT_NEAR(b.args->c(j, t), ss.c(j), 1e-8) << j << ", " << t;
        EXPECT_NEAR(b.ps->sv(j, t), ss.sv(j), 1e-8) << j << ", " << t;
        EXPECT_NEAR(b.ps->l_new(j, t), ss.l(j), 1e-8) << j << ", " << t;
        EXPECT_NEAR(b.ps->b1_path(j, t), ss.b1(j), 1e-8) << j << ", " << t;
      }
    }
    // Converging in the first iteration leaves the replacement rate at zero in every line, unlike
    // the capped run in the next test.
    EXPECT_EQ(b.file("replacement_trans_payg.txt"), [] {
      std::string zeros;
      for (int t = 1; t <= 302; ++t) zeros += "        0.0000000000\n";
      return zeros;
    }());
  }
}

TEST(PaygTransition, IterationCapEndsQuietlyWithTheFilesWritten) {
  testing::FixtureRules rules;
  // Retirement age and growth both change along the path, so three iterations are too few to bring
  // the error below 0.05.
  rules.jbar = [](int t) { return t < 20 ? 45 : t < 40 ? 46 : 47; };
  rules.gamma = [](int t) { return t < 50 ? 1.03 : 1.015; };
  Baseline b(rules, Financing::PublicDebt, 3);
  EXPECT_FALSE(b.summary.converged());
  EXPECT_EQ(b.summary.iterations, 3);
  EXPECT_GT(b.summary.final_error, 0.05);
  EXPECT_EQ(b.observer.count[0], 0);
  for (const char* base : {"y_trans_payg.txt", "subsidy_trans_payg.txt", "replacement_trans_payg.txt"})
    EXPECT_EQ(b.file(base).size(), 302u * 21u) << base;
  // The replacement rate of the last iteration (the cap is not a convergence).
  EXPECT_GT(b.ps->repl_path(2), 0.0);
  // Periods 1 and 302..381 never move and never count in the error.
  EXPECT_EQ(b.ps->err_t(1), 0.0);
  for (int t = 302; t <= T; ++t) EXPECT_EQ(b.ps->err_t(t), 0.0);
  // Exact equality is intended here: the end points are taken over from the steady states, not
  // recomputed, so no rounding can enter.
  EXPECT_EQ(b.ps->k_path(1), b.ss.ss_old.k);
  EXPECT_EQ(b.ps->k_path(340), b.ss.ss_new.k);
  for (int j = 1; j <= J; ++j) {
    EXPECT_EQ(b.args->l(j, 1), b.ss.ss_old.l(j));
    EXPECT_EQ(b.args->c(j, 381), b.ss.ss_new.c(j));
    EXPECT_EQ(b.ps->sv(j, 302), b.ss.ss_new.sv(j));
  }
  // The consumption tax the households were given must be the path's own in every period, even
  // when the cap ends the solve.
  for (int t = 1; t <= T; ++t) EXPECT_EQ(b.args->tC_out(t), b.ps->tC_path(t));
}

}  // namespace
}  // namespace olg
