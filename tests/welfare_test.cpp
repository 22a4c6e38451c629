#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "study/welfare.hpp"
#include "model/error.hpp"

namespace olg {
namespace {

constexpr double kDelta = 0.99, kPhi = 0.4;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One scenario's tables: the same in every period.
struct Economy {
  std::string name = "reference";
  Table c, l;
  Path tC;
  Economy() {
    for (int t = 1; t <= T; ++t) {
      tC(t) = 0.2;
      for (int j = 1; j <= J; ++j) {
        c(j, t) = 0.5 + 0.004 * j;       // expenditure rises with age
        l(j, t) = j < 45 ? 0.35 : 0.0;  // retired from age index 45 (64 years)
      }
    }
  }
  WelfareTables tables() const { return {name, c, l, tC}; }
};

// Survival to age j in period t: longer lives in later periods.
double survival(int j, int t) { return std::pow(0.98 + 0.01 * t / T, j - 1); }

struct World {
  Table pi;
  Economy ref, reform;
  World() {
    reform.name = "reform";
    for (int t = 1; t <= T; ++t)
      for (int j = 1; j <= J; ++j) pi(j, t) = survival(j, t);
  }
  CohortWelfare cev() const { return consumption_equivalents(ref.tables(), reform.tables(), {pi, kDelta, kPhi}); }
};

int birth_year_of_cell(int j, int t) { return 1978 + (t - j + 1); }

// Changes that are the same in every cell give every cohort the same CEV, whatever
// its weights: these are the identities the definition rests on.
TEST(Welfare, UniformChangesGiveTheirConsumptionEquivalent) {
  struct Case {
    const char* name;
    std::function<void(Economy&)> change;
    double expected;  // percent, every cohort
    bool exact = false;  // bit for bit, not to 1e-12
  };
  const double leisure_factor = 0.98;
  const Case cases[] = {
      {"the reference against itself", [](Economy&) {}, 0.0, true},
      {"consumption 1 % higher in every cell",
       [](Economy& e) {
         for (int t = 1; t <= T; ++t)
           for (int j = 1; j <= J; ++j) e.c(j, t) *= 1.01;
       },
       1.0},
      {"a higher consumption tax paid out of higher spending",
       [](Economy& e) {
         for (int t = 1; t <= T; ++t) {
           e.tC(t) = 0.32;
           for (int j = 1; j <= J; ++j) e.c(j, t) *= 1.32 / 1.2;
         }
       },
       0.0},
      {"a higher consumption tax, spending unchanged",
       [](Economy& e) {
         for (int t = 1; t <= T; ++t) e.tC(t) = 0.32;
       },
       100.0 * (1.2 / 1.32 - 1.0)},
      {"2 % less leisure at every age",
       [&](Economy& e) {
         for (int t = 1; t <= T; ++t)
           for (int j = 1; j <= J; ++j) e.l(j, t) = 1.0 - leisure_factor * (1.0 - e.l(j, t));
       },
       100.0 * (std::pow(leisure_factor, (1.0 - kPhi) / kPhi) - 1.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.change(w.reform);
    const CohortWelfare r = w.cev();
    EXPECT_EQ(r.undefined, 0);
    EXPECT_EQ(r.first_fault, "");
    for (int i = 0; i < kCohorts; ++i) {
      if (c.exact)
        ASSERT_EQ(r.cev[i], 0.0) << "born " << kFirstBirthYear + i;
      else
        ASSERT_NEAR(r.cev[i], c.expected, 1e-12) << "born " << kFirstBirthYear + i;
    }
  }
}

// Every cell (j, t) belongs to exactly one cohort, born 1978 + t − j + 1; a change in
// it moves that cohort's CEV and no other.  Cells of cohorts born after 2280 count for
// no one.
TEST(Welfare, ACellCountsForItsOwnCohortOnly) {
  struct Case {
    int j, t;
    std::optional<int> birth_year;
  };
  const Case cases[] = {
      {1, 1, 1979},     // age 20 in 1999
      {80, 1, 1900},    // age 99 in 1999: the oldest cohort, one year judged
      {30, 1, 1950},    // alive in 1999: judged from age 49 on
      {29, 1, 1951},
      {45, 200, 2134},
      {80, 381, 2280},  // the youngest cohort's last year
      {1, 381, std::nullopt},
      {79, 381, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "cell (" << c.j << ", " << c.t << ")");
    World w;
    w.reform.c(c.j, c.t) *= 1.05;
    if (c.birth_year) {
      EXPECT_EQ(birth_year_of_cell(c.j, c.t), *c.birth_year);
    }
    const CohortWelfare r = w.cev();
    for (int i = 0; i < kCohorts; ++i) {
      const int b = kFirstBirthYear + i;
      if (c.birth_year && b == *c.birth_year)
        EXPECT_GT(r.cev[i], 0.0) << "born " << b;
      else
        ASSERT_EQ(r.cev[i], 0.0) << "born " << b;
    }
  }
}

// A cohort alive in 1999 is judged over its remaining years only, with weights
// relative to its survival in 1999: 5 % more consumption in 1999 alone is worth
// 100·(1.05^(1/Σw) − 1) percent of all its remaining consumption.
TEST(Welfare, ACohortAliveIn1999IsJudgedOverItsRemainingYears) {
  for (int b : {1900, 1950, 1979}) {
    SCOPED_TRACE(testing::Message() << "born " << b);
    const CohortSpan span = cohort_span(b);
    EXPECT_EQ(span.t0, b - 1978);
    EXPECT_EQ(span.t1, 1);
    EXPECT_EQ(span.j1, 1999 - b - 19);  // the age index of its age in 1999
    double wsum = 0.0;
    for (int j = span.j1; j <= J; ++j)
      wsum += std::pow(kDelta, j - span.j1) * survival(j, span.t0 + j - 1) / survival(span.j1, 1);
    World w;
    w.reform.c(span.j1, 1) *= 1.05;
    const CohortWelfare r = w.cev();
    EXPECT_NEAR(r.cev[b - kFirstBirthYear], 100.0 * (std::pow(1.05, 1.0 / wsum) - 1.0), 1e-12);
  }
  // A cohort born later starts at age 20 in its own year.
  const CohortSpan later = cohort_span(2000);
  EXPECT_EQ(later.t0, 22);
  EXPECT_EQ(later.t1, 22);
  EXPECT_EQ(later.j1, 1);
}

// A cell that makes utility undefined turns its cohorts' values into NaN, counted and
// described; cells of zero weight are not read.
TEST(Welfare, UndefinedCellsAreReportedNotAveraged) {
  struct Case {
    const char* name;
    std::function<void(World&)> change;
    int undefined;
    int first_born;           // 0: none
    std::vector<const char*> in_fault;
  };
  const Case cases[] = {
      {"hours of one", [](World& w) { w.reform.l(10, 30) = 1.0; }, 1, birth_year_of_cell(10, 30),
       {"reform", "hours 1 at age 29 in 2028", "leisure"}},
      {"zero consumption", [](World& w) { w.ref.c(60, 5) = 0.0; }, 1, birth_year_of_cell(60, 5),
       {"reference", "consumption 0", "age 79 in 2003"}},
      {"negative consumption", [](World& w) { w.reform.c(1, 100) = -0.1; }, 1, birth_year_of_cell(1, 100),
       {"reform", "consumption -0.1"}},
      {"consumption not a number", [](World& w) { w.reform.c(2, 2) = kNaN; }, 1, birth_year_of_cell(2, 2),
       {"consumption nan"}},
      {"a consumption tax of -100 % in one year", [](World& w) { w.reform.tC(7) = -1.0; }, 80,
       birth_year_of_cell(80, 7), {"consumption-tax rate -1", "in 2005"}},
      {"no survivors at the first age judged", [](World& w) { w.pi(1, 200) = 0.0; }, 1,
       birth_year_of_cell(1, 200), {"survival 0"}},
      {"bad cells where no one survives", [](World& w) {
         for (int t = 2; t <= T; ++t) w.pi(80, t) = 0.0;  // (the cohort born 1900 is judged at age 99 in 1999)
         w.reform.c(80, 100) = 0.0;
         w.reform.l(80, 100) = 1.0;
       }, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    c.change(w);
    const CohortWelfare r = w.cev();
    EXPECT_EQ(r.undefined, c.undefined);
    int nans = 0, first = 0;
    for (int i = 0; i < kCohorts; ++i)
      if (std::isnan(r.cev[i]) && nans++ == 0) first = kFirstBirthYear + i;
    EXPECT_EQ(nans, c.undefined);
    EXPECT_EQ(first, c.first_born);
    if (c.first_born != 0) {
      EXPECT_NE(r.first_fault.find("cohort born " + std::to_string(c.first_born)), std::string::npos);
    }
    for (const char* text : c.in_fault) EXPECT_NE(r.first_fault.find(text), std::string::npos) << r.first_fault;
    // The other cohorts keep their value (the change is in no other cell).
    for (int i = 0; i < kCohorts; ++i) {
      if (!std::isnan(r.cev[i])) {
        ASSERT_EQ(r.cev[i], 0.0);
      }
    }
    const WelfareSummary s = summarize_welfare(r.cev);
    EXPECT_EQ(s.undefined, c.undefined);
    if (c.undefined > 0) {
      EXPECT_NE(summary_text("x", s).find(std::to_string(c.undefined) + " cohort"), std::string::npos);
    }
  }
}

TEST(Welfare, PreferencesOutOfRangeAreRefused) {
  World w;
  for (auto [delta, phi] : {std::pair{kDelta, 0.0}, {kDelta, 1.5}, {kDelta, kNaN}, {0.0, kPhi}, {kNaN, kPhi}}) {
    SCOPED_TRACE(testing::Message() << "delta " << delta << ", phi " << phi);
    EXPECT_THROW(consumption_equivalents(w.ref.tables(), w.reform.tables(), {w.pi, delta, phi}), RunError);
  }
}

CohortValues cev_by(const std::function<double(int b)>& f) {
  CohortValues v{};
  for (int i = 0; i < kCohorts; ++i) v[i] = f(kFirstBirthYear + i);
  return v;
}

TEST(WelfareSummary, FindsWhoGainsWhoPaysAndWhereItTurns) {
  struct Case {
    const char* name;
    std::function<double(int b)> cev;
    std::string text;
  };
  const Case cases[] = {
      {"losses shrink into gains", [](int b) { return 0.1 * (b - 1985); },
       "c: largest gain +11.50 % (born 2100), largest loss -8.50 % (born 1900); losses end with the cohort born 1985; "
       "long run +29.50 % (born 2280)"},
      {"gains, then losses, one cohort undefined",
       [](int b) { return b == 1950 ? kNaN : b < 2000 ? 2.0 : -1.0; },
       "c: largest gain +2.00 % (born 1900), largest loss -1.00 % (born 2000); gains turn into losses with the "
       "cohort born 2000; long run -1.00 % (born 2280); 1 cohort undefined (first born 1950)"},
      {"gains, losses, gains again",
       [](int b) { return b < 1950 ? 0.5 : b < 2000 ? -0.25 - 0.001 * (b - 1950) : 1.0; },
       "c: largest gain +1.00 % (born 2000), largest loss -0.30 % (born 1999); gains turn into losses with the "
       "cohort born 1950, losses turn into gains with the cohort born 2000; long run +1.00 % (born 2280)"},
      {"unaffected older cohorts, then losses",
       [](int b) { return b < 2011 ? ((b % 2) ? 1e-9 : -1e-9) : -0.75; },
       "c: no cohort gains, largest loss -0.75 % (born 2011); long run -0.75 % (born 2280)"},
      {"noise only", [](int b) { return (b % 2) ? 1e-8 : -1e-8; },
       "c: no cohort gains, no cohort loses; long run +0.00 % (born 2280)"},
      // Cohorts born after 2100 live into the years held at the final steady state: no extremes there.
      {"a spike among the cohorts that see the end of the horizon", [](int b) { return b == 2233 ? -5.0 : 1.0; },
       "c: largest gain +1.00 % (born 1900), no cohort loses; long run +1.00 % (born 2280)"},
      {"an undefined cohort between a gain and a loss",
       [](int b) { return b < 2000 ? 1.0 : b == 2000 ? kNaN : -1.0; },
       "c: largest gain +1.00 % (born 1900), largest loss -1.00 % (born 2001); long run -1.00 % (born 2280); 1 cohort "
       "undefined (first born 2000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WelfareSummary s = summarize_welfare(cev_by(c.cev));
    EXPECT_EQ(summary_text("c", s), c.text);
  }
  // The fields behind the second case.
  const WelfareSummary s = summarize_welfare(cev_by(cases[1].cev));
  EXPECT_EQ(s.top_gainer, 1900);
  EXPECT_EQ(s.top_loser, 2000);
  ASSERT_TRUE(s.gains_end);
  EXPECT_EQ(s.gains_end->birth_year, 2000);
  EXPECT_EQ(s.gains_end->cev, -1.0);
  EXPECT_FALSE(s.losses_end);
  EXPECT_EQ(s.first_undefined, 1950);
}

}  // namespace
}  // namespace olg
