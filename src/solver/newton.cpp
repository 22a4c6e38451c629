#include "solver/newton.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Core>
#include <Eigen/QR>
#include <fmt/format.h>

#include "model/error.hpp"
#include "solver/anderson_loop.hpp"
#include "solver/solve.hpp"

namespace olg {

namespace {

using Small = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, kNewtonColumns, kNewtonColumns>;
using SmallVector = Eigen::Matrix<double, Eigen::Dynamic, 1, Eigen::ColMajor, kNewtonColumns, 1>;

// The secant pairs of one transition, in single precision (they only shape the step, as
// Anderson's history): columns ΔU = ΔX + β·ΔF and ΔF in slots, the Gram matrix ΔFᵀΔF, the
// age of each slot (the oldest goes first when all are full).
class Secants {
 public:
  Secants(float* du, float* df, std::size_t n) : du_(du), df_(df), n_(n), gram_(kNewtonColumns, kNewtonColumns) {}
  int size() const { return m_; }
  float* du(int c) { return du_ + static_cast<std::size_t>(c) * n_; }
  float* df(int c) { return df_ + static_cast<std::size_t>(c) * n_; }
  const float* du(int c) const { return du_ + static_cast<std::size_t>(c) * n_; }
  const float* df(int c) const { return df_ + static_cast<std::size_t>(c) * n_; }
  // A slot for a new column (the oldest's when full); fill it, then call added(slot).
  int slot() const {
    if (m_ < kNewtonColumns) return m_;
    return static_cast<int>(std::min_element(age_, age_ + m_) - age_);
  }
  // The column in slot c is new: its row of the Gram matrix, and (f given) b_a = ΔF_aᵀf
  // for every column in the same pass over them.
  void added(int c, const double* f = nullptr) {
    if (c == m_) ++m_;
    age_[c] = ++clock_;
    const float* dc = df(c);
    for (int a = 0; a < m_; ++a) {
      const float* da = df(a);
      double g = 0.0, h = 0.0;
      if (f)
        for (std::size_t i = 0; i < n_; ++i) {
          g += static_cast<double>(da[i]) * dc[i];
          h += static_cast<double>(da[i]) * f[i];
        }
      else
        for (std::size_t i = 0; i < n_; ++i) g += static_cast<double>(da[i]) * dc[i];
      gram_(a, c) = gram_(c, a) = g;
      b_[a] = h;
    }
    b_fresh_ = f != nullptr;
  }
  void clear() { m_ = 0; }
  // γ = argmin ‖f − ΔF γ‖₂ (normal equations scaled to unit diagonal, rank-revealing QR);
  // b from the last added(c, f) when it was given this f, else formed here.
  void solve(const double* f, SmallVector& gamma) {
    gamma.resize(m_);
    if (m_ == 0) return;
    if (!b_fresh_)
      for (int a = 0; a < m_; ++a) {
        const float* da = df(a);
        double h = 0.0;
        for (std::size_t i = 0; i < n_; ++i) h += static_cast<double>(da[i]) * f[i];
        b_[a] = h;
      }
    b_fresh_ = false;
    SmallVector b(m_), d(m_);
    for (int a = 0; a < m_; ++a) {
      d(a) = gram_(a, a) > 0.0 ? 1.0 / std::sqrt(gram_(a, a)) : 0.0;
      b(a) = d(a) * b_[a];
    }
    Small A = d.asDiagonal() * gram_.topLeftCorner(m_, m_) * d.asDiagonal();
    Eigen::ColPivHouseholderQR<Small> qr(A);
    qr.setThreshold(1e-10);
    gamma = d.asDiagonal() * qr.solve(b);
  }

 private:
  float *du_, *df_;
  std::size_t n_;
  int m_ = 0;
  long clock_ = 0;
  long age_[kNewtonColumns] = {};
  double b_[kNewtonColumns] = {};
  bool b_fresh_ = false;
  Small gram_;
};

}  // namespace

SolveSummary solve_newton(const FixedPointProblem& problem, FixedPointMap& map) {
  const TransitionOptions& o = problem.options;
  RunProgress& progress = problem.progress;
  SolveSummary summary;
  summary.method = TransitionMethod::Newton;
  summary.tolerance = o.accuracy;
  auto not_finite = [&] {
    return RunError(fmt::format("{}: the capital gap is not finite at iteration {}", problem.who, progress.iteration));
  };

  SecantStorage own;
  SecantStorage& st = problem.storage ? problem.storage->secant : own;
  const std::size_t n = map.size();
  double* x = AndersonStorage::at_least(st.x, n);
  double* g = AndersonStorage::at_least(st.g, n);
  double* f = AndersonStorage::at_least(st.f, n);
  double* x_prev = AndersonStorage::at_least(st.x_prev, n);
  double* f_prev = AndersonStorage::at_least(st.f_prev, n);
  double* x_best = AndersonStorage::at_least(st.x_best, n);
  double* g_best = AndersonStorage::at_least(st.g_best, n);
  double* floor = AndersonStorage::at_least(st.floor, n);
  std::uint32_t* keys = AndersonStorage::at_least(st.fresh.keys, n);
  const bool has_keys = map.coordinates(keys);
  Secants secants(AndersonStorage::at_least(st.fresh.du, n * kNewtonColumns),
                  AndersonStorage::at_least(st.fresh.df, n * kNewtonColumns), n);
  // The pairs to start from: those of a transition of the same name, else the last left.
  const SecantPairs* from = st.last >= 0 ? &st.kept[static_cast<std::size_t>(st.last)] : nullptr;
  const SecantPairs* same = nullptr;
  for (const SecantPairs& k : st.kept)
    if (k.who == problem.who && k.columns > 0) from = same = &k;
  if (has_keys && from) {
    if (st.index.size() < kCoordinateCount) st.index.assign(kCoordinateCount, -1);
    for (std::size_t i = 0; i < n; ++i) st.index[keys[i]] = static_cast<std::int32_t>(i);
  }
  // A transition of the same name solved before (the same scenario at another point of a
  // sweep solved in one process) starts from its solution, without the warm-up: its
  // values where it carried them, the cold start's elsewhere.
  const bool warm_start = has_keys && same && same->x.size() == same->n;
  if (warm_start) {
    map.pack(x);
    for (std::size_t i = 0; i < same->n; ++i) {
      const std::int32_t r = st.index[same->keys[i]];
      if (r >= 0) x[r] = same->x[i];
    }
    map.unpack(x);
  }



  // Warm-up: the damped iteration from the cold start (as Anderson's).
  double gap = 0.0;
  long it = 0;
  while (!warm_start && it < o.warmup_iterations && it < o.max_iterations) {
    progress.iteration = ++it;
    tell_iteration(problem, gap);
    gap = map.evaluate(problem.settings);
    if (!std::isfinite(gap)) throw not_finite();
    if (!(gap < problem.tol)) map.finish_iteration();
  }
  summary.iterations = it;
  summary.final_error = HUGE_VAL;

  map.pack(x);
  map.residual_floors(x, floor);

  // The run's earlier transitions' pairs, onto this transition's values.
  if (has_keys && from && from->columns > 0) {
    const SecantPairs& o = *from;
    for (int c = 0; c < o.columns && c < kNewtonColumns; ++c) {
      const int s = secants.slot();
      float* du = secants.du(s);
      float* df = secants.df(s);
      std::fill(du, du + n, 0.0f);
      std::fill(df, df + n, 0.0f);
      const float* odu = o.du.data() + static_cast<std::size_t>(c) * o.n;
      const float* odf = o.df.data() + static_cast<std::size_t>(c) * o.n;
      for (std::size_t i = 0; i < o.n; ++i) {
        const std::int32_t r = st.index[o.keys[i]];
        if (r >= 0) {
          du[r] = odu[i];
          df[r] = odf[i];
        }
      }
      secants.added(s);
    }
    summary.inherited_pairs = secants.size();
  }
  if (has_keys && from)
    for (std::size_t i = 0; i < n; ++i) st.index[keys[i]] = -1;

  const double beta = o.anderson_mixing;
  double best_norm = HUGE_VAL, best = HUGE_VAL;
  long best_iteration = it;
  bool have_prev = false;
  bool converged = false;
  SmallVector gamma;
  while (it < o.max_iterations) {
    progress.iteration = ++it;
    summary.iterations = it;
    tell_iteration(problem, gap);
    map.unpack(x);
    gap = map.evaluate(kUndampedMap);
    map.finish_iteration();
    map.pack(g);
    double rel = 0.0, norm2 = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double d = g[i] - x[i];
      rel = std::max(rel, std::fabs(d) / std::max(std::fabs(x[i]), floor[i]));
      f[i] = d / floor[i];
      norm2 += f[i] * f[i];
    }
    double norm = std::sqrt(norm2);
    if (!std::isfinite(gap) || !std::isfinite(norm)) rel = norm = std::numeric_limits<double>::quiet_NaN();
    summary.final_error = rel;
    if (rel < o.accuracy) {
      // Measured again against the scale of the values as they stand (as Anderson).
      map.residual_floors(x, x_prev);
      double worst = 0.0;
      for (std::size_t i = 0; i < n; ++i)
        worst = std::max(worst, std::fabs(g[i] - x[i]) / std::max(std::fabs(x[i]), x_prev[i]));
      summary.final_error = worst;
      if (worst < o.accuracy) {
        converged = true;
        break;
      }
      have_prev = false;  // x_prev held the floors
    }
    if (!(norm <= kFallbackGrowth * best_norm)) {
      if (best_norm == HUGE_VAL) throw not_finite();
      summary.fallback_reason = summary.inherited_pairs > 0 && it - o.warmup_iterations <= 3
                                    ? "the inherited secant Jacobian sent the residual up"
                                    : "the residual grew a hundred-fold";
      break;
    }
    if (norm < best_norm) {
      best_norm = norm;
      best = rel;
      best_iteration = it;
      std::copy(x, x + n, x_best);
      std::copy(g, g + n, g_best);
    } else if (it - best_iteration >= o.stall_iterations) {
      summary.termination = Termination::Stalled;
      break;
    }
    if (have_prev) {
      const int s = secants.slot();
      float* du = secants.du(s);
      float* df = secants.df(s);
      for (std::size_t i = 0; i < n; ++i) {
        const double dfi = f[i] - f_prev[i];
        du[i] = static_cast<float>((x[i] - x_prev[i]) / floor[i] + beta * dfi);
        df[i] = static_cast<float>(dfi);
      }
      secants.added(s, f);
    }
    std::copy(x, x + n, x_prev);
    std::copy(f, f + n, f_prev);
    have_prev = true;
    secants.solve(f, gamma);
    // x += floor·(β·f − Σ_c ΔU_c·γ_c), column by column (g holds the step).
    for (std::size_t i = 0; i < n; ++i) g[i] = beta * f[i];
    for (int c = 0; c < secants.size(); ++c) {
      const float* du = secants.du(c);
      const double a = gamma(c);
      for (std::size_t i = 0; i < n; ++i) g[i] -= a * du[i];
    }
    for (std::size_t i = 0; i < n; ++i) x[i] += floor[i] * g[i];
  }
  summary.best_error = std::min(best, summary.final_error);

  if (converged) {
    map.converged();
    summary.termination = Termination::Converged;
    if (has_keys) {
      // The pairs go on to the run's next transition.
      std::size_t at = 0;
      while (at < st.kept.size() && st.kept[at].who != problem.who) ++at;
      if (at == st.kept.size()) st.kept.emplace_back();
      SecantPairs& k = st.kept[at];
      std::swap(k.du, st.fresh.du);
      std::swap(k.df, st.fresh.df);
      std::swap(k.keys, st.fresh.keys);
      k.who = problem.who;
      k.n = n;
      k.x.assign(x, x + n);
      k.columns = secants.size();
      st.last = static_cast<int>(at);
      // Slots may be in any order; the pairs are a set.
    }
    return summary;
  }
  if (*summary.fallback_reason == '\0') {
    // Stalled or at the cap: the best iterate's state.
    if (best_norm < HUGE_VAL) {
      tell_iteration(problem, gap);
      map.unpack(x_best);
      map.evaluate(kUndampedMap);
      map.finish_iteration();
    }
    return summary;
  }

  // Fall-back: Anderson from the best iterate, the secant pairs dropped.
  for (SecantPairs& k : st.kept)
    if (k.who == problem.who) k.columns = 0;
  ++summary.fallbacks;
  map.unpack(x_best);
  AndersonLoop loop(o, map, problem.storage);
  loop.begin(gap);
  bool last_is_best = false;
  best_iteration = it;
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
    if (last_is_best) {
      best_iteration = it;
    } else if (it - best_iteration >= o.stall_iterations) {
      summary.termination = Termination::Stalled;
      break;
    }
  }
  summary.restarts = loop.restarts();
  summary.fallbacks += loop.fallbacks();
  summary.best_error = std::min(summary.best_error, loop.best());
  if (!summary.converged() && loop.best_norm() < HUGE_VAL && !last_is_best) {
    tell_iteration(problem, loop.gap());
    loop.evaluate_best();
  }
  return summary;
}

}  // namespace olg
