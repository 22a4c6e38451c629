// Sums over the 80 ages of every period.  A sum over ages is a chain of dependent
// additions; four periods are summed side by side, each in its own increasing-age
// order, so the result of every period is exactly the plain sum while the additions
// of different periods overlap.  RowSummer is the one place that does this.
#pragma once

#include "model/dimensions.hpp"

namespace olg {

// Sums of four rows of J values, each in increasing order (exactly the plain sum of its
// row): two rows side by side in the two lanes of a vector, so four chains of additions
// overlap.  out[k] = Σ_j rows[k][j].
using v2d = double __attribute__((vector_size(16)));
inline void sum_rows_4(const double* const rows[4], double out[4]) {
  v2d a01 = {0.0, 0.0}, a23 = {0.0, 0.0};
  const double *r0 = rows[0], *r1 = rows[1], *r2 = rows[2], *r3 = rows[3];
  for (int j = 0; j < J; ++j) {
    a01 += v2d{r0[j], r1[j]};
    a23 += v2d{r2[j], r3[j]};
  }
  out[0] = a01[0];
  out[1] = a01[1];
  out[2] = a23[0];
  out[3] = a23[1];
}

// K sums over ages per period for periods that come one after the other: the caller
// fills the rows of a period (row(k): the J terms of quantity k), then calls done(t);
// every four periods, and at flush(), the sums are formed and handed to
// store(t, sums), sums[k] = Σ_j row(k)[j] in increasing-age order.  The batching
// changes no value: each period's sums are the plain sums of its rows.
template <int K>
class RowSummer {
 public:
  double* row(int k) { return rows_[n_][k]; }

  template <class Store>
  void done(int t, Store&& store) {
    if (n_ == 0) first_ = t;
    if (++n_ == 4) flush(store);
  }

  template <class Store>
  void flush(Store&& store) {
    double sums[4][K];
    if (n_ == 4) {
      for (int k = 0; k < K; ++k) {
        const double* rows[4] = {rows_[0][k], rows_[1][k], rows_[2][k], rows_[3][k]};
        double s[4];
        sum_rows_4(rows, s);
        for (int q = 0; q < 4; ++q) sums[q][k] = s[q];
      }
    } else {
      for (int q = 0; q < n_; ++q)
        for (int k = 0; k < K; ++k) {
          double a = 0.0;
          for (int j = 0; j < J; ++j) a += rows_[q][k][j];
          sums[q][k] = a;
        }
    }
    for (int q = 0; q < n_; ++q) store(first_ + q, static_cast<const double*>(sums[q]));
    n_ = 0;
  }

 private:
  double rows_[4][K][J];
  int first_ = 0, n_ = 0;
};

// out(t) = Σ_{j=1..80} term(t, j − 1), ages in increasing order, for t = 1..381.
template <class Term>
inline void sum_over_ages(Path& out, const Term& term) {
  RowSummer<1> sums;
  auto store = [&](int t, const double* s) { out(t) = s[0]; };
  for (int t = 1; t <= T; ++t) {
    double* r = sums.row(0);
    for (int j = 0; j < J; ++j) r[j] = term(t, j);
    sums.done(t, store);
  }
  sums.flush(store);
}

}  // namespace olg
