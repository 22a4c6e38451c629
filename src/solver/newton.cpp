#include "solver/newton.hpp"
#include "solver/warm_start.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Core>
#include <Eigen/SVD>
#include <Eigen/QR>
#include <fmt/format.h>

#include "model/error.hpp"
#include "solver/anderson_loop.hpp"
#include "solver/market_newton.hpp"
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
  // Condition number of the Gram matrix scaled to unit diagonal (1 when empty).
  double condition() const {
    if (m_ == 0) return 1.0;
    SmallVector d(m_);
    for (int a = 0; a < m_; ++a) d(a) = gram_(a, a) > 0.0 ? 1.0 / std::sqrt(gram_(a, a)) : 0.0;
    const Small A = d.asDiagonal() * gram_.topLeftCorner(m_, m_) * d.asDiagonal();
    // (A is symmetric positive semi-definite: its singular values are its eigenvalues)
    const Eigen::JacobiSVD<Small> svd(A);
    const double hi = svd.singularValues()(0), lo = svd.singularValues()(m_ - 1);
    return lo > 0.0 ? hi / lo : HUGE_VAL;
  }
  // Drops the oldest column (the last one takes its slot).
  void drop_oldest() {
    if (m_ == 0) return;
    const int c = static_cast<int>(std::min_element(age_, age_ + m_) - age_), last = m_ - 1;
    if (c != last) {
      std::copy(du(last), du(last) + n_, du(c));
      std::copy(df(last), df(last) + n_, df(c));
      age_[c] = age_[last];
      b_[c] = b_[last];
      for (int a = 0; a < m_; ++a) gram_(a, c) = gram_(last, a);
      for (int a = 0; a < m_; ++a) gram_(c, a) = gram_(a, c);
      gram_(c, c) = gram_(last, last);
    }
    --m_;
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

// The pairs to start from: those a transition of this name left (same = true), else the
// last ones left; null when there are none.
const SecantPairs* pairs_to_start_from(const SecantStorage& st, const std::string& who, bool& same) {
  same = false;
  for (const SecantPairs& k : st.kept)
    if (k.who == who && k.columns > 0) {
      same = true;
      return &k;
    }
  if (st.last < 0) return nullptr;
  const SecantPairs& k = st.kept[static_cast<std::size_t>(st.last)];
  return k.columns > 0 ? &k : nullptr;
}

// st.index[key[i]] := i for this transition's rows (set), or back to −1.
void index_rows(SecantStorage& st, const std::uint32_t* keys, std::size_t n, bool set) {
  if (st.index.size() < kCoordinateCount) st.index.assign(kCoordinateCount, -1);
  for (std::size_t i = 0; i < n; ++i) st.index[keys[i]] = set ? static_cast<std::int32_t>(i) : -1;
}

// The state := the carried state with the values of from's solution where it carried them.
void start_from_solution(const SecantPairs& from, const SecantStorage& st, FixedPointMap& map, double* x) {
  map.pack(x);
  for (std::size_t i = 0; i < from.n; ++i) {
    const std::int32_t r = st.index[from.keys[i]];
    if (r >= 0) x[r] = from.x[i];
  }
  map.unpack(x);
}

// from's pairs, onto this transition's rows (0 where from carried no value), as columns.
void inherit_pairs(const SecantPairs& from, const SecantStorage& st, std::size_t n, Secants& secants) {
  for (int c = 0; c < from.columns && c < kNewtonColumns; ++c) {
    const int s = secants.slot();
    float* du = secants.du(s);
    float* df = secants.df(s);
    std::fill(du, du + n, 0.0f);
    std::fill(df, df + n, 0.0f);
    const float* odu = from.du.data() + static_cast<std::size_t>(c) * from.n;
    const float* odf = from.df.data() + static_cast<std::size_t>(c) * from.n;
    for (std::size_t i = 0; i < from.n; ++i) {
      const std::int32_t r = st.index[from.keys[i]];
      if (r >= 0) {
        du[r] = odu[i];
        df[r] = odf[i];
      }
    }
    secants.added(s);
  }
}

// This transition's pairs (the fresh columns, their keys) and its solution x left under
// its name, for the transitions after it.
void keep_pairs(SecantStorage& st, const std::string& who, std::size_t n, int columns, const double* x) {
  std::size_t at = 0;
  while (at < st.kept.size() && st.kept[at].who != who) ++at;
  if (at == st.kept.size()) st.kept.emplace_back();
  SecantPairs& k = st.kept[at];
  std::swap(k.du, st.fresh.du);
  std::swap(k.df, st.fresh.df);
  std::swap(k.keys, st.fresh.keys);
  k.who = who;
  k.n = n;
  k.x.assign(x, x + n);
  k.columns = columns;  // slots in any order: the pairs are a set
  st.last = static_cast<int>(at);
}

// The loop's vectors, n values each (the run's storage).
struct Vectors {
  double *x, *g, *f, *x_prev, *f_prev, *x_best, *g_best, *floor, *x_start;
};

enum class End { Converged, Stalled, Capped, GrewTooFar };

// The quasi-Newton iterations from the state as it stands (x its carried values, floor
// their scales), counting on from `it`; on return `gap` is the last evaluation's.
End newton_iterations(const FixedPointProblem& problem, FixedPointMap& map, const Vectors& v, std::size_t n,
                      Secants& secants, long& it, double& gap, SolveSummary& summary) {
  const TransitionOptions& o = problem.options;
  RunProgress& progress = problem.progress;
  const double beta = o.anderson_mixing;
  double best_norm = HUGE_VAL;
  long best_iteration = it;
  bool have_prev = false;
  SmallVector gamma;
  double *x = v.x, *g = v.g, *f = v.f, *floor = v.floor;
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
      map.residual_floors(x, v.x_prev);
      double worst = 0.0;
      for (std::size_t i = 0; i < n; ++i)
        worst = std::max(worst, std::fabs(g[i] - x[i]) / std::max(std::fabs(x[i]), v.x_prev[i]));
      summary.final_error = worst;
      if (worst < o.accuracy) return End::Converged;
      have_prev = false;  // x_prev held the floors
    }
    if (!(norm <= kFallbackGrowth * best_norm)) {
      if (best_norm == HUGE_VAL)
        throw RunError(capital_gap_not_finite(problem, map, it));
      return End::GrewTooFar;
    }
    if (norm < best_norm) {
      best_norm = norm;
      summary.best_error = rel;
      best_iteration = it;
      std::copy(x, x + n, v.x_best);
      std::copy(g, g + n, v.g_best);
    } else if (it - best_iteration >= o.stall_iterations) {
      return End::Stalled;
    }
    if (have_prev) {
      const int s = secants.slot();
      float* du = secants.du(s);
      float* df = secants.df(s);
      for (std::size_t i = 0; i < n; ++i) {
        const double dfi = f[i] - v.f_prev[i];
        du[i] = static_cast<float>((x[i] - v.x_prev[i]) / floor[i] + beta * dfi);
        df[i] = static_cast<float>(dfi);
      }
      secants.added(s, f);
    }
    std::copy(x, x + n, v.x_prev);
    std::copy(f, f + n, v.f_prev);
    have_prev = true;
    // As Anderson's history, the pairs stay well conditioned: the oldest go first.
    while (secants.condition() > kNewtonConditionLimit) secants.drop_oldest();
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
  return End::Capped;
}

}  // namespace

SolveSummary solve_newton(const FixedPointProblem& problem, FixedPointMap& map) {
  const TransitionOptions& o = problem.options;
  RunProgress& progress = problem.progress;
  SolveSummary summary;
  summary.method = TransitionMethod::Newton;
  summary.tolerance = o.accuracy;

  SecantStorage own;
  SecantStorage& st = problem.storage ? problem.storage->secant : own;
  const std::size_t n = map.size();
  const Vectors v{AndersonStorage::at_least(st.x, n),      AndersonStorage::at_least(st.g, n),
                  AndersonStorage::at_least(st.f, n),      AndersonStorage::at_least(st.x_prev, n),
                  AndersonStorage::at_least(st.f_prev, n), AndersonStorage::at_least(st.x_best, n),
                  AndersonStorage::at_least(st.g_best, n), AndersonStorage::at_least(st.floor, n),
                  AndersonStorage::at_least(st.x_start, n)};
  std::uint32_t* keys = AndersonStorage::at_least(st.fresh.keys, n);
  const bool has_keys = map.coordinates(keys);
  Secants secants(AndersonStorage::at_least(st.fresh.du, n * kNewtonColumns),
                  AndersonStorage::at_least(st.fresh.df, n * kNewtonColumns), n);
  bool same = false;
  const SecantPairs* from = has_keys ? pairs_to_start_from(st, problem.who, same) : nullptr;
  if (from) index_rows(st, keys, n, true);
  // The market-clearing form's memory of this transition solved before in the same
  // storage, where the storage keeps starts from earlier points (a batch's, or a sweep
  // solved in one process: the Jacobian's factors are 6.5 MB a transition, of no use to
  // a run of its own).
  MarketMap* const markets = map.markets();
  MarketMemory* memory = nullptr;
  if (markets && problem.storage && problem.storage->warm.enabled) {
    auto& kept = problem.storage->markets;
    auto at = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == problem.who; });
    if (at == kept.end()) at = kept.insert(kept.end(), {problem.who, MarketMemory()});
    memory = &at->second;
  }
  const bool from_memory = memory && !problem.cold && memory->holds(markets->size());
  // A transition of this name solved before (the same scenario at another point of a
  // sweep solved in one process) starts from its solution, without the warm-up (one with
  // a market-clearing form from that form's memory, below).
  const bool warm_start = !markets && from && same && from->x.size() == from->n && !problem.cold;
  if (warm_start) start_from_solution(*from, st, map, v.x);
  summary.warm_started = warm_start || from_memory;
  if (problem.storage) problem.storage->warm.last_started_warm = summary.warm_started;
  if (from) {
    inherit_pairs(*from, st, n, secants);
    summary.inherited_pairs = secants.size();
    index_rows(st, keys, n, false);
  }

  // The market-clearing conditions first, where the transition offers them: Newton on a
  // few paths from the cold start, every other carried value resolved within an
  // evaluation.  The state it leaves is where the quasi-Newton steps go on from (their
  // first evaluation of the transition's own map confirms the fixed point); where it
  // gives up, they go on from the damped warm-up of the cold start, with the reason in
  // the summary.
  long it = 0;
  bool from_markets = false;
  double market_residual = HUGE_VAL;
  if (markets) {
    map.pack(v.x_start);
    MarketNewtonSettings ms;
    ms.accuracy = o.accuracy;
    ms.max_evaluations = std::min<long>(ms.max_evaluations, o.max_iterations);
    ms.columns = default_market_columns(markets->periods());
    ms.start_columns = default_market_start_columns(markets->periods());
    const MarketNewtonResult r = solve_markets(
        *markets, ms,
        [&](double residual) {
          progress.iteration = ++it;
          tell_iteration(problem, residual);
        },
        memory, from_memory);
    summary.market_evaluations = r.evaluations;
    summary.jacobian_evaluations += r.jacobian_evaluations;
    market_residual = r.residual;
    from_markets = r.converged;
    if (!r.converged) {
      summary.fallback_reason = r.why;
      if (memory) memory->forget();  // (what it started from, or formed, did not serve)
      if (it < o.max_iterations) {
        map.unpack(v.x_start);
        map.discard_non_finite();
      }
      // (with no iteration left the transition ends on the stage's last evaluation, a
      // whole state, its residual the error the warning names)
    }
  }

  // Warm-up: the damped iteration from the cold start (as Anderson's).
  double gap = 0.0;
  const long warmup_end = it + o.warmup_iterations;
  while (!warm_start && !from_markets && it < warmup_end && it < o.max_iterations) {
    progress.iteration = ++it;
    tell_iteration(problem, gap);
    gap = map.evaluate(problem.settings);
    if (!std::isfinite(gap)) {
      // After a market stage that gave up, a warm-up that diverges is left out (as a run
      // does for the other accelerated methods): the steps go on from the cold start.
      if (summary.market_evaluations == 0) throw RunError(capital_gap_not_finite(problem, map, it));
      summary.warmup_diverged = true;
      summary.abandoned_iterations = it;
      map.unpack(v.x_start);
      map.discard_non_finite();
      gap = 0.0;
      break;
    }
    if (!(gap < problem.tol)) map.finish_iteration();
  }
  summary.iterations = it;
  summary.final_error = markets && !from_markets && summary.market_evaluations > 0 && it >= o.max_iterations
                            ? market_residual
                            : HUGE_VAL;
  summary.best_error = HUGE_VAL;

  map.pack(v.x);
  std::copy(v.x, v.x + n, v.x_start);
  map.residual_floors(v.x, v.floor);
  const long first = it;
  // A start from an earlier point's solution is given what a cold start needs, as
  // Anderson's (solver/warm_start.hpp): beyond it run_transition solves it again cold.
  const TransitionOptions capped = warm_start_options(o);
  const FixedPointProblem attempt{problem.who, capped, problem.settings, problem.tol, problem.progress,
                                  problem.storage};
  const FixedPointProblem& run = warm_start ? attempt : problem;
  const End end = newton_iterations(run, map, v, n, secants, it, gap, summary);
  if (end == End::Converged) {
    map.converged();
    summary.termination = Termination::Converged;
    if (has_keys) keep_pairs(st, problem.who, n, secants.size(), v.x);
    return summary;
  }
  if (end != End::GrewTooFar) {
    summary.termination = end == End::Stalled ? Termination::Stalled : Termination::IterationCap;
    if (summary.best_error < HUGE_VAL) {
      // The state of the best iterate (one more evaluation, not counted).
      tell_iteration(problem, gap);
      map.unpack(v.x_best);
      map.evaluate(kUndampedMap);
      map.finish_iteration();
    }
    return summary;
  }

  // Fall-back: Anderson from where the quasi-Newton steps began (the state Anderson itself
  // starts from: from a poor start the undamped map may send the best of those steps where
  // Anderson does not converge), the pairs of this transition's name dropped.
  summary.fallback_reason = summary.inherited_pairs > 0 && it - first <= 3
                                ? "the inherited secant Jacobian sent the residual up"
                                : "the residual grew a hundred-fold";
  for (SecantPairs& k : st.kept)
    if (k.who == problem.who) k.columns = 0;
  ++summary.fallbacks;
  map.unpack(v.x_start);
  map.discard_non_finite();  // (the step that grew may have turned the state not finite)
  anderson_iterations(run, map, gap, it, summary);
  return summary;
}

}  // namespace olg
