// The demography a study chooses: the input files as they are, or a cohort-component
// projection (births, mortality, net migration) under a named variant, optionally with
// official population and survival tables from a given year.  The keys are
// demography_keys' (demography/demography_keys.cpp); docs/demography.md defines each.
#pragma once

#include <string>

#include "config/lever.hpp"

namespace olg {

enum class DemographyVariant {
  Files,           // the population and survival of the input files (inputs.N, inputs.pi)
  Baseline,        // the projection with the keys as given (the defaults reproduce the input files' recipe)
  LowFertility,    // births from from_year × 0.8
  LowerMortality,  // life expectancy at 20 raised by kLowerMortalityGain years by 2070
  NoMigration,     // net migration 0 in every year
  HighMigration,   // net migration + a third of migration_reference
  LowMigration,    // net migration − a third of migration_reference
};

// Years of life expectancy at 20 the lower-mortality variant adds by 2070 (on the default
// mortality schedule this raises the life expectancy at 65 of 2070 by about 2.0 years).
inline constexpr double kLowerMortalityGain = 2.5;
// The last year whose births, survival and net migration the projection reads: every
// later year repeats them, so the population is stationary from 2300, where the final
// steady state starts (80 ages later).
inline constexpr int kDemographyLastChangeYear = 2220;

struct DemographySettings {
  DemographyVariant variant = DemographyVariant::Files;
  int from_year = 2025;               // first year of the projection's changes (and of the official tables)
  double births_factor = 1.0;         // births of from_year on × this (on top of the variant)
  double life_expectancy_gain = 0.0;  // years added to life expectancy at 20 by 2070, linear from from_year
  Lever net_migration;                // thousands a year from from_year on: a number or a file of 381 values
  double migration_reference = 30.0;  // thousands a year: the migration variants move the flow by a third of it
  std::string migration_age_profile;  // a file of 80 shares (ages 20..99) summing to 1; "": the default profile
  std::string population;             // official population (CSV year,age,value; thousands); "": none
  std::string survival;               // official one-year survival (CSV year,age,value); "": none
  bool projected() const { return variant != DemographyVariant::Files; }
};

// The variant's name as the key writes it ("files", "baseline", ...).
const char* variant_name(DemographyVariant v);

}  // namespace olg
