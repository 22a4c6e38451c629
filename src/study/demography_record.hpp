// The demography of a study run as the manifest records it.
#pragma once

#include <nlohmann/json.hpp>

#include "demography/settings.hpp"
#include "model/economy_state.hpp"

namespace olg {

// {"variant", "projected", "migration", the projection's keys, "files": [{path, sha256,
// bytes}, ...] of the files it read (migration flows and profile, official tables)}.
nlohmann::json demography_record(const DemographySettings& s, const Demography& d);

// population.csv: "year,age,population", one row per year 1999..2379 and age 20..99 (age
// fastest), the population in thousands as %.17g (the same in every scenario of a run).
std::string population_csv(const Demography& d);

}  // namespace olg
