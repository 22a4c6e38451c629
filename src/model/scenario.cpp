/*
 * Describes the built-in scenarios as data and turns enum choices into the fixed strings used in
 * file names and messages. A description starts from the defaults of ScenarioConfig and its case
 * overwrites only what differs, so a changed default reaches the scenarios that do not set that
 * field.
 */
#include "model/scenario.hpp"

namespace olg {

ScenarioConfig scenario_config(Scenario s) {
  ScenarioConfig c;
  switch (s) {
    // The remaining fields keep their defaults, including the "1999_" file prefix, which the 1999
    // reform shares.
    case Scenario::Baseline:
      c.in_classic_table = true;
      break;
    case Scenario::Reform1999:
      c.id = "reform_1999";
      c.name = "1999 reform";
      c.title = "1999 reform";
      c.kind = TransitionKind::Funded;
      c.reference = "baseline";
      c.comparison = "reform_1999_vs_baseline";
      c.in_classic_table = true;
      break;
    case Scenario::Reform2011:
    case Scenario::Reform2013: {
      const bool law2013 = s == Scenario::Reform2013;
      c.id = law2013 ? "reform_2013" : "reform_2011";
      c.name = law2013 ? "2013 reform" : "2011 reform";
      c.title = c.name;
      c.file_prefix = law2013 ? "2013_" : "2011_";
      // reform_period stays 0, so fixed_values takes the first period of the new rules from the
      // run's reform_year.
      c.kind = TransitionKind::Switch;
      c.base = "reform_1999";
      // The 2013 transition's first capital share reads the funds' assets the 2011
      // transition left; the 2011 transition starts with none.
      c.funds_from = law2013 ? "reform_2011" : "";
      c.reference = "reform_1999";
      // Needs c.id set above; the result equals comparison_name(c.id, c.reference), for example
      // reform_2011_vs_1999.
      c.comparison = c.id + "_vs_1999";
      c.in_classic_table = true;
      c.contributions = law2013 ? ContributionRule::Law2013 : ContributionRule::Law2011;
      c.subaccount_valorised = true;
      // The 2013 law keeps half of the funded contribution in pillar I, moves the funds'
      // bonds there and leaves the funds with capital only.
      c.subaccount_share = law2013 ? 0.5 : 0.0;
      c.move_bonds = c.funds_hold_capital = law2013;
      c.switch_account_rules = true;
      break;
    }
  }
  return c;
}

// Only reform_1999 is shortened: the reference reform_2011 gives a name ending in _vs_reform_2011.
std::string comparison_name(const std::string& scenario, const std::string& reference) {
  return scenario + "_vs_" + (reference == "reform_1999" ? std::string("1999") : reference);
}

const char* method_name(TransitionMethod m) {
  for (const MethodName& x : kTransitionMethods)
    if (x.method == m) return x.name;
  // Reached only when kTransitionMethods has no row for m.
  return "?";
}

// Padding keeps tags of one kind equally long: four characters here, six for financing.
std::string_view household_tag(HouseholdType h) { return h == HouseholdType::Patient ? "1.0_" : "0.9_"; }
std::string_view financing_tag(Financing f) { return f == Financing::PublicDebt ? "debtC_" : "taxC__"; }
std::string_view household_name(HouseholdType h) { return h == HouseholdType::Patient ? "patient" : "impatient"; }
std::string_view financing_name(Financing f) { return f == Financing::PublicDebt ? "debt" : "tax"; }

}  // namespace olg
