// Newton on a transition's market-clearing conditions (solver.method = "newton").
//
// A transition's equilibrium written as F(u) = S(u) − u = 0 in a few unknown paths u
// (aggregate capital, effective labour and the public debt of the solved periods) and a
// few single values, every other quantity of the economy resolved within an evaluation of
// S (the households' plans, their pensions and bequests, the budget): the map a transition
// offers through FixedPointMap::markets() (transition/market_map.hpp).  The step is
// Newton's with a Jacobian formed by finite differences, in values scaled by their size
// (MarketMap::scales): the columns of some periods of each path formed (one evaluation
// each), every other column the nearest formed one shifted along the diagonal (the
// Jacobian of a path against a path is nearly Toeplitz), the columns of the periods where
// the map's rules change (MarketMap::kinks) formed and standing for themselves alone, the
// formed singles' columns formed; then Broyden's ("good") update after every step,
// applied to the LU factors through the Sherman–Morrison form.
//
// Where the Jacobian is formed: from a start far from the solution (a cold start), a
// cheap one from six columns per path, and the full one (default_market_columns) where
// its first step lands; from a near start (a path solved before), the full one at once.
// It is formed again where a step gains too little (kFirstStepGain, kSlowStepGain): the
// path moved where it no longer holds.  A step whose residual is not finite or more than
// doubles is halved (at most kMarketHalvings times); the method gives up (the caller goes
// on with another) when that does not help, or after max_evaluations.
//
// What it buys on the default data and the examples (docs/solvers.md): 7–10 evaluations
// per transition, the confirming evaluation of the transition's own map included, where
// Anderson takes 37–60; the Jacobian costs some 80–250 evaluations more and one to three
// LU factorisations of a matrix of 900 rows.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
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
  // Periods (within a path) where the map's rules change, in the state as it stands (a
  // debt ceiling first binding, a retirement age moving): their columns are formed as
  // well and stand for themselves alone, not copied along the diagonal to their
  // neighbours, whose response they do not share.
  virtual std::vector<int> kinks() const { return {}; }
};

// A step that turns the residual not finite, or more than doubles it, is halved at most
// this many times.
inline constexpr int kMarketHalvings = 4;
// The Jacobian is formed again where a step landed: from a near start where the first
// step cut the residual less than kFirstStepGain times, and (kMarketSpareJacobians times)
// where a later step cut it less than kSlowStepGain times while it is still 1e4 times the
// accuracy or more: the path has moved where the Jacobian no longer holds (a kink of the
// rules settled elsewhere), and Broyden's rank-one updates do not make up for it.
inline constexpr double kFirstStepGain = 20.0;
inline constexpr double kSlowStepGain = 3.0;
inline constexpr int kMarketSpareJacobians = 1;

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

// What a solve leaves for the same transition at the next point of a batch (a sweep
// solved in one process, study/batch.hpp): its solution and the LU factors of the last
// Jacobian it formed.  The next solve starts from that solution with those factors, as a
// near start, and forms a Jacobian of its own only where a step gains too little.
class MarketMemory {
 public:
  MarketMemory();
  ~MarketMemory();
  MarketMemory(MarketMemory&&) noexcept;
  MarketMemory& operator=(MarketMemory&&) noexcept;
  bool holds(int size) const;  // a solution of that many unknowns
  void forget();

 private:
  friend MarketNewtonResult solve_markets(MarketMap&, const MarketNewtonSettings&, const std::function<void(double)>&,
                                          MarketMemory*, bool);
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

// The columns formed by default: dense over the first years, where the transition moves
// most, sparser later, and the last years (26 periods of 300: 2..6, 8, 10, 15, 20, 30, …,
// 250, 270, 285, 292, 296, 299, 301 of the transitions from period 2).
std::vector<int> default_market_columns(int periods);
// The cheap Jacobian's of a far start: six per path (years 0, 3, 10 and 30 of the path,
// its middle and its last).
std::vector<int> default_market_start_columns(int periods);

// Newton from map.start(); on_evaluation(residual) is told after every evaluation of S
// (not the Jacobian's).  On return the state holds the economy at the last u evaluated
// (when converged: at the solution).
// memory (null: none) keeps the solution and the factors for a later solve, and with
// start_from_memory the solve starts from what it holds (when it holds a solution of this
// map's size).
MarketNewtonResult solve_markets(MarketMap& map, const MarketNewtonSettings& s,
                                 const std::function<void(double)>& on_evaluation, MarketMemory* memory = nullptr,
                                 bool start_from_memory = false);

}  // namespace olg
