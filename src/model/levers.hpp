// The levers of a reform of the user's own: reading them, finding a reform's base, and
// laying the levers over the base's parameters and contribution split from the
// reform's year (before it the base's values stand, unchanged).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/config_keys.hpp"
#include "config/config.hpp"
#include "model/state.hpp"

namespace olg {

// The description of the scenario `id` (a built-in or one of reforms[0..before)), its
// base resolved in turn; nullopt when there is none of that id.
std::optional<ScenarioConfig> find_scenario(const std::vector<ReformSpec>& reforms, const std::string& id,
                                            std::size_t before);

// The largest lever file read: 381 values need a few kilobytes.
inline constexpr std::size_t kMaxLeverBytes = std::size_t{1} << 20;

// Fills l.path from its constant or its file: 381 values, each in the range of the
// key's row (the key table's), retirement ages whole years; the same warnings as the
// input files (crowded lines, lines after the values).  Throws ConfigError or IoError
// naming the file, line and reform.
void read_lever(Lever& l, const std::string& reform, const ConfigKey& key);
// The same for a file's text already read (the entry point of the lever-file fuzz target).
void read_lever_text(Lever& l, const std::string& reform, const ConfigKey& key, const std::string& path,
                     std::string text);

// The rows of r's levers, appended to keys (reform_keys places them): each its name, its
// field of r, its range, how apply_levers lays it over the base, and its meaning.  A new
// lever is a Lever field of ReformSpec and its row and application here.
void lever_keys(ReformSpec& r, std::vector<ConfigKey>& keys);

// The levers of r with their keys, in the order of the key table (reform_keys, whose
// lever rows they are), for loops over them.
struct NamedLever {
  std::string key;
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
// with the reform's periods and rules of the funds, then each given lever laid over them
// from its year by its key row's application, each application once, in the key table's
// order.  Throws RunError when a year's contributions leave the sub-account a negative share.
void apply_levers(const RunSettings& run, const ScenarioConfig& sc, Parameters& p, ContributionSplit& s);

}  // namespace olg
