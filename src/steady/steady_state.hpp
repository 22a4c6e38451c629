// Stationary equilibria at the start and at the end of a transition.  Each solver
// reads the model and returns its solution; the caller decides what the next
// solver or transition starts from.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "model/state.hpp"

namespace olg {

// What closes the government budget of a pay-as-you-go steady state.
enum class BudgetClosure {
  LumpSumTax,      // the lump-sum tax (as a share of output) balances the budget
  ConsumptionTax,  // the consumption tax does, with the lump-sum tax share of the initial state
};

// Which period's demography a steady state runs on.
enum class Snapshot { Initial, Final };

// What a steady-state solver returns.
struct SteadyStateSolution {
  SteadyStateResult rec;
  Profile bequest_left;  // bequests left by each age
  double tC = 0;         // consumption-tax rate (the starting rate when the lump-sum tax closes the budget)
  double tau_l = 0;      // labour-tax rate
  double g = 0;          // government consumption per effective labour unit (reformed state)
  double upsilon = 0;    // lump-sum tax per person (reformed state)
  SolveSummary summary;
};

// Pay-as-you-go steady state with a defined benefit of theta times the benefit base.
// tax_share_old: the lump-sum tax share of the initial state, read with
// BudgetClosure::ConsumptionTax.  Throws RunError when it ends with a non-finite
// capital, return or tax rate.
// The roots of earlier quasi-Newton steady states (a batch of points solved in one
// process, study/batch.hpp): when `enabled`, each root found is kept under its scenario
// and solver name, and the same steady state of a later point starts from it; where it
// is still a root (the point's keys do not move that steady state) that is one pass.
struct SteadyStarts {
  bool enabled = false;
  std::vector<std::pair<std::string, std::vector<double>>> roots;
  // The root kept under name (null: none).
  const std::vector<double>* find(const std::string& name) const;
  void keep(const std::string& name, const double* z, int n);
};

struct PaygSteadyStateSetup {
  BudgetClosure closure = BudgetClosure::LumpSumTax;
  Snapshot snapshot = Snapshot::Initial;
  double theta = 0;
  double tax_share_old = 0;
  SteadyStarts* starts = nullptr;  // earlier roots to start from (a batch's)
};
SteadyStateSolution solve_payg_steady_state(const Model& m, const PaygSteadyStateSetup& setup);

// Reformed (two-pillar) final steady state, closed by the consumption tax.  The
// scenario's rules (m.scenario) choose its columns: a scenario that starts from the
// 1999 path keeps g_ref and upsilon_ref; one whose funds hold capital only credits
// them the return on capital.
struct ReformedSteadyStateSetup {
  double tax_share_old = 0;  // lump-sum tax share of the initial state
  double g_ref = 0;          // government consumption of the 1999 reformed state
  double upsilon_ref = 0;    // lump-sum tax of the 1999 reformed state
  SteadyStarts* starts = nullptr;  // earlier roots to start from (a batch's)
};
SteadyStateSolution solve_reformed_steady_state(const Model& m, const ReformedSteadyStateSetup& setup);

// Remaining life expectancy at each age of a survival profile, the current year
// included (everybody alive at 80 dies after that year, so life_exp(80) = 1).
void life_expectancy_ss(const Profile& pi, Profile& life_exp);

}  // namespace olg
