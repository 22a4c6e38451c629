// The state x one iteration of a transition carries to the next: every value the
// iteration reads before it writes it, packed into one vector for the Anderson
// solver.  Everything else the iteration reads is a constant of the transition or is
// formed from x before it is read, so the map x ↦ G(x) (unpack, one undamped
// iteration, pack) depends on x alone.
//
// What is carried, with the undamped map (IterationSettings::damp = 0; the damped
// iteration also carries the old values it damps):
//   all three     capital k(t0..301); hours of the working ages j < jbar(t), t0..301;
//                 savings sv(·, t0..301) (the bequests of the next iteration); the
//                 consumption-tax base cons_base(1..381) and the top-ups to the
//                 consumption floor CM(t0..301) (the budget reads both before the
//                 household pass renews them); under public debt the consumption-tax
//                 rate tC(2..94) (the debt rule keeps the standing rate of a period
//                 whose debt it solves for)
//   baseline      the portfolio share k_share(2..301); the bequest factors
//                 R/(γ·Lg)(2..381) the bequests received are formed with
//                 (bequest_factor), from which and sv the unpack rebuilds them
//   1999 reform   k_share(2..301); the debt path D(1..381) (the debt premium of the
//                 bond return reads D/y before the budget renews D)
//   2011, 2013    D(1..381); the assets a_tot(1..381) the capital share is formed from;
//                 in 2013 (the funds hold capital only) also the funds' assets
//                 agg_pillarII(t_reform..381)
// t0 is 2, or the reform period of the 2011 and 2013 transitions.  The unpack keeps
// hours and the portfolio share in [0, 1] and forms what follows from x: output
// y = k^α (read by the debt premium) and, in the baseline, the bequests.
//
// Not carried, because the undamped map does not read the old value: s_bar (planned
// from this pass's own savings), the balances of pensioners' accounts (damped only in
// the damped iteration).  Whether a cohort drew a pension in the period before is read
// from the previous iteration's net pensions; once one iteration has run (a warm-up
// iteration or the first evaluation of G) that is whether it had retired, the same in
// every iteration, so it needs no place in x.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "model/state.hpp"
#include "solver/fixed_point.hpp"
#include "transition/path_state.hpp"

namespace olg {


// The quantities x holds.
enum class Carried {
  Capital,          // k
  CapitalShare,     // k_share
  Hours,            // l of the working ages
  Savings,          // sv
  ConsumptionBase,  // cons_base
  FloorTopUps,      // CM
  TaxRate,          // tC of the periods the debt rule may leave standing
  BequestFactor,    // R/(γ·Lg) of the baseline's bequests
  Debt,             // D
  TotalAssets,      // a_tot
  FundAssets,       // agg_pillarII
};
const char* carried_name(Carried q);

class CarriedState {
 public:
  // The layout of the transition in ps and args as its start left them (retirement
  // ages, reform period, financing rule and the scenario's rules fixed).  omit leaves
  // one quantity out: only for the test that each one is needed.
  CarriedState(const Model& m, TransitionKind kind, PathState& ps, TransitionPaths& args,
               std::optional<Carried> omit = std::nullopt);

  std::size_t size() const { return size_; }
  // The quantities held, in the order of x.
  const std::vector<Carried>& quantities() const { return held_; }
  // The number of values of each quantity held, in the order of quantities().
  const std::vector<std::size_t>& counts() const { return counts_; }

  // x := the carried values as they stand in the state (size() values).
  void pack(double* x) const;
  // The state := x, hours and the portfolio share clamped to [0, 1], and what follows
  // from x formed (output; the baseline's bequests).
  void unpack(const double* x);

  // floor[i] := the largest |value| in x of x_i's quantity (at least kResidualFloor): a
  // change of a carried value is measured against the scale of its path or table, so
  // that values near zero (savings that change sign, the saving of the last age) are not
  // asked to settle below the rounding of the sums that form them.
  void residual_floors(const double* x, double* floor) const;

  // key[i] := where x_i lies in the economy, the same in every transition's layout:
  // (quantity, period, age; age 0 for a path) as one number below kCoordinateCount.
  void coordinates(std::uint32_t* key) const;

 private:
  struct Segment {
    double* data;
    std::size_t count;
    Carried what;
    int first_period;    // the period of data[0]
    bool table;          // values by age (J a period, from age 1), else a path
    bool unit_interval;  // kept in [0, 1]
  };
  void add(Carried q, double* data, std::size_t count, int first_period, bool table, bool unit_interval = false);

  const Model& m_;
  TransitionKind kind_;
  PathState& ps_;
  std::optional<Carried> omit_;
  std::vector<Segment> segments_;
  std::vector<Carried> held_;
  std::vector<std::size_t> counts_;  // values of each quantity held, in the order of held_
  std::size_t size_ = 0;
};

}  // namespace olg
