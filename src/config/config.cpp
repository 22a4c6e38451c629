#include "config/config.hpp"
#include "model/calendar.hpp"

namespace olg {

ScenarioConfig reform_config(const ReformSpec& r, const ScenarioConfig& base) {
  ScenarioConfig c = base;  // the base's rules
  c.id = c.name = r.name;
  c.title = r.title.empty() ? r.name : r.title;
  c.file_prefix = r.prefix();
  c.kind = TransitionKind::Switch;
  c.base = r.base;
  // The funds its first capital share reads: the base's (its own path's), none, or a
  // named scenario's (the built-in 2013 reform reads the 2011 reform's).
  c.funds_from = r.funds_start == "base" ? r.base : r.funds_start == "zero" ? "" : r.funds_start;
  c.reference = r.base;
  c.comparison = comparison_name(r.name, r.base);
  c.in_classic_table = false;
  // A contribution lever sends money to the sub-account, valorised with the wage bill
  // (the 2011 law's formulas).
  if (r.funded_contribution.given || r.pillar1_contribution.given || r.subaccount_extra.given ||
      r.total_contribution.given || r.move_funds_assets > 0)
    c.subaccount_valorised = true;
  c.move_bonds = r.move_bonds;
  c.funds_hold_capital = base.funds_hold_capital || r.funds_hold_capital;
  c.reform_period = period_of_year(r.year);
  c.reform = &r;
  // The base's account rules, unless the reform takes the switch's.
  c.switch_account_rules = base.switch_account_rules || r.account_rules == "switch";
  return c;
}

}  // namespace olg
