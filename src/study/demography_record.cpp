/*
 * Describes a demography in two forms: a JSON record of its settings and input files, and a CSV
 * table of its population by year and age.
 */
#include "study/demography_record.hpp"
#include "study/tables.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include "model/calendar.hpp"
#include "study/manifest.hpp"

namespace olg {

nlohmann::json demography_record(const DemographySettings& s, const Demography& d) {
  nlohmann::json r = {{"variant", variant_name(s.variant)}, {"projected", s.projected()}, {"migration", d.migration}};
  nlohmann::json files = nlohmann::json::array();
  // Without a projection these settings are left out and files stays an empty array, so the key is
  // present either way.
  if (s.projected()) {
    r["from_year"] = s.from_year;
    r["births_factor"] = s.births_factor;
    r["life_expectancy_gain"] = s.life_expectancy_gain;
    r["migration_reference"] = s.migration_reference;
    // A net migration file takes precedence over the value and is listed under files instead.
    if (s.net_migration.given && s.net_migration.file.empty()) r["net_migration"] = s.net_migration.value;
    for (const std::string* f : {&s.net_migration.file, &s.migration_age_profile, &s.population, &s.survival})
      if (!f->empty()) files.push_back(file_record(*f));
  }
  r["files"] = files;
  return r;
}

std::string population_csv(const Demography& d) {
  std::string out = "year,age,population\n";
  out.reserve(static_cast<std::size_t>(J) * T * 32);
  for (int t = 1; t <= T; ++t)
    for (int j = 1; j <= J; ++j) {
      // Index j counts from 1 at age 20, so j = 1 prints 20.
      fmt::format_to(std::back_inserter(out), FMT_COMPILE("{},{},"), year_of_period(t), j + 19);
      append_csv_number(out, d.N(j, t));
      out.push_back('\n');
    }
  return out;
}

}  // namespace olg
