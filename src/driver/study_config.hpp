// The configuration of a study run: a TOML file, --set KEY=VALUE assignments, the
// checks before anything runs, and the effective configuration printed back as TOML
// or as JSON for the manifest.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/error.hpp"
#include "model/state.hpp"

namespace olg {

// A configuration that cannot be used: one line naming where the value came from
// (file:line:column, or the --set assignment) and what is wrong.
class ConfigError : public RunError {
 public:
  using RunError::RunError;
};

// Applies a TOML configuration file to run: every key of configuration_keys, and any
// number of [[reform]] tables (name, year, funded_contribution, subaccount_share,
// move_bonds, funds_hold_capital; a relative file name is taken from the folder of the
// configuration file).  Throws ConfigError on a file that cannot be read or parsed, an
// unknown key (naming the nearest valid one), a value of the wrong type or out of range.
void apply_config_file(const std::string& path, RunSettings& run);

// The same for the text of a configuration file, named file in messages (the entry
// point of the configuration reader's fuzz target, too).
void apply_config_text(const std::string& text, const std::string& file, RunSettings& run);

// The deepest nesting of tables a configuration file may have (its keys have three parts).
inline constexpr int kMaxConfigDepth = 8;
// The most [[reform]] tables, and the longest reform name.
inline constexpr std::size_t kMaxReforms = 1000;
inline constexpr std::size_t kMaxReformName = 64;

// Notes on a configuration that is valid but probably not what was meant: keys of the
// household type the run does not solve, set to other values than their defaults.
std::vector<std::string> configuration_notes(RunSettings& run);

// Applies one --set KEY=VALUE (VALUE as in a TOML file; a text may go without quotes;
// blanks around KEY and VALUE are dropped; a line break is refused).
void apply_setting(const std::string& assignment, RunSettings& run);

// The checks that need the whole configuration: reform names (letters, digits, '_' and
// '-', none twice, none a built-in scenario's), reform years 2001..2299, each reform's
// contribution file (381 values in [0, 1)), read into the reform; the scenarios selected.
// Throws ConfigError.
void check_configuration(RunSettings& run);

// The scenarios to solve, in their order: the selected ones (run.scenarios; all when
// empty) with those they need (a reform needs the 1999 reform; the 1999 reform needs the
// baseline, whose steady states every scenario starts from).  `added` receives the names
// added for that reason.
std::vector<ScenarioConfig> scenario_plan(const RunSettings& run, std::vector<std::string>* added = nullptr);

// The effective configuration as TOML, every key with its value and a comment (meaning,
// unit, allowed range); it reads back to the same configuration.
std::string print_config(RunSettings& run);

// The same as a JSON object (tables as objects, reforms as an array).
nlohmann::json config_json(RunSettings& run);

}  // namespace olg
