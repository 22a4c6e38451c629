// Path state of one transition solver: its workspace and, when it ends, its results.
// The run creates one instance per transition kind (baseline, 1999 reform, 2011/2013
// reforms) once at start; every table is allocated there and reused by every
// iteration.  Each solver starts by clearing it (clear_path_state).  The baseline
// uses a subset.
#pragma once

#include <limits>

#include "model/dimensions.hpp"

namespace olg {

struct AndersonStorage;

// k^alpha and k^(alpha - 1) of every period, kept with the k and alpha they were
// computed for, so that a period whose capital did not change needs no new power.
struct CapitalPowers {
  Path k;           // the capital the powers belong to (NaN: none yet)
  Path k_alpha;     // k^alpha
  Path k_alpha_m1;  // k^(alpha - 1)
  double alpha = std::numeric_limits<double>::quiet_NaN();
  CapitalPowers() { k.fill(std::numeric_limits<double>::quiet_NaN()); }
};

// What the expenditure factors X and 1/X of a PathState (expenditure_factors_path) were
// formed from, so that a transition on the same survival, retirement ages and preferences
// (the next scenario on the same PathState, the next point of a batch) keeps them instead
// of forming them again (O(J²·T)).
struct ExpenditureFactors {
  bool valid = false;
  double beta = 0, delta = 0, phi = 0;
  bool works_past = false;
  Path work_past;
  Table pi;
  IntPath jbar;
};

struct PathState {
  // Paths (one value per period).
  Path k_path, k_share, y_path, w_path, r_path;
  Path r_bond, r_port, R_gross, r_ofe, index_path;
  Path L_path, Lgrowth, pop_total, pension_base;
  Path sum_b, sum_contrib, subsidy_path, subsidy_budget;
  Path debt_retired;  // public debt the assets the funds hand over retire in a period (per effective labour unit)
  Path debt_path, debt_share_path, asset_demand, g_path, upsilon_path;
  Path cons_base, CM, a_per_L, a_tot, agg_pillarII;
  Path tC_path, tau_l_path;  // the tax paths of this transition (the financing rule moves tC)
  Path err_t, repl_path, g_wb, g_a;
  Path sum_scratch;  // working sums over ages
  // The baseline's bequest factor R(t)/(γ(t)·Lg(t)) of period t, t = 2..381, that the bequests
  // left in t − 1 were formed with (payg_bequests_left_at): with sv it gives bequest_left and recv.
  Path bequest_factor;
  CapitalPowers k_powers;  // cache of capital_powers, never cleared: it follows k_path itself
  ExpenditureFactors x_factors;  // what X and inv_X were formed from (they are never cleared: they follow it)
  // Constants of one transition, formed by contribution_factors at its start (the
  // contribution split and ω do not change while it runs): the share of the wage left
  // after contributions, 1 − τ_I − τ_Ia − τ_II (without τ_Ia in the baseline), and τ_x·ω.
  Table wage_share, tau_I_om, tau_Ia_om, tau_II_om;
  // True when s_bar holds the same values as sv (the baseline and the 1999 reform start
  // them equal, and the household pass updates both alike): the pass then updates sv
  // alone and reads it for both, and s_bar is brought up to date when the solver ends.
  bool s_bar_is_sv = false;
  double bond_share_pre = 0;
  double funds_moved = 0;  // Σ N·(balance moved) / L of the funds' move (pension_accounts)

  // Age x period tables.
  Table wnet_path, pinc_path, b1_path;
  Table sv, s_bar;
  Table bequest_left, recv;
  Table X, inv_X, HW, l_new;  // inv_X = 1/X; HW: human wealth each household plans with
  Table pillarI, pillarI_a, pillarII, b1a, b2;
  Table life_exp;
  // Contributions C_I, C_Ia, C_II of the last account update, kept only when
  // record_contributions is set (for tests: the update uses each period's row as it is
  // formed and needs no tables for them).
  Table C_I, C_Ia, C_II;
  bool record_contributions = false;
  // Storage of the accelerated solver, shared by the transitions of a run (the run's
  // Workspace sets it); null: each transition allocates its own.  Not the solver's
  // state: clear_path_state leaves it.
  AndersonStorage* solver_storage = nullptr;
};

// Every path and table of ps to zero, the flags to false (the cache of capital powers
// stays: it follows k_path itself; so do X and inv_X, which follow x_factors).
void clear_path_state(PathState& ps);

}  // namespace olg
