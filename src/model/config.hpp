// The run's configuration as typed values: the household type, the financing rule
// and the four scenarios, each with the rules that set it apart.  One table here
// says what every scenario is; the driver, the tests and the benchmarks all build
// a scenario from it.
#pragma once

#include <string>
#include <string_view>

namespace olg {

// The representative household's preferences (see household_values).
enum class HouseholdType {
  Patient,    // no present bias (β = 1)
  Impatient,  // present bias β = 0.9
};

// How the government finances the transition.
enum class Financing {
  PublicDebt,      // debt first, up to the debt ceiling, then the consumption tax
  ConsumptionTax,  // the consumption tax balances the budget every year, debt stays at debt_y·y
};

// The four scenarios of a run, in the order they are solved.
enum class Scenario {
  Baseline,    // no 1999 reform: pillar I stays pay-as-you-go defined benefit
  Reform1999,  // notional accounts plus funded accounts
  Reform2011,  // a smaller funded contribution from 2012
  Reform2013,  // 2013 contribution path, half of it kept by pillar I, the funds' bonds moved to pillar I
};

// How the statutory contribution is split between pillar I, its sub-account and the funds.
enum class ContributionRule {
  Law1999,  // 12.22 % to pillar I, 7.3 % to the funds (baseline and 1999 reform)
  Law2011,  // the funds' share follows the 2011 path, the rest of 7.3 % goes to the sub-account
  Law2013,  // the 2013 path, with 2 % of the wage more to the sub-account from 2015
};

// One scenario: what it solves and the rules that set it apart.
struct ScenarioConfig {
  Scenario scenario = Scenario::Baseline;
  std::string_view name = "baseline";      // in messages
  std::string_view file_prefix = "1999_";  // of its result files
  ContributionRule contributions = ContributionRule::Law1999;
  // Two-pillar final steady state and transition (else the pay-as-you-go ones).
  bool reformed = false;
  // Starts from the stored 1999 path and keeps the government consumption and the
  // lump-sum tax of the 1999 reformed steady state (the 2011 and 2013 reforms).
  bool from_1999_path = false;
  // Pillar-I sub-account balances are valorised with the wage bill (1999 reform: not at all).
  bool subaccount_valorised = false;
  // Share of the funded contribution kept by the pillar-I sub-account after period 13.
  double subaccount_share = 0.0;
  // In the reform period the funds' bonds move to the pillar-I sub-accounts.
  bool move_bonds = false;
  // From the reform period the funds hold capital only and credit its return.
  bool funds_hold_capital = false;
};

// The built-in scenarios.
ScenarioConfig scenario_config(Scenario s);

// File-name tags of the classic result files.
std::string_view household_tag(HouseholdType h);  // "1.0_", "0.9_"
std::string_view financing_tag(Financing f);      // "debtC_", "taxC__"

// Names for messages and reports.
std::string_view household_name(HouseholdType h);  // "patient", "impatient"
std::string_view financing_name(Financing f);      // "debt", "tax"

}  // namespace olg

namespace olg {

// Options of the steady-state solvers.
struct SteadyStateOptions {
  // Damped fixed-point iterations of every steady state: a fixed number, never fewer.
  int iterations = 10'000;
  // The steady state counts as converged when its last change of capital is below this.
  double tolerance = 1e-10;
};

// How the transitions (and with them the steady states) are solved.
enum class TransitionMethod {
  Damped,    // the damped fixed point until the summed capital gap is below tol (the classic program's)
  Anderson,  // Anderson acceleration of the undamped fixed point until no carried value changes by more than accuracy
};

// Options of the transition solvers (their damping and tolerance are parameters).
struct TransitionOptions {
  // A transition that has not converged after this many iterations stops with a warning.
  long max_iterations = 10'000'000;
  // A transition whose error has not gone below its lowest value for this many
  // iterations stops as stalled, with a warning, like one that reached the cap.
  long stall_iterations = 20'000;
  // The method; Anderson also stops the steady states once capital changes by less than accuracy.
  TransitionMethod method = TransitionMethod::Damped;
  // Anderson: the number of past iterates the least-squares step combines (1..kMaxAndersonMemory).
  int anderson_memory = 5;
  // Anderson: the weight β of the map's new value in each step, in (0, 1]; the safeguard halves it.
  double anderson_mixing = 0.5;
  // Anderson: damped iterations (the Damped method's own) before the acceleration starts.
  int warmup_iterations = 5;
  // Anderson: converged when no carried value changes by more than this relative to max(|x|, 1e-6).
  double accuracy = 1e-10;
};

// The largest Anderson memory (the least-squares problem lives on the stack up to this size).
inline constexpr int kMaxAndersonMemory = 16;

}  // namespace olg
