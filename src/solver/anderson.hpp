// Anderson acceleration (type II, Walker and Ni 2011) of a fixed point x = G(x) in
// R^n: each step combines the last m differences of iterates and of residuals
// f = G(x) − x so that the combined residual is as small as possible in the least-
// squares sense, then moves by the mixing β along it:
//   γ = argmin ‖f_k − ΔF γ‖₂,   x_{k+1} = x_k − ΔX γ + β·(f_k − ΔF γ),
// ΔX, ΔF the columns x_{i+1} − x_i and f_{i+1} − f_i of the last m steps.  The
// history holds ΔF and ΔU = ΔX + β·ΔF, so that the step reads each column once:
//   x_{k+1} = x_k + β·f_k − ΔU γ.
//
// The least-squares problem is solved through its m × m normal equations: the Gram
// matrix ΔFᵀΔF is kept up to date with one new row per step (m dot products, O(n·m)),
// scaled to unit diagonal (which bounds its condition by that of the column-scaled
// ΔF, squared) and solved with a rank-revealing QR (Eigen's ColPivHouseholderQR) of
// the scaled m × m matrix.  A QR of the n × m history at every step would cost more
// than an iteration of the model.  When the scaled ΔF is worse conditioned than
// condition_limit the history is cleared (a restart) and the step is the plain
// mixing x + β·f.
//
// The history columns are kept in single precision: they only shape the step (γ and the
// combination ΔU γ, each to about seven digits, an inexact step the iteration corrects
// in the next), while the residual f that decides convergence is formed in double from
// G(x) and x, so the fixed point is the same; it halves the memory the step streams
// through, which bounds its cost.  The dot products are summed in double.
//
// A step is two calls: observe(x, G(x)) forms the residual, its measures and the new
// history column in one pass over the rows; next() solves the least-squares problem and
// writes the next iterate.  All storage is allocated by the constructor; a step
// allocates nothing.
#pragma once

#include <cstddef>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <Eigen/QR>

#include "model/choices.hpp"
#include "solver/solver_storage.hpp"

namespace olg {

class AndersonAccelerator {
 public:
  // n unknowns, memory m in 1..kMaxAndersonMemory, mixing β in (0, 1].  Throws
  // std::invalid_argument outside those ranges.  storage: where the history lives (a
  // run's, shared by its transitions; null: the accelerator's own).
  AndersonAccelerator(std::size_t n, int memory, double mixing, double condition_limit = 1e6,
                      AndersonStorage* storage = nullptr);
  AndersonAccelerator(const AndersonAccelerator&) = delete;
  AndersonAccelerator& operator=(const AndersonAccelerator&) = delete;

  // The two measures of f = g − x: max_i |f_i|/max(|x_i|, floor), and ‖f‖₂.  Both NaN
  // when a value of f is not finite (or ‖f‖₂ overflows).
  struct Residual {
    double relative, norm;
  };
  // Takes the iterate x and g = G(x) (n values each, read during the call only): the
  // residual f = g − x and, after the first call, the new history column.  The relative
  // measure divides |f_i| by max(|x_i|, floor[i]) (n floors), or by max(|x_i|, floor).
  Residual observe(const double* x, const double* g, const double* floor) { return observe(x, g, floor, 0.0); }
  Residual observe(const double* x, const double* g, double floor) { return observe(x, g, nullptr, floor); }
  // x_next := the next iterate from the pair last observed (may be one of the arrays
  // given to observe).
  void next(double* x_next);

  // Forgets the history (the next pair observed starts a new one).
  void clear();

  double mixing() const { return beta_; }
  // A new mixing clears the history (its columns hold the old one).
  void set_mixing(double beta);
  // Columns of the history the last step combined.
  int columns() const { return used_; }
  // Histories cleared because the least-squares problem was ill-conditioned.
  long restarts() const { return restarts_; }
  // Condition number of the column-scaled ΔF of the last least-squares step (1 when none).
  double condition() const { return condition_; }

 private:
  using Small = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, kMaxAndersonMemory,
                              kMaxAndersonMemory>;
  using SmallVector = Eigen::Matrix<double, Eigen::Dynamic, 1, Eigen::ColMajor, kMaxAndersonMemory, 1>;

  Residual observe(const double* x, const double* g, const double* floors, double floor);
  float* du(int slot) { return dU_ + static_cast<std::size_t>(slot) * n_; }
  float* df(int slot) { return dF_ + static_cast<std::size_t>(slot) * n_; }
  int slot(int i) const { return (first_ + i) % memory_; }  // i = 0: the oldest column

  std::size_t n_;
  int memory_;
  double beta_;
  double condition_limit_;
  AndersonStorage own_;  // used when no storage is given
  float *dU_, *dF_;  // n × memory, one column per slot (single precision: see above)
  double *x_prev_, *f_prev_;  // the pair last observed: x and f
  bool have_prev_ = false;
  int first_ = 0, count_ = 0;  // the ring of history columns
  int newest_ = 0;             // slot of the column the last observe added
  int used_ = 0;
  long restarts_ = 0;
  double condition_ = 1.0;
  Small gram_;  // ΔFᵀΔF by slot
  Small scaled_;
  SmallVector rhs_, gamma_, scale_;
  Eigen::ColPivHouseholderQR<Small> qr_;
  Eigen::SelfAdjointEigenSolver<Small> eigen_;
};

}  // namespace olg
