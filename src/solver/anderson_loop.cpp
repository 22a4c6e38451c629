#include "solver/anderson_loop.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "model/error.hpp"
#include "solver/solve.hpp"
#include "solver/warm_start.hpp"

namespace olg {

AndersonLoop::AndersonLoop(const TransitionOptions& o, FixedPointMap& map, AndersonStorage* storage)
    : map_(map),
      accuracy_(o.accuracy),
      anderson_(map.size(), o.anderson_memory, o.anderson_mixing, 1e6, storage),
      n_(map.size()),
      mixing_(o.anderson_mixing) {
  // Written before they are read: x and the floors by begin, g by each evaluation, the
  // best pair when there is one.
  AndersonStorage& s = storage ? *storage : own_;
  x_ = AndersonStorage::at_least(s.x, n_);
  g_ = AndersonStorage::at_least(s.g, n_);
  x_best_ = AndersonStorage::at_least(s.x_best, n_);
  g_best_ = AndersonStorage::at_least(s.g_best, n_);
  floor_ = AndersonStorage::at_least(s.floor, n_);
}

void AndersonLoop::begin(double gap) {
  map_.pack(x_);
  map_.residual_floors(x_, floor_);
  gap_ = gap;
}

AndersonLoop::Outcome AndersonLoop::iterate() {
  map_.unpack(x_);
  gap_ = map_.evaluate(kUndampedMap);
  map_.finish_iteration();
  map_.pack(g_);
  const AndersonAccelerator::Residual r = anderson_.observe(x_, g_, floor_);
  residual_ = std::isfinite(gap_) ? r.relative : std::numeric_limits<double>::quiet_NaN();
  norm_ = std::isfinite(gap_) ? r.norm : std::numeric_limits<double>::quiet_NaN();
  if (residual_ < accuracy_) {
    // The floors were taken from the first iterate: measured again against the scale of
    // the values as they stand (a quantity that shrank while it converged is held to
    // its own scale, not to that of its starting guess), from here on.
    map_.residual_floors(x_, floor_);
    double worst = 0.0;
    for (std::size_t i = 0; i < n_; ++i)
      worst = std::max(worst, std::fabs(g_[i] - x_[i]) / std::max(std::fabs(x_[i]), floor_[i]));
    residual_ = worst;
    if (residual_ < accuracy_) return Outcome::Converged;
  }
  if (!(norm_ <= kFallbackGrowth * best_norm_)) {
    // Fall-back: from the best iterate, with half the mixing and no history.
    if (best_norm_ == HUGE_VAL) return Outcome::NothingToFallBackTo;
    if (!std::isfinite(norm_)) map_.discard_non_finite();
    ++fallbacks_;
    mixing_ *= 0.5;
    anderson_.clear();
    anderson_.set_mixing(mixing_);
    for (std::size_t i = 0; i < n_; ++i) x_[i] = x_best_[i] + mixing_ * (g_best_[i] - x_best_[i]);
    return Outcome::FellBack;
  }
  Outcome outcome = Outcome::Moved;
  if (norm_ < best_norm_) {
    // The new best pair takes the place of the old one (no copies); the next iterate is
    // written over the old best.
    best_norm_ = norm_;
    best_ = residual_;
    std::swap(x_, x_best_);
    std::swap(g_, g_best_);
    outcome = Outcome::NewBest;
  }
  anderson_.next(x_);
  return outcome;
}

void AndersonLoop::evaluate_best() {
  map_.unpack(x_best_);
  gap_ = map_.evaluate(kUndampedMap);
  map_.finish_iteration();
}

SolveSummary solve_anderson(const FixedPointProblem& problem, FixedPointMap& map) {
  const TransitionOptions& o = problem.options;
  RunProgress& progress = problem.progress;
  SolveSummary summary;
  summary.method = TransitionMethod::Anderson;
  summary.tolerance = o.accuracy;
  auto not_finite = [&] {
    return RunError(capital_gap_not_finite(problem, map, progress.iteration));
  };

  // A batch's transition of a name solved before starts from that solution, without the
  // warm-up; else the warm-up: the damped iteration from the cold start.
  WarmStarts* warm = problem.storage ? &problem.storage->warm : nullptr;
  summary.warm_started = warm && !problem.cold && start_from_kept_solution(problem.who, map, *warm);
  if (warm) warm->last_started_warm = summary.warm_started;
  double gap = 0.0;
  long it = 0;
  while (!summary.warm_started && it < o.warmup_iterations && it < o.max_iterations) {
    progress.iteration = ++it;
    tell_iteration(problem, gap);
    gap = map.evaluate(problem.settings);
    if (!std::isfinite(gap)) throw not_finite();
    // The model's iteration: what only an iteration that goes on needs, unless its gap
    // fell below the tolerance.
    if (!(gap < problem.tol)) map.finish_iteration();
  }
  summary.iterations = it;
  summary.final_error = HUGE_VAL;
  summary.best_error = HUGE_VAL;
  if (summary.warm_started) {
    // A start that has not converged within what a cold start needs is the wrong start
    // (the point before was another economy): it ends there, and the transition is
    // solved again from the cold start (run_transition), instead of stalling for
    // stall_iterations.
    const TransitionOptions capped = warm_start_options(o);
    FixedPointProblem attempt{problem.who, capped, problem.settings, problem.tol, problem.progress, problem.storage};
    anderson_iterations(attempt, map, gap, it, summary);
  } else {
    anderson_iterations(problem, map, gap, it, summary);
  }
  if (warm && summary.converged()) keep_solution(problem.who, map, *warm);
  return summary;
}

void anderson_iterations(const FixedPointProblem& problem, FixedPointMap& map, double gap, long it,
                         SolveSummary& summary) {
  const TransitionOptions& o = problem.options;
  RunProgress& progress = problem.progress;
  auto not_finite = [&] {
    return RunError(capital_gap_not_finite(problem, map, progress.iteration));
  };
  AndersonLoop loop(o, map, problem.storage);  // all storage of the loop, allocated once (or the run's)
  loop.begin(gap);
  long best_iteration = it;
  bool last_is_best = false;
  double progress_norm = HUGE_VAL;  // the best norm when the loop last made progress
  while (it < o.max_iterations) {
    progress.iteration = ++it;
    summary.iterations = it;
    tell_iteration(problem, loop.gap());
    const AndersonLoop::Outcome outcome = loop.iterate();
    summary.final_error = loop.residual();
    last_is_best = outcome == AndersonLoop::Outcome::NewBest;
    if (outcome == AndersonLoop::Outcome::Converged) {
      map.converged();
      summary.termination = Termination::Converged;
      break;
    }
    if (outcome == AndersonLoop::Outcome::NothingToFallBackTo) throw not_finite();
    // (Progress: a best norm below kStallProgress times the one of the last progress.)
    if (last_is_best && loop.best_norm() < kStallProgress * progress_norm) {
      best_iteration = it;
      progress_norm = loop.best_norm();
    } else if (it - best_iteration >= o.stall_iterations) {
      summary.termination = Termination::Stalled;
      break;
    }
  }
  summary.restarts += loop.restarts();
  summary.fallbacks += loop.fallbacks();
  summary.best_error = std::min(summary.best_error, loop.best());
  if (!summary.converged() && loop.best_norm() < HUGE_VAL && !last_is_best) {
    tell_iteration(problem, loop.gap());
    loop.evaluate_best();
  }
}

}  // namespace olg
