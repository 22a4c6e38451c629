/*
 * Turns a scenario into the set of rules that tells it apart, starting from the defaults of
 * ScenarioConfig and overwriting what differs. Built-in scenarios go through scenario_config, a
 * reform described by a ReformSpec through reform_config; the remaining functions map a scenario,
 * household type or financing rule to the text used in names.
 */
#include "model/config.hpp"

namespace olg {

ScenarioConfig scenario_config(Scenario s) {
  ScenarioConfig c;
  c.scenario = s;
  switch (s) {
    case Scenario::Baseline:
    case Scenario::OwnReform:  // reform_config builds these
      break;
    case Scenario::Reform1999:
      c.name = "1999 reform";
      c.reformed = true;
      break;
    case Scenario::Reform2011:
    // Both laws build on the 1999 path and share this branch; law2013 picks the values in which
    // they differ.
    case Scenario::Reform2013: {
      const bool law2013 = s == Scenario::Reform2013;
      c.name = law2013 ? "2013 reform" : "2011 reform";
      c.file_prefix = law2013 ? "2013_" : "2011_";
      c.contributions = law2013 ? ContributionRule::Law2013 : ContributionRule::Law2011;
      c.reformed = true;
      c.from_1999_path = true;
      c.subaccount_valorised = true;
      // The 2013 law keeps half of the funded contribution in pillar I, moves the funds'
      // bonds there and leaves the funds with capital only.
      c.subaccount_share = law2013 ? 0.5 : 0.0;
      c.move_bonds = c.funds_hold_capital = law2013;
      break;
    }
  }
  return c;
}

ScenarioConfig reform_config(const ReformSpec& r) {
  ScenarioConfig c;
  c.scenario = Scenario::OwnReform;
  c.name = r.name;
  c.file_prefix = r.prefix();
  c.contributions = ContributionRule::OwnPath;
  c.reformed = true;
  c.from_1999_path = true;
  c.subaccount_valorised = true;
  c.subaccount_share = r.subaccount_share;
  c.move_bonds = r.move_bonds;
  c.funds_hold_capital = r.funds_hold_capital;
  // Period 1 is 1999, so a reform of 2012 gets period 14.
  c.reform_period = r.year - 1998;
  // Points into r, so the ReformSpec must outlive the returned config and its copies.
  c.funded_contribution = &r.contribution;
  return c;
}

std::string table_name(const ScenarioConfig& sc) {
  switch (sc.scenario) {
    case Scenario::Baseline: return "baseline";
    case Scenario::Reform1999: return "reform_1999";
    case Scenario::Reform2011: return "reform_2011";
    case Scenario::Reform2013: return "reform_2013";
    case Scenario::OwnReform: break;
  }
  // Reached by an own reform, which has no fixed table name and uses its own.
  return std::string(sc.name);
}

std::string_view household_tag(HouseholdType h) { return h == HouseholdType::Patient ? "1.0_" : "0.9_"; }
std::string_view financing_tag(Financing f) { return f == Financing::PublicDebt ? "debtC_" : "taxC__"; }
std::string_view household_name(HouseholdType h) { return h == HouseholdType::Patient ? "patient" : "impatient"; }
std::string_view financing_name(Financing f) { return f == Financing::PublicDebt ? "debt" : "tax"; }

}  // namespace olg
