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

// The first retirement age index (age − 19) of every period for scenario sc: the input's
// path (input) for a built-in, its base's with its retirement_age lever from its year for
// a reform.  The lever's target is reached at once, or one year every k years from the
// base's age in the reform's year.  The path the kernels get is the youngest age that
// draws a pension: a cohort that has retired stays retired, so it rises by at most one
// year a year (a rise by several years at once reaches the cohorts not yet retired), and
// it falls at once (every cohort that now reaches the age retires that year).  Returns
// whether a lever changed it.
bool retirement_path(const RunSettings& run, const ScenarioConfig& sc, const IntPath& input, IntPath& out);

// The parameters and split of reform sc (sc.reform set): its base's (in p, s already),
// with the reform's levers from its year.  Throws RunError when a year's contributions
// leave the sub-account a negative share.
void apply_levers(const RunSettings& run, const ScenarioConfig& sc, Parameters& p, ContributionSplit& s);

}  // namespace olg
