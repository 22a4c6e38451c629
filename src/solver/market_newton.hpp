// Newton on a transition's market-clearing conditions (solver.method = "newton").
//
// A transition's equilibrium written as F(u) = S(u) − u = 0 in a few unknown paths u
// (capital, effective labour and the public debt of the solved periods) and a few single
// values, every other quantity of the economy resolved within an evaluation of S (the
// households' plans, their pensions and bequests, the budget): the map a transition offers
// through FixedPointMap::markets() (transition/market_map.hpp).  The step is Newton's with
// a Jacobian formed by finite differences at the start, in values scaled by the size of
// their path: the columns of `columns` periods of each path formed (one evaluation each),
// every other column the nearest formed one shifted along the diagonal (the Jacobian of a
// path against a path is nearly Toeplitz), every single value's column formed; then
// Broyden's ("good") update after every step, applied to the start's LU factors through
// the Sherman–Morrison form (one factorisation per transition).  A step whose residual is
// not finite or more than doubles is halved (at most kMarketHalvings times); the method
// gives up (the caller goes on with another) when that does not help, or after
// max_evaluations.
//
// What it buys on the default data (docs/solvers.md): 11–13 evaluations per transition
// instead of Anderson's 47–58, but each evaluation resolves the households (three passes)
// and the Jacobian costs some eighty more: not the study default.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace olg {

class MarketMap {
 public:
  virtual ~MarketMap() = default;
  // The unknowns: paths() paths of periods() values each, then singles() single values.
  virtual int paths() const = 0;
  virtual int periods() const = 0;
  virtual int singles() const = 0;
  // The first this many singles have their Jacobian columns formed; the others are taken
  // to move nothing but their own residual (−1 on the diagonal: Newton is then, on them,
  // the fixed-point iteration, with Broyden's update to learn the rest).
  virtual int formed_singles() const { return singles(); }
  int size() const { return paths() * periods() + singles(); }
  // u := the start, from the state as it stands.
  virtual void start(double* u) = 0;
  // f := S(u) − u; the state then holds the economy at u with every other quantity resolved.
  virtual void evaluate(const double* u, double* f) = 0;
  // sigma := the scale of each unknown (the Jacobian is formed in u/σ; a step of 1e-5·σ
  // is its finite difference).  By default the largest |u| of its path.
  virtual void scales(const double* u, double* sigma) const;
  // The start is near the solution (a path solved before): the Jacobian is formed there
  // at once (else a cheap one first, and the full one after the first step).
  virtual bool start_is_near() const { return false; }
};

// A step that turns the residual not finite, or more than doubles it, is halved at most
// this many times.
inline constexpr int kMarketHalvings = 4;

struct MarketNewtonSettings {
  double accuracy = 1e-10;     // converged: max_i |F_i| / σ_i (MarketMap::scales at the start) below it
  long max_evaluations = 40;   // evaluations of S after the start's (the Jacobian's not counted)
  std::vector<int> columns;    // the periods (0-based within a path) whose columns are formed
  // The columns of the cheap Jacobian of a start far from the solution (none: the full one
  // there too).
  std::vector<int> start_columns;
};

struct MarketNewtonResult {
  bool converged = false;
  long evaluations = 0;           // evaluations of S, the start's included
  long jacobian_evaluations = 0;  // the evaluations that formed the Jacobian
  double residual = 0;            // the last evaluation's
  const char* why = "";           // when not converged: why it gave up
};

// The columns formed by default: dense over the first years, where the transition moves
// most, sparser later, and the last years (26 periods of 300: 2..6, 8, 10, 15, 20, 30, …,
// 250, 270, 285, 292, 296, 299, 301 of the transitions from period 2).
std::vector<int> default_market_columns(int periods);

// Newton from map.start(); on_evaluation(residual) is told after every evaluation of S
// (not the Jacobian's).  On return the state holds the economy at the last u evaluated
// (when converged: at the solution).
MarketNewtonResult solve_markets(MarketMap& map, const MarketNewtonSettings& s,
                                 const std::function<void(double)>& on_evaluation);

}  // namespace olg
