// The keys of the [demography] table (each a sweep axis, as every configuration key).
#pragma once

#include <string>
#include <vector>

#include "config/config_keys.hpp"

namespace olg {

// The rows of the [demography] keys bound to the fields of s, appended to keys.
void demography_keys(DemographySettings& s, std::vector<ConfigKey>& keys);

// "" when the settings can be used as they are; else the one line that says why not (a
// projection key set while demography.variant is "files", whose population is the input
// files').
std::string demography_settings_problem(const DemographySettings& s);

}  // namespace olg
