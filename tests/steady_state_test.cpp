#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "model/error.hpp"
#include "model/parameters.hpp"
#include "steady/steady_state.hpp"
#include "support/fixture.hpp"

namespace olg {
namespace {

// The scenario sequence of the run, steady states only, with the model of each
// solve kept beside its solution.
struct Solved {
  std::unique_ptr<Model> m;  // the model the solver read
  SteadyStateSolution sol;
};

struct Sequence {
  Solved initial, final, r1999, r2011, r2013;
};

Solved keep(const Model& m, SteadyStateSolution sol) { return {std::make_unique<Model>(m), std::move(sol)}; }

// Solves the steady states of the scenarios up to and including last, as the run
// does; tweak (optional) changes each scenario's parameters before its solves.
Sequence solve_sequence(const std::string& dir, HouseholdType household,
                        const std::function<void(Model&)>& tweak = {}, Scenario last = Scenario::Reform2013) {
  auto m = std::make_unique<Model>();
  m->run.workdir = dir;
  m->run.household = household;
  read_inputs(m->run, m->demo);
  Sequence q;
  prepare_scenario(*m, Scenario::Baseline);
  if (tweak) tweak(*m);
  q.initial = keep(*m, solve_payg_steady_state(*m, {BudgetClosure::LumpSumTax, Snapshot::Initial, m->par.theta_old, 0.0}));
  const double tax_share_old = q.initial.sol.rec.tax_share;
  q.final = keep(*m, solve_payg_steady_state(
                         *m, {BudgetClosure::ConsumptionTax, Snapshot::Final, m->par.theta_new, tax_share_old}));
  const struct {
    Scenario scenario;
    Solved* out;
  } reforms[] = {{Scenario::Reform1999, &q.r1999}, {Scenario::Reform2011, &q.r2011}, {Scenario::Reform2013, &q.r2013}};
  for (const auto& r : reforms) {
    if (r.scenario > last) break;
    prepare_scenario(*m, r.scenario);
    if (tweak) tweak(*m);
    const bool later = r.scenario != Scenario::Reform1999;
    *r.out = keep(*m, solve_reformed_steady_state(*m, {tax_share_old, later ? q.r1999.sol.g : 0.0,
                                                       later ? q.r1999.sol.upsilon : 0.0}));
  }
  return q;
}

// The default data, solved once per household type and steady-state method for the
// whole test program.
const Sequence& default_sequence(HouseholdType household, SteadyMethod method = SteadyMethod::Damped) {
  static std::map<std::pair<HouseholdType, SteadyMethod>, Sequence> cache;
  auto it = cache.find({household, method});
  if (it == cache.end()) {
    testing::TempDir dir;
    testing::copy_default_data(dir.path());
    it = cache.emplace(std::pair{household, method},
                       solve_sequence(dir.path(), household, [method](Model& m) { m.run.steady.method = method; }))
             .first;
  }
  return it->second;
}
constexpr SteadyMethod kSteadyMethods[] = {SteadyMethod::Damped, SteadyMethod::Newton};

struct Snap {
  const Profile& pi;
  const Profile& N;
  int jbar;
  double gamma;
};
Snap snapshot(const Model& m, bool old) {
  const Demography& d = m.demo;
  return old ? Snap{d.pi_old, d.N_old, d.jbar_old, d.gamma_old} : Snap{d.pi_new, d.N_new, d.jbar_new, d.gamma_new};
}

double effective_labour(const Model& m, const Profile& N, const SteadyStateResult& r) {
  double L = 0.0;
  for (int j = 1; j <= J; ++j) L += m.demo.omega(j) * N(j) * r.l(j);
  return L;
}

// Prices consistent with k, and the portfolio return with the risky share x.
void expect_prices(const Model& m, const SteadyStateResult& r, double bond_ratio, double x) {
  const Parameters& p = m.par;
  const double k = r.k;
  ASSERT_TRUE(std::isfinite(k));
  ASSERT_GT(k, 0.0);
  EXPECT_NEAR(r.r_bar, std::max(0.0, p.alpha * std::pow(k, p.alpha - 1.0) - p.depr), 1e-12);
  EXPECT_EQ(r.r_equity, r.r_bar);
  EXPECT_EQ(r.r_bond, bond_ratio * r.r_bar);
  EXPECT_NEAR(r.w, (1.0 - p.alpha) * std::pow(k, p.alpha), 1e-12);
  ASSERT_GE(x, 0.0);
  ASSERT_LE(x, 1.0);
  EXPECT_NEAR(r.r_ss, 1.0 + (1.0 - p.tau_k) * (x * r.r_bar + (1.0 - x) * r.r_bond), 1e-12);
}

// Households that behave: positive consumption above the floor (so CM = 0), hours in
// [0, 1), zero for retirees, and age 80 leaves nothing unspent.
void expect_households(const Model& m, const SteadyStateResult& r, int jbar) {
  for (int j = 1; j <= J; ++j) {
    SCOPED_TRACE(j);
    EXPECT_GT(r.c(j), m.par.c_min);
    EXPECT_GE(r.l(j), 0.0);
    EXPECT_LT(r.l(j), 1.0);
    if (j >= jbar) {
      EXPECT_EQ(r.l(j), 0.0);
    }
  }
  EXPECT_NEAR(r.sv(J), 0.0, 1e-13);
}

TEST(SteadyState, SolversRunTheFixedIterationCountAndReturnTheirResults) {
  for (HouseholdType type : {HouseholdType::Patient, HouseholdType::Impatient}) {
    SCOPED_TRACE(household_name(type));
    const Sequence& q = default_sequence(type);
    for (const Solved* s : {&q.initial, &q.final, &q.r1999, &q.r2011, &q.r2013}) {
      EXPECT_EQ(s->sol.summary.iterations, 10000);
      EXPECT_EQ(s->sol.summary.tolerance, 1e-10);
      EXPECT_TRUE(s->sol.summary.converged());
      EXPECT_LT(s->sol.summary.final_error, 1e-10);
      EXPECT_GE(s->sol.summary.seconds, 0.0);
      EXPECT_GT(s->sol.tC, -1.0);
      EXPECT_LT(s->sol.tC, 1.0);
      EXPECT_EQ(s->sol.tau_l, s->m->par.tau_l_path(1));
    }
    // The initial steady state keeps the baseline tax rate and sets the lump-sum tax share.
    EXPECT_EQ(q.initial.sol.tC, 0.11);
    EXPECT_NE(q.initial.sol.rec.tax_share, 0.0);
    EXPECT_EQ(q.final.sol.rec.tax_share, 0.0);
    // The 1999 reform's G and upsilon carry over to the 2011 and 2013 reforms.
    EXPECT_EQ(q.r2013.sol.g, q.r1999.sol.g);
    EXPECT_EQ(q.r2013.sol.upsilon, q.r1999.sol.upsilon);
  }
}

TEST(SteadyState, SummarySaysWhenTheErrorMissesItsTolerance) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  const auto model = testing::model_on(dir.path());
  Model& m = *model;
  m.run.steady.iterations = 5;  // far too few
  const SteadyStateSolution sol =
      solve_payg_steady_state(m, {BudgetClosure::LumpSumTax, Snapshot::Initial, m.par.theta_old, 0.0});
  EXPECT_EQ(sol.summary.iterations, 5);
  EXPECT_GT(sol.summary.final_error, 1e-10);
  EXPECT_FALSE(sol.summary.converged());
}

TEST(SteadyState, PayAsYouGoSteadyStatesAreEquilibria) {
  for (HouseholdType type : {HouseholdType::Patient, HouseholdType::Impatient})
  for (SteadyMethod method : kSteadyMethods) {
    SCOPED_TRACE(method == SteadyMethod::Newton ? "newton" : "damped");
    const Sequence& q = default_sequence(type, method);
    for (const Solved* s : {&q.initial, &q.final}) {
      const bool initial = s == &q.initial;
      SCOPED_TRACE(::testing::Message() << household_name(type) << (initial ? " initial" : " final"));
      const Model& m = *s->m;
      const Parameters& p = m.par;
      const SteadyStateResult& r = s->sol.rec;
      const Snap sn = snapshot(m, initial);
      const double gamma = sn.gamma, tau = p.contrib_rate, k = r.k;
      const double y = std::pow(k, p.alpha), D = p.debt_y * y;
      const double L = effective_labour(m, sn.N, r);
      double S = 0.0, C = 0.0, Npop = 0.0;
      for (int j = 1; j <= J; ++j) {
        S += sn.N(j) * r.sv(j) / L;
        C += sn.N(j) * r.c(j) / (1.0 + s->sol.tC) / L;
        Npop += sn.N(j);
      }
      // Savings finance capital and debt; the portfolio holds capital in the share gamma*k/S.
      EXPECT_NEAR(k, (S - D) / gamma, 1e-10 * k);
      expect_prices(m, r, p.bond_ratio(1), gamma * k / S);
      expect_households(m, r, sn.jbar);
      for (int j = 1; j <= J; ++j)
        EXPECT_NEAR(r.w_net(j), (1.0 - tau) * (1.0 - p.tau_l_path(1)) * r.w * m.demo.omega(j), 1e-15);

      // Benefit: theta times the mean net labour income of the ten ages before jbar,
      // the same at every retirement age (pens_index = 1), nothing from pillar II.
      double base = 0.0, nbase = 0.0;
      for (int j = sn.jbar - 10; j < sn.jbar; ++j) {
        base += sn.N(j) * r.w_net(j) * r.l(j);
        nbase += sn.N(j);
      }
      const double theta = initial ? p.theta_old : p.theta_new;
      EXPECT_NEAR(r.b1(sn.jbar), theta * base / nbase, 1e-12);
      for (int j = 1; j <= J; ++j) {
        EXPECT_EQ(r.b2(j), 0.0);
        if (j < sn.jbar)
          EXPECT_EQ(r.b1(j), 0.0);
        else
          EXPECT_NEAR(r.b1(j), r.b1(sn.jbar), 1e-14);
      }

      // Government budget, per effective labour unit, with upsilon*Npop/L = tax_share(ss_old)*y.
      double sum_b = 0.0, subsidy = 0.0;
      for (int j = 1; j <= J; ++j) {
        sum_b += sn.N(j) * r.b1(j) / L;
        subsidy += sn.N(j) * (r.b1(j) - tau * r.w * m.demo.omega(j) * r.l(j)) / L;
      }
      const double x = gamma * k / S;
      const double r_gross = x * r.r_bar + (1.0 - x) * r.r_bond;
      const double spending = p.gy * y + (1.0 + r.r_bond) * D / gamma - D + subsidy;
      const double revenue = s->sol.tC * C + p.tau_k * r_gross * (gamma * k + D) / gamma +
                             p.tau_l_path(1) * (r.w * (1.0 - tau) + sum_b) + q.initial.sol.rec.tax_share * y;
      EXPECT_NEAR(spending, revenue, 1e-10 * y);

      // Bequests left by the dead of each age, at the solved return.
      for (int j = 1; j <= J; ++j) {
        const double dead = j < J ? sn.N(j) - sn.N(j + 1) : sn.N(J);
        EXPECT_NEAR(s->sol.bequest_left(j), dead * r.sv(j) * r.r_ss / gamma, 1e-10 * (1.0 + std::abs(s->sol.bequest_left(j))));
      }
    }
  }
}

TEST(SteadyState, ReformedSteadyStatesAreEquilibria) {
  for (HouseholdType type : {HouseholdType::Patient, HouseholdType::Impatient})
  for (SteadyMethod method : kSteadyMethods) {
    SCOPED_TRACE(method == SteadyMethod::Newton ? "newton" : "damped");
    const Sequence& q = default_sequence(type, method);
    for (const Solved* s : {&q.r1999, &q.r2011, &q.r2013}) {
      const bool is2013 = s == &q.r2013;
      SCOPED_TRACE(::testing::Message() << household_name(type) << " " << s->m->scenario.name);
      const Model& m = *s->m;
      const Parameters& p = m.par;
      const ContributionSplit& sp = m.split;
      const SteadyStateResult& r = s->sol.rec;
      const Snap sn = snapshot(m, false);
      const int jbar = sn.jbar;
      const double gamma = sn.gamma, k = r.k;
      const double y = std::pow(k, p.alpha), D = p.debt_y * y;
      const double tau_tot = sp.tau_I_ss + sp.tau_II_ss + sp.tau_Ia_ss;
      const double f = sp.ofe_factor_ss;
      EXPECT_EQ(f, is2013 ? 0.5 : 1.0);
      const double L = effective_labour(m, sn.N, r);
      double S = 0.0, A = 0.0, PII = 0.0, C = 0.0, Npop = 0.0;
      for (int j = 1; j <= J; ++j) {
        S += sn.N(j) * r.sv(j) / L;
        A += sn.N(j) * (r.sv(j) + r.pillarII(j)) / L;
        PII += sn.N(j) * r.pillarII(j) / L;
        C += sn.N(j) * r.c(j) / (1.0 + s->sol.tC) / L;
        Npop += sn.N(j);
      }
      ASSERT_GT(PII, 0.0);
      // All household assets, private and funded, finance capital and debt.
      EXPECT_NEAR(k, (A - D) / gamma, 1e-10 * k);
      const double x = is2013 ? (S - D) / S : (A - D) / A;
      expect_prices(m, r, p.bond_ratio(302), x);
      expect_households(m, r, jbar);
      const double r_gross = x * r.r_bar + (1.0 - x) * r.r_bond;
      const double r_ofe = is2013 ? r.r_bar : r_gross;

      // Accounts: the full contributions accumulate, in pillar II too (whatever f is);
      // at jbar the balance is paid over the remaining life expectancy.
      EXPECT_NEAR(r.pillarI(1), sp.tau_I_ss * r.w * m.demo.omega(1) * r.l(1), 1e-15);
      EXPECT_NEAR(r.pillarII(1), sp.tau_II_ss * r.w * m.demo.omega(1) * r.l(1), 1e-15);
      Profile life_exp;
      life_expectancy_ss(sn.pi, life_exp);
      const double XI = r.pillarI(jbar - 1) * (1.0 + (gamma - 1.0)) / gamma * sn.N(jbar - 1) / sn.N(jbar);
      const double XII = r.pillarII(jbar - 1) * (1.0 + r_ofe) / gamma;
      EXPECT_NEAR(r.b1(jbar) * life_exp(jbar), XI, 1e-12);
      EXPECT_NEAR(r.pillarI(jbar), XI - r.b1(jbar), 1e-12);
      EXPECT_NEAR(r.b2(jbar) * life_exp(jbar), XII, 1e-12);
      // Pillar-I annuity flat (pens_index = 1), pillar-II annuity growing by (1 + r_ofe)/gamma.
      for (int j = jbar + 1; j <= J; ++j) {
        EXPECT_NEAR(r.b1(j), r.b1(jbar), 1e-14);
        EXPECT_NEAR(r.b2(j) / r.b2(j - 1), (1.0 + r_ofe) / gamma, 1e-12);
      }
      for (int j = 1; j < jbar; ++j) EXPECT_EQ(r.b1(j) + r.b2(j), 0.0);
      // The sub-account mirrors pillar I with its own rate: b1a = (tau_Ia/tau_I)*b1.
      Profile b1a;
      for (int j = 1; j <= J; ++j) b1a(j) = sp.tau_Ia_ss / sp.tau_I_ss * r.b1(j);

      // Government budget closed by tC, G and upsilon of the 1999 reform, and the share
      // (1 - f) of the pillar-II contribution counted as pillar-I revenue.
      const double G = q.r1999.sol.g, upsilon = s->sol.upsilon;
      EXPECT_EQ(upsilon, q.r1999.sol.upsilon);
      EXPECT_NEAR(G, p.gy * std::pow(q.r1999.sol.rec.k, p.alpha), 1e-12);
      if (s == &q.r1999) {
        EXPECT_NEAR(upsilon * Npop / L, q.initial.sol.rec.tax_share * y, 1e-12);
      }
      double sum_b = 0.0, pension_income = 0.0, contributions_II = 0.0;
      for (int j = 1; j <= J; ++j) {
        sum_b += sn.N(j) * (r.b1(j) + b1a(j) + r.b2(j)) / L;
        pension_income += sn.N(j) * (r.b1(j) + b1a(j)) / L;
        contributions_II += sn.N(j) * r.w * m.demo.omega(j) * r.l(j) * sp.tau_II_ss / L;
      }
      // Contributions to pillar I and the sub-account: tau*w per effective labour unit.
      const double subsidy_f1 = pension_income - (sp.tau_I_ss + sp.tau_Ia_ss) * r.w;
      const double subsidy = subsidy_f1 - (1.0 - f) * contributions_II;
      const double B_k = gamma * k - PII + D;
      auto gap = [&](double sub) {
        return G + sub + (1.0 + r.r_bond) * D / gamma - D - p.tau_k * r_gross * B_k / gamma - upsilon * Npop / L -
               p.tau_l_path(1) * (r.w * (1.0 - tau_tot) + sum_b) - s->sol.tC * C;
      };
      EXPECT_NEAR(gap(subsidy), 0.0, 1e-10 * y);
      if (is2013) {
        EXPECT_GT(std::abs(gap(subsidy_f1)), 1e-3 * y);
      }

      // Bequests: workers who die also leave their pillar-II balance.
      for (int j = 1; j <= J; ++j) {
        const double dead = j < J ? sn.N(j) - sn.N(j + 1) : sn.N(J);
        const double left = j < jbar ? dead * (r.r_ss * r.sv(j) + (1.0 + r_ofe) * r.pillarII(j)) / gamma
                                     : dead * r.r_ss * r.sv(j) / gamma;
        EXPECT_NEAR(s->sol.bequest_left(j), left, 1e-10 * (1.0 + std::abs(left)));
      }
    }
  }
}

// The quasi-Newton root is the damped iteration's steady state (here the damped one runs
// its full 10,000 iterations, as in the classic program): the default data's steady
// states agree to 1e-10 in every aggregate and at every age; the root takes fewer passes.
TEST(SteadyState, NewtonFindsTheDampedSteadyStates) {
  for (HouseholdType type : {HouseholdType::Patient, HouseholdType::Impatient}) {
    const Sequence& d = default_sequence(type, SteadyMethod::Damped);
    const Sequence& n = default_sequence(type, SteadyMethod::Newton);
    const std::pair<const Solved*, const Solved*> pairs[] = {
        {&d.initial, &n.initial}, {&d.final, &n.final}, {&d.r1999, &n.r1999}, {&d.r2011, &n.r2011},
        {&d.r2013, &n.r2013}};
    for (const auto& [a, b] : pairs) {
      SCOPED_TRACE(::testing::Message() << household_name(type) << " " << a->m->scenario.name);
      const SteadyStateResult &x = a->sol.rec, &y = b->sol.rec;
      EXPECT_EQ(b->sol.summary.steady_method, SteadyMethod::Newton);
      EXPECT_TRUE(b->sol.summary.converged());
      EXPECT_LT(b->sol.summary.iterations, 300);
      const auto near = [](double u, double v) { EXPECT_NEAR(u, v, 1e-10 * std::max(1.0, std::fabs(u))); };
      near(x.k, y.k);
      near(x.r_ss, y.r_ss);
      near(x.w, y.w);
      near(x.tax_share, y.tax_share);
      near(a->sol.tC, b->sol.tC);
      near(a->sol.upsilon, b->sol.upsilon);
      near(a->sol.g, b->sol.g);
      for (int j = 1; j <= J; ++j) {
        near(x.l(j), y.l(j));
        near(x.c(j), y.c(j));
        near(x.sv(j), y.sv(j));
        near(a->sol.bequest_left(j), b->sol.bequest_left(j));
      }
    }
  }
}

// Values a calibration tries, with the pension system at its statutory size: from the
// damped iteration's fixed start (capital 13.3, where the return is below growth) the
// first step sends capital negative, although a steady state exists; the quasi-Newton
// method starts at a return above growth and finds every steady state of the sequence,
// each a fixed point (capital market, prices, households).
TEST(SteadyState, NewtonSolvesWhereTheDampedStartFails) {
  struct Case {
    double delta, depr, phi, theta, gy, contrib;
  };
  const Case cases[] = {{1.01, 0.05, 0.4, 0.8, 0.18, 0.1952}, {1.02, 0.03, 0.27, 1.0, 0.175, 0.1952},
                        {0.985, 0.08, 0.6, 0.3, 0.22, 0.25}};
  testing::TempDir dir;
  testing::copy_default_data(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "delta " << c.delta << " phi " << c.phi << " theta " << c.theta);
    const auto tweak = [&c](SteadyMethod method) {
      return [&c, method](Model& m) {
        m.par.delta = c.delta;
        m.par.depr = c.depr;
        m.par.phi = c.phi;
        m.par.theta_old = m.par.theta_new = c.theta;
        m.par.gy = c.gy;
        m.par.contrib_rate = c.contrib;
        m.run.steady.method = method;
      };
    };
    if (&c == &cases[0]) {
      try {
        solve_sequence(dir.path(), HouseholdType::Patient, tweak(SteadyMethod::Damped), Scenario::Baseline);
        ADD_FAILURE() << "the damped iteration from its fixed start converged";
      } catch (const RunError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("baseline: initial steady state: the damped iteration diverged: at "
                                              "iteration 3, from capital 10.83 per effective worker",
                                              0),
                  0u)
            << e.what();
      }
    }
    const Sequence q = solve_sequence(dir.path(), HouseholdType::Patient, tweak(SteadyMethod::Newton));
    for (const Solved* s : {&q.initial, &q.final, &q.r1999, &q.r2011, &q.r2013}) {
      SCOPED_TRACE(s->m->scenario.name);
      EXPECT_EQ(s->sol.summary.steady_method, SteadyMethod::Newton);
      EXPECT_TRUE(s->sol.summary.converged());
      const Model& m = *s->m;
      const SteadyStateResult& r = s->sol.rec;
      const bool initial = s == &q.initial;
      const Snap sn = snapshot(m, initial);
      const double y = std::pow(r.k, m.par.alpha), D = m.par.debt_y * y;
      const double L = effective_labour(m, sn.N, r);
      double S = 0.0, P2 = 0.0;
      for (int j = 1; j <= J; ++j) {
        S += sn.N(j) * r.sv(j) / L;
        P2 += sn.N(j) * r.pillarII(j) / L;
      }
      // Households' assets (with the funds' balances) finance capital and the public debt.
      const bool payg = s == &q.initial || s == &q.final;
      EXPECT_NEAR(r.k, (S + (payg ? 0.0 : P2) - D) / sn.gamma, 1e-9 * r.k);
      expect_households(m, r, sn.jbar);
    }
  }
}

TEST(SteadyState, LifeExpectancyCountsTheRemainingYears) {
  Profile pi, le;
  pi.fill(1.0);  // nobody dies before 80
  life_expectancy_ss(pi, le);
  for (int j : {1, 45, 80}) EXPECT_DOUBLE_EQ(le(j), 81.0 - j);
  // Constant survival s: the expected remaining years are 1 + s + ... + s^(80-j).
  const double s = 0.97;
  for (int j = 1; j <= J; ++j) pi(j) = std::pow(s, j - 1);
  life_expectancy_ss(pi, le);
  EXPECT_EQ(le(80), 1.0);
  for (int j : {1, 45, 79}) EXPECT_NEAR(le(j), (1.0 - std::pow(s, 81 - j)) / (1.0 - s), 1e-12);
}

TEST(SteadyState, RetirementAtTheLastAgePaysTheWholeBalanceAtOnce) {
  testing::TempDir dir;
  testing::FixtureRules rules;
  rules.jbar = [](int) { return 80; };
  testing::write_inputs(dir.path(), rules);
  const Sequence q = solve_sequence(dir.path(), HouseholdType::Patient, {}, Scenario::Reform1999);
  const SteadyStateResult& payg = q.final.sol.rec;
  for (int j = 1; j < J; ++j) EXPECT_EQ(payg.b1(j), 0.0);
  EXPECT_GT(payg.b1(J), 0.0);
  const SteadyStateResult& r = q.r1999.sol.rec;
  EXPECT_GT(r.k, 0.0);
  EXPECT_GT(r.b1(J), 0.0);
  EXPECT_GT(r.b2(J), 0.0);
  EXPECT_NEAR(r.pillarI(J), 0.0, 1e-14);
  EXPECT_NEAR(r.pillarII(J), 0.0, 1e-14);
  const Profile& N = q.r1999.m->demo.N_new;
  EXPECT_NEAR(r.b1(J), r.pillarI(J - 1) * N(J - 1) / N(J), 1e-13 * r.b1(J));
}

TEST(SteadyState, WithoutIndexationTheBenefitFallsByOneOverGammaPerYear) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());  // gamma = 1.02, jbar = 45
  const Sequence q = solve_sequence(dir.path(), HouseholdType::Patient, [](Model& m) { m.par.pens_index = 0.0; });
  for (const Solved* s : {&q.initial, &q.r1999}) {
    const SteadyStateResult& r = s->sol.rec;
    ASSERT_GT(r.b1(45), 0.0);
    for (int j = 46; j <= J; ++j) EXPECT_NEAR(r.b1(j) / r.b1(j - 1), 1.0 / 1.02, 1e-14);
  }
}

TEST(SteadyState, NonFiniteResultsAreReportedWithScenarioAndSolver) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  const auto model = testing::model_on(dir.path());
  Model& m = *model;
  m.par.alpha = std::nan("");
  try {
    solve_payg_steady_state(m, {BudgetClosure::LumpSumTax, Snapshot::Initial, m.par.theta_old, 0.0});
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_STREQ(e.what(), "baseline: initial steady state: capital is not finite (nan)");
  }
  prepare_scenario(m, Scenario::Reform1999);
  m.par.alpha = std::nan("");
  EXPECT_THROW(solve_reformed_steady_state(m, {}), RunError);

  // Retirement at 80 leaves almost all saving to pillar II: under the 2013 rules the
  // portfolio aims at private savings that pass through zero, and capital collapses; the
  // message says it in economic terms, with the keys to change.
  testing::TempDir late;
  testing::FixtureRules rules;
  rules.jbar = [](int) { return 80; };
  testing::write_inputs(late.path(), rules);
  try {
    solve_sequence(late.path(), HouseholdType::Patient);
    FAIL() << "no error";
  } catch (const RunError& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind("2013 reform: reformed steady state: no steady state with positive capital found: at "
                         "iteration ",
                         0),
              0u)
        << what;
    EXPECT_NE(what.find("fell short of the public debt"), std::string::npos) << what;
    EXPECT_NE(what.find("household.patient.contrib_rate"), std::string::npos) << what;
  }
}

}  // namespace
}  // namespace olg
