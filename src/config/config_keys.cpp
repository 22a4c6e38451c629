/*
 * Builds the tables of configuration keys and supplies the checks and texts that go with them.
 * Each key couples a dotted name, a type, a range or list of choices and a help text with a get
 * and a set closure that read and write one field of the caller's RunSettings or ReformSpec. A
 * value is meant to pass through check_value first and through the key's set afterwards, because
 * the setters take the variant's alternative without testing it. The closures keep raw pointers or
 * references, so the bound object must outlive its keys and stay at the same address. range_text
 * words the limits for check_value's messages, and nearest_key proposes a key for a misspelt name.
 */
#include "config/config_keys.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "demography/demography_keys.hpp"
#include "model/levers.hpp"

namespace olg {

namespace {

// Stands for "no upper limit": range_text looks for an infinite hi and then prints the lower bound
// alone.
constexpr double kInf = std::numeric_limits<double>::infinity();

using Range = KeyRange;
// The fields are lo, hi, lo_open, hi_open; an open end excludes the bound itself, so 0 and 1 are
// both refused here.
constexpr Range kOpenUnit{0, 1, true, true};      // (0, 1)
// The upper end is marked closed, so infinity would satisfy the comparison x <= hi; check_value's
// separate isfinite test is what refuses it.
constexpr Range kPositive{0, kInf, true, false};  // > 0

// Binds a double field. The ConfigKey is filled by position, here and in the helpers below, so a
// change in the order of its members must be carried through all of these initialisers and the
// keys built by hand further down.
ConfigKey real(std::string name, double* field, Range r, std::string comment) {
  ConfigKey k{std::move(name), KeyType::Real, std::move(comment), r.lo, r.hi, r.lo_open, r.hi_open, {}, false, {}, {}, false, nullptr, nullptr};
  // The field is read when get is called, not when the key is made, so a key reports later changes
  // of the field too.
  k.get = [field] { return KeyValue(*field); };
  // A whole number written for a real key arrives as long long and is converted, so 1 and 1.0
  // store the same value. Any other alternative makes std::get throw, which is why check_value has
  // to come first.
  k.set = [field](const KeyValue& v) {
    *field = std::holds_alternative<double>(v) ? std::get<double>(v) : static_cast<double>(std::get<long long>(v));
  };
  return k;
}

// Binds a field of any integer type. The bounds are doubles, which hold whole numbers exactly up
// to 2^53, so even a limit of 1e12 is compared exactly.
template <class Int>
ConfigKey integer(std::string name, Int* field, double lo, double hi, std::string comment) {
  ConfigKey k{std::move(name), KeyType::Integer, std::move(comment), lo, hi, false, false, {}, false, {}, {}, false, nullptr, nullptr};
  k.get = [field] { return KeyValue(static_cast<long long>(*field)); };
  // The cast to Int is not checked: the key's range has to lie within what Int can hold. A double
  // is not accepted here, matching check_value, which refuses one for an integer key.
  k.set = [field](const KeyValue& v) { *field = static_cast<Int>(std::get<long long>(v)); };
  return k;
}

ConfigKey boolean(std::string name, bool* field, std::string comment) {
  ConfigKey k{std::move(name), KeyType::Boolean, std::move(comment), 0, 0, false, false, {}, false, {}, {}, false, nullptr, nullptr};
  k.get = [field] { return KeyValue(*field); };
  k.set = [field](const KeyValue& v) { *field = std::get<bool>(v); };
  return k;
}

// Binds a free text. check_value tests only that the value is a string, so an empty text or an
// unknown name passes and has to be judged by whoever uses the field.
ConfigKey text(std::string name, std::string* field, std::string comment) {
  ConfigKey k{std::move(name), KeyType::Text, std::move(comment), 0, 0, false, false, {}, false, {}, {}, false, nullptr, nullptr};
  k.get = [field] { return KeyValue(*field); };
  k.set = [field](const KeyValue& v) { *field = std::get<std::string>(v); };
  return k;
}

template <class Enum>
ConfigKey choice(std::string name, Enum* field, std::vector<std::string> names, std::vector<Enum> values,
                 std::string comment) {
  ConfigKey k{std::move(name), KeyType::Choice, std::move(comment), 0, 0, false, false, names, false, {}, {}, false, nullptr, nullptr};
  k.get = [field, names, values] {
    for (std::size_t i = 0; i < values.size(); ++i)
      if (values[i] == *field) return KeyValue(names[i]);
    // A field holding a value outside the list is reported under the first name, so names must not
    // be empty.
    return KeyValue(names[0]);
  };
  // A name that is not in the list leaves the field as it was, without an error; check_value is
  // the step that reports it.
  k.set = [field, names, values](const KeyValue& v) {
    const std::string& s = std::get<std::string>(v);
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == s) *field = values[i];
  };
  return k;
}

// Adds the seven keys of one household type. The type becomes the middle part of the name, so
// "patient" gives household.patient.beta, and h must be that type's own values, since nothing else
// ties the two together.
void household_keys(std::vector<ConfigKey>& keys, const std::string& type, HouseholdValues& h) {
  const std::string p = "household." + type + ".";
  keys.push_back(real(p + "beta", &h.beta, {0, 1, true, false}, "present-bias factor"));
  // The range reaches past 1 because a discount factor above 1 is in use: the impatient type's
  // default is 1.01.
  keys.push_back(real(p + "delta", &h.delta, {0, 2, true, true}, "yearly discount factor"));
  keys.push_back(real(p + "phi", &h.phi, kOpenUnit, "weight of consumption in utility (1 - phi on leisure)"));
  keys.push_back(real(p + "depr", &h.depr, kShare, "depreciation rate of capital, per year"));
  keys.push_back(real(p + "theta_old", &h.theta_old, {0, 2, false, true},
                      "defined benefit of the old system as a share of the benefit base"));
  keys.push_back(real(p + "theta_new", &h.theta_new, {0, 2, false, true},
                      "defined benefit of new pensioners as a share of the benefit base (baseline)"));
  keys.push_back(real(p + "contrib_rate", &h.contrib_rate, kShare,
                      "pension contribution in the model, share of the gross wage"));
}

std::string number(double v) { return fmt::format("{}", v); }

}  // namespace

// Gives a lever key its closures. A lever is in one of three states, which get and set translate:
// not given (an empty text), a number, or the name of a file. The key's name, type and range are
// left as the caller set them.
void bind_lever(ConfigKey& k, Lever* field) {
  k.get = [field] {
    if (!field->given) return KeyValue(std::string());
    // The file name takes precedence, since field->value may still hold a number from before the
    // file was named.
    return field->file.empty() ? KeyValue(field->value) : KeyValue(field->file);
  };
  // Writing an empty text takes the lever back to not given, so the value get returns for an unset
  // lever can be passed to set and changes nothing that counts.
  k.set = [field](const KeyValue& v) {
    if (std::holds_alternative<std::string>(v)) {
      field->file = std::get<std::string>(v);
      field->given = !field->file.empty();
      return;
    }
    field->value = std::holds_alternative<double>(v) ? std::get<double>(v) : static_cast<double>(std::get<long long>(v));
    // Without clearing the name, get would go on returning the earlier file instead of the number
    // just written.
    field->file.clear();
    field->given = true;
  };
}

// Lists the keys of the whole run in a fixed order, section by section, each bound to a field of
// run. Call it once run.reforms holds its reforms: their names are copied into the choices of
// run.scenarios at this moment, and a reform added later would be refused there as unknown.
std::vector<ConfigKey> configuration_keys(RunSettings& run) {
  ModelValues& v = run.values;
  std::vector<ConfigKey> keys;
  keys.push_back(choice("run.household", &run.household, {"patient", "impatient"},
                        {HouseholdType::Patient, HouseholdType::Impatient}, "household type"));
  keys.push_back(choice("run.financing", &run.financing, {"debt", "tax"},
                        {Financing::PublicDebt, Financing::ConsumptionTax},
                        "financing of the transition: public debt first, or the consumption tax every year"));
  keys.push_back(choice("run.long_run", &run.long_run_of_path, {"path", "classic"}, {true, false},
                        "each scenario's final steady state: \"path\", solved under the rules its path ends with "
                        "(the path settles into it); \"classic\", the classic program's (a reform's under the 1999 "
                        "reform's account rules)"));
  {
    // Built by hand because no helper makes list keys. The choices are filled below from the
    // built-in scenarios' ids and then the reforms' names, and check_value holds each item of the
    // list against them. An empty list passes and means all scenarios.
    ConfigKey k{"run.scenarios", KeyType::List,
                "the scenarios to solve (empty: all, with every reform of [[reform]])", 0, 0, false, false,
                {}, false, {}, {}, false, nullptr, nullptr};
    for (Scenario s : kBuiltinScenarios) k.choices.push_back(scenario_config(s).id);
    for (const ReformSpec& r : run.reforms) k.choices.push_back(r.name);
    k.get = [&run] { return KeyValue(run.scenarios); };
    k.set = [&run](const KeyValue& x) { run.scenarios = std::get<std::vector<std::string>>(x); };
    keys.push_back(std::move(k));
  }

  {
    // The choices stay empty, so check_value takes any list of texts here and does not test
    // whether a name is a column of welfare.csv.
    ConfigKey k{"report.compare", KeyType::List,
                "the comparisons (welfare.csv columns) the charts and report.html show (empty: every one)", 0, 0,
                false, false, {}, false, {}, {}, false, nullptr, nullptr};
    k.get = [&run] { return KeyValue(run.report.compare); };
    k.set = [&run](const KeyValue& x) { run.report.compare = std::get<std::vector<std::string>>(x); };
    keys.push_back(std::move(k));
  }
  keys.push_back(integer("report.welfare_first_born", &run.report.welfare_first_born, 1900, 2280,
                         "first birth year of the welfare chart"));
  keys.push_back(integer("report.welfare_last_born", &run.report.welfare_last_born, 1900, 2280,
                         "last birth year of the welfare chart (after welfare_first_born)"));

  keys.push_back(real("technology.alpha", &v.alpha, kOpenUnit, "capital share of output"));

  FiscalValues& f = v.fiscal;
  keys.push_back(real("fiscal.tau_l", &f.tau_l, kShare, "labour-income tax rate (every year)"));
  keys.push_back(real("fiscal.tau_k", &f.tau_k, kShare, "capital-income tax rate (every year)"));
  keys.push_back(real("fiscal.tC", &f.tC, kShare, "consumption-tax rate where no budget rule sets it"));
  keys.push_back(real("fiscal.gy", &f.gy, kShare, "government consumption as a share of output"));
  keys.push_back(real("fiscal.debt_y", &f.debt_y, {0, 5, false, false}, "public debt / output in the steady states"));
  keys.push_back(real("fiscal.debt_prem", &f.debt_prem, {0, 1, false, false},
                      "bond premium per unit of debt/output above debt_y (reformed transitions)"));
  keys.push_back(real("fiscal.debt_cap", &f.debt_cap, {0, 5, false, false},
                      "debt ceiling: public debt / output above which debt financing freezes the ratio"));
  keys.push_back(real("fiscal.bond_ratio", &f.bond_ratio, kUnit, "return on bonds / return on capital"));
  keys.push_back(integer("fiscal.debt_freeze_year", &f.debt_freeze_year, 2000, 2299,
                         "last year debt financing may freeze the debt ratio"));
  keys.push_back(integer("fiscal.debt_decay_years", &f.debt_decay_years, 1, 1000,
                         "after it, years for the gap of the debt ratio to debt_y to fall by the factor e"));
  keys.push_back(choice("fiscal.debt_rule", &f.debt_rule, {"freeze", "hold_ceiling"}, {std::string("freeze"),
                        std::string("hold_ceiling")},
                        "debt financing above debt_cap: \"freeze\" keeps the ratio of the year it crossed, "
                        "\"hold_ceiling\" holds it at debt_cap (the consumption tax pays the rest)"));

  household_keys(keys, "patient", v.patient);
  household_keys(keys, "impatient", v.impatient);

  keys.push_back(boolean("household.work_after_pension_age", &v.work_after_pension_age,
                         "those at or past the first retirement age may work, at the wage of their age, while drawing "
                         "their pension (every year); their contributions are pillar-I revenue"));
  keys.push_back(real("pension.pens_index", &v.pens_index, kUnit,
                      "share of wage growth in the indexation of running pensions"));
  ContributionValues& c = v.contributions;
  keys.push_back(real("contributions.statutory", &c.statutory, kOpenUnit,
                      "the law's whole pension contribution, share of the gross wage"));
  keys.push_back(real("contributions.pillar1", &c.pillar1, kShare, "of it to pillar I under the 1999 law"));
  keys.push_back(real("contributions.funded", &c.funded, kShare, "of it to the funds under the 1999 law"));
  keys.push_back(real("contributions.law2013_total", &c.law2013_total, kOpenUnit,
                      "the 2013 law's whole contribution from 2015"));
  keys.push_back(real("contributions.law2013_extra", &c.law2013_extra, kShare,
                      "of it to the pillar-I sub-account on top, from 2015"));
  keys.push_back(real("contributions.initial_capital", &c.initial_capital, kOpenUnit,
                      "contribution rate the initial notional capital (1999) is counted at"));
  keys.push_back(integer("reforms.year", &v.reform_year, 2001, 2299,
                         "first year of the rules of the 2011 and 2013 reforms"));

  SolverValues& s = v.solver;
  keys.push_back(real("solver.damp", &s.damp, kShare, "weight of the old value in the steady states' update"));
  keys.push_back(real("solver.damp_hh", &s.damp_hh, kShare, "weight of the old value in the transitions' update"));
  keys.push_back(real("solver.c_min", &s.c_min, kPositive, "consumption floor, topped up by the government"));
  keys.push_back(real("solver.tol", &s.tol, kPositive, "a transition stops when its summed capital gap is below this"));
  keys.push_back(integer("solver.max_iterations", &run.transition.max_iterations, 1, 1e12,
                         "iteration cap of a transition (reached: warning, exit status 1)"));
  keys.push_back(integer("solver.stall_iterations", &run.transition.stall_iterations, 1, 1e12,
                         "iterations without a new lowest error (Anderson: without its lowest residual norm "
                         "halving) after which a transition stops as stalled"));
  TransitionOptions& t = run.transition;
  {
    // Names, methods and help text are gathered in one pass over kTransitionMethods, so the two
    // lists choice() pairs by position cannot get out of step and a method added to that table
    // appears here by itself.
    std::vector<std::string> names;
    std::vector<TransitionMethod> methods;
    std::string meaning = "transition solver:";
    for (const MethodName& x : kTransitionMethods) {
      names.emplace_back(x.name);
      methods.push_back(x.method);
      // The method has already been pushed, so a size of 1 marks the first entry, which gets no
      // semicolon. Two methods give: transition solver: "a", text; "b", text.
      meaning += fmt::format("{} \"{}\", {}", methods.size() == 1 ? "" : ";", x.name, x.description);
    }
    keys.push_back(choice("solver.method", &t.method, names, methods, meaning));
  }
  keys.push_back(integer("solver.anderson_memory", &t.anderson_memory, 1, kMaxAndersonMemory,
                         "Anderson: past iterates the least-squares step combines"));
  keys.push_back(real("solver.anderson_mixing", &t.anderson_mixing, {0, 1, true, false},
                      "Anderson: weight of the map's value in the accelerated step"));
  keys.push_back(integer("solver.warmup_iterations", &t.warmup_iterations, 0, 1e6,
                         "Anderson: damped iterations before the acceleration starts"));
  keys.push_back(real("solver.accuracy", &t.accuracy, kPositive,
                      "Anderson: stop when no carried value changes by more than this, relative to its scale"));
  keys.push_back(choice("solver.steady_method", &run.steady.method, {"damped", "newton"},
                        {SteadyMethod::Damped, SteadyMethod::Newton},
                        "steady-state solver: \"damped\", the damped fixed point on capital from a fixed start "
                        "(the classic program's); \"newton\" (a study's default), a quasi-Newton root of the "
                        "undamped map on capital, the households' aggregates, hours and bequests from a return "
                        "above growth (the damped one if it fails)"));
  keys.push_back(integer("solver.steady_iterations", &run.steady.iterations, 1, 1e9,
                         "iterations of every steady state"));
  keys.push_back(real("solver.steady_tolerance", &run.steady.tolerance, kPositive,
                      "a steady state counts as converged when its last capital change is below this"));

  InputFiles& in = run.inputs;
  // A table instead of ten separate calls, because these keys differ only in name, field and
  // description. The pointers lead into run.inputs, so the keys stay valid after this local array
  // is gone.
  const struct {
    const char* key;
    std::string* field;
    const char* comment;
  } files[] = {
      {"inputs.omega", &in.omega, "productivity by age (80 values)"},
      {"inputs.omega_flat", &in.omega_flat, "flat productivity by age (80 values; read and checked, not used)"},
      {"inputs.ofe", &in.ofe, "funded-pillar membership by age in 1999 (80 values; read, not used)"},
      {"inputs.init_cap", &in.init_cap, "initial notional pillar-I capital by age (80 values)"},
      {"inputs.gamma", &in.gamma, "technology growth factor by year (381 values)"},
      {"inputs.jbar", &in.jbar, "first retirement age index by year (381 whole numbers 11..80)"},
      {"inputs.t2switch", &in.t2switch, "funded contribution of the 2011 law by year (381 values)"},
      {"inputs.t2switch_2013", &in.t2switch_2013, "funded contribution of the 2013 law by year (381 values)"},
      {"inputs.pi", &in.pi, "survival to each age along each cohort's path (80 x 381 values)"},
      {"inputs.N", &in.N, "population by age and year (80 x 381 values)"},
  };
  // The ending on where the file is looked for is added here once for all ten. The file itself is
  // not opened, so a wrong name passes check_value.
  for (const auto& x : files)
    keys.push_back(text(x.key, x.field, std::string(x.comment) + ", in the data folder or an absolute path"));
  demography_keys(run.demography, keys);

  // [calibration] (its targets and weights, tables of numbers by steady_states.csv
  // column, are read and printed beside these: study/config_file.cpp).
  CalibrationSettings& cal = run.calibration;
  {
    // As with report.compare, the choices stay empty: check_value does not test whether an item
    // names a key, nor whether that key is a real one.
    ConfigKey k{"calibration.free", KeyType::List,
                "--calibrate: the real keys it solves for, each within its range (e.g. \"household.patient.delta\")",
                0, 0, false, false, {}, false, {}, {}, false, nullptr, nullptr};
    k.get = [&cal] { return KeyValue(cal.free); };
    k.set = [&cal](const KeyValue& x) { cal.free = std::get<std::vector<std::string>>(x); };
    keys.push_back(std::move(k));
  }
  keys.push_back(real("calibration.tolerance", &cal.tolerance, kPositive,
                      "--calibrate: a solution leaves no target's residual (achieved - wanted, relative to "
                      "max(|wanted|, 0.001)) above this"));
  keys.push_back(integer("calibration.max_evaluations", &cal.max_evaluations, 1, 1e6,
                         "--calibrate: initial steady states solved at most"));
  return keys;
}

// Lists the keys of one [[reform]] table, bound to r. If r is an element of a vector, that vector
// must not grow while the keys are in use, since a reallocation would leave their pointers
// dangling. Names carry no dotted prefix here, unlike those of configuration_keys.
std::vector<ConfigKey> reform_keys(ReformSpec& r) {
  std::vector<ConfigKey> keys;
  keys.push_back(text("name", &r.name, "letters, digits, '_' and '-'; names its rows and columns (required)"));
  keys.push_back(integer("year", &r.year, 2001, 2299,
                         "first year of the new rules, unforeseen before it, known from it on (required)"));
  // A text and not a choice, so check_value accepts any string; that the base exists and comes
  // earlier has to be established elsewhere.
  keys.push_back(text("base", &r.base,
                      "the scenario it starts from: reform_1999, reform_2011, reform_2013 or an earlier [[reform]]"));
  lever_keys(r, keys);
  keys.push_back(integer("retirement_age_years_per_step", &r.retirement_age_years_per_step, 0, 100,
                         "k >= 1: the age moves by one year every k years from the base's age in year towards "
                         "retirement_age; 0: at once"));
  // (whether they were written, too: a value that cannot change its base gets a note)
  keys.push_back(boolean("move_bonds", &r.move_bonds, "the funds' bonds go to pillar I in the reform year"));
  // Replaces the setter boolean() made, to record that the key was written at all: a written false
  // and an absent key leave the same value in the field. keys.back() must still be the key just
  // pushed, so nothing may be added between the two statements.
  keys.back().set = [&r](const KeyValue& v) {
    r.move_bonds = std::get<bool>(v);
    r.move_bonds_given = true;
  };
  keys.push_back(boolean("funds_hold_capital", &r.funds_hold_capital,
                         "from the reform year the funds hold capital only and credit its return"));
  keys.back().set = [&r](const KeyValue& v) {
    r.funds_hold_capital = std::get<bool>(v);
    r.funds_hold_capital_given = true;
  };
  // Work past the pension age.
  keys.push_back(boolean("work_after_pension_age", &r.work_after_pension_age,
                         "from year those at or past the first retirement age may work while drawing their pension "
                         "(true) or may not (false); not written: the base's rule"));
  // Here the flag decides the meaning and not just a note: a written false forbids the work, while
  // an absent key keeps the base's rule, though the field is false in both cases.
  keys.back().set = [&r](const KeyValue& v) {
    r.work_after_pension_age = std::get<bool>(v);
    r.work_after_pension_age_given = true;
  };
  keys.push_back(text("funds_start", &r.funds_start,
                      "the funds' assets the first capital share reads: \"base\" (the base's), \"zero\" (as the "
                      "built-in 2011 reform) or a scenario's"));
  keys.push_back(text("title", &r.title, "any text naming it in legends and the report (default: its name)"));
  // The law as it is written: account rules, the funds' assets and the debt, indexation.
  keys.push_back(choice("account_rules", &r.account_rules, {"base", "switch"},
                        {std::string("base"), std::string("switch")},
                        "the pension accounts' rules from year: \"base\" (its base's) or \"switch\" (the 2011 and "
                        "2013 laws')"));
  // The default 0 moves nothing. Any share above 0 also makes reform_config switch on the
  // valorised sub-account, as a contribution lever does.
  keys.push_back(real("move_funds_assets", &r.move_funds_assets, kUnit,
                      "share of the funds' whole balance (bonds and capital) moved to the pillar-I sub-accounts "
                      "in year"));
  keys.push_back(boolean("transfer_retires_debt", &r.transfer_retires_debt,
                         "the assets moved in year retire public debt instead of counting as revenue"));
  keys.push_back(choice("pens_index_basis", &r.pens_index_basis, {"base", "wage_bill", "average_wage"},
                        {std::string("base"), std::string("wage_bill"), std::string("average_wage")},
                        "what pens_index weighs from year: the growth of the \"wage_bill\" or of the "
                        "\"average_wage\" (\"base\": the base's)"));
  return keys;
}

// Returns an empty text when the reform has both required keys, otherwise a phrase for a message,
// such as "a name and a year". Year 0 can serve as the mark for not given because the key's range
// starts at 2001.
std::string reform_keys_missing(const ReformSpec& r) {
  std::vector<std::string> missing;
  if (r.name.empty()) missing.emplace_back("a name");
  if (r.year == 0) missing.emplace_back("a year");
  return fmt::format("{}", fmt::join(missing, " and "));
}

// Tests a value against its key without storing it. An empty result means acceptable; otherwise
// the text is a phrase to follow the key's name, such as "must be true or false". The alternatives
// it lets through for a type are those the matching setter can take, so the two have to be changed
// together.
std::string check_value(const ConfigKey& key, const KeyValue& v) {
  switch (key.type) {
    case KeyType::Real:
    case KeyType::Integer: {
      double x;
      if (key.type == KeyType::Integer) {
        // A value read as a double is refused even when it is whole, so 3.0 does not pass for an
        // integer key.
        if (!std::holds_alternative<long long>(v)) return "must be a whole number";
        x = static_cast<double>(std::get<long long>(v));
      } else if (std::holds_alternative<double>(v)) {
        x = std::get<double>(v);
      } else if (std::holds_alternative<long long>(v)) {
        x = static_cast<double>(std::get<long long>(v));
      } else {
        return "must be a number";
      }
      // The comparisons are written negated so that NaN, for which every ordering is false, counts
      // as outside. For the range (0, 1] of household.patient.beta, 0 fails because 0 > 0 is
      // false, while 1 passes because 1 <= 1 holds.
      const bool below = key.lo_open ? !(x > key.lo) : !(x >= key.lo);
      const bool above = key.hi_open ? !(x < key.hi) : !(x <= key.hi);
      if (!std::isfinite(x) || below || above) return "must lie in " + range_text(key);
      return "";
    }
    case KeyType::Lever: {
      // Any text passes, including the empty one that takes the lever back to not given; whether
      // the file can be read is not tested here.
      if (std::holds_alternative<std::string>(v)) return "";
      if (!std::holds_alternative<double>(v) && !std::holds_alternative<long long>(v))
        return "must be a number or a file name in quotes";
      // The number is checked by the same function on a copy of the key with the type Real. The
      // changed type ends the recursion after one step and keeps range_text from adding its own
      // mention of a file to the one appended below.
      ConfigKey real = key;
      real.type = KeyType::Real;
      const std::string problem = check_value(real, v);
      return problem.empty() ? "" : problem + " (or be a file name in quotes)";
    }
    case KeyType::Boolean: return std::holds_alternative<bool>(v) ? "" : "must be true or false";
    case KeyType::Text: return std::holds_alternative<std::string>(v) ? "" : "must be a text in quotes";
    case KeyType::Choice:
      // The type test has to stand first: it short-circuits, so std::get is reached only when the
      // value does hold a string.
      if (!std::holds_alternative<std::string>(v) ||
          std::find(key.choices.begin(), key.choices.end(), std::get<std::string>(v)) == key.choices.end())
        return "must be " + range_text(key);
      return "";
    case KeyType::List: {
      if (!std::holds_alternative<std::vector<std::string>>(v)) return "must be a list of texts";
      // The first item that is not among the choices ends the check and is named in the message. A
      // key without choices accepts any texts, an empty list passes, and repeated items are not
      // noticed.
      for (const std::string& item : std::get<std::vector<std::string>>(v))
        if (!key.choices.empty() && std::find(key.choices.begin(), key.choices.end(), item) == key.choices.end())
          return fmt::format("names an unknown scenario \"{}\" (known: {})", item, fmt::join(key.choices, ", "));
      return "";
    }
  }
  return "";
}

// Words what a key accepts, for use inside messages. Brackets follow the interval notation: a
// round one excludes the bound and a square one includes it, so {0, 1, true, false} becomes (0,
// 1].
std::string range_text(const ConfigKey& key) {
  switch (key.type) {
    case KeyType::Real:
    case KeyType::Integer:
      // Only the upper end is tested for infinity; the lower bound is taken to be finite.
      // kPositive therefore reads "> 0".
      if (std::isinf(key.hi)) return (key.lo_open ? "> " : ">= ") + number(key.lo);
      return fmt::format("{}{}, {}{}", key.lo_open ? '(' : '[', number(key.lo), number(key.hi),
                         key.hi_open ? ')' : ']');
    case KeyType::Lever: {
      ConfigKey real = key;
      real.type = KeyType::Real;
      return range_text(real) + ", or a file";
    }
    case KeyType::Boolean: return "true or false";
    case KeyType::Text: return "a text";
    case KeyType::Choice: {
      std::string out;
      // The first name gets no separator, the last " or " and those between a comma: "base",
      // "wage_bill" or "average_wage". Testing i == 0 first keeps a single choice free of a
      // leading "or".
      for (std::size_t i = 0; i < key.choices.size(); ++i)
        out += (i == 0 ? "" : i + 1 == key.choices.size() ? " or " : ", ") + ("\"" + key.choices[i] + "\"");
      return out;
    }
    case KeyType::List:
      return key.choices.empty() ? "a list of texts" : fmt::format("a list of {}", fmt::join(key.choices, ", "));
  }
  return "";
}

// Finds the key with the smallest edit distance to name, counting inserted, deleted and replaced
// characters, and returns its full dotted name, or an empty text when none is close enough. On a
// tie the earlier key in the list wins.
std::string nearest_key(const std::vector<ConfigKey>& keys, const std::string& name) {
  if (name.size() > 200) return "";  // no key is near a name that long (and the distance would cost)
  auto distance = [](const std::string& a, const std::string& b) {
    // One row of the distance table is enough: after step i, row[j] is the distance between the
    // first i characters of a and the first j of b. It starts as 0, 1, 2 and so on, the cost of
    // building b's beginning from nothing.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      std::size_t diag = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= b.size(); ++j) {
        // The old row[j] is saved before it is overwritten, because the next column needs it as
        // its diagonal neighbour, the cost before a match or a replacement.
        const std::size_t up = row[j];
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
        diag = up;
      }
    }
    return row[b.size()];
  };
  std::string best;
  std::size_t best_d = std::numeric_limits<std::size_t>::max();
  for (const ConfigKey& k : keys) {
    std::size_t d = distance(name, k.name);
    // The last part alone also counts (a key given in the wrong table).
    const auto dot = k.name.rfind('.');
    // Applies only to a name written without a dot. For "taul" the whole of fiscal.tau_l is 8
    // edits away, but its last part tau_l only 1, so that key can be proposed.
    if (dot != std::string::npos && name.find('.') == std::string::npos)
      d = std::min(d, distance(name, k.name.substr(dot + 1)));
    if (d < best_d) {
      best_d = d;
      best = k.name;
    }
  }
  // Up to 3 edits are allowed, or a third of the name's length if that is more, so a name of 30
  // characters may differ by 10. With an empty key list best_d is still the largest size_t, and
  // the result is empty.
  return best_d <= std::max<std::size_t>(3, name.size() / 3) ? best : "";
}

}  // namespace olg
