#include "transition/anderson.hpp"

#include <cmath>
#include <stdexcept>

namespace olg {

namespace {

// a·b and a·c in one pass, each summed in eight interleaved partial sums (independent
// chains the compiler can run side by side in vector lanes), then added pairwise.
void two_dots(const double* __restrict a, const double* __restrict b, const double* __restrict c, std::size_t n,
              double& ab, double& ac) {
  double s[8] = {0, 0, 0, 0, 0, 0, 0, 0}, u[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int q = 0; q < 8; ++q) {
      s[q] += a[i + q] * b[i + q];
      u[q] += a[i + q] * c[i + q];
    }
  for (; i < n; ++i) {
    s[0] += a[i] * b[i];
    u[0] += a[i] * c[i];
  }
  ab = ((s[0] + s[4]) + (s[1] + s[5])) + ((s[2] + s[6]) + (s[3] + s[7]));
  ac = ((u[0] + u[4]) + (u[1] + u[5])) + ((u[2] + u[6]) + (u[3] + u[7]));
}

}  // namespace

AndersonAccelerator::AndersonAccelerator(std::size_t n, int memory, double mixing, double condition_limit)
    : n_(n),
      memory_(memory),
      beta_(mixing),
      condition_limit_(condition_limit),
      gram_(memory, memory),
      scaled_(memory, memory),
      rhs_(memory),
      gamma_(memory),
      scale_(memory),
      qr_(memory, memory),
      eigen_(memory) {
  if (memory < 1 || memory > kMaxAndersonMemory)
    throw std::invalid_argument("Anderson memory outside 1.." + std::to_string(kMaxAndersonMemory));
  if (!(mixing > 0.0 && mixing <= 1.0)) throw std::invalid_argument("Anderson mixing outside (0, 1]");
  dX_.assign(n * static_cast<std::size_t>(memory), 0.0);
  dF_.assign(n * static_cast<std::size_t>(memory), 0.0);
  x_prev_.assign(n, 0.0);
  f_prev_.assign(n, 0.0);
  gram_.setZero();
}

void AndersonAccelerator::clear() {
  have_prev_ = false;
  first_ = count_ = used_ = 0;
}

void AndersonAccelerator::step(const double* __restrict x, const double* __restrict g, double* __restrict x_next) {
  const std::size_t n = n_;
  double* __restrict xp = x_prev_.data();
  double* __restrict fp = f_prev_.data();

  // The residual f = g − x (kept in f_prev for the next step) and, after the first
  // step, the new history column ΔX, ΔF, written over the oldest when the ring is full.
  int s = -1;
  if (have_prev_) {
    if (count_ == memory_) {
      first_ = (first_ + 1) % memory_;
      --count_;
    }
    s = slot(count_);
    ++count_;
    double* __restrict dxs = dx(s);
    double* __restrict dfs = df(s);
    for (std::size_t i = 0; i < n; ++i) {
      const double f = g[i] - x[i];
      dfs[i] = f - fp[i];
      dxs[i] = x[i] - xp[i];
      fp[i] = f;
      xp[i] = x[i];
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      fp[i] = g[i] - x[i];
      xp[i] = x[i];
    }
    have_prev_ = true;
  }
  const double* __restrict f = fp;

  // The new row of the Gram matrix and the right-hand side ΔFᵀf.
  const int k = count_;
  for (int i = 0; i < k; ++i) {
    const int si = slot(i);
    double h = 0.0, b = 0.0;
    two_dots(df(si), df(s), f, n, h, b);
    gram_(s, si) = gram_(si, s) = h;
    rhs_(i) = b;
  }

  // The scaled least-squares problem in history order (column i = slot(i)).
  used_ = 0;
  condition_ = 1.0;
  if (k > 0) {
    bool usable = true;
    for (int i = 0; i < k; ++i) {
      const double d = gram_(slot(i), slot(i));
      if (!(d > 0.0) || !std::isfinite(d)) usable = false;
      scale_(i) = usable ? 1.0 / std::sqrt(d) : 0.0;
    }
    if (usable) {
      scaled_.resize(k, k);
      for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) scaled_(i, j) = scale_(i) * gram_(slot(i), slot(j)) * scale_(j);
      eigen_.compute(scaled_, Eigen::EigenvaluesOnly);
      const double lo = eigen_.eigenvalues()(0), hi = eigen_.eigenvalues()(k - 1);
      condition_ = lo > 0.0 ? std::sqrt(hi / lo) : HUGE_VAL;
      usable = eigen_.info() == Eigen::Success && condition_ <= condition_limit_;
    }
    if (usable) {
      qr_.compute(scaled_);
      gamma_.resize(k);
      gamma_ = qr_.solve(rhs_.head(k).cwiseProduct(scale_.head(k)));
      for (int i = 0; i < k; ++i) gamma_(i) *= scale_(i);
      used_ = k;
    } else {
      // Restart: the history goes, the newest pair of iterates stays as its start.
      ++restarts_;
      first_ = count_ = 0;
    }
  }

  // x_next = x + β·f − Σ_i γ_i·(ΔX_i + β·ΔF_i).
  const double beta = beta_;
  for (std::size_t r = 0; r < n; ++r) x_next[r] = x[r] + beta * f[r];
  for (int i = 0; i < used_; ++i) {
    const double c = gamma_(i), cb = gamma_(i) * beta;
    const double* __restrict dxi = dx(slot(i));
    const double* __restrict dfi = df(slot(i));
    for (std::size_t r = 0; r < n; ++r) x_next[r] -= c * dxi[r] + cb * dfi[r];
  }
}

}  // namespace olg
