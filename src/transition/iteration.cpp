#include "transition/iteration.hpp"

#include <cstring>
#include <initializer_list>

namespace olg {

void fill_periods(Table& tab, const Profile& prof, int t_first, int t_last) {
  for (int t = t_first; t <= t_last; ++t) {
    double* v = tab.period(t);
    for (int j = 1; j <= J; ++j) v[j - 1] = prof(j);
  }
}

void fill_boundaries(Table& tab, const Profile& first, const Profile& last) {
  fill_periods(tab, first, 1, kLastSolved);
  fill_periods(tab, last, kLastSolved + 1, T);
}

bool same_values(const Table& a, const Table& b) {
  return std::memcmp(a.data(), b.data(), Table::size() * sizeof(double)) == 0;
}

void clear_path_state(PathState& ps) {
  for (Path* p : {&ps.k_path, &ps.k_share, &ps.y_path, &ps.w_path, &ps.r_path, &ps.r_bond, &ps.r_port, &ps.R_gross,
                  &ps.r_ofe, &ps.index_path, &ps.L_path, &ps.Lgrowth, &ps.pop_total, &ps.pension_base, &ps.sum_b,
                  &ps.sum_contrib, &ps.subsidy_path, &ps.subsidy_budget, &ps.debt_path, &ps.debt_share_path,
                  &ps.asset_demand, &ps.g_path, &ps.upsilon_path, &ps.cons_base, &ps.CM, &ps.a_per_L, &ps.a_tot,
                  &ps.agg_pillarII, &ps.tC_path, &ps.tau_l_path, &ps.err_t, &ps.repl_path, &ps.g_wb, &ps.g_a,
                  &ps.sum_scratch})
    p->fill(0.0);
  for (Table* tab : {&ps.wage_share, &ps.tau_I_om, &ps.tau_Ia_om, &ps.tau_II_om, &ps.wnet_path, &ps.pinc_path,
                     &ps.b1_path, &ps.sv, &ps.s_bar, &ps.bequest_left, &ps.recv, &ps.X, &ps.inv_X, &ps.HW, &ps.l_new,
                     &ps.pillarI, &ps.pillarI_a, &ps.pillarII, &ps.b1a, &ps.b2, &ps.life_exp, &ps.C_I, &ps.C_Ia,
                     &ps.C_II})
    tab->fill(0.0);
  ps.s_bar_is_sv = false;
  ps.bond_share_pre = 0.0;
}

void contribution_factors(const ContributionSplit& s, const Demography& d, PathState& ps) {
  for (int t = 1; t <= T; ++t) {
    const double* tI = s.tau_I.period(t);
    const double* tIa = s.tau_Ia.period(t);
    const double* tII = s.tau_II.period(t);
    const double* om = d.omega_path.period(t);
    double* ws = ps.wage_share.period(t);
    double* a = ps.tau_I_om.period(t);
    double* b = ps.tau_Ia_om.period(t);
    double* c = ps.tau_II_om.period(t);
    for (int j = 0; j < J; ++j) {
      ws[j] = 1.0 - tI[j] - tIa[j] - tII[j];
      a[j] = tI[j] * om[j];
      b[j] = tIa[j] * om[j];
      c[j] = tII[j] * om[j];
    }
  }
}

void payg_contribution_factors(double tau, const Demography& d, PathState& ps) {
  for (int t = 1; t <= T; ++t) {
    const double* om = d.omega_path.period(t);
    double* ws = ps.wage_share.period(t);
    double* a = ps.tau_I_om.period(t);
    double* b = ps.tau_Ia_om.period(t);
    double* c = ps.tau_II_om.period(t);
    for (int j = 0; j < J; ++j) {
      ws[j] = 1.0 - tau;
      a[j] = tau * om[j];
      b[j] = 0.0;
      c[j] = 0.0;
    }
  }
}

void update_capital(const Parameters& p, const Demography& d, const CapitalUpdate& u, PathState& ps) {
  const double damp = p.damp_hh, fresh = 1.0 - p.damp_hh;
  for (int t = u.first; t <= kLastSolved; ++t) {
    const double k_sup = (u.assets(t - 1) - ps.debt_path(t - 1)) / (d.gamma(t) * ps.Lgrowth(t));
    ps.err_t(t) = std::fabs(k_sup - ps.k_path(t));
    if (u.share_base)
      ps.k_share(t) = damp * ps.k_share(t) +
                      fresh * d.gamma(t + 1) * ps.Lgrowth(t + 1) * ps.k_path(t + 1) / (*u.share_base)(t);
    ps.k_path(t) = damp * ps.k_path(t) + fresh * k_sup;
  }
}

double capital_gap_sum(const PathState& ps) {
  double err = 0.0;
  for (int t = 1; t <= T; ++t) err += ps.err_t(t);
  return err;
}

}  // namespace olg
