// Sums over the 80 ages of every period.  A sum over ages is a chain of dependent
// additions; four periods are summed side by side, each in its own increasing-age
// order, so the result of every period is exactly the plain sum while the additions
// of different periods overlap.
#pragma once

#include "model/dimensions.hpp"

namespace olg {

// out(t) = Σ_{j=1..80} term(t, j − 1), ages in increasing order, for t = 1..381.
template <class Term>
inline void sum_over_ages(Path& out, const Term& term) {
  int t = 1;
  for (; t + 3 <= T; t += 4) {
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    for (int j = 0; j < J; ++j) {
      a0 += term(t, j);
      a1 += term(t + 1, j);
      a2 += term(t + 2, j);
      a3 += term(t + 3, j);
    }
    out(t) = a0;
    out(t + 1) = a1;
    out(t + 2) = a2;
    out(t + 3) = a3;
  }
  for (; t <= T; ++t) {
    double a = 0.0;
    for (int j = 0; j < J; ++j) a += term(t, j);
    out(t) = a;
  }
}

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

// Two such sums in one pass over the ages (each with its own order as above).
template <class Term1, class Term2>
inline void sum_over_ages_2(Path& out1, const Term1& term1, Path& out2, const Term2& term2) {
  int t = 1;
  for (; t + 3 <= T; t += 4) {
    double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0;
    for (int j = 0; j < J; ++j) {
      a0 += term1(t, j);
      a1 += term1(t + 1, j);
      a2 += term1(t + 2, j);
      a3 += term1(t + 3, j);
      b0 += term2(t, j);
      b1 += term2(t + 1, j);
      b2 += term2(t + 2, j);
      b3 += term2(t + 3, j);
    }
    out1(t) = a0;
    out1(t + 1) = a1;
    out1(t + 2) = a2;
    out1(t + 3) = a3;
    out2(t) = b0;
    out2(t + 1) = b1;
    out2(t + 2) = b2;
    out2(t + 3) = b3;
  }
  for (; t <= T; ++t) {
    double a = 0.0, b = 0.0;
    for (int j = 0; j < J; ++j) {
      a += term1(t, j);
      b += term2(t, j);
    }
    out1(t) = a;
    out2(t) = b;
  }
}

}  // namespace olg
