// What a scenario is, as data: its name, how it is solved, what it starts from and is
// compared with, and the rules that set it apart; the one table of the built-in
// scenarios.  The kernels read a scenario's description from here; the configuration
// that builds reforms of the user's own (config/config.hpp) is not needed to read it.
#pragma once

#include <string>
#include <string_view>

#include "model/choices.hpp"

namespace olg {

// The built-in scenarios, in the order they are solved (names for tests and
// benchmarks; the run itself works from their descriptions, scenario_config).
enum class Scenario {
  Baseline,    // no 1999 reform: pillar I stays pay-as-you-go defined benefit
  Reform1999,  // notional accounts plus funded accounts
  Reform2011,  // a smaller funded contribution from 2012
  Reform2013,  // 2013 contribution path, half of it kept by pillar I, the funds' bonds moved to pillar I
};
// The built-in scenarios in the order they are solved (scenario_config describes each).
inline constexpr Scenario kBuiltinScenarios[] = {Scenario::Baseline, Scenario::Reform1999, Scenario::Reform2011,
                                                 Scenario::Reform2013};

// How the statutory contribution is split between pillar I, its sub-account and the funds.
enum class ContributionRule {
  Law1999,  // 12.22 % to pillar I, 7.3 % to the funds (baseline and 1999 reform)
  Law2011,  // the funds' share follows the 2011 path, the rest of 7.3 % goes to the sub-account
  Law2013,  // the 2013 path, with 2 % of the wage more to the sub-account from 2015
};

struct ReformSpec;  // config/config.hpp

// One scenario described by data: what it is called, how it is solved, what it starts
// from, what it is compared with, and the rules that set it apart.  The plan of a run,
// the handoff between scenarios, the welfare comparisons and whether results.csv can be
// written all follow from these descriptions (run/plan.cpp, run/sequence.cpp).
struct ScenarioConfig {
  std::string id = "baseline";    // in tables, selections and references: baseline, reform_1999, ...
  std::string name = "baseline";  // in messages: baseline, 1999 reform, ...
  std::string title = "No 1999 reform";  // in legends and the report: a reform's title key, else its name
  std::string file_prefix = "1999_";  // of its result files
  TransitionKind kind = TransitionKind::Baseline;
  // A Switch: the scenario whose path it follows before its reform period, and whose
  // final steady state's government consumption and lump-sum tax it keeps.
  std::string base;
  // A Switch: the scenario whose funds' assets the first capital share reads ("": none, zero).
  std::string funds_from;
  // The scenario its welfare is compared with ("": none), and the column's name.
  std::string reference;
  std::string comparison;
  // One of the four scenarios the classic table results.csv compares.
  bool in_classic_table = false;

  // The rules.
  ContributionRule contributions = ContributionRule::Law1999;
  // Pillar-I sub-account balances are valorised with the wage bill (1999 reform: not at all).
  bool subaccount_valorised = false;
  // Share of the funded contribution kept by the pillar-I sub-account after period 13.
  double subaccount_share = 0.0;
  // In the reform period the funds' bonds move to the pillar-I sub-accounts.
  bool move_bonds = false;
  // From the reform period the funds hold capital only and credit its return.
  bool funds_hold_capital = false;
  // First period of the new rules of a Switch (0: the built-in reform year of ModelValues).
  int reform_period = 0;
  // A reform of the user's own: its levers, laid over its base's rules from its year.
  const ReformSpec* reform = nullptr;
  // The account rules of a Switch's years from its reform period: the 2011 and 2013 laws'
  // (survivor factors in the payout only, running pensions indexed, the planning savings of
  // the last pay-as-you-go steady state, the base's government consumption and lump-sum tax
  // kept), or, false, the 1999 transition's (a reform on it that keeps its rules).
  bool switch_account_rules = false;
};

// The 1999 law put on notional accounts every cohort up to this age index in 1999 (age
// 49, born 1950 or later); older cohorts keep the defined benefit of the old system.
inline constexpr int kLastNotionalAgeIndex1999 = 30;

// The descriptions of the four built-in scenarios: the one table of what each is.
ScenarioConfig scenario_config(Scenario s);
// The column of a reform's comparison with its base: <name>_vs_1999 for the 1999
// reform, <name>_vs_<base> otherwise.
std::string comparison_name(const std::string& scenario, const std::string& reference);

// File-name tags of the classic result files.
std::string_view household_tag(HouseholdType h);  // "1.0_", "0.9_"
std::string_view financing_tag(Financing f);      // "debtC_", "taxC__"

// Names for messages and reports.
std::string_view household_name(HouseholdType h);  // "patient", "impatient"
std::string_view financing_name(Financing f);      // "debt", "tax"

}  // namespace olg
