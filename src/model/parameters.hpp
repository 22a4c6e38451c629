// The parameter set: built-in constants, the household type's preferences, the
// input files, the scenario's contribution split and the steady-state snapshots.
#pragma once

#include "model/state.hpp"

namespace olg {

// Statutory contribution of 19.52 % of the gross wage and its shares.
inline constexpr double kShareI = 0.6260245901639344;     // 0.1222 / 0.1952
inline constexpr double kShareII = 0.37397540983606553;   // 0.073 / 0.1952
inline constexpr double kShare2013 = 1.1024590163934425;  // 0.2152 / 0.1952
inline constexpr double kExtra2013 = 0.10245901639344261; // 0.02 / 0.1952
// 0.1952 held in single precision, as the law's rate enters two of the formulas.
inline constexpr double kStatutoryF = static_cast<double>(0.1952f);  // 0.19519999623298645

// Read the ten input files from run.workdir into d, once per run, and derive
// tech_level, the tables of derive_demography, the productivity of every period
// and the snapshots of the first and last period.  Throws IoError naming the file
// and line on a missing file, too few values, a value that is not a number, or a
// value outside its admissible range.
void read_inputs(const RunSettings& run, Demography& d);

// The tables of d derived from the population N (surv_ratio, inv_N); call it again
// whenever N changes.
void derive_demography(Demography& d);

// The parameters and the contribution split of one scenario for a household type,
// from the built-in values and the demography (no file is read).
void scenario_parameters(HouseholdType household, const ScenarioConfig& sc, const Demography& d, Parameters& p,
                         ContributionSplit& s);

// m.scenario := scenario_config(s), and its parameters and split into m.par and
// m.split (m.demo read already).  The driver, the tests and the benchmarks all
// prepare a scenario with it.
void prepare_scenario(Model& m, Scenario s);

}  // namespace olg
