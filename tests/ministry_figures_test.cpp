// The ministry's figures on small stationary fixtures, against their closed forms: the
// implicit pension debt of a steady state, a cohort's row computed by hand, and the
// internal rate of return.  (The identities on the default data are in study_test.cpp
// and below, on the solved 1999 reform.)
#include <algorithm>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "study/ministry_figures.hpp"
#include "study/ministry_tables.hpp"
#include "run/sequence.hpp"
#include "model/parameters.hpp"
#include "support/fixture.hpp"
#include "transition/funded_transition.hpp"
#include "transition/transitions.hpp"

namespace olg {
namespace {

// A stationary economy: population and survival s^(j−1), retirement at age index 45,
// technology growth γ, interest rate r, hours h of workers, wage w = 1, constant
// pensions B1 (pillar I) and B2 (funds) from age 45 on, balances A(j) = j/10 of workers.
struct Stationary {
  static constexpr double s = 0.98, gamma = 1.02, r = 0.03, h = 0.5, wnet = 0.8, tau_l = 0.1;
  static constexpr double rate1 = 0.1, rate2 = 0.05;
  static constexpr int jbar = 45;
  double B1 = 0.2, B2 = 0.1;
  std::unique_ptr<Demography> d = std::make_unique<Demography>();
  Path y, k, L, w, rr, tC, tl, sum_contrib;
  std::unique_ptr<Table> c = std::make_unique<Table>(), l = std::make_unique<Table>(), wn = std::make_unique<Table>(),
                         b1 = std::make_unique<Table>(), b1a = std::make_unique<Table>(),
                         b2 = std::make_unique<Table>(), notional = std::make_unique<Table>(),
                         sub = std::make_unique<Table>();
  ContributionRates rates;

  Stationary() {
    d->jbar.fill(jbar);
    d->gamma.fill(gamma);
    for (int t = 1; t <= T; ++t) {
      d->tech_level(t) = std::pow(gamma, t);
      for (int j = 1; j <= J; ++j) {
        d->pi(j, t) = std::pow(s, j - 1);
        d->N(j, t) = 100.0 * std::pow(s, j - 1);
        d->omega_path(j, t) = 1.0;
        const bool works = j < jbar;
        (*c)(j, t) = 0.3;
        (*l)(j, t) = works ? h : 0.0;
        (*wn)(j, t) = wnet;
        (*b1)(j, t) = works ? 0.0 : B1;
        (*b2)(j, t) = works ? 0.0 : B2;
        (*notional)(j, t) = works ? j / 10.0 : 0.0;
        (*sub)(j, t) = works ? 0.01 : 0.0;
      }
    }
    y.fill(1.0);
    k.fill(3.0);
    L.fill(1000.0);
    w.fill(1.0);
    rr.fill(r);
    tC.fill(0.1);
    tl.fill(tau_l);
    sum_contrib.fill(0.2);
    rates.pillar1.fill(rate1);
    rates.funds.fill(rate2);
  }
  FigureInputs inputs(bool notional_accounts) const {
    return {*d, y, k, L, w, rr, tC, tl, sum_contrib, *c, *l, *wn, *b1, *b1a, *b2, *notional, *sub, rates,
            notional_accounts};
  }
  // Σ_{i=a..b} q^(i−1)
  static double geometric(double q, int a, int b) { return (std::pow(q, a - 1) - std::pow(q, b)) / (1.0 - q); }
};

// In a steady state discounted at the growth of technology, a pensioner of age j holds
// B·e(j) with e(j) = Σ_{i=j..80} π(i)/π(j) = (1 − s^(81−j))/(1 − s); a worker of the
// defined benefit holds j/(jbar − 1) of π(jbar)/π(j)·B·e(jbar); a worker with notional
// accounts holds the balances.
TEST(MinistryFigures, ImplicitDebtOfASteadyStateIsItsClosedForm) {
  const Stationary st;
  const double s = Stationary::s;
  auto e = [&](int j) { return (1.0 - std::pow(s, 81 - j)) / (1.0 - s); };
  double pensioners = 0, db_workers = 0, ndc_workers = 0;
  for (int j = 1; j <= J; ++j) {
    const double n = 100.0 * std::pow(s, j - 1);
    if (j >= Stationary::jbar) {
      pensioners += n * st.B1 * e(j);
    } else {
      db_workers += n * j / (Stationary::jbar - 1.0) * std::pow(s, Stationary::jbar - j) * st.B1 * e(Stationary::jbar);
      ndc_workers += n * (j / 10.0 + 0.01);
    }
  }
  for (bool ndc : {false, true}) {
    Path debt;
    implicit_pension_debt(st.inputs(ndc), debt);
    // Cohorts born after 1949 have notional accounts: from period 1999 − 1949 + 45 on, all workers.
    const double expected = (pensioners + (ndc ? ndc_workers : db_workers)) / 1000.0;
    for (int t : {150, 301, T}) EXPECT_NEAR(debt(t), expected, 1e-12 * expected) << (ndc ? "notional, " : "DB, ") << t;
  }
}

// The row of the cohort born 2000 (age 20 in 2020, retires at 64 in 2064), by hand.
// The pillar-I pension is set so that its lifetime benefits equal its contributions at
// the interest rate: its internal rate of return is then the interest rate itself.
TEST(MinistryFigures, CohortRowByHand) {
  Stationary st;
  const double q = Stationary::s * Stationary::gamma / (1.0 + Stationary::r);  // survival × growth / interest
  const double work = Stationary::geometric(q, 1, 44), retired = Stationary::geometric(q, 45, 80);
  const double contrib1 = Stationary::rate1 * Stationary::h * work, contrib2 = Stationary::rate2 * Stationary::h * work;
  st.B1 = contrib1 / retired;
  for (int t = 1; t <= T; ++t)
    for (int j = Stationary::jbar; j <= J; ++j) (*st.b1)(j, t) = st.B1;
  auto rows = std::make_unique<CohortRows>();
  cohort_figures(st.inputs(true), *rows);
  const CohortRow& row = (*rows)[2000 - kFirstBirthYear];
  ASSERT_EQ(row.birth_year, 2000);
  const double net = (1.0 - Stationary::tau_l) * Stationary::gamma / (Stationary::wnet * Stationary::h);
  const struct {
    const char* what;
    std::optional<double> got;
    double want;
  } cases[] = {
      {"retirement_year", row.retirement_year, 2064},
      {"retirement_age", row.retirement_age, 64},
      {"first_pension_pillar1", row.first_pension_pillar1, st.B1},
      {"first_pension_pillar2", row.first_pension_pillar2, st.B2},
      {"replacement_pillar1", row.replacement_pillar1, net * st.B1},
      {"replacement_pillar2", row.replacement_pillar2, net * st.B2},
      {"lifetime_contributions_pillar1", row.lifetime_contributions_pillar1, contrib1},
      {"lifetime_contributions_pillar2", row.lifetime_contributions_pillar2, contrib2},
      {"lifetime_benefits_pillar1", row.lifetime_benefits_pillar1, contrib1},
      {"lifetime_benefits_pillar2", row.lifetime_benefits_pillar2, st.B2 * retired},
      {"irr_pillar1", row.irr_pillar1, Stationary::r},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.got.has_value()) << c.what;
    EXPECT_NEAR(*c.got, c.want, 1e-12 * std::max(1.0, std::fabs(c.want))) << c.what;
  }
  // The funds pay less than they take, valued at the interest rate: a lower return.
  ASSERT_TRUE(row.irr_pillar2.has_value());
  EXPECT_LT(*row.lifetime_benefits_pillar2, *row.lifetime_contributions_pillar2);
  EXPECT_LT(*row.irr_pillar2, Stationary::r);

  // Retired before 1999: no retirement figures; older than 20 in 1999: no lifetime values.
  const CohortRow& old = (*rows)[0];
  EXPECT_FALSE(old.retirement_year || old.replacement_pillar1 || old.lifetime_benefits_pillar1 || old.irr_pillar1);
  const CohortRow& mid = (*rows)[1960 - kFirstBirthYear];
  EXPECT_EQ(mid.retirement_year, 2024.0);
  EXPECT_FALSE(mid.lifetime_contributions_pillar1 || mid.irr_pillar1);
  // No funds: no rate of return of the funds.
  st.rates.funds.fill(0.0);
  st.b2->fill(0.0);
  cohort_figures(st.inputs(true), *rows);
  EXPECT_FALSE((*rows)[2000 - kFirstBirthYear].irr_pillar2.has_value());
}

// Pillar-I spending over output is the product of its five factors.  In a stationary
// economy nothing moves between two years; when the retirement age rises from 64 to 67
// in 2040 (more people are counted as workers, fewer as pensioners), only coverage, the
// benefit ratio and employment move, and their contributions add up to the change.
TEST(MinistryFigures, SpendingDecompositionMultipliesBackAndAddsUp) {
  Stationary st;
  st.w.fill(0.69);  // the labour share, w/y with y = 1
  auto stay = std::make_unique<ScenarioPaths>(), later = std::make_unique<ScenarioPaths>();
  year_figures(st.inputs(false), *stay);
  stay->name = "stays";
  for (int t = period_of_year(2040); t <= T; ++t) st.d->jbar(t) = 48;
  for (int t = 1; t <= T; ++t)
    for (int j = 45; j < 48; ++j) (*st.b1)(j, t) = t >= period_of_year(2040) ? 0.0 : st.B1;
  year_figures(st.inputs(false), *later);
  later->name = "retires later";
  for (const ScenarioPaths* p : {stay.get(), later.get()})
    for (int t : {1, period_of_year(2050), T}) {
      double product = 1.0;
      for (const DecompositionFactor& f : kDecompositionFactors) product *= (p->*f.path)(t);
      EXPECT_NEAR(product, p->pillar1_spending_to_output(t), 1e-12 * p->pillar1_spending_to_output(t)) << p->name;
    }
  const double s = Stationary::s;
  EXPECT_NEAR(stay->decomp_coverage(1), Stationary::geometric(s, 45, 80) / Stationary::geometric(s, 46, 80), 1e-14);
  EXPECT_NEAR(stay->decomp_labour_share(1), 0.69, 1e-15);

  std::vector<DecompositionRow> rows;
  decompose_spending(*stay, 2020, *stay, 2050, rows);
  ASSERT_EQ(rows.size(), 6u);
  for (const DecompositionRow& r : rows) {
    EXPECT_EQ(r.log_change, 0.0) << r.factor;
    EXPECT_EQ(r.points_of_gdp, 0.0) << r.factor;
  }
  rows.clear();
  decompose_spending(*later, 2020, *later, 2050, rows);
  ASSERT_EQ(rows.back().factor, "total");
  double logs = 0.0, points = 0.0;
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    logs += rows[i].log_change;
    points += rows[i].points_of_gdp;
  }
  const double s0 = later->pillar1_spending_to_output(period_of_year(2020));
  const double s1 = later->pillar1_spending_to_output(period_of_year(2050));
  EXPECT_LT(s1, s0);
  EXPECT_NEAR(rows.back().log_change, std::log(s1 / s0), 1e-15);
  EXPECT_NEAR(rows.back().points_of_gdp, 100.0 * (s1 - s0), 1e-14);
  EXPECT_NEAR(logs, rows.back().log_change, 1e-14);
  EXPECT_NEAR(points, rows.back().points_of_gdp, 1e-13);
  EXPECT_EQ(rows[0].factor, "old_age_dependency");
  EXPECT_EQ(rows[0].log_change, 0.0);
  EXPECT_EQ(rows[4].log_change, 0.0);  // labour share
  EXPECT_NEAR(rows[1].log_change, std::log(Stationary::geometric(s, 48, 80) / Stationary::geometric(s, 45, 80)), 1e-14);
  // The table: the header and one row exactly.
  const std::string csv = decomposition_csv(rows);
  EXPECT_EQ(csv.substr(0, csv.find('\n', csv.find('\n') + 1) + 1),
            "from_scenario,from_year,to_scenario,to_year,factor,log_change,points_of_gdp\n"
            "retires later,2020,retires later,2050,old_age_dependency,0,0\n");
}

// summary.csv and summary.md: levels beside the change, a change within the solver's
// accuracy written as 0, the pivot rounded to two decimals.
TEST(MinistryFigures, SummaryLevelsZeroesAndPivot) {
  auto ref = std::make_unique<ScenarioPaths>(), reform = std::make_unique<ScenarioPaths>();
  for (std::size_t k = 0; k < aggregate_columns().size(); ++k) {
    (ref.get()->*aggregate_columns()[k].path).fill(2.0);
    (reform.get()->*aggregate_columns()[k].path).fill(2.0);
  }
  reform->gdp_index.fill(2.0 * 1.0123);
  reform->output.fill(2.0 * (1.0 + 1e-12));  // a remnant of rounding
  reform->pillar1_spending_to_output.fill(2.0 - 0.004);
  std::vector<SummaryValue> values;
  summarize_comparison("a|b_vs_c", *ref, *reform, values);
  ASSERT_EQ(values.size(), kSummaryMeasures.size() * kSummaryPeriods.size());
  const std::string csv = summary_csv(values);
  EXPECT_EQ(csv.substr(0, csv.find('\n') + 1), "comparison,measure,unit,period,value,reference_value,scenario_value\n");
  EXPECT_NE(csv.find("\na|b_vs_c,gdp,%,2020,1.2299999999999978,2,2.0246\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\na|b_vs_c,output_per_effective_labour,%,2050,0,2,2.0000000000020002\n"), std::string::npos)
      << csv;
  EXPECT_NE(csv.find("\na|b_vs_c,pension_spending,points,final,-0.40000000000000036,200,199.59999999999999\n"),
            std::string::npos)
      << csv;
  const std::string md = summary_markdown(values);
  EXPECT_NE(md.find("\n## a\\|b_vs_c\n\n| measure | 2020 | 2030 | 2050 | 2080 | final |\n|---|---:|---:|---:|---:|---:|\n"
                    "| gdp (%) | +1.23 | +1.23 | +1.23 | +1.23 | +1.23 |\n"
                    "| output_per_effective_labour (%) | +0.00 | +0.00 | +0.00 | +0.00 | +0.00 |\n"),
            std::string::npos)
      << md;
  EXPECT_NE(md.find("| pension_spending (points) | -0.40 | -0.40 | -0.40 | -0.40 | -0.40 |\n"), std::string::npos) << md;
}

TEST(MinistryFigures, InternalRateOfReturn) {
  // Pay 1 now, receive 1.05 in a year; pay 1, receive 1 over two years; only payments.
  const double a[] = {-1.0, 1.05}, b[] = {-1.0, 0.0, 1.0}, c[] = {-1.0, -1.0};
  EXPECT_NEAR(*internal_rate_of_return(a, 2), 0.05, 1e-14);
  EXPECT_NEAR(*internal_rate_of_return(b, 3), 0.0, 1e-14);
  EXPECT_FALSE(internal_rate_of_return(c, 2).has_value());
}

// The bracket-safeguarded Newton steps find the root the plain bisection over the same
// bracket finds: a life cycle of contributions then pensions (80 years, contributing
// from 20 to 60, as the cohorts' flows are), over returns from -5 % to 8 % and a few
// shapes, a flow with a root near the edge of the bracket, and flows with no sign change.
TEST(MinistryFigures, InternalRateOfReturnIsTheBisectionsRoot) {
  auto bisection = [](const double* x, int n) -> std::optional<double> {
    auto npv = [&](double rho) {
      double v = 0.0, f = 1.0;
      for (int i = 0; i < n; ++i, f /= 1.0 + rho) v += x[i] * f;
      return v;
    };
    double lo = -0.9, hi = 1.0, f_lo = npv(lo), f_hi = npv(hi);
    if ((f_lo > 0) == (f_hi > 0)) return std::nullopt;
    for (int it = 0; it < 200 && hi - lo > 1e-15; ++it) {
      const double mid = 0.5 * (lo + hi), f_mid = npv(mid);
      if ((f_mid > 0) == (f_lo > 0)) {
        lo = mid;
        f_lo = f_mid;
      } else {
        hi = mid;
      }
    }
    return 0.5 * (lo + hi);
  };
  for (double r : {-0.05, -0.01, 0.0, 0.013, 0.03, 0.05, 0.08})
    for (double growth : {0.0, 0.01, 0.03})
      for (int retire : {35, 41, 46}) {
        // Contributions c·(1+g)^j until retirement, then a pension that makes the flows'
        // value at r zero.
        double x[80], paid = 0.0, annuity = 0.0;
        for (int j = 0; j < 80; ++j) {
          const double disc = std::pow(1.0 + r, -j) * std::pow(0.99, j);
          if (j < retire) {
            x[j] = -0.2 * std::pow(1.0 + growth, j) * std::pow(0.99, j);
            paid -= x[j] * std::pow(1.0 + r, -j);
          } else {
            annuity += disc;
          }
        }
        for (int j = retire; j < 80; ++j) x[j] = paid / annuity * std::pow(0.99, j);
        const auto fast = internal_rate_of_return(x, 80), plain = bisection(x, 80);
        ASSERT_TRUE(fast && plain);
        EXPECT_NEAR(*fast, *plain, 1e-14) << r << " " << growth << " " << retire;
        EXPECT_NEAR(*fast, r, 1e-9);
      }
  const double near_edge[] = {-1.0, 1.95};  // 95 %
  EXPECT_NEAR(*internal_rate_of_return(near_edge, 2), *bisection(near_edge, 2), 1e-14);
  const double gains[] = {1.0, 2.0, 3.0};
  EXPECT_FALSE(internal_rate_of_return(gains, 3).has_value());
}

// On the default data, the 1999 reform solved: the funds' annuity of a cohort is worth,
// over its retirement and at the funds' own return, exactly the balance it retired with
// (the annuity is the balance over the remaining life expectancy, then carried at the
// funds' return).
TEST(MinistryFigures, FundsAnnuityIsWorthTheBalanceAtRetirement) {
  testing::TempDir dir;
  testing::copy_default_data(dir.path());
  auto m = testing::model_on(dir.path());
  auto ws = std::make_unique<Workspace>();
  RunProgress progress;
  const SolverListener quiet = [](const ScenarioConfig&, const char*, const SolveSummary&, bool) {};
  run_scenarios(*m, RunSettings(m->run), *ws, progress, {scenario_config(Scenario::Baseline), scenario_config(Scenario::Reform1999)},
                quiet);
  const PathState& ps = ws->funded;
  const Demography& d = m->demo;
  for (int tr : {40, 60, 150}) {  // retiring in 2037, 2057, 2147
    const int jr = d.jbar(tr);
    const double balance = ps.pillarII(jr - 1, tr - 1) * (1.0 + ps.r_port(tr)) / d.gamma(tr);
    double value = 0.0, disc = 1.0;
    for (int m = 0; jr + m <= J; ++m) {
      const int t = tr + m;
      if (m > 0) disc *= d.gamma(t) / (1.0 + ps.r_port(t));
      value += d.pi(jr + m, t) / d.pi(jr, tr) * disc * ps.b2(jr + m, t);
    }
    EXPECT_GT(balance, 0.0);
    EXPECT_NEAR(value, balance, 1e-12 * balance) << "retiring in " << 1998 + tr;
  }
}

// With pensions at the statutory size and much weight on leisure, the oldest workers
// choose no hours at all: the replacement rate is then measured against the last age
// (cohorts: the last year) that worked, and every table of the run holds numbers.
TEST(MinistryFigures, ReplacementRateWhereTheOldestWorkersChooseNoHours) {
  testing::TempDir dir;
  testing::copy_default_data(dir.path());
  const auto r = testing::run_program(
      dir.path(),
      "--data . --out out --quiet --no-charts --set 'run.scenarios=[\"baseline\"]' "
      "--set household.patient.contrib_rate=0.1952 --set household.patient.delta=1.0189 "
      "--set household.patient.depr=0.0519 --set household.patient.phi=0.25 --set household.patient.theta_old=1.4 "
      "--set fiscal.gy=0.175 --set fiscal.debt_y=0.38");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = testing::lines_of(testing::read_file(dir.file("out/steady_states.csv")));
  const auto head = testing::fields(rows[0]);
  const auto col = std::find(head.begin(), head.end(), "replacement_rate") - head.begin();
  const auto initial = testing::fields(rows[1]);
  ASSERT_EQ(initial[1], "initial");
  const double rate = std::stod(initial[col]);
  EXPECT_TRUE(std::isfinite(rate));
  EXPECT_GT(rate, 0.0);
  for (const std::string table : {"aggregates.csv", "cohorts.csv"})
    EXPECT_EQ(testing::read_file(dir.file("out/" + table)).find("nan"), std::string::npos) << table;
}

}  // namespace
}  // namespace olg
