// Pieces shared by the two steady-state solvers (internal to src/steady).
#pragma once

#include <chrono>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "model/error.hpp"
#include "model/state.hpp"

namespace olg::steady_detail {

inline constexpr int kIterations = 10'000;  // fixed: the steady states never stop early

// The demographic snapshot a steady state runs on.
struct Snapshot {
  const Profile& pi;
  const Profile& N;
  int jbar;
  double gamma;
};

inline Snapshot select_snapshot(const Model& m, int snapshot, const char* solver, int min_jbar) {
  if (snapshot != 0 && snapshot != 1)
    throw RunError(fmt::format("{}: {}: snapshot selector must be 0 (initial) or 1 (final), not {}",
                               m.run.scenario_name, solver, snapshot));
  const Demography& d = m.demo;
  Snapshot s = snapshot == 0 ? Snapshot{d.pi_old, d.N_old, d.jbar_old, d.gamma_old}
                             : Snapshot{d.pi_new, d.N_new, d.jbar_new, d.gamma_new};
  if (s.jbar < min_jbar || s.jbar > J)
    throw RunError(fmt::format("{}: {}: first retirement age {} outside {}..{}", m.run.scenario_name, solver,
                               s.jbar, min_jbar, J));
  return s;
}

inline void require_finite(const Model& m, const char* solver, const char* what, double v) {
  if (!std::isfinite(v))
    throw RunError(fmt::format("{}: {}: {} is not finite ({})", m.run.scenario_name, solver, what, v));
}

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace olg::steady_detail
