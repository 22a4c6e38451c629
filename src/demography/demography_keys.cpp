/*
 * Builds the configuration rows through which the demography settings are read and written, and
 * checks that the settings agree with the chosen variant. The rows hold no values of their own:
 * their get and set closures point into the DemographySettings passed in, which must therefore
 * stay alive and in place as long as the rows are used. demography_settings_problem looks at the
 * settings themselves, so it belongs after the rows have set them.
 */
#include "demography/demography_keys.hpp"

#include <limits>

#include <fmt/format.h>

namespace olg {

namespace {

// The braces fill ConfigKey by position, so a field inserted or moved in that struct shifts the
// values here. Both ends of the range start closed, and the caller adds get and set, or has
// bind_lever do it.
ConfigKey row(std::string name, KeyType type, std::string comment, double lo, double hi) {
  ConfigKey k{std::move(name), type, std::move(comment), lo, hi, false, false, {}, false, {}, {}, false, nullptr, nullptr};
  return k;
}

ConfigKey real(std::string name, double* field, double lo, double hi, bool lo_open, std::string comment) {
  ConfigKey k = row(std::move(name), KeyType::Real, std::move(comment), lo, hi);
  k.lo_open = lo_open;
  k.get = [field] { return KeyValue(*field); };
  // An integer passes check_value for a real key, so both alternatives are taken: a value written
  // as 2 arrives as long long and is stored as 2.0. Another alternative would make std::get throw.
  k.set = [field](const KeyValue& v) {
    *field = std::holds_alternative<double>(v) ? std::get<double>(v) : static_cast<double>(std::get<long long>(v));
  };
  return k;
}

// The range 0, 0 is only a filler, since a text has no range. An empty string is a valid value and
// selects the default named in the row's comment.
ConfigKey file(std::string name, std::string* field, std::string comment) {
  ConfigKey k = row(std::move(name), KeyType::Text, std::move(comment), 0, 0);
  k.file_beside_config = true;
  k.get = [field] { return KeyValue(*field); };
  k.set = [field](const KeyValue& v) { *field = std::get<std::string>(v); };
  return k;
}

// This list feeds both the allowed choices and the setter's search, so an enumerator left out of
// it can be neither offered nor set.
constexpr DemographyVariant kVariants[] = {DemographyVariant::Files,          DemographyVariant::Baseline,
                                           DemographyVariant::LowFertility,   DemographyVariant::LowerMortality,
                                           DemographyVariant::NoMigration,    DemographyVariant::HighMigration,
                                           DemographyVariant::LowMigration};

}  // namespace

void demography_keys(DemographySettings& s, std::vector<ConfigKey>& keys) {
  {
    ConfigKey k = row("demography.variant", KeyType::Choice,
                      "\"files\": the population and survival of inputs.N and inputs.pi; else the projection of this "
                      "table under the variant (docs/demography.md)",
                      0, 0);
    for (DemographyVariant v : kVariants) k.choices.emplace_back(variant_name(v));
    k.get = [&s] { return KeyValue(std::string(variant_name(s.variant))); };
    // The text is matched against variant_name, which keeps the spelling in one place for reading
    // and writing. A text that matches nothing would leave the variant as it was; check_value has
    // to refuse it first.
    k.set = [&s](const KeyValue& v) {
      for (DemographyVariant x : kVariants)
        if (std::get<std::string>(v) == variant_name(x)) s.variant = x;
    };
    keys.push_back(std::move(k));
  }
  {
    ConfigKey k = row("demography.from_year", KeyType::Integer,
                      "first year of the projection's changes and of the official tables (the default history before it)",
                      2000, kDemographyLastChangeYear);
    k.get = [&s] { return KeyValue(static_cast<long long>(s.from_year)); };
    // The narrowing to int loses nothing, as the value was checked against the row's year range
    // before.
    k.set = [&s](const KeyValue& v) { s.from_year = static_cast<int>(std::get<long long>(v)); };
    keys.push_back(std::move(k));
  }
  // The lower end is open because a factor of 0 would leave no entrants from births twenty years
  // later.
  keys.push_back(real("demography.births_factor", &s.births_factor, 0, 5, true,
                      "births of from_year on as a multiple of the default path (entrants at 20 twenty years later)"));
  keys.push_back(real("demography.life_expectancy_gain", &s.life_expectancy_gain, -10, 15, false,
                      "years added to the life expectancy at 20 by 2070, linear from from_year"));
  {
    ConfigKey k = row("demography.net_migration", KeyType::Lever,
                      "net migration from from_year on, thousands a year, spread over ages by migration_age_profile; "
                      "a number, or a file of 381 values for 1999..2379 (\"\": none)",
                      -1000, 1000);
    k.file_beside_config = true;
    Lever* field = &s.net_migration;
    // A lever can be absent, a number or a file name, so its get and set come from bind_lever and
    // not from the helpers above.
    bind_lever(k, field);
    keys.push_back(std::move(k));
  }
  keys.push_back(real("demography.migration_reference", &s.migration_reference, 0, 1000, false,
                      "thousands a year: high_migration adds a third of it to the net migration, low_migration takes "
                      "a third away"));
  keys.push_back(file("demography.migration_age_profile", &s.migration_age_profile,
                      "a file of 80 shares of the migrants by age 20..99, summing to 1 (\"\": the default profile)"));
  keys.push_back(file("demography.population", &s.population,
                      "official population, thousands, CSV year,age,value from from_year (\"\": the projection's)"));
  keys.push_back(file("demography.survival", &s.survival,
                      "official probability of surviving from age x in year y to x + 1 in y + 1, CSV year,age,value "
                      "from from_year (\"\": the default schedule)"));
}

// Reports only the first offending key, in the order of the table, so a user with several such
// keys meets them one at a time.
std::string demography_settings_problem(const DemographySettings& s) {
  if (s.projected()) return "";
  // A default-constructed object serves as the reference: a key written out with its default value
  // is not told apart from one left out. Net migration is judged by its given flag instead,
  // whatever its value.
  const DemographySettings d;
  const char* set = s.from_year != d.from_year                         ? "demography.from_year"
                    : s.births_factor != d.births_factor               ? "demography.births_factor"
                    : s.life_expectancy_gain != d.life_expectancy_gain ? "demography.life_expectancy_gain"
                    : s.net_migration.given                            ? "demography.net_migration"
                    : s.migration_reference != d.migration_reference   ? "demography.migration_reference"
                    : !s.migration_age_profile.empty()                 ? "demography.migration_age_profile"
                    : !s.population.empty()                            ? "demography.population"
                    : !s.survival.empty()                              ? "demography.survival"
                                                                       : nullptr;
  if (!set) return "";
  return fmt::format("{} is set but demography.variant is \"files\" (the population of the input files): choose a "
                     "projection, e.g. demography.variant = \"baseline\"",
                     set);
}

}  // namespace olg
