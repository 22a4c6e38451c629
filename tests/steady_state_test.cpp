#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "model/error.hpp"
#include "model/parameters.hpp"
#include "steady/steady_state.hpp"
#include "support/fixture.hpp"

namespace olg {
namespace {

// The scenario sequence of the driver, steady states only, with the model state
// kept after each solve.
struct Solved {
  std::unique_ptr<Model> m;  // state right after the solve
  const SteadyStateResult& rec() const { return rec_is_old ? m->ss.ss_old : m->ss.ss_new; }
  const Profile& bequest() const { return bequest_is_old ? m->ss.bequest_left_old : m->ss.bequest_left_new; }
  SolveSummary summary;
  bool rec_is_old = false, bequest_is_old = false;
};

struct Sequence {
  Solved initial, final, r1999, r2011, r2013;
};

Solved keep(const Model& m, SolveSummary s, bool rec_is_old, bool bequest_is_old) {
  return {std::make_unique<Model>(m), s, rec_is_old, bequest_is_old};
}

void start_scenario(Model& m, const char* name, int contrib_case) {
  m.run.scenario_name = name;
  m.run.contrib_case = contrib_case;
  m.run.sw_2011_2013 = 0;
  set_parameters(m);
}

// Solves the reforms up to and including last_case (0 = 1999, 1 = 2011, 4 = 2013).
Sequence solve_sequence(const std::string& dir, int param_type, const std::function<void(Model&)>& tweak = {},
                        int last_case = 4) {
  auto m = std::make_unique<Model>();
  zero_results(*m);
  m->run.workdir = dir;
  m->run.param_type = param_type;
  Sequence q;
  start_scenario(*m, "baseline", 0);
  if (tweak) tweak(*m);
  q.initial = keep(*m, solve_payg_steady_state(*m, 0, 0, 0, m->par.theta_old, m->ss.ss_old, m->ss.bequest_left_old),
                   true, true);
  q.final = keep(*m, solve_payg_steady_state(*m, 1, 1, 0, m->par.theta_new, m->ss.ss_new, m->ss.bequest_left_new),
                 false, false);
  const struct {
    const char* name;
    int contrib_case;
    Solved* out;
  } reforms[] = {{"1999 reform", 0, &q.r1999}, {"2011 reform", 1, &q.r2011}, {"2013 reform", 4, &q.r2013}};
  for (const auto& r : reforms) {
    if (r.contrib_case > last_case) break;
    start_scenario(*m, r.name, r.contrib_case);
    if (tweak) tweak(*m);
    zero_record(m->ss.ss_new);
    const bool later = r.contrib_case != 0;
    m->run.sw_2011_2013 = later ? 1 : 0;
    Profile& bequest = later ? m->ss.bequest_left_old : m->ss.bequest_left_new;
    *r.out = keep(*m, solve_reformed_steady_state(*m, 1, 1, 1, m->ss.ss_new, bequest), false, later);
  }
  return q;
}

// The default data, solved once per household type for the whole test program.
const Sequence& default_sequence(int param_type) {
  static std::map<int, Sequence> cache;
  auto it = cache.find(param_type);
  if (it == cache.end()) {
    testing::TempDir dir;
    testing::copy_default_data(dir.path());
    it = cache.emplace(param_type, solve_sequence(dir.path(), param_type)).first;
  }
  return it->second;
}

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

TEST(SteadyState, SolversRunTheFixedIterationCountAndExportTheirResults) {
  for (int type : {1, 3}) {
    SCOPED_TRACE(type);
    const Sequence& q = default_sequence(type);
    for (const Solved* s : {&q.initial, &q.final, &q.r1999, &q.r2011, &q.r2013}) {
      EXPECT_EQ(s->summary.iterations, 10000);
      EXPECT_TRUE(s->summary.converged);
      EXPECT_LT(s->summary.final_error, 1e-10);
      EXPECT_GE(s->summary.seconds, 0.0);
      const Model& m = *s->m;
      EXPECT_GT(m.par.tC, -1.0);
      EXPECT_LT(m.par.tC, 1.0);
      EXPECT_EQ(m.ss.tC_ss, m.par.tC);
      EXPECT_EQ(m.ss.tau_l_ss, m.par.tau_l);
      for (int j = 1; j <= J; ++j) EXPECT_EQ(m.ss.s_last_ss(j), s->rec().sv(j));
    }
    // The initial steady state keeps the baseline tax rate and sets the lump-sum tax share;
    // its savings stay in s_old_ss, and the final pay-as-you-go savings in s_payg_last.
    EXPECT_EQ(q.initial.m->par.tC, 0.11);
    EXPECT_NE(q.initial.rec().tax_share, 0.0);
    EXPECT_EQ(q.final.rec().tax_share, 0.0);
    const Model& last = *q.r2013.m;
    for (int j = 1; j <= J; ++j) {
      EXPECT_EQ(last.ss.s_old_ss(j), q.initial.rec().sv(j));
      EXPECT_EQ(last.ss.s_payg_last(j), q.final.rec().sv(j));
    }
    // The 1999 reform's G and upsilon carry over to the 2011 and 2013 reforms.
    EXPECT_EQ(q.r2013.m->ss.g_ref, q.r1999.m->ss.g_ref);
    EXPECT_EQ(q.r2013.m->ss.upsilon_ref, q.r1999.m->ss.upsilon_ref);
  }
}

TEST(SteadyState, PayAsYouGoSteadyStatesAreEquilibria) {
  for (int type : {1, 3}) {
    const Sequence& q = default_sequence(type);
    for (const Solved* s : {&q.initial, &q.final}) {
      const bool initial = s == &q.initial;
      SCOPED_TRACE(::testing::Message() << "type " << type << (initial ? " initial" : " final"));
      const Model& m = *s->m;
      const Parameters& p = m.par;
      const SteadyStateResult& r = s->rec();
      const Snap sn = snapshot(m, initial);
      const double gamma = sn.gamma, tau = p.contrib_rate, k = r.k;
      const double y = std::pow(k, p.alpha), D = p.debt_y * y;
      const double L = effective_labour(m, sn.N, r);
      double S = 0.0, C = 0.0, Npop = 0.0;
      for (int j = 1; j <= J; ++j) {
        S += sn.N(j) * r.sv(j) / L;
        C += sn.N(j) * r.c(j) / (1.0 + p.tC) / L;
        Npop += sn.N(j);
      }
      // Savings finance capital and debt; the portfolio holds capital in the share gamma*k/S.
      EXPECT_NEAR(k, (S - D) / gamma, 1e-10 * k);
      expect_prices(m, r, p.bond_ratio(1), gamma * k / S);
      expect_households(m, r, sn.jbar);
      for (int j = 1; j <= J; ++j)
        EXPECT_NEAR(r.w_net(j), (1.0 - tau) * (1.0 - p.tau_l) * r.w * m.demo.omega(j), 1e-15);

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
      const double revenue = p.tC * C + p.tau_k * r_gross * (gamma * k + D) / gamma +
                             p.tau_l * (r.w * (1.0 - tau) + sum_b) + q.initial.rec().tax_share * y;
      EXPECT_NEAR(spending, revenue, 1e-10 * y);

      // Bequests left by the dead of each age, at the solved return.
      for (int j = 1; j <= J; ++j) {
        const double dead = j < J ? sn.N(j) - sn.N(j + 1) : sn.N(J);
        EXPECT_NEAR(s->bequest()(j), dead * r.sv(j) * r.r_ss / gamma, 1e-10 * (1.0 + std::abs(s->bequest()(j))));
      }
    }
  }
}

TEST(SteadyState, ReformedSteadyStatesAreEquilibria) {
  for (int type : {1, 3}) {
    const Sequence& q = default_sequence(type);
    for (const Solved* s : {&q.r1999, &q.r2011, &q.r2013}) {
      const bool is2013 = s == &q.r2013;
      SCOPED_TRACE(::testing::Message() << "type " << type << " " << s->m->run.scenario_name);
      const Model& m = *s->m;
      const Parameters& p = m.par;
      const ContributionSplit& sp = m.split;
      const SteadyStateResult& r = s->rec();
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
        C += sn.N(j) * r.c(j) / (1.0 + p.tC) / L;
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
      const double G = m.ss.g_ref, upsilon = m.ss.upsilon_ref;
      EXPECT_NEAR(G, p.gy * std::pow(q.r1999.rec().k, p.alpha), 1e-12);
      if (s == &q.r1999) {
        EXPECT_NEAR(upsilon * Npop / L, q.initial.rec().tax_share * y, 1e-12);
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
               p.tau_l * (r.w * (1.0 - tau_tot) + sum_b) - p.tC * C;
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
        EXPECT_NEAR(s->bequest()(j), left, 1e-10 * (1.0 + std::abs(left)));
      }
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
  const Sequence q = solve_sequence(dir.path(), 1, {}, 0);
  const SteadyStateResult& payg = q.final.rec();
  for (int j = 1; j < J; ++j) EXPECT_EQ(payg.b1(j), 0.0);
  EXPECT_GT(payg.b1(J), 0.0);
  const SteadyStateResult& r = q.r1999.rec();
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
  const Sequence q = solve_sequence(dir.path(), 1, [](Model& m) { m.par.pens_index = 0.0; });
  for (const Solved* s : {&q.initial, &q.r1999}) {
    const SteadyStateResult& r = s->rec();
    ASSERT_GT(r.b1(45), 0.0);
    for (int j = 46; j <= J; ++j) EXPECT_NEAR(r.b1(j) / r.b1(j - 1), 1.0 / 1.02, 1e-14);
  }
}

TEST(SteadyState, NonFiniteResultsAreReportedWithScenarioAndSolver) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  Model m;
  zero_results(m);
  m.run.workdir = dir.path();
  m.run.param_type = 1;
  start_scenario(m, "baseline", 0);
  m.par.alpha = std::nan("");
  try {
    solve_payg_steady_state(m, 0, 0, 0, m.par.theta_old, m.ss.ss_old, m.ss.bequest_left_old);
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_STREQ(e.what(), "baseline: initial steady state: capital is not finite (nan)");
  }
  start_scenario(m, "1999 reform", 0);
  EXPECT_THROW(solve_reformed_steady_state(m, 0, 1, 1, m.ss.ss_new, m.ss.bequest_left_new), RunError);
  EXPECT_THROW(solve_payg_steady_state(m, 2, 0, 0, 0.2, m.ss.ss_old, m.ss.bequest_left_old), RunError);

  // Retirement at 80 leaves almost all saving to pillar II: under the 2013 rules the
  // portfolio aims at private savings that pass through zero, and capital collapses.
  testing::TempDir late;
  testing::FixtureRules rules;
  rules.jbar = [](int) { return 80; };
  testing::write_inputs(late.path(), rules);
  try {
    solve_sequence(late.path(), 1);
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("2013 reform: reformed steady state: capital is not finite", 0), 0u)
        << e.what();
  }
}

}  // namespace
}  // namespace olg
