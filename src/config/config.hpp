// The run's configuration as typed values: the reforms of the user's own and their
// levers, the further comparisons, the model's values, the input files, and the run's
// settings that hold them all.  The plan reads it to form each scenario's parameters
// (model/parameters.hpp); the kernels never include it: they read the run's setup and
// the scenario's description (model/state.hpp, model/scenario.hpp).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/lever.hpp"
#include "demography/settings.hpp"
#include "model/choices.hpp"
#include "model/dimensions.hpp"
#include "model/scenario.hpp"
#include "model/state.hpp"

namespace olg {

// A reform of the user's own, solved from the year it names on the path of its base.
// Its keys, with their ranges and meanings, are reform_keys (config/config_keys.cpp); the
// levers' rows, with how each is laid over the base, lever_keys (model/levers.cpp).
// Every lever is in force from `year`; before it the base's path holds.
struct ReformSpec {
  std::string name;                 // letters, digits, '_' and '-'; names its files and columns
  std::string title;                // any text, for legends and the report ("": its name)
  int year = 0;                     // first year of the new rules, 2001..2299 (0: not given)
  std::string base = "reform_1999";  // the scenario it starts from: a built-in reform or an earlier [[reform]]
  Lever funded_contribution;   // the funds' share of the gross wage
  Lever subaccount_share;      // share of the funded contribution kept by the pillar-I sub-account
  Lever subaccount_extra;      // points of the gross wage paid to the sub-account on top
  Lever pillar1_contribution;  // the pillar-I account's share of the gross wage
  Lever pens_index;            // share of wage growth in the indexation of running pensions
  Lever retirement_age;        // whole years of age (30..99) at which a cohort draws its first pension
  int retirement_age_years_per_step = 0;  // k >= 1: one year of age every k years towards it; 0: at once
  bool move_bonds = false;          // the funds' bonds go to pillar I in the reform year
  bool funds_hold_capital = false;  // the funds then hold capital only and credit its return
  bool move_bonds_given = false, funds_hold_capital_given = false;  // written in the configuration (for notes)
  std::string funds_start = "base";  // the funds the first capital share reads: "base", "zero" or a scenario
  // Work past the pension age: from `year` those at or past the first
  // retirement age may (true) or may not (false) work while drawing their pension; not
  // written: the base's rule.
  bool work_after_pension_age = false;
  bool work_after_pension_age_given = false;
  // The law as it is written: the whole contribution, the account rules, the funds'
  // assets and the debt, indexation (model/levers.cpp, docs/reforms.md).
  Lever total_contribution;           // the statutory contribution (share of the gross wage) from the year
  Lever pens_index_floor;             // lowest real growth of a running pension in a year (0: no fall)
  std::string account_rules = "base";  // "base": the base's account rules; "switch": the 2011 and 2013 laws'
  double move_funds_assets = 0;       // share of the funds' whole balance moved to pillar I in the year
  bool transfer_retires_debt = false;  // the assets moved retire public debt instead of counting as revenue
  std::string pens_index_basis = "base";  // "wage_bill" or "average_wage" from the year ("base": the base's)
  std::string prefix() const { return name + "_"; }
};

// A further welfare comparison ([[compare]]): the column <scenario>_vs_<reference>.
struct CompareSpec {
  std::string scenario;
  std::string reference;
};

// What the charts and the report page show ([report]).
struct ReportSettings {
  std::vector<std::string> compare;  // the comparisons shown, by welfare.csv column; empty: every one
  int welfare_first_born = 1930;     // the birth years the welfare chart draws
  int welfare_last_born = 2100;
};

// A household type's preferences and pension parameters.
struct HouseholdValues {
  double beta;          // present-bias factor
  double depr;          // depreciation rate of capital
  double delta;         // yearly discount factor
  double phi;           // weight of consumption in utility (1 − phi on leisure)
  double theta_old;     // replacement rate of the old defined benefit
  double theta_new;     // replacement rate of the defined benefit of new pensioners
  double contrib_rate;  // pension contribution (share of the gross wage) in the model
};

// The government's fixed values.
struct FiscalValues {
  double tau_l = 0.11;        // labour-income tax rate
  double tau_k = 0.19;        // capital-income tax rate
  double tC = 0.11;           // consumption-tax rate (starting value where the budget rule moves it)
  double gy = 0.2;            // government consumption / output
  double debt_y = 0.45;       // public debt / output in the steady states
  double debt_prem = 0.0;     // bond premium per unit of debt/output above debt_y
  double debt_cap = 0.55;     // debt ceiling: above it the debt ratio is frozen (debt financing)
  double bond_ratio = 0.33;   // bond return / return on capital
  int debt_freeze_year = 2092;  // last year the debt rule may freeze the debt ratio
  int debt_decay_years = 30;    // after it, the ratio returns to debt_y with this e-folding time
  // Debt financing above the ceiling: "freeze" keeps the ratio of the year it crossed,
  // "hold_ceiling" holds it at debt_cap (the consumption tax pays the rest).
  std::string debt_rule = "freeze";
};

// The contribution law: the statutory rate and its shares.
struct ContributionValues {
  double statutory = 0.1952;    // the law's whole contribution (share of the gross wage)
  double pillar1 = 0.1222;      // of it to pillar I under the 1999 law
  double funded = 0.073;        // of it to the funds under the 1999 law
  double law2013_total = 0.2152;  // the 2013 law's whole contribution from 2015
  double law2013_extra = 0.02;    // of it to the sub-account on top, from 2015
  double initial_capital = 0.1953;  // rate the initial pillar-I capital is counted at
};

// Damping and tolerances of the solvers.
struct SolverValues {
  double damp = 0.95;     // weight of the old value in the steady states' update
  double damp_hh = 0.6;   // weight of the old value in the transitions' update
  double c_min = 1e-5;    // consumption floor, topped up by the government
  double tol = 0.05;      // a transition stops when its summed capital gap falls below this
};

// Every built-in value of the model.  The defaults are the classic calibration.
struct ModelValues {
  double alpha = 0.31;  // capital share of output
  FiscalValues fiscal;
  HouseholdValues patient{1.0, 0.055, 0.9895, 0.53, 0.19, 0.19, 0.05};
  HouseholdValues impatient{0.9, 0.055, 1.01, 0.565, 0.1525, 0.1525, 0.061};
  double pens_index = 1.0;  // share of wage growth in the indexation of running pensions
  ContributionValues contributions;
  SolverValues solver;
  int reform_year = 2012;  // first year of the rules of the 2011 and 2013 reforms
  // Those at or past the first retirement age may work, at the wage of their age, while
  // drawing their pension, in every year of every scenario (the classic model: false).
  bool work_after_pension_age = false;
};

// A calibration ([calibration], solved with --calibrate): the free keys, each a real
// key of the key table moved within its range, and the targets, figures of the initial
// steady state named by their steady_states.csv column, in the order written.  A study
// run without --calibrate solves the configuration as it stands (docs/calibration.md).
struct CalibrationSettings {
  std::vector<std::string> free;                        // dotted key names
  std::vector<std::pair<std::string, double>> targets;  // column, wanted value
  std::vector<std::pair<std::string, double>> weights;  // column, weight (least squares); unnamed: 1
  double tolerance = 1e-10;  // largest scaled residual of a solution
  int max_evaluations = 2000;  // steady states solved at most
  bool given() const { return !free.empty() || !targets.empty() || !weights.empty(); }
};

// The names of the ten input files (in the data folder unless a path is absolute).
struct InputFiles {
  std::string omega = "_data_omega_tavrin.txt";
  std::string omega_flat = "_data_omega_jeden.txt";
  std::string ofe = "_data_OFE.txt";
  std::string init_cap = "_data_init_cap.txt";
  std::string gamma = "_data_gamma.txt";
  std::string jbar = "_data_jbar.txt";
  std::string t2switch = "_data_t2switch.txt";
  std::string t2switch_2013 = "_data_t2switch_13_3.txt";
  std::string pi = "_data_pi_vec.txt";
  std::string N = "_data_N_vec.txt";
};

// The run: fixed for all of its scenarios.  The part the kernels read (RunSetup) and what
// only the plan reads: the input files, the built-in values, the reforms of the user's
// own, further comparisons and the selection of scenarios.
struct RunSettings : RunSetup {
  RunSettings() = default;
  // The built-in values and no reforms of the user's own, with this setup.
  explicit RunSettings(const RunSetup& setup) : RunSetup(setup) {}

  InputFiles inputs;                   // names of the ten input files
  DemographySettings demography;       // the input files' population, or a projection ([demography])
  ModelValues values;                  // every built-in value
  std::vector<ReformSpec> reforms;     // reforms of the user's own
  std::vector<CompareSpec> compares;   // further welfare comparisons ([[compare]])
  std::vector<std::string> scenarios;  // the scenarios to solve, by table name; empty: all
  ReportSettings report;               // what the charts and the report page show
  CalibrationSettings calibration;     // [calibration]: used by --calibrate alone
};

// The description of a reform of the user's own: a Switch from the path of its base
// (whose description is `base`), compared with it; it keeps the base's rules and lays
// its levers over them from its year.
ScenarioConfig reform_config(const ReformSpec& r, const ScenarioConfig& base);

}  // namespace olg
