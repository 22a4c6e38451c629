#include "solver/market_newton.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <Eigen/Core>
#include <Eigen/LU>

namespace olg {

void MarketMap::scales(const double* u, double* sigma) const {
  const int P = paths(), n = periods();
  for (int b = 0; b < P; ++b) {
    double m = 0.0;
    for (int i = 0; i < n; ++i) m = std::max(m, std::fabs(u[b * n + i]));
    std::fill(sigma + b * n, sigma + (b + 1) * n, std::max(m, 1e-12));
  }
  for (int q = 0; q < singles(); ++q) sigma[P * n + q] = std::max(std::fabs(u[P * n + q]), 1e-12);
}

std::vector<int> default_market_columns(int periods) {
  std::vector<int> c;
  // years from the first solved period, and from the last
  for (int i : {0, 1, 2, 3, 4, 6, 8, 13, 18, 28, 43, 58, 78, 98, 123, 148, 173, 198, 223, 248})
    if (i < periods) c.push_back(i);
  for (int back : {31, 16, 9, 5, 2, 0})
    if (periods - 1 - back >= 0) c.push_back(periods - 1 - back);
  std::sort(c.begin(), c.end());
  c.erase(std::unique(c.begin(), c.end()), c.end());
  return c;
}

std::vector<int> default_market_start_columns(int periods) {
  std::vector<int> c;
  for (int i : {0, 3, 10, 30, periods / 2, periods - 1})
    if (i >= 0 && i < periods) c.push_back(i);
  std::sort(c.begin(), c.end());
  c.erase(std::unique(c.begin(), c.end()), c.end());
  return c;
}

namespace {

using Vector = Eigen::VectorXd;
using Matrix = Eigen::MatrixXd;

// The Jacobian's inverse after Broyden's updates: H = A⁻¹ + Σ_j p_j q_jᵀ, A factored once.
class BroydenInverse {
 public:
  // n unknowns, room for `updates` updates (their columns allocated here, not per step)
  BroydenInverse(const Matrix& A, int updates) : lu_(A) { reserve(static_cast<int>(A.rows()), updates); }
  BroydenInverse(const Eigen::PartialPivLU<Matrix>& lu, int updates) : lu_(lu) {
    reserve(static_cast<int>(lu.rows()), updates);
  }
  const Eigen::PartialPivLU<Matrix>& factors() const { return lu_; }
  // x := H·v (x and v distinct)
  void apply(const Vector& v, Vector& x) const {
    x = lu_.solve(v);
    for (int j = 0; j < m_; ++j) x += P_.col(j) * Q_.col(j).dot(v);
  }
  // Broyden's good update for the step s and the change y of the residual it made:
  // H ← H + (s − H·y)·sᵀH / (sᵀH·y); beyond its room the update is skipped.
  void update(const Vector& s, const Vector& y) {
    if (m_ == P_.cols()) return;
    apply(y, hy_);
    const double d = s.dot(hy_);
    if (!(std::fabs(d) > 1e-14 * s.norm() * hy_.norm())) return;
    // q = Hᵀ·s, before H changes
    auto q = Q_.col(m_);
    q = lu_.transpose().solve(s);
    for (int j = 0; j < m_; ++j) q += Q_.col(j) * P_.col(j).dot(s);
    P_.col(m_) = (s - hy_) / d;
    ++m_;
  }

 private:
  void reserve(int n, int updates) {
    P_.resize(n, updates);
    Q_.resize(n, updates);
    hy_.resize(n);
  }
  Eigen::PartialPivLU<Matrix> lu_;
  Matrix P_, Q_;  // the updates' columns p_j, q_j: H = A⁻¹ + Σ_j p_j q_jᵀ
  Vector hy_;
  int m_ = 0;
};

}  // namespace

namespace {

// The columns `at` (periods within a path) sorted, unique, within 0..n − 1 (the middle
// period where none is).
std::vector<int> usable_columns(std::vector<int> at, int n) {
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  at.erase(std::remove_if(at.begin(), at.end(), [n](int c) { return c < 0 || c >= n; }), at.end());
  if (at.empty()) at.push_back(n / 2);
  return at;
}

}  // namespace

struct MarketMemory::Kept {
  Vector u;
  Eigen::PartialPivLU<Matrix> lu;
};

MarketMemory::MarketMemory() = default;
MarketMemory::~MarketMemory() = default;
MarketMemory::MarketMemory(MarketMemory&&) noexcept = default;
MarketMemory& MarketMemory::operator=(MarketMemory&&) noexcept = default;
bool MarketMemory::holds(int size) const { return kept_ && kept_->u.size() == size; }
void MarketMemory::forget() { kept_.reset(); }

MarketNewtonResult solve_markets(MarketMap& map, const MarketNewtonSettings& s,
                                 const std::function<void(double)>& on_evaluation, MarketMemory* memory,
                                 bool start_from_memory) {
  const int P = map.paths(), n = map.periods(), ns = map.singles(), N = map.size();
  MarketNewtonResult out;
  Vector u(N), f(N), sigma(N);
  map.start(u.data());
  const bool remembered = start_from_memory && memory && memory->holds(N);
  if (remembered) u = memory->kept_->u;
  map.scales(u.data(), sigma.data());
  // On convergence, the solution and the factors for a later solve.
  auto keep = [&](const BroydenInverse* H) {
    if (!memory) return;
    if (!memory->kept_) memory->kept_ = std::make_unique<MarketMemory::Kept>();
    memory->kept_->u = u;
    if (H) memory->kept_->lu = H->factors();
  };
  // the residual: each value against its scale at the start
  auto residual = [&](const Vector& ff) {
    double r = 0.0;
    for (int i = 0; i < N; ++i) {
      const double e = std::fabs(ff(i)) / sigma(i);
      if (!std::isfinite(e)) return HUGE_VAL;
      r = std::max(r, e);
    }
    return r;
  };
  auto evaluate = [&](const Vector& at, Vector& ff) {
    map.evaluate(at.data(), ff.data());
    ++out.evaluations;
    out.residual = residual(ff);
    on_evaluation(out.residual);
    return out.residual;
  };

  double r = evaluate(u, f);
  if (r < s.accuracy) {
    out.converged = true;
    if (memory && !remembered) memory->forget();  // (no factors to keep)
    return out;
  }
  if (!std::isfinite(r)) {
    out.why = "the market-clearing map is not finite at the start";
    return out;
  }

  // The Jacobian at u (where the map's residual is fz), in u/σ: the columns of periods
  // `at` of each path formed, the others shifted copies of the nearest; the formed
  // singles' columns formed, the others −1 on the diagonal.
  constexpr double h = 1e-5;
  Vector up(N), fp(N);
  auto jacobian = [&](const std::vector<int>& columns, const Vector& fz) {
    const std::vector<int> given = map.kinks();
    const std::vector<int> kinks = given.empty() ? given : usable_columns(given, n);
    std::vector<int> all = columns;
    all.insert(all.end(), kinks.begin(), kinks.end());
    const std::vector<int> at = usable_columns(all, n);
    const int nc = static_cast<int>(at.size());
    std::vector<char> kink_at(static_cast<std::size_t>(nc), 0);
    for (int c = 0; c < nc; ++c) kink_at[c] = std::binary_search(kinks.begin(), kinks.end(), at[c]);
    auto column = [&](int i) {
      up = u;
      up(i) += h * sigma(i);
      map.evaluate(up.data(), fp.data());
      ++out.jacobian_evaluations;
      return Vector((fp.cwiseQuotient(sigma) - fz) / h);
    };
    Matrix formed(N, P * nc);
    for (int b = 0; b < P; ++b)
      for (int c = 0; c < nc; ++c) formed.col(b * nc + c) = column(b * n + at[c]);
    Matrix A = Matrix::Zero(N, N);
    for (int b = 0; b < P; ++b)
      for (int col = 0; col < n; ++col) {
        // the nearest formed column (a kink's only for itself)
        int c = -1;
        for (int k = 0; k < nc; ++k) {
          if (kink_at[k] && at[k] != col) continue;
          if (c < 0 || std::abs(at[k] - col) < std::abs(at[c] - col)) c = k;
        }
        const auto src = formed.col(b * nc + c);
        const int shift = at[c] - col;
        for (int a = 0; a < P; ++a)
          for (int t = std::max(0, -shift); t < n && t + shift < n; ++t)
            A(a * n + t, b * n + col) = src(a * n + t + shift);
        for (int q = 0; q < ns; ++q) A(P * n + q, b * n + col) = at[c] == col ? src(P * n + q) : 0.0;
      }
    for (int q = 0; q < ns; ++q) {
      if (q < map.formed_singles()) {
        A.col(P * n + q) = column(P * n + q);
      } else {
        A.col(P * n + q).setZero();
        A(P * n + q, P * n + q) = -1.0;
      }
    }
    return A;
  };

  // From a start near the solution, the Jacobian of `columns` at once; from a far one a
  // cheaper one first (start_columns), and that of `columns` where its first step lands
  // (the Jacobian moves most over that step: the kinks of the debt rule settle there).
  // From the solution of an earlier point, the factors it left, as a near start.
  Vector fz = f.cwiseQuotient(sigma), u_prev(N), fz_prev(N), dz(N);
  const bool refresh = !remembered && !map.start_is_near() && !s.start_columns.empty();
  std::unique_ptr<BroydenInverse> H;
  if (remembered) {
    H = std::make_unique<BroydenInverse>(memory->kept_->lu, static_cast<int>(s.max_evaluations));
  } else {
    const Matrix A = jacobian(refresh ? s.start_columns : s.columns, fz);
    if (!A.allFinite()) {
      out.why = "the market-clearing map's Jacobian is not finite at the start";
      return out;
    }
    H = std::make_unique<BroydenInverse>(A, static_cast<int>(s.max_evaluations));
  }
  bool refreshed = !refresh, first_step = !refresh;
  int spare = kMarketSpareJacobians;
  while (out.evaluations < s.max_evaluations) {
    H->apply(fz, dz);
    dz = -dz;
    if (!dz.allFinite()) {
      out.why = "the market-clearing map's Jacobian is singular";
      return out;
    }
    u_prev = u;
    fz_prev = fz;
    const double r_prev = r;
    for (int halvings = 0;; ++halvings) {
      u = u_prev + dz.cwiseProduct(sigma);
      r = evaluate(u, f);
      if (r <= 2.0 * r_prev) break;
      if (halvings == kMarketHalvings || out.evaluations >= s.max_evaluations) {
        out.why = std::isfinite(r) ? "the market-clearing residual grew" : "the market-clearing map turned not finite";
        return out;
      }
      dz *= 0.5;
    }
    if (r < s.accuracy) {
      out.converged = true;
      keep(H.get());
      return out;
    }
    fz = f.cwiseQuotient(sigma);
    // Formed again where the step landed: from a near start, where its first step gained
    // less than kFirstStepGain; later, once, where a step gained less than kSlowStepGain
    // while the residual is still far above the accuracy.
    const bool stalled = spare > 0 && r > 1e4 * s.accuracy && r > r_prev / kSlowStepGain;
    if (!refreshed || (first_step && r > r_prev / kFirstStepGain) || stalled) {
      if (refreshed) --spare;
      refreshed = true;
      first_step = false;
      const Matrix A = jacobian(s.columns, fz);
      if (!A.allFinite()) {
        out.why = "the market-clearing map's Jacobian is not finite";
        return out;
      }
      H = std::make_unique<BroydenInverse>(A, static_cast<int>(s.max_evaluations));
      continue;
    }
    first_step = false;
    fz_prev = fz - fz_prev;  // (the change of the residual the step made)
    H->update(dz, fz_prev);
  }
  out.why = "the market-clearing residual did not fall below the accuracy";
  return out;
}

}  // namespace olg
