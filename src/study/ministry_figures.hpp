// The figures a pension ministry reports, computed once a scenario is solved from the
// paths and tables its solver leaves (nothing here runs inside an iteration):
//  - by year: pillar-I spending and revenue, the funds' contributions and annuities,
//    dependency ratios, GDP in levels and its growth, consumption per person, benefit
//    ratios, the implicit pension debt of pillar I (columns of aggregates.csv);
//  - by cohort: retirement, first pensions and replacement by pillar, lifetime
//    contributions and benefits, internal rates of return (cohorts.csv).
// docs/reading_results.md defines every figure; docs/model.md gives the model they
// come from.  Units: the model's detrended units (levels divided by the technology
// level; aggregates also by effective labour), as in the rest of aggregates.csv.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <optional>
#include <string>

#include "model/calendar.hpp"
#include "study/welfare.hpp"
#include "model/state.hpp"

namespace olg {

// Shares of the gross wage paid as contributions in year t (the same at every age).
struct ContributionRates {
  Path pillar1;  // to pillar I: notional account, sub-account, and the part of the funded contribution the sub-account keeps
  Path funds;    // to the pension funds (pillar II)
};

// The rates of the scenario m is prepared for: the baseline pays its whole contribution
// (the model's rate) to pillar I; the reforms split it by m.split, the funds getting the
// share ofe_factor of the funded contribution.  Throws RunError when a rate differs
// between ages of one year (the pillar split of the summed contributions needs one rate
// per year).
void contribution_rates(const Model& m, ContributionRates& out);

// What the figures read of one solved scenario (references; nothing is copied).
struct FigureInputs {
  const Demography& d;            // N, pi, jbar, gamma, tech_level, omega_path
  const Path& y;                  // output per effective labour unit
  const Path& k;                  // capital per effective labour unit
  const Path& L;                  // effective labour, as the last pension pass summed it
  const Path& w;                  // wage per effective labour unit
  const Path& r;                  // interest rate (return on capital net of depreciation)
  const Path& tC;                 // consumption-tax rate
  const Path& tau_l;              // labour-income tax rate (also on pensions)
  const Path& sum_contrib;        // contributions to both pillars per effective labour unit (last pension pass)
  const Table& c;                 // consumption expenditure, tax included
  const Table& l;                 // hours
  const Table& wnet;              // net wage per hour of work
  const Table& b1;                // pillar-I pension: defined benefit or notional annuity
  const Table& b1a;               // pillar-I sub-account annuity
  const Table& b2;                // pension-fund annuity
  const Table& notional;          // notional balance at the end of the year
  const Table& subaccount;        // sub-account balance at the end of the year
  const ContributionRates& rates;
  bool notional_accounts = false;  // reformed pillar I: cohorts born after kLastOldSystemBirthYear get notional annuities
};

// The last birth year whose cohort keeps the defined benefit of the old system in the
// reformed scenarios: the 1999 law put on notional accounts every cohort up to age index
// kLastNotionalAgeIndex1999 in 1999, i.e. the cohorts born in 1950 or later.
inline constexpr int kLastOldSystemBirthYear = birth_year(kLastNotionalAgeIndex1999 + 1, 1);

// The yearly figures (one value per period), shares of output unless said otherwise.
struct YearFigures {
  Path pillar1_spending_to_output, pillar1_revenue_to_output;
  Path pillar2_contributions_to_output, pillar2_benefits_to_output;
  Path old_age_dependency, system_dependency;
  Path gdp_index, gdp_growth, consumption_per_person_index, hours_worked;
  Path benefit_ratio, benefit_ratio_pillar1, benefit_ratio_pillar2;
  // The net first pension of those retiring in the year (all pillars) over the average net
  // labour income per worker: the replacement rate at retirement against the average wage.
  Path first_pension_to_average_wage;
  Path implicit_debt_to_output;
  // Pillar-I spending over output as the product of five factors (docs/model.md):
  // old-age dependency × coverage × benefit ratio × inverse employment rate × labour share.
  Path decomp_old_age_dependency;   // Σ_{j≥46} N / Σ_{j≤45} N (65–99 over 20–64)
  Path decomp_coverage;             // Σ_{j≥J̄} N / Σ_{j≥46} N: pensioners over the population 65–99
  Path decomp_benefit_ratio;        // [Σ_j N·(b1 + b1a)/pensioners] / [w·L/workers]
  Path decomp_inverse_employment;   // Σ_{j≤45} N / Σ_{j<J̄} N: population 20–64 over workers
  Path decomp_labour_share;         // w / y
  // The demography of the year (Demography's flows): thousands of people, and years.
  Path population, entrants, deaths, net_migration, life_expectancy_65;
};

// A column of aggregates.csv that a figure fills (its row lies beside the formulas in
// ministry_figures.cpp; aggregate_columns, study/tables.hpp, puts them after the solver's).
struct FigureColumn {
  std::string_view name;
  Path YearFigures::*path;
};
extern const std::span<const FigureColumn> kFigureColumns;  // (its size follows its rows)

// One row of cohorts.csv.  A value that the cohort does not have is empty (nullopt):
// retirement before 1999, lifetime values of cohorts older than 20 in 1999, an internal
// rate of return where the pillar takes no contributions or pays no benefits.
struct CohortRow {
  int birth_year = 0;
  std::optional<double> retirement_year, retirement_age;
  std::optional<double> first_pension_pillar1, first_pension_pillar2;
  std::optional<double> replacement_pillar1, replacement_pillar2;
  std::optional<double> lifetime_contributions_pillar1, lifetime_contributions_pillar2;
  std::optional<double> lifetime_benefits_pillar1, lifetime_benefits_pillar2;
  std::optional<double> irr_pillar1, irr_pillar2;
};
using CohortRows = std::array<CohortRow, kCohorts>;  // birth years kFirstBirthYear..kLastBirthYear

// The columns of cohorts.csv after "scenario,birth_year", in order.
struct CohortColumn {
  const char* name;
  std::optional<double> CohortRow::*value;
};
extern const std::span<const CohortColumn> kCohortColumns;  // (its size follows its rows)

// The yearly figures of a scenario.
void year_figures(const FigureInputs& in, YearFigures& out);

// The implicit pension debt of pillar I in every year, per effective labour unit: the
// present value of the pillar-I pensions in payment plus what workers have earned so
// far (their notional and sub-account balances, or for the defined benefit the share
// j/(jr − 1) of their pension's present value, j the age index now and jr the one they
// retire at), discounted at the growth of technology and weighted by survival.
// (docs/reading_results.md gives the formula and its steady-state closed form.)
void implicit_pension_debt(const FigureInputs& in, Path& debt_per_L);

// The cohort table of a scenario.
void cohort_figures(const FigureInputs& in, CohortRows& out);

// The internal rate of return of a stream of yearly flows x[0..n−1] (negative:
// paid in, positive: received), the rate ρ with Σ_i x[i]/(1 + ρ)^i = 0, found by
// bisection in [−0.9, 1]; none when the flows do not change sign there.
std::optional<double> internal_rate_of_return(const double* x, int n);

}  // namespace olg
