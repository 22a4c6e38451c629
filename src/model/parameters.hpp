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

// Restore every parameter, reread the input files and set the contribution split
// for m.run.param_type and m.run.contrib_case.
void set_parameters(Model& m);

// Read the input files from m.run.workdir into m.demo (and derive tech_level).
// Throws IoError naming the file and line on a missing file, too few values, a
// value that is not a number, or a value outside its admissible range.
void read_inputs(Model& m);

// The tables of d derived from the population N (surv_ratio, inv_N); call it again
// whenever N changes.
void derive_demography(Demography& d);

}  // namespace olg
