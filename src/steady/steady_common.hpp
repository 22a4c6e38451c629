// Pieces shared by the two steady-state solvers (internal to src/steady).
#pragma once

#include <chrono>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "model/error.hpp"
#include "model/state.hpp"
#include "steady/steady_state.hpp"

namespace olg::steady_detail {

// The demographic snapshot a steady state runs on.
struct SnapshotView {
  const Profile& pi;
  const Profile& N;
  int jbar;
  double gamma;
};

inline SnapshotView select_snapshot(const Model& m, Snapshot snapshot, const char* solver, int min_jbar) {
  const Demography& d = m.demo;
  SnapshotView s = snapshot == Snapshot::Initial ? SnapshotView{d.pi_old, d.N_old, d.jbar_old, d.gamma_old}
                                                 : SnapshotView{d.pi_new, d.N_new, d.jbar_new, d.gamma_new};
  if (s.jbar < min_jbar || s.jbar > J)
    throw RunError(fmt::format("{}: {}: first retirement age {} outside {}..{}", m.scenario.name, solver, s.jbar,
                               min_jbar, J));
  return s;
}

inline void require_finite(const Model& m, const char* solver, const char* what, double v) {
  if (!std::isfinite(v))
    throw RunError(fmt::format("{}: {}: {} is not finite ({})", m.scenario.name, solver, what, v));
}

// The summary of a steady state: a fixed number of iterations; converged when the
// last change of capital is below the tolerance.
inline SolveSummary steady_summary(const SteadyStateOptions& o, double err, std::chrono::steady_clock::time_point t0);

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline SolveSummary steady_summary(const SteadyStateOptions& o, double err, std::chrono::steady_clock::time_point t0) {
  SolveSummary s;
  s.iterations = o.iterations;
  s.final_error = err;
  s.tolerance = o.tolerance;
  s.converged = err < o.tolerance;
  s.seconds = seconds_since(t0);
  return s;
}

}  // namespace olg::steady_detail
