// The projection laid into the run's demography, and the files it can leave behind.
#pragma once

#include <string>

#include "model/economy_state.hpp"
#include "demography/settings.hpp"

namespace olg::demography {

struct Projection;

// When s is a projection (not "files"): d's population, survival and migrants at 20
// replaced by it, the snapshots and derived tables formed again (derive_demography).
// Throws as project() does; d is unchanged then.
void apply_projection(const DemographySettings& s, Demography& d);
// The same with a projection made already (a study makes it before it claims its folder).
void lay_projection(const Projection& p, Demography& d);

// d's population and survival as the classic program reads them: _data_N_vec.txt and
// _data_pi_vec.txt in folder, one value a line with 17 significant digits (each reads
// back as the same double), age fastest.  Throws IoError naming the file.
void write_population_files(const Demography& d, const std::string& folder);

}  // namespace olg::demography
