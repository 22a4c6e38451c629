// Welfare by cohort: the consumption-equivalent variation (CEV) of every cohort
// between a reference scenario R and a reform scenario S.
//
// The cohort born in year b is age 20 (age index 1) in period t0 = b − 1978 and is
// followed over ages j = 1..80 in periods t = t0 + j − 1.  Birth years run 1900..2280
// (t0 = −78..302): the oldest cohort is age 99 in 1999, the youngest enters in the
// first year of the final steady state.  A cohort is judged from the first period
// the model has, t1 = max(1, t0), at age j1 = t1 − t0 + 1, over its remaining ages
// j = j1..80 with weights
//     w_j = delta^(j − j1) · pi(j, t) / pi(j1, t1)
// and lifetime utility
//     U = Σ_j w_j · [phi·ln(c(j, t)/(1 + tC(t))) + (1 − phi)·ln(1 − l(j, t))],
// c the consumption expenditure (consumption tax included), l the hours, tC the
// consumption-tax rate.  The present-bias factor is not applied: welfare is judged
// from the long-run view.  The CEV in percent is
//     CEV = 100·(exp((U_S − U_R)/(phi·Σ_j w_j)) − 1),
// the percentage by which consumption in every remaining year under R would have
// to change for the cohort to be as well off as under S.  Positive: the cohort gains
// under the reform.
//
// Undefined values.  A cell with a positive weight must have net consumption
// c/(1 + tC) finite and positive and leisure 1 − l finite and positive, and
// pi(j1, t1) must be finite and positive; cells of zero weight (no survivors) are
// not read.  A cohort that breaks this in either scenario gets NaN, and the result
// counts such cohorts and describes the first one, so that the caller can report it;
// summarize_welfare and its text carry the count.  Nothing is computed from a NaN
// input without being reported this way.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "model/dimensions.hpp"

namespace olg {

inline constexpr int kFirstBirthYear = 1900;
inline constexpr int kLastBirthYear = 2280;
inline constexpr int kCohorts = kLastBirthYear - kFirstBirthYear + 1;  // 381

// One value per cohort; element i is the cohort born in kFirstBirthYear + i.
using CohortValues = std::array<double, kCohorts>;

// Where a cohort enters the model: born in b, age 20 in period t0 = b − 1978,
// judged from period t1 = max(1, t0) at age j1 = t1 − t0 + 1.
struct CohortSpan {
  int t0 = 0, t1 = 0, j1 = 0;
};
CohortSpan cohort_span(int birth_year);

// What welfare needs of one scenario, as its solver leaves them (not copied).
struct WelfareTables {
  std::string_view name;  // scenario name, used in messages
  const Table& c;         // consumption expenditure, consumption tax included
  const Table& l;         // hours, a share of the time endowment 1
  const Path& tC;         // consumption-tax rate
};

// Preferences and survival shared by both scenarios.
struct WelfareSettings {
  const Table& pi;  // survival to age j along the cohort's path (Demography::pi)
  double delta = 0;  // discount factor of the household type
  double phi = 0;    // consumption weight of the household type, 0 < phi ≤ 1
};

struct CohortWelfare {
  CohortValues cev{};        // percent; NaN where undefined
  int undefined = 0;         // cohorts whose value is NaN
  std::string first_fault;   // the first of them in words ("" when none)
};

// The CEV of every cohort, reform against reference.  Throws RunError when delta
// or phi are outside their range (delta > 0, 0 < phi ≤ 1).  Allocates only to
// describe a fault.
CohortWelfare consumption_equivalents(const WelfareTables& reference, const WelfareTables& reform,
                                      const WelfareSettings& s);

// Below this size (in percent) a CEV counts as no change: the scenarios share part
// of their paths through files of ten decimals, which leaves differences of that
// order in cohorts the reform never reaches.
inline constexpr double kNegligibleCev = 1e-6;

// The summary's extremes and turns look at the cohorts born up to this year: later
// cohorts live into the years 2300..2379, where every scenario is held at its final
// steady state, and their values mix the transition with that boundary.
inline constexpr int kSummaryLastBirthYear = 2100;

// Who gains and who pays under one comparison.  Only finite values take part.
// A cohort gains when CEV > tol, loses when CEV < −tol, and is unaffected otherwise.
struct WelfareSummary {
  // A change of sign along the birth years: the first cohort of the new side, and its CEV.
  struct Turn {
    int birth_year = 0;
    double cev = 0;
  };
  std::optional<int> top_gainer;  // birth year of the largest gain (the earliest on a tie); none if no one gains
  double top_gain = 0;            // its CEV
  std::optional<int> top_loser;   // birth year of the largest loss (the earliest on a tie); none if no one loses
  double top_loss = 0;            // its CEV
  // The first birth year b whose predecessor gains while b does not, CEV(b − 1) > tol ≥ CEV(b)
  // (b itself loses, or is unaffected when CEV(b) ≥ −tol); and its mirror, CEV(b − 1) < −tol ≤ CEV(b).
  std::optional<Turn> gains_end;
  std::optional<Turn> losses_end;
  // The long-run value: the last cohort's (born 2280), who lives wholly in the final steady state.
  std::optional<double> long_run;
  int undefined = 0;        // cohorts with no finite value
  int first_undefined = 0;  // birth year of the first of them (0 when none)
};

WelfareSummary summarize_welfare(const CohortValues& cev, double tol = kNegligibleCev);

// One line of plain text for the console and the manifest, e.g.
//   reform_1999_vs_baseline: largest gain +2.41 % (born 2010), largest loss -0.83 % (born 1951);
//   losses turn into gains with the cohort born 1985
// (on one line; "gains end" / "losses end" where the next cohort is unaffected), then
// "long run +0.12 % (born 2280)", and "N cohorts undefined (first born B)" when some are.
// The extremes and turns are those of the cohorts born up to kSummaryLastBirthYear.
std::string summary_text(std::string_view comparison, const WelfareSummary& s, double tol = kNegligibleCev);

}  // namespace olg
