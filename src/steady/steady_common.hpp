// Pieces shared by the two steady-state solvers (internal to src/steady).
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "model/error.hpp"
#include "economy/firm.hpp"
#include "household/household_ss.hpp"
#include "model/state.hpp"
#include "solver/methods.hpp"
#include "steady/steady_state.hpp"

namespace olg::steady_detail {

// The demographic snapshot a steady state runs on.
struct SnapshotView {
  const Profile& pi;
  const Profile& N;
  const Profile& deaths;  // of each age, those who die before the next year (all of age 80)
  const Profile& wealth;  // whose savings are next year's wealth: N, with migration also the arrivals
  int jbar;
  double gamma;
  int period;  // the period whose rates it reads: 1, or the first of the final steady state (302)
};

inline SnapshotView select_snapshot(const Model& m, Snapshot snapshot, const char* solver, int min_jbar) {
  const Demography& d = m.demo;
  SnapshotView s = snapshot == Snapshot::Initial
                       ? SnapshotView{d.pi_old, d.N_old, d.deaths_old, d.wealth_old, d.jbar_old, d.gamma_old, 1}
                       : SnapshotView{d.pi_new, d.N_new, d.deaths_new, d.wealth_new, d.jbar_new, d.gamma_new, kLastSolved + 1};
  if (s.jbar < min_jbar || s.jbar > J)
    throw RunError(fmt::format("{}: {}: first retirement age {} outside {}..{}", m.scenario.name, solver, s.jbar,
                               min_jbar, J));
  return s;
}

// What both steady states derive from their snapshot before they iterate.
struct SteadyBasics {
  Profile X, inv_X;   // expenditure factors and 1/X
  Profile omegaN;     // ω·N
  Profile dN;         // those who die after age j (without migration N(j) − N(j+1)), and N(80)
  double Npop = 0.0;  // population
  PlanScalars hh;     // the household plan's scalars (its prices are set every iteration)

  SteadyBasics(const Model& m, const SnapshotView& sn) {
    const Parameters& p = m.par;
    // Where those past the pension age may work, every age buys leisure as a worker does.
    const bool work_past = p.works_past_age && p.work_past_age(sn.period) != 0.0;
    expenditure_factors(sn.pi, work_past ? J + 1 : sn.jbar, p.beta, p.delta, p.phi, X);
    inverse_factors(X, inv_X);
    const double* omega = m.demo.omega.data();
    const double* N = sn.N.data();
    for (int i = 0; i < J; ++i) Npop += N[i];
    for (int i = 0; i < J; ++i) {
      omegaN.data()[i] = omega[i] * N[i];
      dN.data()[i] = sn.deaths.data()[i];
    }
    hh.gamma = sn.gamma;
    hh.jbar = sn.jbar;
    hh.phi = p.phi;
    hh.c_min = p.c_min;
    hh.work_past_age = work_past;
  }
};

// The rows both solvers work on: ω and N (read), and hours, net wages, savings,
// consumption, the pillar-I benefit and the bequests of the solution (written).
struct SolutionRows {
  const double* omega;
  const double* N;
  double *l, *w_net, *sv, *c, *b1, *bq;
};
inline SolutionRows solution_rows(const Model& m, const SnapshotView& sn, SteadyStateSolution& sol) {
  SteadyStateResult& r = sol.rec;
  return {m.demo.omega.data(), sn.N.data(), r.l.data(),  r.w_net.data(),
          r.sv.data(),         r.c.data(),  r.b1.data(), sol.bequest_left.data()};
}

// Prices of capital k: r̄ = max(0, α·k^(α−1) − depr), r_b = bond_ratio·r̄, and
// R = 1 + (1 − τ_k)·r with r the portfolio return at the risky share x, returned.
inline double steady_prices(double k, double alpha, double depr, double bond_ratio, double x, double tau_k,
                            double& r_bar, double& r_b, double& R) {
  r_bar = std::max(0.0, economy::return_on_capital(std::pow(k, alpha - 1.0), alpha, depr));
  r_b = economy::bond_return(bond_ratio, r_bar);
  const double r_gross = economy::portfolio_return(x, r_bar, r_b);
  R = economy::gross_return_after_tax(r_gross, tau_k);
  return r_gross;
}

// Starting guesses of both: hours 0.33 for workers, 0 for retirees; the consumption
// base 0.6·k0^α/(1 + tC) of the starting capital k0.
inline double starting_guesses(double k0, double alpha, double tC, int jbar, Profile& l) {
  for (int i = 0; i < J; ++i) l.data()[i] = i + 1 < jbar ? 0.33 : 0.0;
  return 0.6 * economy::output(k0, alpha) / (1.0 + tC);
}

// The quasi-Newton method's start (steady/steady_newton.hpp): the capital at which the
// return on capital is r0, r0 = α·k^(α−1) − depr.  The damped iteration's fixed starting
// capital lies, for many of the values a calibration tries (a discount factor near or
// above 1, a small depreciation), where the return is below growth; there the closed-form
// plan values human wealth at a rate below the growth rate, households borrow against it
// without bound and the first step sends capital negative.  A start at a return above
// growth avoids that region.
inline constexpr double kNewtonStartMargin = 0.04;  // the starting return's margin over growth
inline double capital_at_return(double r0, double alpha, double depr) {
  return std::pow(alpha / (r0 + depr), 1.0 / (1.0 - alpha));
}

// A guarded damped step (the quasi-Newton method's warm-up only): the new capital may be at
// most twice the old and at least half of it, so that one step from far away cannot turn
// capital negative.  A target that is not a number counts as the lower bound.
inline double guarded_capital(double k, double k_new) {
  if (!(k_new > 0.5 * k)) return 0.5 * k;
  return std::min(k_new, 2.0 * k);
}

inline void require_finite(const Model& m, const char* solver, const char* what, double v) {
  if (!std::isfinite(v))
    throw RunError(fmt::format("{}: {}: {} is not finite ({})", m.scenario.name, solver, what, v));
}

// When a steady state stops.  It runs its fixed number of iterations, unless the
// transitions' method stops the steady states early (solver/methods.hpp: Anderson): then
// as soon as its change of capital |k_new − k| is below accuracy·max(|k|, 1e-6).
struct SteadyStop {
  bool early = false;
  double accuracy = 0.0;
  explicit SteadyStop(const RunSetup& run)
      : early(method_traits(run.transition.method).stops_steady_states_early), accuracy(run.transition.accuracy) {}
  double relative(double err, double k) const { return err / std::max(std::fabs(k), 1e-6); }
  bool done(double err, double k) const { return early && relative(err, k) < accuracy; }
};

// The summary of a steady state: a fixed number of iterations, converged when the last
// change of capital is below the tolerance; or, stopping early, the iterations it took,
// its relative change and the accuracy.
inline SolveSummary steady_summary(const RunSetup& run, long iterations, double err, double k,
                                   std::chrono::steady_clock::time_point t0);

inline double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline SolveSummary steady_summary(const RunSetup& run, long iterations, double err, double k,
                                   std::chrono::steady_clock::time_point t0) {
  const SteadyStop stop(run);
  SolveSummary s;
  s.iterations = iterations;
  if (stop.early) {
    s.method = run.transition.method;
    s.final_error = stop.relative(err, k);
    s.tolerance = stop.accuracy;
  } else {
    s.final_error = err;
    s.tolerance = run.steady.tolerance;
  }
  s.termination = s.final_error < s.tolerance ? Termination::Converged : Termination::IterationCap;
  s.seconds = seconds_since(t0);
  return s;
}

// The end of both solvers: capital, returns, wage and tax rate must be finite; they go
// into the record and the solution with the summary.
inline void finish_solution(const Model& m, const char* solver, double k, double R, double r_bar, double r_b,
                            double w, double tC, double tau_l, long iterations, double err,
                            std::chrono::steady_clock::time_point t0, SteadyStateSolution& sol) {
  require_finite(m, solver, "capital", k);
  require_finite(m, solver, "return", R);
  require_finite(m, solver, "return on capital", r_bar);
  require_finite(m, solver, "wage", w);
  require_finite(m, solver, "consumption tax rate", tC);
  SteadyStateResult& rec = sol.rec;
  rec.k = k;
  rec.r_ss = R;
  rec.r_bar = r_bar;
  rec.r_equity = r_bar;
  rec.r_bond = r_b;
  rec.w = w;
  sol.tC = tC;
  sol.tau_l = tau_l;
  sol.summary = steady_summary(m.run, iterations, err, k, t0);
}

}  // namespace olg::steady_detail
