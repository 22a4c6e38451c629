// The cohort-component projection of the population by single year of age 20..99 and
// year 1999..2379: entrants at 20 from births twenty years before, one-year survival on
// a Gompertz–Makeham schedule fitted to a path of life expectancy at 20, and net
// migration by age.  With the default settings it is the recipe of the default data
// (tools/make_default_data.py) and reproduces _data_N_vec.txt and _data_pi_vec.txt.
// docs/demography.md defines every variant and the rule past the last year of an
// official table.
#pragma once

#include <string>

#include "demography/settings.hpp"
#include "model/dimensions.hpp"

namespace olg::demography {

// What the projection forms: the population (thousands) and the survival from 20 along
// each cohort's path, in the layout of the input files, and the flows it was given.
struct Projection {
  Table N;                 // population by age and year, thousands
  Table pi;                // probability of surviving from 20 to age j along the cohort's path
  Path net_migration;      // net arrivals during the year before each period (thousands; 0 in period 1)
  Path migrants_20;        // of them, those who arrive aged 20
};

// The projection of the settings (s.variant must not be Files).  Reads the files the
// settings name (migration profile and flows, official tables), checked: a file that
// cannot be read, a value out of range, a missing year or age, an official population that
// grows more than survival and the stated migration allow end it with an IoError naming
// the file (and line, year, age).  Nothing is written.
void project(const DemographySettings& s, Projection& out);

// The default profile of net migration by age (80 shares summing to 1).
Profile default_migration_profile();

// Period life expectancy at 65, truncated at 100, of the one-year survival s(65..99) (mid-year deaths).
double life_expectancy_65(const double* surv_65_to_99);

}  // namespace olg::demography
