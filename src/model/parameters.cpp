#include "model/parameters.hpp"
#include "model/calendar.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "model/error.hpp"
#include "model/levers.hpp"
#include "files/text_io.hpp"
#include "model/warnings.hpp"

namespace olg {

namespace {

// Reads one value that must be finite and positive (population, survival).
double next_positive(NumberReader& in) {
  double v = in.next_finite();
  if (!(v > 0.0)) throw IoError(in.path(), in.line(), "value must be positive");
  return v;
}

}  // namespace

void read_inputs(const RunSettings& run, Demography& d) {
  const InputFiles& f = run.inputs;
  NumberReader omega(run.input_file(f.omega));
  NumberReader omega_flat(run.input_file(f.omega_flat));
  NumberReader t2(run.input_file(f.t2switch));
  NumberReader t2_2013(run.input_file(f.t2switch_2013));
  NumberReader gamma(run.input_file(f.gamma));
  NumberReader ofe(run.input_file(f.ofe));
  NumberReader nvec(run.input_file(f.N));
  NumberReader pivec(run.input_file(f.pi));
  NumberReader jbar(run.input_file(f.jbar));
  NumberReader init_cap(run.input_file(f.init_cap));

  for (int j = 1; j <= J; ++j) {
    d.omega(j) = omega.next_finite();
    omega_flat.next_finite();  // the flat profile: read and checked, not used by the scenarios
    ofe.next_finite();         // read for completeness; the model does not use it
    d.init_cap(j) = init_cap.next_finite();
  }
  for (int t = 1; t <= T; ++t) {
    d.gamma(t) = gamma.next_finite();
    int jb = jbar.next_int();
    // The benefit base averages the ten working ages before retirement, so the
    // retirement age index must leave ten of them, and cannot pass the last age.
    if (jb < 11 || jb > J)
      throw IoError(jbar.path(), jbar.line(), "retirement age index must be between 11 and 80");
    d.jbar(t) = jb;
    d.t2switch(t) = t2.next_finite();
    d.t2switch_2013(t) = t2_2013.next_finite();
  }
  for (int t = 1; t <= T; ++t)
    for (int j = 1; j <= J; ++j) {
      d.pi(j, t) = next_positive(pivec);
      d.N(j, t) = next_positive(nvec);
    }

  d.tech_level(1) = d.gamma(1);
  for (int t = 2; t <= T; ++t) d.tech_level(t) = d.tech_level(t - 1) * d.gamma(t);
  derive_demography(d);

  // Productivity profile in every period.
  for (int t = 1; t <= T; ++t)
    for (int j = 1; j <= J; ++j) d.omega_path(j, t) = d.omega(j);

  // Snapshots of the first and last period.
  d.jbar_old = d.jbar(1);
  d.jbar_new = d.jbar(T);
  d.gamma_old = d.gamma(1);
  d.gamma_new = d.gamma(T);
}

void read_inputs(const RunSetup& run, Demography& d) {
  read_inputs(RunSettings(run), d);
}

namespace {

// Migration: a cohort that is not the survivors of the one before it (to rounding).
bool has_migration(const Demography& d) {
  for (int t = 2; t <= T; ++t)
    for (int j = 2; j <= J; ++j) {
      const double survivors = d.N(j - 1, t - 1) * d.pi(j, t) / d.pi(j - 1, t - 1);
      if (std::fabs(d.N(j, t) - survivors) > 1e-9 * d.N(j, t)) {
        return true;
      }
    }
  return false;
}

// Survival, the inverse population, the deaths of every age and year, and the survivor
// ratios of the accounts (from the population without migration, from survival with it).
void survival_and_deaths(Demography& d) {
  for (int t = 1; t <= T; ++t) {
    const int t1 = t < T ? t : T - 1;  // the survival of the last period repeats the one before
    for (int j = 1; j < J; ++j) d.surv(j, t) = d.pi(j + 1, t1 + 1) / d.pi(j, t1);
    d.surv(J, t) = 0.0;
  }
  for (int t = 1; t <= T; ++t) {
    const double* n = d.N.period(t);
    double* inv = d.inv_N.period(t);
    double* sr = d.surv_ratio.period(t);
    double* dead = d.deaths.period(t);
    const double* s = d.surv.period(t);
    for (int j = 0; j < J; ++j) inv[j] = 1.0 / n[j];
    if (t < T && !d.migration) {
      const double* n1 = d.N.period(t + 1);
      for (int j = 0; j < J - 1; ++j) dead[j] = n[j] - n1[j + 1];
    } else {
      for (int j = 0; j < J - 1; ++j) dead[j] = n[j] * (1.0 - s[j]);
    }
    dead[J - 1] = n[J - 1];
    sr[0] = 0.0;
    if (t == 1) {
      for (int j = 1; j < J; ++j) sr[j] = 0.0;
    } else if (!d.migration) {
      const double* n0 = d.N.period(t - 1);
      for (int j = 1; j < J; ++j) sr[j] = n0[j - 1] / n[j];
    } else {
      const double* s0 = d.surv.period(t - 1);
      for (int j = 1; j < J; ++j) sr[j] = 1.0 / s0[j - 1];
    }
  }
}

// The steady states' snapshots and the deaths of their stationary populations.
void steady_state_populations(Demography& d) {
  for (int j = 1; j <= J; ++j) {
    d.pi_old(j) = d.pi(j, 1);
    d.pi_new(j) = d.pi(j, T);
    d.N_old(j) = d.N(j, 1);
    d.N_new(j) = d.N(j, T);
  }
  // The initial steady state is the economy of 1999, before any migration: its deaths
  // are always the fall of its cohorts, which makes them add up to its entrants (its
  // 1999 population is read as a stationary one).  The final one is stationary with
  // the migration of its years: its deaths come from survival when there is migration.
  for (int i = 1; i <= J; ++i) {
    if (i == J) {
      d.deaths_old(i) = d.N_old(i);
      d.deaths_new(i) = d.N_new(i);
      continue;
    }
    d.deaths_old(i) = d.N_old(i) - d.N_old(i + 1);
    d.deaths_new(i) = !d.migration ? d.N_new(i) - d.N_new(i + 1) : d.N_new(i) * (1.0 - d.pi_new(i + 1) / d.pi_new(i));
  }
}

// Whose savings are the next year's wealth (the arrivals bring residents' assets).
void wealth_weights(Demography& d) {
  if (!d.migration) {
    d.wealth_weight.assign(d.N);
    d.wealth_old.assign(d.N_old);
    d.wealth_new.assign(d.N_new);
  } else {
    for (int t = 1; t <= T; ++t)
      for (int j = 1; j <= J; ++j) {
        const double arrivals = j == J ? 0.0 : t < T ? d.N(j + 1, t + 1) - d.N(j, t) * d.surv(j, t)
                                                     : d.N_new(j + 1) - d.N_new(j) * d.pi_new(j + 1) / d.pi_new(j);
        d.wealth_weight(j, t) = d.N(j, t) + arrivals;
      }
    d.wealth_old.assign(d.N_old);  // 1999: no migration
    for (int j = 1; j <= J; ++j)
      d.wealth_new(j) = d.N_new(j) + (j == J ? 0.0 : d.N_new(j + 1) - d.N_new(j) * d.pi_new(j + 1) / d.pi_new(j));
  }
}

// The year's flows: population, life expectancy at 65, entrants, deaths, net migration.
void yearly_flows(Demography& d) {
  for (int t = 1; t <= T; ++t) {
    double pop = 0;
    for (int j = 1; j <= J; ++j) pop += d.N(j, t);
    d.population(t) = pop;
    d.life_expectancy_65(t) = 0;
    double lx = 1.0, e = 0.0;
    for (int j = 65 - 19; j <= J; ++j) {
      const double s = d.surv(j, t);
      e += lx * (1.0 + s) / 2.0;
      lx *= s;
    }
    d.life_expectancy_65(t) = e;
    if (t == 1) {
      d.entrants(t) = d.deaths_total(t) = d.net_migration(t) = 0.0;
      continue;
    }
    double dead = 0, arrivals = 0;
    for (int j = 1; j <= J; ++j) dead += d.deaths(j, t - 1);
    for (int j = 2; j <= J; ++j) arrivals += d.N(j, t) - (d.N(j - 1, t - 1) - d.deaths(j - 1, t - 1));
    d.entrants(t) = d.N(1, t) - d.migrants_20(t);
    d.deaths_total(t) = dead;
    d.net_migration(t) = arrivals + d.migrants_20(t);
  }}

}  // namespace

void derive_demography(Demography& d) {
  d.migration = has_migration(d);
  survival_and_deaths(d);
  steady_state_populations(d);
  wealth_weights(d);
  yearly_flows(d);
}

namespace {

// 1. Fixed values; the paths follow their scalars.
void fixed_values(const ModelValues& v, const ScenarioConfig& sc, Parameters& p) {
  p.alpha = v.alpha;
  p.tau_k = v.fiscal.tau_k;
  p.tC = v.fiscal.tC;
  p.tau_l_path.fill(v.fiscal.tau_l);
  p.tau_k_path.fill(p.tau_k);
  p.tC_path.fill(p.tC);
  p.gy = v.fiscal.gy;
  p.gy_path.fill(p.gy);
  p.bond_ratio.fill(v.fiscal.bond_ratio);
  p.debt_y = v.fiscal.debt_y;
  p.debt_prem = v.fiscal.debt_prem;
  p.debt_cap = v.fiscal.debt_cap;
  p.debt_freeze_end = period_of_year(v.fiscal.debt_freeze_year);
  p.debt_decay = static_cast<float>(v.fiscal.debt_decay_years);
  p.pens_index = v.pens_index;
  p.pens_index_path.fill(p.pens_index);
  p.damp = v.solver.damp;
  p.damp_hh = v.solver.damp_hh;
  p.c_min = v.solver.c_min;
  p.tol = v.solver.tol;
  p.t_reform = sc.reform_period > 0 ? sc.reform_period : period_of_year(v.reform_year);
  p.init_cap_rate = v.contributions.initial_capital;
  p.contrib_weight.fill(1.0f);
  p.debt_hold_ceiling = v.fiscal.debt_rule == "hold_ceiling";
  p.pens_index_floor.fill(-std::numeric_limits<double>::infinity());
  p.pens_index_average.fill(0.0);
  p.t_funds_move = 0;
  p.funds_move_share = 0.0;
  p.t_move_retires_debt = 0;
}

// 2. The household type's values.
void household_values(HouseholdType household, const ModelValues& v, Parameters& p) {
  const HouseholdValues& h = household == HouseholdType::Patient ? v.patient : v.impatient;
  p.beta = h.beta;
  p.depr = h.depr;
  p.delta = h.delta;
  p.phi = h.phi;
  p.theta_old = h.theta_old;
  p.theta_new = h.theta_new;
  p.contrib_rate = h.contrib_rate;
}

// 3. The contribution split of the scenario's law, and the points paid to the sub-account
//    on top of the statutory contribution.
void contribution_split(const ModelValues& v, const ScenarioConfig& sc, const Demography& d, const Parameters& p,
                        ContributionSplit& s) {
  // The law's rate enters two formulas in single precision.
  const ContributionValues& law = v.contributions;
  const double statutory = law.statutory;
  const double statutory_f = static_cast<double>(static_cast<float>(law.statutory));
  const double share_I = law.pillar1 / statutory, share_II = law.funded / statutory;
  const double c = p.contrib_rate;
  switch (sc.contributions) {
    case ContributionRule::Law2011: {
      const Path& funded = d.t2switch;
      s.tau_I.fill(share_I * c);
      for (int t = 1; t <= T; ++t)
        for (int j = 1; j <= J; ++j) {
          s.tau_II(j, t) = funded(t) / statutory_f * c;
          s.tau_Ia(j, t) = static_cast<double>(p.contrib_weight(j, t)) * c - s.tau_I(j, t) - s.tau_II(j, t);
        }
      s.tau_I_ss = share_I * c;
      s.tau_II_ss = funded(kLastSolved + 1) / statutory * c;
      s.tau_Ia_ss = (law.funded - funded(T)) / statutory * c;
      break;
    }
    case ContributionRule::Law2013: {
      const double share_2013 = law.law2013_total / statutory, extra_2013 = law.law2013_extra / statutory;
      s.tau_I.fill(share_I * c);
      for (int t = 1; t <= T; ++t)
        for (int j = 1; j <= J; ++j) {
          const double t2 = d.t2switch_2013(t);
          s.tau_II(j, t) = t <= 16 ? t2 / statutory * c : t2 / statutory_f * (share_2013 * c);
          s.tau_Ia(j, t) = static_cast<double>(p.contrib_weight(j, t)) * c - s.tau_I(j, t) - s.tau_II(j, t);
          if (t >= 17) s.tau_Ia(j, t) += extra_2013 * c;
        }
      s.tau_I_ss = s.tau_I(1, kLastSolved + 1);
      s.tau_II_ss = s.tau_II(1, kLastSolved + 1);
      s.tau_Ia_ss = s.tau_Ia(1, kLastSolved + 1);
      break;
    }
    case ContributionRule::Law1999:
      s.tau_I.fill(share_I * c);
      s.tau_II.fill(share_II * c);
      s.tau_Ia.fill(0.0);
      s.tau_I_ss = share_I * c;
      s.tau_II_ss = share_II * c;
      s.tau_Ia_ss = 0.0;
      break;
  }

  // The points paid to the sub-account on top of the statutory contribution.
  s.total_added.fill(0.0);
  s.total_added_ss = 0.0;
  const bool law2013 = sc.contributions == ContributionRule::Law2013;
  for (int t = 1; t <= T; ++t) s.extra(t) = law2013 && t >= 17 ? law.law2013_extra / statutory * c : 0.0;
  s.extra_ss = s.extra(T);
}

// 4. Pillar-II participation factor: the share of the funded contribution that reaches
//    the funds from the reform period on; the periods of the funds' capital and bonds rules.
void funds_participation(const ScenarioConfig& sc, Parameters& p, ContributionSplit& s) {
  const double e = 1.0 - sc.subaccount_share;
  for (int t = 1; t <= T; ++t) s.ofe_factor(t) = t < p.t_reform ? 1.0 : e;
  s.ofe_factor_ss = s.ofe_factor(kLastSolved + 1);
  p.t_funds_capital = sc.funds_hold_capital ? p.t_reform : 0;
  p.t_bond_move = sc.move_bonds ? p.t_reform : 0;
}

}  // namespace

void scenario_parameters(const RunSettings& run, const ScenarioConfig& sc, const Demography& d, Parameters& p,
                         ContributionSplit& s) {
  if (sc.reform) {
    // A reform of the user's own: its base's parameters and split, then its levers.
    const std::optional<ScenarioConfig> base = find_scenario(run.reforms, sc.base, run.reforms.size());
    if (!base) throw RunError(fmt::format("{}: its base \"{}\" is not a known scenario", sc.name, sc.base));
    scenario_parameters(run, *base, d, p, s);
    apply_levers(run, sc, p, s);
    return;
  }
  fixed_values(run.values, sc, p);
  p.debt_settles = run.long_run_of_path;
  p.works_past_age = run.values.work_after_pension_age;
  p.work_past_age.fill(p.works_past_age ? 1.0 : 0.0);
  household_values(run.household, run.values, p);
  contribution_split(run.values, sc, d, p, s);
  funds_participation(sc, p, s);
}

namespace {

bool same_path(const Path& a, const Path& b) { return std::memcmp(a.data(), b.data(), Path::size() * sizeof(double)) == 0; }
bool same_table(const Table& a, const Table& b) {
  return std::memcmp(a.data(), b.data(), Table::size() * sizeof(double)) == 0;
}

// Whether a lever left the base's parameters and split as they were.
bool nothing_changed(const Parameters& p, const ContributionSplit& s, const Parameters& bp,
                     const ContributionSplit& bs) {
  return same_table(s.tau_I, bs.tau_I) && same_table(s.tau_II, bs.tau_II) && same_table(s.tau_Ia, bs.tau_Ia) &&
         same_path(s.extra, bs.extra) && same_path(s.total_added, bs.total_added) &&
         same_path(s.ofe_factor, bs.ofe_factor) && s.tau_I_ss == bs.tau_I_ss && s.tau_II_ss == bs.tau_II_ss &&
         s.tau_Ia_ss == bs.tau_Ia_ss && s.extra_ss == bs.extra_ss && s.ofe_factor_ss == bs.ofe_factor_ss &&
         same_path(p.pens_index_path, bp.pens_index_path) && p.pens_index == bp.pens_index &&
         same_path(p.pens_index_floor, bp.pens_index_floor);
}

}  // namespace

void warn_idle_levers(const RunSettings& run, const ScenarioConfig& sc, const Demography& d) {
  if (!sc.reform) return;
  const std::optional<ScenarioConfig> base = find_scenario(run.reforms, sc.base, run.reforms.size());
  if (!base) return;
  auto bp = std::make_unique<Parameters>();
  auto bs = std::make_unique<ContributionSplit>();
  scenario_parameters(run, *base, d, *bp, *bs);
  auto p = std::make_unique<Parameters>();
  auto s = std::make_unique<ContributionSplit>();
  const ReformSpec& r = *sc.reform;
  const int tr = period_of_year(r.year);
  std::vector<ConfigKey> rows;
  ReformSpec only = r;  // r with one lever at a time
  lever_keys(only, rows);
  std::vector<Lever> kept;
  for (const ConfigKey& k : rows) kept.push_back(*k.lever);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!kept[i].given || !rows[i].apply) continue;
    for (std::size_t k = 0; k < rows.size(); ++k) rows[k].lever->given = k == i;
    ScenarioConfig one = sc;
    one.reform = &only;
    *p = *bp;
    *s = *bs;
    try {
      rows[i].apply(LeverApplication{run, one, only, tr, *p, *s});
    } catch (const RunError&) {
      continue;  // (the levers together are checked by the run itself)
    }
    if (nothing_changed(*p, *s, *bp, *bs))
      warn(fmt::format("reform {}: {} changes nothing from {}: its values are those of its base {}",
                       quote_escaped(r.name, 64), rows[i].name, r.year, quote_escaped(r.base, 64)));
  }
}

void prepare_scenario(Model& m, const RunSettings& run, const ScenarioConfig& sc) {
  m.run = run;  // the kernels' part of the settings
  m.scenario = sc;
  // The retirement age path of the scenario; the input's is kept aside the first time a
  // reform changes it, and put back for the scenarios that do not.
  Demography& d = m.demo;
  if (!d.jbar_moved) d.jbar_input.assign(d.jbar);
  d.jbar_moved = retirement_path(run, sc, d.jbar_input, d.jbar) || d.jbar_moved;
  if (d.jbar_moved) d.jbar_new = d.jbar(T);
  scenario_parameters(run, m.scenario, m.demo, m.par, m.split);
}

void prepare_scenario(Model& m, const ScenarioConfig& sc) {
  prepare_scenario(m, RunSettings(m.run), sc);
}

void prepare_scenario(Model& m, Scenario s) { prepare_scenario(m, scenario_config(s)); }

}  // namespace olg
