/*
 * Projects population and survival under each settings variant and holds the result against the
 * stored data files, the accounting identities and the expected direction of the old-age ratio.
 * Tests that need just the two tables run the projection alone; those that need deaths, entrants
 * or life expectancy read the inputs first and lay the projection over them. Throughout, index j
 * stands for age j + 19 and period t for year 1998 + t. The last two tests feed tables back in as
 * CSV files, first intact and then with one spoiled cell.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "demography/apply.hpp"
#include "demography/projection.hpp"
#include "model/error.hpp"
#include "model/parameters.hpp"
#include "files/text_io.hpp"
#include "support/fixture.hpp"

namespace olg {
namespace {

using demography::Projection;

// An error thrown while projecting passes straight through to the caller; the test of bad tables
// relies on this.
std::unique_ptr<Projection> projected(const DemographySettings& s) {
  auto p = std::make_unique<Projection>();
  demography::project(s, *p);
  return p;
}

DemographySettings variant(DemographyVariant v) {
  DemographySettings s;
  s.variant = v;
  return s;
}

// The run's demography of the default data, with the projection of s laid in.
std::unique_ptr<Demography> demography_of(const DemographySettings& s) {
  auto m = std::make_unique<Model>();
  m->run.workdir = testing::source_path("data");
  read_inputs(m->run, m->demo);
  // The inputs have to be read before this step, because the projection is laid into the
  // demography they fill.
  demography::apply_projection(s, m->demo);
  // The demography is copied out because the Model it belongs to is destroyed on return.
  auto d = std::make_unique<Demography>();
  *d = m->demo;
  return d;
}

// The difference is taken relative to the larger magnitude, so the order of the arguments does not
// matter: 100 against 101 gives 1/101, about 0.0099. The two must not both be zero, as the
// quotient would then be NaN.
double rel(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(a), std::fabs(b)); }

// Period 1 is 1999, so 2025 is period 27 and 2060 is period 62.
int period(int year) { return year - 1998; }

// 65+ per 20–64.
double old_age_dependency(const Table& N, int year) {
  double old = 0, working = 0;
  // The conditional picks the variable itself, so each cohort is added to exactly one of the two
  // sums. Index 45 (age 64) is the last to count as working and index 46 (age 65) the first to
  // count as old.
  for (int j = 1; j <= J; ++j) (j + 19 >= 65 ? old : working) += N(j, period(year));
  return old / working;
}

TEST(Demography, TheDefaultProjectionIsTheDefaultData) {
  const auto p = projected(variant(DemographyVariant::Baseline));
  // Both files hold one value per cell with ages running fastest. The readers advance together,
  // one number per cell, so the loops below must keep periods outside and ages inside.
  NumberReader n(testing::source_path("data/_data_N_vec.txt")), pi(testing::source_path("data/_data_pi_vec.txt"));
  double worst = 0;
  for (int t = 1; t <= T; ++t)
    for (int j = 1; j <= J; ++j) {
      worst = std::max(worst, rel(p->N(j, t), n.next_finite()));
      worst = std::max(worst, rel(p->pi(j, t), pi.next_finite()));
    }
  EXPECT_LE(worst, 1e-12);
  for (int t = 1; t <= T; ++t) EXPECT_EQ(p->net_migration(t), 0.0);
}

// population(t) = population(t−1) + entrants(t) + net migration(t) − deaths(t), the deaths
// counted from survival (all of 99 included) and the net migration the one stated.
TEST(Demography, PopulationAccountingHoldsWithAndWithoutMigration) {
  for (const auto v : {DemographyVariant::Baseline, DemographyVariant::HighMigration, DemographyVariant::LowMigration}) {
    SCOPED_TRACE(variant_name(v));
    const auto d = demography_of(variant(v));
    EXPECT_EQ(d->migration, v != DemographyVariant::Baseline);
    for (int t = 2; t <= T; ++t) {
      // These sums are built from the tables alone, independently of the totals the demography
      // reports, so that the two can be compared.
      double pop0 = 0, pop1 = 0, dead = 0;
      for (int j = 1; j <= J; ++j) {
        pop0 += d->N(j, t - 1);
        pop1 += d->N(j, t);
        // Survival is cumulative along a cohort's diagonal, so the chance of living one more year
        // is the quotient of two neighbours on it: 0.88 after 0.90 gives about 0.978. The oldest
        // age has no successor cell and gets 0, which counts the whole cohort as dead.
        const double s = j < J ? d->pi(j + 1, t) / d->pi(j, t - 1) : 0.0;  // survival from t − 1 to t
        dead += d->N(j, t - 1) * (1.0 - s);
      }
      // The migration variants state zero before period 27 (2025) and then plus or minus 10 in
      // every period, in the units of N.
      const double stated = v == DemographyVariant::Baseline ? 0.0 : t >= period(2025) ? (v == DemographyVariant::HighMigration ? 10.0 : -10.0) : 0.0;
      // Migration, deaths and population are each checked before the identity that combines them,
      // so a failure points to the term that is off. Tolerances scale with the period's total
      // population.
      ASSERT_NEAR(d->net_migration(t), stated, 1e-9 * pop1) << "year " << 1998 + t;
      ASSERT_NEAR(d->deaths_total(t), dead, 1e-12 * pop1) << "year " << 1998 + t;
      ASSERT_NEAR(d->population(t), pop1, 1e-12 * pop1);
      ASSERT_NEAR(pop1, pop0 + d->entrants(t) + d->net_migration(t) - d->deaths_total(t), 1e-12 * pop1)
          << "year " << 1998 + t;
    }
  }
}

// Without migration the deaths the classic bytes rest on, N(j,t) − N(j+1,t+1), are the
// deaths of survival to rounding; the survivor factor of the accounts likewise.
TEST(Demography, DeathsFromPopulationDifferencesAreDeathsFromSurvivalWithoutMigration) {
  const auto d = demography_of(DemographySettings{});
  ASSERT_FALSE(d->migration);
  double worst_deaths = 0, worst_ratio = 0;
  // Deaths compare a cell with the next age in the next period, so both loops stop one short of
  // the table's edge.
  for (int t = 1; t < T; ++t)
    for (int j = 1; j < J; ++j) {
      worst_deaths = std::max(worst_deaths, std::fabs(d->deaths(j, t) - d->N(j, t) * (1.0 - d->surv(j, t))) / d->N(j, t));
      // The survivor ratio looks back to the previous age and period, which exist only from index
      // 2 on.
      if (t >= 2 && j >= 2) worst_ratio = std::max(worst_ratio, rel(d->surv_ratio(j, t), 1.0 / d->surv(j - 1, t - 1)));
    }
  EXPECT_LE(worst_deaths, 1e-13);
  EXPECT_LE(worst_ratio, 1e-13);
}

TEST(Demography, EachVariantMovesTheOldAgeDependencyRatioAsItsDefinitionSays) {
  const auto base = projected(variant(DemographyVariant::Baseline));
  const auto low_fertility = projected(variant(DemographyVariant::LowFertility));
  const auto lower_mortality = projected(variant(DemographyVariant::LowerMortality));
  // The migration variants are compared with this one rather than with the baseline.
  const auto none = projected(variant(DemographyVariant::NoMigration));
  const auto high = projected(variant(DemographyVariant::HighMigration));
  const auto low = projected(variant(DemographyVariant::LowMigration));
  // Nothing moves before the projection's first year.
  for (const Projection* p : {low_fertility.get(), lower_mortality.get(), high.get(), low.get()})
    EXPECT_EQ(old_age_dependency(p->N, 2024), old_age_dependency(base->N, 2024));
  // Fewer births from 2025 reach 20 from 2045: fewer workers in 2060, the same old.
  EXPECT_EQ(old_age_dependency(low_fertility->N, 2044), old_age_dependency(base->N, 2044));
  // By 2060 the cohorts born from 2025 on are 20 to 35 years old, so the change sits wholly in the
  // denominator. The margin asks for a visible rise, not just a rounding difference.
  EXPECT_GT(old_age_dependency(low_fertility->N, 2060), old_age_dependency(base->N, 2060) + 0.02);
  EXPECT_GT(old_age_dependency(lower_mortality->N, 2060), old_age_dependency(base->N, 2060) + 0.01);
  // Young migrants: more of them, a lower ratio.
  EXPECT_LT(old_age_dependency(high->N, 2060), old_age_dependency(none->N, 2060));
  // Low migration is a net outflow, so it has to push the ratio the opposite way from high
  // migration.
  EXPECT_GT(old_age_dependency(low->N, 2060), old_age_dependency(none->N, 2060));
  // Lower mortality: life expectancy at 65 about two years longer in 2070.
  const auto d0 = demography_of(variant(DemographyVariant::Baseline));
  // Life expectancy is computed by the full demography, not by the bare projection, hence the
  // second route here.
  const auto d1 = demography_of(variant(DemographyVariant::LowerMortality));
  const double gain = d1->life_expectancy_65(period(2070)) - d0->life_expectancy_65(period(2070));
  EXPECT_NEAR(gain, 2.0, 0.15);
}

// The default data's population and survival from 2025 as official tables (CSV) read back.
TEST(Demography, TheDefaultDataAsOfficialTablesReadBack) {
  testing::TempDir dir;
  const auto base = projected(variant(DemographyVariant::Baseline));
  std::string pop = "year,age,value\n", surv = "year,age,value\n";
  // The tables end in 2220, period 222, while the comparison below covers every period, so the
  // years after the last table year have to come out the same as well.
  for (int y = 2025; y <= 2220; ++y)
    for (int j = 1; j <= J; ++j) {
      // Seventeen significant digits are enough to read a double back exactly, so the text adds no
      // error of its own.
      pop += fmt::format("{},{},{:.17g}\n", y, j + 19, base->N(j, period(y)));
      // A survival row gives the chance of reaching the next age in the following year, which
      // takes the cell one step down the diagonal. The last age has no such cell and gets no row.
      if (j < J) surv += fmt::format("{},{},{:.17g}\n", y, j + 19, base->pi(j + 1, period(y) + 1) / base->pi(j, period(y)));
    }
  testing::write_text(dir.file("pop.csv"), pop);
  testing::write_text(dir.file("surv.csv"), surv);
  DemographySettings s = variant(DemographyVariant::Baseline);
  s.population = dir.file("pop.csv");
  s.survival = dir.file("surv.csv");
  const auto p = projected(s);
  double worst = 0;
  for (int t = 1; t <= T; ++t)
    for (int j = 1; j <= J; ++j) worst = std::max({worst, rel(p->N(j, t), base->N(j, t)), rel(p->pi(j, t), base->pi(j, t))});
  EXPECT_LE(worst, 1e-12);
}

// Bad official tables: one error each, naming the file, the year and the age.
TEST(Demography, BadOfficialTablesAreRefusedNamingFileYearAndAge) {
  testing::TempDir dir;
  const auto base = projected(variant(DemographyVariant::Baseline));
  // Builds a good table for 2025 to 2030 with a single cell spoiled: the given text replaces the
  // value, and an empty text drops the row altogether. Every other cell comes from the baseline,
  // so the spoiled one is the only cause for refusal.
  auto table = [&](bool survival, int bad_year, int bad_age, const std::string& value) {
    std::string text = "year,age,value\n";
    for (int y = 2025; y <= 2030; ++y)
      for (int j = 1; j <= (survival ? J - 1 : J); ++j) {
        const int age = j + 19;
        if (y == bad_year && age == bad_age) {
          if (value.empty()) continue;
          text += fmt::format("{},{},{}\n", y, age, value);
          continue;
        }
        const double v = survival ? base->pi(j + 1, period(y) + 1) / base->pi(j, period(y)) : base->N(j, period(y));
        text += fmt::format("{},{},{:.17g}\n", y, age, v);
      }
    return text;
  };
  const struct {
    bool survival;
    int year, age;
    std::string value, says;
  } cases[] = {
      {false, 2027, 45, "", "year 2027, age 45: missing"},
      {false, 2026, 30, "-1.5", "line 92: year 2026, age 30: the value -1.5 must be finite and non-negative"},
      {true, 2028, 70, "1.02", "year 2028, age 70: survival 1.02 is above 1"},
      {false, 2029, 60, "900", "year 2029, age 60: the population 900 exceeds the survivors"},
      {false, 2029, 61, "abc", "year 2029, age 61: the value \"abc\" is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const std::string file = dir.file(c.survival ? "surv.csv" : "pop.csv");
    testing::write_text(file, table(c.survival, c.year, c.age, c.value));
    // Fresh settings for each case keep the table of an earlier case from being read again.
    DemographySettings s = variant(DemographyVariant::Baseline);
    (c.survival ? s.survival : s.population) = file;
    try {
      projected(s);
      // This records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const IoError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.survival ? "surv.csv" : "pop.csv"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace olg
