#include "model/parameters.hpp"

#include <cmath>

#include "model/text_io.hpp"

namespace olg {

namespace {

struct TypeValues {
  double beta, depr, delta, phi, theta, contrib_rate;
};

TypeValues type_values(HouseholdType h) {
  switch (h) {
    case HouseholdType::Impatient: return {0.9, 0.055, 1.01, 0.565, 0.1525, 0.061};
    case HouseholdType::Patient: break;
  }
  return {1.0, 0.055, 0.9895, 0.53, 0.19, 0.05};
}

// Reads one value that must be finite and positive (population, survival).
double next_positive(NumberReader& in) {
  double v = in.next_finite();
  if (!(v > 0.0)) throw IoError(in.path(), in.line(), "value must be positive");
  return v;
}

}  // namespace

void read_inputs(const RunSettings& run, Demography& d) {
  NumberReader omega(run.input_file("_data_omega_tavrin.txt"));
  NumberReader omega_flat(run.input_file("_data_omega_jeden.txt"));
  NumberReader t2(run.input_file("_data_t2switch.txt"));
  NumberReader t2_2013(run.input_file("_data_t2switch_13_3.txt"));
  NumberReader gamma(run.input_file("_data_gamma.txt"));
  NumberReader ofe(run.input_file("_data_OFE.txt"));
  NumberReader nvec(run.input_file("_data_N_vec.txt"));
  NumberReader pivec(run.input_file("_data_pi_vec.txt"));
  NumberReader jbar(run.input_file("_data_jbar.txt"));
  NumberReader init_cap(run.input_file("_data_init_cap.txt"));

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
  for (int j = 1; j <= J; ++j) {
    d.pi_old(j) = d.pi(j, 1);
    d.pi_new(j) = d.pi(j, T);
    d.N_old(j) = d.N(j, 1);
    d.N_new(j) = d.N(j, T);
  }
}

void derive_demography(Demography& d) {
  for (int t = 1; t <= T; ++t) {
    const double* n = d.N.period(t);
    double* inv = d.inv_N.period(t);
    double* sr = d.surv_ratio.period(t);
    for (int j = 0; j < J; ++j) inv[j] = 1.0 / n[j];
    sr[0] = 0.0;
    if (t == 1) {
      for (int j = 1; j < J; ++j) sr[j] = 0.0;
    } else {
      const double* n0 = d.N.period(t - 1);
      for (int j = 1; j < J; ++j) sr[j] = n0[j - 1] / n[j];
    }
  }
}

void scenario_parameters(HouseholdType household, const ScenarioConfig& sc, const Demography& d, Parameters& p,
                         ContributionSplit& s) {
  // 1. Fixed values.
  p.alpha = 0.31;
  p.tau_l = 0.11;
  p.tau_k = 0.19;
  p.tC = 0.11;
  p.tau_l_path.fill(0.11);
  p.tau_k_path.fill(0.19);
  p.tC_path.fill(0.11);
  p.gy = 0.2;
  p.gy_path.fill(0.2);
  p.bond_ratio.fill(0.33);
  p.debt_y = 0.45;
  p.debt_prem = 0.0;
  p.debt_cap = 0.55;
  p.pens_index = 1.0;
  p.damp = 0.95;
  p.damp_hh = 0.6;
  p.c_min = 1e-5;
  p.tol = 0.05;
  p.t_reform = 14;
  p.contrib_weight.fill(1.0f);

  // 2. Household type.
  const TypeValues tv = type_values(household);
  p.beta = tv.beta;
  p.depr = tv.depr;
  p.delta = tv.delta;
  p.phi = tv.phi;
  p.theta_old = p.theta_new = tv.theta;
  p.contrib_rate = tv.contrib_rate;

  // 3. Contribution split.
  const double c = p.contrib_rate;
  switch (sc.contributions) {
    case ContributionRule::Law2011:
      s.tau_I.fill(kShareI * c);
      for (int t = 1; t <= T; ++t)
        for (int j = 1; j <= J; ++j) {
          s.tau_II(j, t) = d.t2switch(t) / kStatutoryF * c;
          s.tau_Ia(j, t) = static_cast<double>(p.contrib_weight(j, t)) * c - s.tau_I(j, t) - s.tau_II(j, t);
        }
      s.tau_I_ss = kShareI * c;
      s.tau_II_ss = d.t2switch(302) / 0.1952 * c;
      s.tau_Ia_ss = (0.073 - d.t2switch(381)) / 0.1952 * c;
      break;
    case ContributionRule::Law2013:
      s.tau_I.fill(kShareI * c);
      for (int t = 1; t <= T; ++t)
        for (int j = 1; j <= J; ++j) {
          const double t2 = d.t2switch_2013(t);
          s.tau_II(j, t) = t <= 16 ? t2 / 0.1952 * c : t2 / kStatutoryF * (kShare2013 * c);
          s.tau_Ia(j, t) = static_cast<double>(p.contrib_weight(j, t)) * c - s.tau_I(j, t) - s.tau_II(j, t);
          if (t >= 17) s.tau_Ia(j, t) += kExtra2013 * c;
        }
      s.tau_I_ss = s.tau_I(1, 302);
      s.tau_II_ss = s.tau_II(1, 302);
      s.tau_Ia_ss = s.tau_Ia(1, 302);
      break;
    case ContributionRule::Law1999:
      s.tau_I.fill(kShareI * c);
      s.tau_II.fill(kShareII * c);
      s.tau_Ia.fill(0.0);
      s.tau_I_ss = kShareI * c;
      s.tau_II_ss = kShareII * c;
      s.tau_Ia_ss = 0.0;
      break;
  }

  // 4. Pillar-II participation factor: the share of the funded contribution that
  // reaches the funds after period 13.
  const double e = 1.0 - sc.subaccount_share;
  for (int t = 1; t <= T; ++t) s.ofe_factor(t) = t <= 13 ? 1.0 : e;
  s.ofe_factor_ss = s.ofe_factor(302);
}

void prepare_scenario(Model& m, Scenario s) {
  m.scenario = scenario_config(s);
  scenario_parameters(m.run.household, m.scenario, m.demo, m.par, m.split);
}

}  // namespace olg
