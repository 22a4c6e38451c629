#include "model/config.hpp"

namespace olg {

ScenarioConfig scenario_config(Scenario s) {
  ScenarioConfig c;
  c.scenario = s;
  switch (s) {
    case Scenario::Baseline:
      break;
    case Scenario::Reform1999:
      c.name = "1999 reform";
      c.reformed = true;
      break;
    case Scenario::Reform2011:
      c.name = "2011 reform";
      c.file_prefix = "2011_";
      c.contributions = ContributionRule::Law2011;
      c.reformed = true;
      c.from_1999_path = true;
      c.subaccount_valorised = true;
      break;
    case Scenario::Reform2013:
      c.name = "2013 reform";
      c.file_prefix = "2013_";
      c.contributions = ContributionRule::Law2013;
      c.reformed = true;
      c.from_1999_path = true;
      c.subaccount_valorised = true;
      c.subaccount_share = 0.5;
      c.move_bonds = true;
      c.funds_hold_capital = true;
      break;
  }
  return c;
}

std::string_view household_tag(HouseholdType h) { return h == HouseholdType::Patient ? "1.0_" : "0.9_"; }
std::string_view financing_tag(Financing f) { return f == Financing::PublicDebt ? "debtC_" : "taxC__"; }
std::string_view household_name(HouseholdType h) { return h == HouseholdType::Patient ? "patient" : "impatient"; }
std::string_view financing_name(Financing f) { return f == Financing::PublicDebt ? "debt" : "tax"; }

}  // namespace olg
