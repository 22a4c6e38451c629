// Dimensions of the model and the fixed-size containers every routine works on.
//
// Ages j = 1..J and periods t = 1..T are 1-based, as in the model's equations, so
// that a formula in code reads like the formula on paper.  An age x period table is
// stored age-fastest: the 80 ages of period 1, then the 80 ages of period 2, ...
// Storage is allocated once, when the container is created; nothing here allocates
// afterwards.  With OLG_CHECK_INDICES (debug and sanitizer builds) every access
// checks its indices and stops the program on a fault.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace olg {

inline constexpr int J = 80;   // one-year ages (20..99)
inline constexpr int T = 381;  // periods: 1 initial steady state, 2..301 transition, 302..381 final
inline constexpr int kLastSolved = 301;  // last period the transitions solve

[[noreturn]] void index_fault(const char* what, int j, int t);

#ifdef OLG_CHECK_INDICES
inline constexpr bool kCheckIndices = true;
#else
inline constexpr bool kCheckIndices = false;
#endif

// An age x period table, age-fastest.
template <class V>
class Grid {
 public:
  Grid() : v_(static_cast<std::size_t>(J) * T, V{}) {}
  V& operator()(int j, int t) {
    if constexpr (kCheckIndices) check(j, t);
    return v_[static_cast<std::size_t>(t - 1) * J + (j - 1)];
  }
  const V& operator()(int j, int t) const {
    if constexpr (kCheckIndices) check(j, t);
    return v_[static_cast<std::size_t>(t - 1) * J + (j - 1)];
  }
  // The 80 ages of period t, contiguous; element [j - 1] is age j.
  V* period(int t) {
    if constexpr (kCheckIndices) check(1, t);
    return v_.data() + static_cast<std::size_t>(t - 1) * J;
  }
  const V* period(int t) const {
    if constexpr (kCheckIndices) check(1, t);
    return v_.data() + static_cast<std::size_t>(t - 1) * J;
  }
  V* data() { return v_.data(); }
  const V* data() const { return v_.data(); }
  static constexpr std::size_t size() { return static_cast<std::size_t>(J) * T; }
  void fill(V x) { std::fill(v_.begin(), v_.end(), x); }
  // Copy of the values only; storage stays where it is.
  void assign(const Grid& o) { std::copy(o.v_.begin(), o.v_.end(), v_.begin()); }

 private:
  static void check(int j, int t) {
    if (j < 1 || j > J || t < 1 || t > T) index_fault("table", j, t);
  }
  std::vector<V> v_;
};

// A sequence of N values with 1-based access: a path over periods or a profile over ages.
template <class V, int N>
class Seq {
 public:
  Seq() : v_(N, V{}) {}
  V& operator()(int i) {
    if constexpr (kCheckIndices) check(i);
    return v_[static_cast<std::size_t>(i - 1)];
  }
  const V& operator()(int i) const {
    if constexpr (kCheckIndices) check(i);
    return v_[static_cast<std::size_t>(i - 1)];
  }
  V* data() { return v_.data(); }
  const V* data() const { return v_.data(); }
  static constexpr int size() { return N; }
  void fill(V x) { std::fill(v_.begin(), v_.end(), x); }
  void assign(const Seq& o) { std::copy(o.v_.begin(), o.v_.end(), v_.begin()); }

 private:
  static void check(int i) {
    if (i < 1 || i > N) index_fault(N == J ? "profile" : "path", i, 0);
  }
  std::vector<V> v_;
};

using Table = Grid<double>;       // 80 x 381 reals
using TableF = Grid<float>;       // 80 x 381 single-precision reals
using Path = Seq<double, T>;      // one real per period
using IntPath = Seq<int, T>;      // one integer per period
using Profile = Seq<double, J>;   // one real per age

}  // namespace olg
