/*
 * Keeps one root per name and finds it by linear scan; a later keep can invalidate the pointer
 * that find returned.
 */
#include "steady/steady_state.hpp"

namespace olg {

const std::vector<double>* SteadyStarts::find(const std::string& name) const {
  for (const auto& [who, z] : roots)
    if (who == name) return &z;
  return nullptr;
}

void SteadyStarts::keep(const std::string& name, const double* z, int n) {
  for (auto& [who, kept] : roots)
    if (who == name) {
      kept.assign(z, z + n);
      return;
    }
  roots.emplace_back(name, std::vector<double>(z, z + n));
}

}  // namespace olg
