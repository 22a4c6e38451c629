/*
 * Checks how the five input files and the chosen scenario become the model's parameters. Each test
 * writes a complete fixture set into its own temporary directory, and model_in then reads it and
 * prepares one scenario on the result. The tests then compare contribution splits, scenario flags
 * and the old and new snapshots with hand-computed values. The last test damages or removes one
 * input at a time and expects an IoError. Exact comparisons are deliberate where single and double
 * precision divisors give different results.
 */
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "model/error.hpp"
#include "model/parameters.hpp"
#include "support/fixture.hpp"

namespace olg {
namespace {

// Directory and household type go into the run settings before read_inputs, which takes them from
// there; the scenario is prepared last, on the data just read. Errors are not caught here, so a
// bad input file reaches the calling test as an exception.
std::unique_ptr<Model> model_in(const std::string& dir, HouseholdType household, Scenario scenario) {
  auto m = std::make_unique<Model>();
  m->run.workdir = dir;
  m->run.household = household;
  read_inputs(m->run, m->demo);
  prepare_scenario(*m, scenario);
  return m;
}

constexpr HouseholdType kPatient = HouseholdType::Patient;
constexpr HouseholdType kImpatient = HouseholdType::Impatient;

TEST(Parameters, ContributionSplitOf1999) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  auto m = model_in(dir.path(), kPatient, Scenario::Reform1999);
  const double c = m->par.contrib_rate;
  EXPECT_EQ(c, 0.05);
  for (int t : {1, 17, 302, 381})
    for (int j : {1, 40, 80}) {
      // The scenario only divides the rate between the two pillars: whatever tau_II takes, tau_I
      // must give up.
      EXPECT_NEAR(m->split.tau_I(j, t) + m->split.tau_II(j, t), c, 1e-17);
      EXPECT_EQ(m->split.tau_Ia(j, t), 0.0);
    }
  EXPECT_EQ(m->split.tau_Ia_ss, 0.0);
  EXPECT_EQ(m->split.ofe_factor(14), 1.0);
}

TEST(Parameters, ContributionSplitOf2011UsesTheSinglePrecisionDivisor) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());  // t2switch = 0.073 throughout
  auto m = model_in(dir.path(), kImpatient, Scenario::Reform2011);
  const double c = 0.061;
  // The divisor is 0.1952 rounded to float and widened back to double. It lies about 2e-8 below
  // 0.1952 in relative terms, which moves tau_II (about 0.0228) by roughly 4e-10. That is enough
  // for the inequality on the next line and small enough for the 1e-9 tolerance on tau_Ia.
  EXPECT_EQ(m->split.tau_II(5, 100), 0.073 / 0.19519999623298645 * c);
  EXPECT_NE(m->split.tau_II(5, 100), 0.073 / 0.1952 * c);
  EXPECT_NEAR(m->split.tau_Ia(5, 100), 0.0, 1e-9);  // zero up to the divisor
  // The steady-state value divides by the double 0.1952, so it must not be copied from a path
  // period.
  EXPECT_EQ(m->split.tau_II_ss, 0.073 / 0.1952 * c);
  EXPECT_EQ(m->split.tau_Ia_ss, 0.0);
  EXPECT_FALSE(m->scenario.funds_hold_capital);
  EXPECT_FALSE(m->scenario.move_bonds);
  EXPECT_EQ(m->split.ofe_factor(14), 1.0);
}

TEST(Parameters, ContributionSplitOf2013AddsTwoPointsFromPeriod17) {
  testing::TempDir dir;
  testing::FixtureRules rules;
  // The path falls from 0.073 to 0.0292 after period 13, so the funded part drops to 0.4 of its
  // former size.
  rules.t2switch_2013 = [](int t) { return t <= 13 ? 0.073 : 0.0292; };
  testing::write_inputs(dir.path(), rules);
  auto m = model_in(dir.path(), kPatient, Scenario::Reform2013);
  const double c = 0.05;
  auto& s = m->split;
  EXPECT_EQ(s.tau_II(1, 16), 0.0292 / 0.1952 * c);
  // Both the divisor and the rate change between periods 16 and 17. The factor equals 0.2152 /
  // 0.1952, so the three parts together rise from 0.05 to about 0.0551.
  EXPECT_EQ(s.tau_II(1, 17), 0.0292 / 0.19519999623298645 * (1.1024590163934425 * c));
  EXPECT_NEAR(s.tau_I(1, 16) + s.tau_II(1, 16) + s.tau_Ia(1, 16), c, 1e-15);
  for (int t : {17, 100, 381})
    EXPECT_NEAR(s.tau_I(7, t) + s.tau_II(7, t) + s.tau_Ia(7, t), 1.1024590163934425 * c, 1e-15);
  EXPECT_EQ(s.tau_Ia_ss, s.tau_Ia(1, 302));
  EXPECT_TRUE(m->scenario.move_bonds && m->scenario.funds_hold_capital);
  EXPECT_EQ(s.ofe_factor(13), 1.0);
  EXPECT_EQ(s.ofe_factor(14), 0.5);
  EXPECT_EQ(s.ofe_factor_ss, 0.5);

  // A scenario prepared after it has its own rules, nothing of the 2013 ones.
  prepare_scenario(*m, Scenario::Reform1999);
  // The same Model is reused, and s still refers to its split, so these checks see whether
  // preparing 1999 overwrites both the flags and the factor path.
  EXPECT_FALSE(m->scenario.funds_hold_capital);
  EXPECT_EQ(s.ofe_factor(14), 1.0);
}

TEST(Parameters, TypesSnapshotsAndTechnology) {
  testing::TempDir dir;
  testing::FixtureRules rules;
  // Period 1 differs from the later ones, so a snapshot taken from the wrong end of the path would
  // show.
  rules.gamma = [](int t) { return t == 1 ? 1.01 : 1.02; };
  rules.jbar = [](int t) { return t < 20 ? 42 : 48; };
  testing::write_inputs(dir.path(), rules);
  auto m = model_in(dir.path(), kImpatient, Scenario::Baseline);
  EXPECT_EQ(m->par.beta, 0.9);
  EXPECT_EQ(m->par.delta, 1.01);
  EXPECT_EQ(m->par.theta_new, 0.1525);
  EXPECT_EQ(m->demo.jbar_old, 42);
  EXPECT_EQ(m->demo.jbar_new, 48);
  EXPECT_EQ(m->demo.gamma_old, 1.01);
  EXPECT_EQ(m->demo.gamma_new, 1.02);
  EXPECT_EQ(m->demo.tech_level(1), 1.01);
  // The level includes the growth of period 1 itself: 1.01 * 1.02 * 1.02 = 1.050804 in period 3.
  EXPECT_DOUBLE_EQ(m->demo.tech_level(3), 1.01 * 1.02 * 1.02);
  EXPECT_EQ(m->demo.N_new(3), m->demo.N(3, 381));
  EXPECT_EQ(m->demo.omega_path(80, 200), m->demo.omega(80));
  EXPECT_EQ(m->par.t_reform, 14);
  EXPECT_EQ(m->par.contrib_weight(80, 381), 1.0f);
}

TEST(Parameters, BadInputNamesFileAndLine) {
  const struct {
    const char* file;
    std::string content;
    const char* message;
  } cases[] = {
      {"_data_gamma.txt", "1.02\n1.02\n", "_data_gamma.txt: line 3: unexpected end of file"},
      {"_data_OFE.txt", "1.0\n", "_data_OFE.txt: line 2: unexpected end of file"},
      {"_data_init_cap.txt", "0.1\nzero\n", "_data_init_cap.txt: line 2: not a number"},
      {"_data_jbar.txt", "42\n10\n", "_data_jbar.txt: line 2: retirement age index must be between 11 and 80"},
      {"_data_jbar.txt", "81\n", "_data_jbar.txt: line 1: retirement age index"},
      {"_data_jbar.txt", "42.5\n", "_data_jbar.txt: line 1: not an integer"},
      {"_data_N_vec.txt", "100\n-1\n", "_data_N_vec.txt: line 2: value must be positive"},
      {"_data_pi_vec.txt", "1\n0\n", "_data_pi_vec.txt: line 2: value must be positive"},
      {"_data_pi_vec.txt", "NaN\n", "_data_pi_vec.txt: line 1: value is not finite"},
      {"_data_omega_tavrin.txt", "Inf\n", "_data_omega_tavrin.txt: line 1: value is not finite"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    testing::write_inputs(dir.path());
    {
      // Binary mode keeps the line ends as given, and opening for writing discards the valid
      // content.
      FILE* f = std::fopen(dir.file(c.file).c_str(), "wb");
      std::fwrite(c.content.data(), 1, c.content.size(), f);
      std::fclose(f);
    }
    try {
      model_in(dir.path(), kPatient, Scenario::Baseline);
      ADD_FAILURE() << "no error for " << c.file << " / " << c.message;
    } catch (const IoError& e) {
      // Only a part of the message is compared, so text around it, such as a directory, does not
      // matter.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  // Every input file is read at the start, before any scenario: also the 2013 path and
  // the flat productivity profile.
  for (const char* name : {"_data_t2switch.txt", "_data_t2switch_13_3.txt", "_data_omega_jeden.txt"}) {
    testing::TempDir d;
    testing::write_inputs(d.path());
    std::remove(d.file(name).c_str());
    EXPECT_THROW(model_in(d.path(), kPatient, Scenario::Baseline), IoError) << name;
  }
}

}  // namespace
}  // namespace olg
