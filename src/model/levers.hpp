// The levers of a reform of the user's own: reading them, finding a reform's base, and
// laying the levers over the base's parameters and contribution split from the
// reform's year (before it the base's values stand, unchanged).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/state.hpp"

namespace olg {

// The description of the scenario `id` (a built-in or one of reforms[0..before)), its
// base resolved in turn; nullopt when there is none of that id.
std::optional<ScenarioConfig> find_scenario(const std::vector<ReformSpec>& reforms, const std::string& id,
                                            std::size_t before);

// Fills l.path from its constant or its file (381 values within [lo, hi]); throws
// ConfigError or IoError naming the file, line and reform.
void read_lever(Lever& l, const std::string& reform, const char* key, double lo, double hi);

// The levers of r with their pointers, for loops over them.
struct NamedLever {
  const char* key;
  Lever* lever;
};
std::vector<NamedLever> levers_of(ReformSpec& r);

// The parameters and split of reform sc (sc.reform set): its base's (in p, s already),
// with the reform's levers from its year.  Throws RunError when a year's contributions
// leave the sub-account a negative share.
void apply_levers(const RunSettings& run, const ScenarioConfig& sc, Parameters& p, ContributionSplit& s);

}  // namespace olg
