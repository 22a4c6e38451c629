// The configuration of a study run: a TOML file, --set KEY=VALUE assignments, the
// checks before anything runs, and the effective configuration printed back as TOML
// or as JSON for the manifest.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/error.hpp"
#include "config/config.hpp"
#include "model/state.hpp"

namespace olg {

// Applies a TOML configuration file to run: every key of configuration_keys, and any
// number of [[reform]] tables, each key of reform_keys (a relative file name is taken
// from the folder of the configuration file).  Throws ConfigError on a file that cannot be read or parsed, an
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
// The longest title of a reform (any text: it is shown as text only), in bytes.
inline constexpr std::size_t kMaxReformTitle = 200;
// The most [[compare]] tables (each a column of welfare.csv, solved for every cohort).
inline constexpr std::size_t kMaxCompares = 1000;

// Notes on a configuration that is valid but probably not what was meant: keys of the
// household type the run does not solve, set to other values than their defaults; a
// reform's retirement_age_years_per_step without retirement_age; move_bonds and
// funds_hold_capital written where they cannot change the base (its funds hold capital,
// or its bonds moved, already).
std::vector<std::string> configuration_notes(RunSettings& run);

// Applies one --set KEY=VALUE (VALUE as in a TOML file; a text may go without quotes;
// blanks around KEY and VALUE are dropped; a line break is refused).
void apply_setting(const std::string& assignment, RunSettings& run);

// The checks that need the whole configuration, all before anything is solved: each
// reform's required keys, its name (letters, digits, '_' and '-', none twice, none a
// built-in scenario's, none whose result files take a built-in's names), its year (not
// before the first year of its base's own rules), its lever files (381 values each in
// the range of the key's row, read into the reform), its split (the funds, and pillar I
// with the funds, within the statutory contribution); the law's split; the scenarios
// selected, and the plan they make (what each starts from is known); the [[compare]]
// pairs (known, different, each column once); [report]'s comparisons (each one the study
// makes, once) and birth years (in order).  Throws ConfigError.
void check_configuration(RunSettings& run);

// [calibration]'s names (check_configuration calls it): each free key a real key of
// the model (not the solvers', the projection's, nor the household type the run does
// not solve), once; each target a column of steady_states.csv that is a figure of the
// initial steady state; each weight a target's.  Throws ConfigError.
void check_calibration(RunSettings& run);

// The welfare.csv columns of the comparisons a study of `plan` (its scenario_plan) makes:
// each scenario's with its reference, where both are solved, then the [[compare]]
// pairs whose two scenarios are solved.
std::vector<std::string> study_comparisons(const RunSettings& run, const std::vector<ScenarioConfig>& plan);

// The effective configuration as TOML, every key with its value and a comment (meaning,
// unit, allowed range); it reads back to the same configuration.  With
// CalibrationPrint::Commented the [calibration] table is written as comments (a
// calibration's result, calibrated.toml, is a plain study when run).
enum class CalibrationPrint { Active, Commented };
std::string print_config(RunSettings& run, CalibrationPrint calibration = CalibrationPrint::Active);

// The same as a JSON object (tables as objects, reforms as an array).
nlohmann::json config_json(RunSettings& run);

}  // namespace olg
