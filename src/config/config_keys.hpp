// Every configuration key of a study run: its dotted name, its type and range, what it
// means, and the field of RunSettings it sets.  One list serves the configuration file,
// --set, --print-config, the checks and the manifest.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "model/state.hpp"

namespace olg {

// A value as a configuration file holds it.
using KeyValue = std::variant<double, long long, bool, std::string, std::vector<std::string>>;

enum class KeyType { Real, Integer, Boolean, Text, Choice, List, Lever };  // Lever: a number or a file

// What laying one lever of a reform over its base sees and changes: the run, the
// reform's scenario and its levers, the reform's first period, and the parameters and
// split (its base's before the first lever is laid).
struct LeverApplication {
  const RunSettings& run;
  const ScenarioConfig& sc;
  const ReformSpec& reform;
  int tr;
  Parameters& p;
  ContributionSplit& s;
};
// How a lever is laid over its base from the reform's year (model/levers.hpp).
using LeverApply = void (*)(const LeverApplication&);

struct ConfigKey {
  std::string name;     // "fiscal.debt_cap"
  KeyType type;
  std::string comment;  // meaning and unit
  // Range of a number: [lo, hi], an end left out when open.
  double lo = 0, hi = 0;
  bool lo_open = false, hi_open = false;
  std::vector<std::string> choices;  // Choice: the allowed texts; List: the allowed items (none: any text)
  // Text: a file name taken from the folder of the configuration file that names it.
  bool file_beside_config = false;
  std::function<KeyValue()> get;
  std::function<void(const KeyValue&)> set;  // the value checked already (check_value)
  bool whole = false;  // Lever: whole numbers only (a constant and every value of a file)
  // Lever: the field of the reform it sets, and how apply_levers lays it over the base's
  // parameters and split when it is given (rows that share an application, the three of
  // the contribution split, have it laid once; nullptr: the kernels' paths are not
  // touched here, as the retirement age, which retirement_path lays over the base's).
  Lever* lever = nullptr;
  LeverApply apply = nullptr;
  // Lever: the name of the kernels' path it moves (tau_II, pens_index_path, jbar, ...: the
  // names tests/reform_levers_test.cpp reads the paths by) and a value in its range that
  // moves it from a base's.
  const char* target = nullptr;
  double example = 0;
};

// A Lever key's get and set over its field: "" (not given), a number, or a file name.
void bind_lever(ConfigKey& k, Lever* field);

// The range of a number: [lo, hi], an end left out when open.
struct KeyRange {
  double lo, hi;
  bool lo_open, hi_open;
};
inline constexpr KeyRange kShare{0, 1, false, true};  // [0, 1)
inline constexpr KeyRange kUnit{0, 1, false, false};  // [0, 1]

// The keys bound to the fields of run (the list holds pointers into it).
std::vector<ConfigKey> configuration_keys(RunSettings& run);

// The oldest retirement age a reform may set: the replacement rate divides a cohort's
// first pension by its labour income of the year before, and with the default
// calibration the cohorts of 82 and older choose no hours (their productivity is too
// low), so a later age leaves it undefined.
inline constexpr int kMaxRetirementAge = 81;

// The keys of one [[reform]] table bound to the fields of r, named without the table
// ("name", "year", ...).  name and year are required (reform_keys_missing); every other
// key may be left out, and a reform that sets none reproduces its base from its year.
// The rows of the levers, with their applications, are lever_keys' (model/levers.cpp).
std::vector<ConfigKey> reform_keys(ReformSpec& r);

// The required keys r lacks, in words ("" when none).
std::string reform_keys_missing(const ReformSpec& r);

// "" when v is a value of the key's type in its range, else what is wrong with it
// ("must be a number", "must lie in (0, 1)", ...).  An integer value is a real one too.
std::string check_value(const ConfigKey& key, const KeyValue& v);

// The allowed range in words: "(0, 1)", "[0, 1)", "> 0", "patient or impatient", ...
std::string range_text(const ConfigKey& key);

// The key of the list nearest to name (by edit distance), or "" when none is near.
std::string nearest_key(const std::vector<ConfigKey>& keys, const std::string& name);

}  // namespace olg
