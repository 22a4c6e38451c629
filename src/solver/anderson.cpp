#include "solver/anderson.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace olg {

namespace {

// Rows are processed in blocks that stay in the first-level cache while every history
// column passes over them.
constexpr std::size_t kBlock = 512;

using v2d = double __attribute__((vector_size(16)));
inline v2d load2(const double* p) {
  v2d v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline v2d load2(const float* p) { return v2d{static_cast<double>(p[0]), static_cast<double>(p[1])}; }

// ab += a·b and ac += a·c over n values, in double, in eight interleaved partial sums
// each (four two-lane vectors: independent chains of additions), added pairwise.
void two_dots(const float* __restrict a, const float* __restrict b, const double* __restrict c, std::size_t n,
              double& ab, double& ac) {
  v2d s0{0, 0}, s1{0, 0}, s2{0, 0}, s3{0, 0}, u0{0, 0}, u1{0, 0}, u2{0, 0}, u3{0, 0};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const v2d a0 = load2(a + i), a1 = load2(a + i + 2), a2 = load2(a + i + 4), a3 = load2(a + i + 6);
    s0 += a0 * load2(b + i);
    s1 += a1 * load2(b + i + 2);
    s2 += a2 * load2(b + i + 4);
    s3 += a3 * load2(b + i + 6);
    u0 += a0 * load2(c + i);
    u1 += a1 * load2(c + i + 2);
    u2 += a2 * load2(c + i + 4);
    u3 += a3 * load2(c + i + 6);
  }
  const v2d s = (s0 + s2) + (s1 + s3), u = (u0 + u2) + (u1 + u3);
  double sab = s[0] + s[1], sac = u[0] + u[1];
  for (; i < n; ++i) {
    sab += static_cast<double>(a[i]) * static_cast<double>(b[i]);
    sac += static_cast<double>(a[i]) * c[i];
  }
  ab += sab;
  ac += sac;
}

// y := y + a·x.
void axpy(double a, const float* __restrict x, double* __restrict y, std::size_t n) {
  for (std::size_t r = 0; r < n; ++r) y[r] += a * static_cast<double>(x[r]);
}

}  // namespace

namespace {

int checked_memory(int memory) {
  if (memory < 1 || memory > kMaxAndersonMemory)
    throw std::invalid_argument("Anderson memory outside 1.." + std::to_string(kMaxAndersonMemory));
  return memory;
}

double checked_mixing(double mixing) {
  if (!(mixing > 0.0 && mixing <= 1.0)) throw std::invalid_argument("Anderson mixing outside (0, 1]");
  return mixing;
}

}  // namespace

AndersonAccelerator::AndersonAccelerator(std::size_t n, int memory, double mixing, double condition_limit,
                                         AndersonStorage* storage)
    : n_(n),
      memory_(checked_memory(memory)),
      beta_(checked_mixing(mixing)),
      condition_limit_(condition_limit),
      gram_(memory, memory),
      scaled_(memory, memory),
      rhs_(memory),
      gamma_(memory),
      scale_(memory),
      qr_(memory, memory),
      eigen_(memory) {
  // Nothing is cleared: a column is read only once observe has written it, the pair only
  // once it has been observed.
  AndersonStorage& s = storage ? *storage : own_;
  dU_ = AndersonStorage::at_least(s.dU, n * static_cast<std::size_t>(memory));
  dF_ = AndersonStorage::at_least(s.dF, n * static_cast<std::size_t>(memory));
  x_prev_ = AndersonStorage::at_least(s.x_prev, n);
  f_prev_ = AndersonStorage::at_least(s.f_prev, n);
  gram_.setZero();
}

void AndersonAccelerator::set_mixing(double beta) {
  // ΔU holds the mixing of its steps: a new mixing starts a new history.
  if (beta != beta_) clear();
  beta_ = beta;
}

void AndersonAccelerator::clear() {
  have_prev_ = false;
  first_ = count_ = used_ = 0;
}

namespace {

// One block of observe: f = g − x into fp, x into xp, and the block's largest
// |f|/max(|x|, floor) and Σ f², in two-lane vectors (no chain of dependent operations
// the length of the block).  floors: one floor per value, else floor for all.  With
// df, du: also the new column ΔF = f − fp_old and ΔU = (x − xp_old) + β·ΔF in single
// precision.
void observe_block(const double* __restrict x, const double* __restrict g, double* __restrict xp,
                   double* __restrict fp, float* __restrict df, float* __restrict du, double beta,
                   const double* __restrict floors, double floor, std::size_t n, double& worst, double& sum) {
  v2d w0{0, 0}, w1{0, 0}, s0{0, 0}, s1{0, 0};
  const v2d one_floor{floor, floor}, zero{0, 0};
  std::size_t i = 0;
  auto lanes = [&](std::size_t q, v2d& w, v2d& s) {
    const v2d xv = load2(x + q);
    const v2d f = load2(g + q) - xv;
    const v2d ax = xv < zero ? -xv : xv, af = f < zero ? -f : f;
    const v2d fl = floors ? load2(floors + q) : one_floor;
    const v2d scale = ax > fl ? ax : fl;
    const v2d c = af / scale;
    w = c > w ? c : w;
    s += f * f;
    if (df) {
      const v2d d = f - load2(fp + q);
      const v2d u = (xv - load2(xp + q)) + beta * d;
      df[q] = static_cast<float>(d[0]);
      df[q + 1] = static_cast<float>(d[1]);
      du[q] = static_cast<float>(u[0]);
      du[q + 1] = static_cast<float>(u[1]);
    }
    std::memcpy(fp + q, &f, sizeof f);
    std::memcpy(xp + q, &xv, sizeof xv);
  };
  for (; i + 4 <= n; i += 4) {
    lanes(i, w0, s0);
    lanes(i + 2, w1, s1);
  }
  double w = std::max(std::max(w0[0], w0[1]), std::max(w1[0], w1[1]));
  double s = (s0[0] + s1[0]) + (s0[1] + s1[1]);
  for (; i < n; ++i) {
    const double f = g[i] - x[i];
    w = std::max(w, std::fabs(f) / std::max(std::fabs(x[i]), floors ? floors[i] : floor));
    s += f * f;
    if (df) {
      const double d = f - fp[i];
      df[i] = static_cast<float>(d);
      du[i] = static_cast<float>((x[i] - xp[i]) + beta * d);
    }
    fp[i] = f;
    xp[i] = x[i];
  }
  worst = std::max(worst, w);
  sum += s;
}

}  // namespace

AndersonAccelerator::Residual AndersonAccelerator::observe(const double* __restrict x, const double* __restrict g,
                                                           const double* floors, double floor) {
  const std::size_t n = n_;
  double* __restrict xp = x_prev_;
  double* __restrict fp = f_prev_;

  // After the first pair a new history column, written over the oldest when the ring is full.
  const bool add = have_prev_;
  if (add) {
    if (count_ == memory_) {
      first_ = (first_ + 1) % memory_;
      --count_;
    }
    newest_ = slot(count_);
    ++count_;
  }
  have_prev_ = true;
  const int k = count_;
  const int s = newest_;

  // One pass over the rows, block by block: f, its measures, the new column, and the new
  // row of the Gram matrix ΔFᵀΔF with the right-hand side ΔFᵀf while the block is in cache.
  double worst = 0.0, sum = 0.0;
  double h[kMaxAndersonMemory] = {}, b[kMaxAndersonMemory] = {};
  for (std::size_t r = 0; r < n; r += kBlock) {
    const std::size_t len = std::min(kBlock, n - r);
    observe_block(x + r, g + r, xp + r, fp + r, add ? df(s) + r : nullptr, add ? du(s) + r : nullptr, beta_,
                  floors ? floors + r : nullptr, floor, len, worst, sum);
    if (add)
      for (int i = 0; i < k; ++i) two_dots(df(slot(i)) + r, df(s) + r, fp + r, len, h[i], b[i]);
  }
  if (add)
    for (int i = 0; i < k; ++i) {
      gram_(s, slot(i)) = gram_(slot(i), s) = h[i];
      rhs_(i) = b[i];
    }
  const double norm = std::sqrt(sum);
  if (!std::isfinite(norm)) return {std::nan(""), std::nan("")};
  return {worst, norm};
}

void AndersonAccelerator::next(double* __restrict x_next) {
  const std::size_t n = n_;
  const double* __restrict xp = x_prev_;
  const double* __restrict fp = f_prev_;
  const int k = count_;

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
      // Restart: the history goes, the pair last observed stays as the start of the next.
      ++restarts_;
      first_ = count_ = 0;
    }
  }

  // x_next = x + β·f − Σ_i γ_i·ΔU_i, block by block.
  const double beta = beta_;
  for (std::size_t r = 0; r < n; r += kBlock) {
    const std::size_t len = std::min(kBlock, n - r);
    for (std::size_t q = r; q < r + len; ++q) x_next[q] = xp[q] + beta * fp[q];
    for (int i = 0; i < used_; ++i) axpy(-gamma_(i), du(slot(i)) + r, x_next + r, len);
  }
}

}  // namespace olg
