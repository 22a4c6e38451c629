/*
 * Carries converged solutions from one transition to a later one of the same name, matching values
 * by economic coordinate through an index table, so the two layouts may differ.
 */
#include "solver/warm_start.hpp"

#include <algorithm>

namespace olg {

namespace {

KeptSolution* find_kept(WarmStarts& warm, const std::string& who) {
  for (KeptSolution& k : warm.kept)
    if (k.who == who) return &k;
  return nullptr;
}

}  // namespace

bool start_from_kept_solution(const std::string& who, FixedPointMap& map, WarmStarts& warm) {
  if (!warm.enabled) return false;
  const KeptSolution* kept = find_kept(warm, who);
  if (!kept) return false;
  const std::size_t n = map.size();
  warm.keys.resize(n);
  if (!map.coordinates(warm.keys.data())) return false;
  // Between calls the table holds only -1; the loop before unpack resets just the entries set
  // here, which spares clearing it whole.
  if (warm.index.size() < kCoordinateCount) warm.index.assign(kCoordinateCount, -1);
  warm.x.resize(n);
  // Packed first, so coordinates the kept solution lacks retain the map's own values.
  map.pack(warm.x.data());
  for (std::size_t i = 0; i < n; ++i) warm.index[warm.keys[i]] = static_cast<std::int32_t>(i);
  for (std::size_t i = 0; i < kept->keys.size(); ++i) {
    const std::int32_t r = warm.index[kept->keys[i]];
    if (r >= 0) warm.x[static_cast<std::size_t>(r)] = kept->x[i];
  }
  for (std::size_t i = 0; i < n; ++i) warm.index[warm.keys[i]] = -1;
  map.unpack(warm.x.data());
  return true;
}

void keep_solution(const std::string& who, const FixedPointMap& map, WarmStarts& warm) {
  if (!warm.enabled) return;
  KeptSolution* kept = find_kept(warm, who);
  if (!kept) {
    warm.kept.emplace_back();
    kept = &warm.kept.back();
    kept->who = who;
  }
  const std::size_t n = map.size();
  kept->keys.resize(n);
  kept->x.resize(n);
  if (!map.coordinates(kept->keys.data())) {
    // Without coordinates the values could not be matched later, so the entry goes, including an
    // older solution under this name.
    warm.kept.erase(warm.kept.begin() + (kept - warm.kept.data()));
    return;
  }
  map.pack(kept->x.data());
}

}  // namespace olg
