/*
 * Swaps a run's demography for a projection and can write the population and survival back out as
 * text.
 */
#include "demography/apply.hpp"

#include <memory>

#include <fmt/format.h>

#include "demography/projection.hpp"
#include "model/parameters.hpp"
#include "files/text_io.hpp"

namespace olg::demography {

void apply_projection(const DemographySettings& s, Demography& d) {
  if (!s.projected()) return;
  // The projection is made in a scratch object, so a throw inside project leaves d as it was.
  auto p = std::make_unique<Projection>();
  project(s, *p);
  lay_projection(*p, d);
}

void lay_projection(const Projection& p, Demography& d) {
  d.N.assign(p.N);
  d.pi.assign(p.pi);
  d.migrants_20.assign(p.migrants_20);
  derive_demography(d);
}

void write_population_files(const Demography& d, const std::string& folder) {
  for (const auto& [name, table] : {std::pair<const char*, const Table*>{"_data_N_vec.txt", &d.N},
                                    std::pair<const char*, const Table*>{"_data_pi_vec.txt", &d.pi}}) {
    LineWriter out(folder + "/" + name);
    for (int t = 1; t <= T; ++t)
      for (int j = 1; j <= J; ++j) out.line(fmt::format("{:.17g}", (*table)(j, t)));
    out.close();
  }
}

}  // namespace olg::demography
