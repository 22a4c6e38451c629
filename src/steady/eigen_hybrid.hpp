// Eigen's non-linear solvers (MINPACK's methods: the Powell hybrid method, Levenberg-
// Marquardt), with the rank-one update of the hybrid method's triangular factor
// corrected.  Include this header, never <unsupported/Eigen/NonLinearOptimization>
// directly: every translation unit that instantiates the hybrid solver must see the same
// r1updt.
//
// Eigen 3.4's r1updt (unsupported/Eigen/src/NonLinearOptimization/r1updt.h), in the loop
// that eliminates the spike, records the identity rotation of a zero spike element in
// v_givens[j] instead of w_givens[j].  The solver allocates w_givens without setting it
// and then applies every w_givens[j] to its factors, so wherever the spike has a zero
// element (as it often does for the steady states' Jacobian, whose hours and bequest
// blocks are sparse) the Broyden update reads whatever the heap held: the same problem
// could give a root differing in its last digits from one solve to the next in one
// process (seen under valgrind, and as a calibration key that moved nothing appearing to
// move a target).  The specialisation below is Eigen's function with that one element
// corrected (w_givens[j]); it is declared before any use, so the solver's calls resolve
// to it.  Eigen is MPL-2.0: this adapted function is under that licence.
#pragma once

#include <vector>

#include <Eigen/Core>
#include <Eigen/Jacobi>
#include <unsupported/Eigen/NonLinearOptimization>

namespace Eigen::internal {

template <>
inline void r1updt<double>(Matrix<double, Dynamic, Dynamic>& s, const Matrix<double, Dynamic, 1>& u,
                           std::vector<JacobiRotation<double>>& v_givens,
                           std::vector<JacobiRotation<double>>& w_givens, Matrix<double, Dynamic, 1>& v,
                           Matrix<double, Dynamic, 1>& w, bool* sing) {
  using Index = DenseIndex;
  const JacobiRotation<double> identity(1, 0);
  const Index m = s.rows();
  const Index n = s.cols();
  Index j = 1;
  JacobiRotation<double> givens;
  eigen_assert(m == n);
  eigen_assert(u.size() == m);
  eigen_assert(v.size() == n);
  eigen_assert(w.size() == n);

  // Move the nontrivial part of the last column of s into w.
  w[n - 1] = s(n - 1, n - 1);

  // Rotate v into a multiple of the n-th unit vector, introducing a spike into w.
  for (j = n - 2; j >= 0; --j) {
    w[j] = 0.;
    if (v[j] != 0.) {
      givens.makeGivens(-v[n - 1], v[j]);
      v[n - 1] = givens.s() * v[j] + givens.c() * v[n - 1];
      v_givens[j] = givens;
      for (Index i = j; i < m; ++i) {
        const double temp = givens.c() * s(j, i) - givens.s() * w[i];
        w[i] = givens.s() * s(j, i) + givens.c() * w[i];
        s(j, i) = temp;
      }
    } else {
      v_givens[j] = identity;
    }
  }

  // Add the spike from the rank-one update to w.
  w += v[n - 1] * u;

  // Eliminate the spike.
  *sing = false;
  for (j = 0; j < n - 1; ++j) {
    if (w[j] != 0.) {
      givens.makeGivens(-s(j, j), w[j]);
      for (Index i = j; i < m; ++i) {
        const double temp = givens.c() * s(j, i) + givens.s() * w[i];
        w[i] = -givens.s() * s(j, i) + givens.c() * w[i];
        s(j, i) = temp;
      }
      w_givens[j] = givens;
    } else {
      w_givens[j] = identity;  // (Eigen 3.4 writes v_givens[j] here, leaving w_givens[j] unset)
    }
    if (s(j, j) == 0.) *sing = true;
  }
  // Move w back into the last column of the output s.
  s(n - 1, n - 1) = w[n - 1];
  if (s(j, j) == 0.) *sing = true;
}

}  // namespace Eigen::internal
