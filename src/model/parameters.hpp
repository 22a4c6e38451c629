// The input files and a scenario's parameter set: the run's values, the household
// type's preferences, the scenario's contribution split and the steady-state snapshots.
#pragma once

#include "config/config.hpp"
#include "model/state.hpp"

namespace olg {

// Read the ten input files from run.workdir into d, once per run, and derive
// tech_level, the tables of derive_demography, the productivity of every period
// and the snapshots of the first and last period.  Throws IoError naming the file
// and line on a missing file, too few values, a value that is not a number, or a
// value outside its admissible range.
void read_inputs(const RunSettings& run, Demography& d);
// The same for the default input files in the folder of the run's setup.
void read_inputs(const RunSetup& run, Demography& d);

// The tables of d derived from the population N (surv_ratio, inv_N); call it again
// whenever N changes.
void derive_demography(Demography& d);

// The parameters and the contribution split of one scenario, from the run's values
// (run.values, for run.household) and the demography (no file is read).  The 1999 law
// splits the statutory rate as pillar1 : funded; the 2011 law (and a reform's own path)
// sends the funded contribution of its path to the funds and the rest of the 1999
// funded share to the sub-account; the 2013 law adds law2013_extra from period 17.
void scenario_parameters(const RunSettings& run, const ScenarioConfig& sc, const Demography& d, Parameters& p,
                         ContributionSplit& s);

// A warning (console and manifest) for each lever of reform sc that, laid alone over its
// base, leaves every value of its years as the base's (for example pillar1_contribution
// at the base's own rate).  Nothing for a scenario that is not a reform of the user's own.
void warn_idle_levers(const RunSettings& run, const ScenarioConfig& sc, const Demography& d);

// m.run := the run's setup, m.scenario := sc, and its parameters and split into m.par and
// m.split (m.demo read already).  The run, the tests and the benchmarks all prepare a
// scenario with it.
void prepare_scenario(Model& m, const RunSettings& run, const ScenarioConfig& sc);
// The same with the built-in values and m.run's setup (no reforms of the user's own).
void prepare_scenario(Model& m, const ScenarioConfig& sc);
void prepare_scenario(Model& m, Scenario s);

}  // namespace olg
