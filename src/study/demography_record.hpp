// The demography of a study run as the manifest records it.
#pragma once

#include <nlohmann/json.hpp>

#include "demography/settings.hpp"
#include "model/economy_state.hpp"

namespace olg {

// {"variant", "projected", "migration", the projection's keys, "files": [{path, sha256,
// bytes}, ...] of the files it read (migration flows and profile, official tables)}.
nlohmann::json demography_record(const DemographySettings& s, const Demography& d);

}  // namespace olg
