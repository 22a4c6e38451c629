// Steps shared by the three transition solvers (baseline, funded, reform switch).
//
// One routine per named step of an iteration; each reads the path state it is given
// and the parameters, and writes its results into the path state.  Where the solvers
// differ, the caller passes the differing piece (the asset series, the deficit the
// budget pays, the pension-fund assets, the first period updated, ...).
// Notation: γ = gamma, Lg = Lgrowth, D = debt_path, y = y_path, k = k_path.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

#include "household/household_path.hpp"
#include "model/state.hpp"
#include "transition/path_state.hpp"

#include "model/error.hpp"

namespace olg {

// tab(·, t) := prof for t = t_first..t_last
void fill_periods(Table& tab, const Profile& prof, int t_first, int t_last);

// Starting table: periods 1..301 (period 1 and the flat guess) from first, 302..381 from last.
void fill_boundaries(Table& tab, const Profile& first, const Profile& last);

// pop_total(t) = Σ_j N(j,t)
void population_totals(const Demography& d, PathState& ps);

// wage_share = 1 − τ_I − τ_Ia − τ_II (τ_Ia left out unless sub_account), τ_I·ω, τ_Ia·ω, τ_II·ω: once per transition.
void contribution_factors(const ContributionSplit& s, const Demography& d, bool sub_account, PathState& ps);

// True when two tables hold the same values, bit for bit.
bool same_values(const Table& a, const Table& b);

// labour_aggregates and the net wages wnet(j,t) = (1 − τ_l(t))·wage_share·ω·w(t) in one pass over the
// periods (needs w: factor_prices first; the two steps share no value, so the order between them is free).
void labour_and_net_wages(const Parameters& p, const Demography& d, const Table& l, PathState& ps);

// L(t) = Σ_j ω·N·l (the effective labour eff_lab(j,t) = ω·N·l is not stored);  Lg(1) = 1, Lg(t) = L(t)/L(t−1)
void labour_aggregates(const Demography& d, const Table& l, PathState& ps);

// k^α and k^(α−1) in ps.k_powers for every period, computed anew only where k(t) (or α) differs from
// the value they were computed for: between two changes of k the same powers are reused, bit for bit.
void capital_powers(const Parameters& p, PathState& ps);

// w = (1−α)·k^α;  r = max(0, α·k^(α−1) − depr)  (floor_r = false: the starting pass, no floor)
void factor_prices(const Parameters& p, PathState& ps, bool floor_r = true);

// index(t) = ((γ(t)−1)·pens_index + 1)/γ(t) for t ≤ 2;  ((γ(t−1)·W(t−1)/W(t−2) − 1)·pens_index + 1)/γ(t), W = w·L
void indexation(const Parameters& p, const Demography& d, PathState& ps);

// r_bond = bond_ratio·r, plus (D/y − debt_y)·debt_prem when debt_premium (D, y as they stand)
void bond_returns(const Parameters& p, PathState& ps, bool debt_premium);

// r_port = k_share·r + (1 − k_share)·r_bond;  R_gross = 1 + (1 − τ_k)·r_port;  bond_gross = 1 + r_bond
void portfolio_returns(const Parameters& p, PathState& ps, Path& bond_gross);

// pension_base(T) = Σ_{m=1..10} (N·wnet·l)(jb−m,T−m) / Σ_{m=1..10} N(jb−m,T−m), jb = jbar(T), T = 2..381;
// years T−m ≤ 1 take N(·,1) and the w_net, l profiles of ss_old; when jbar(T) > jbar(T−1) the
// m = 1 cohort (retired in T−1) leaves the denominator; pension_base(1) = 0
void benefit_base(const Demography& d, const SteadyStateResult& ss_old, const Table& l, PathState& ps);

// y = k^α;  g = gy·y
void output_and_spending(const Parameters& p, PathState& ps);

// Asset demand of period t: γ(s)·Lg(s)·k(s) + D(t) − q(t), s = t + 1 for fwd_first ≤ t ≤ fwd_last, s = t
// otherwise, q = agg_pillarII (or 0 when null)
double asset_demand_at(int t, int fwd_first, int fwd_last, const Demography& d, const PathState& ps,
                       const Path* agg_pillarII);

// D = debt_y·y;  debt_share = D/y;  asset_demand(t) = asset_demand_at(t, fwd_first, fwd_last) for every t
void debt_and_asset_demand(const Parameters& p, const Demography& d, PathState& ps, int fwd_first, int fwd_last,
                           const Path* agg_pillarII);

// υ(t) = tax_share·y(t)·L(t)/pop_total(t)
void lump_sum_tax(double tax_share, PathState& ps);

// What differs between the solvers' budgets.
struct FinancingTerms {
  const Path& subsidy;                  // the pillar-I deficit the budget pays (subsidy_path or subsidy_budget)
  const Path* agg_pillarII = nullptr;   // pension-fund assets left out of the asset demand rule 3 recomputes
};

// Government budget of period t per effective labour unit, G = γ(t)·Lg(t), period 1 using D(1), asset_demand(1):
//   tC·cons_base + υ·pop/L + τ_k·r_port·asset_demand(t−1)/G + τ_l·(w − sum_contrib + sum_b) + D(t)
//     = CM + g + subsidy + (1 + r_bond)·D(t−1)/G.
// Rule 1: D = debt_y·y and tC solves it, t = 1..381.  Rule 3: D(1) = debt_y·y(1) with tC(1) kept; t = 2..94
// freeze the debt ratio once the previous one reached debt_cap (tC solves) or else D solves with the standing
// tC(t), which then takes tC(t−1); t = 95..301 the ratio decays, λ = exp(−(t−94)/30) in single precision,
// ratio = λ·ratio(94) + (1−λ)·debt_y (tC solves); t ≥ 302 D = debt_y·y (tC solves).  Every D rule 3 settles
// replaces asset_demand(t) (asset_demand_at with the forward range 2..301).
void finance_budget(int fin_rule, const Parameters& p, const Demography& d, Path& tC_path, PathState& ps,
                    const FinancingTerms& terms);

// cons_base(t) := damp·cons_base(t) + (1 − damp)·(Σ_j N·c)/(1 + tC(t)) / L(t), t = 1..381 (damp = 0: not damped)
void consumption_base(const Demography& d, const Table& c, const Path& tC_path, double damp, PathState& ps);

// recv(1,t) = 0;  recv(j,t) = bequest_left(j−1,t′)·(1/N(j,t)) (d.inv_N), t′ = t − 1 (t ≥ 2), t′ = 1 (t = 1)
void receive_bequests_path(const Demography& d, PathState& ps);
// The same for period t alone.
void receive_bequests_at(int t, const Demography& d, PathState& ps);

// What differs in the update of capital and hours.
struct CapitalUpdate {
  int first;                        // first period updated (2, or the reform period); the last is 301
  const Path& assets;               // assets financing capital and debt: a_per_L or a_tot
  const Path* share_base = nullptr; // denominator of the k_share target (asset_demand or a_tot); null: no update
};

// For t = first..301 in order: k_sup = (assets(t−1) − D(t−1))/(γ(t)·Lg(t));  err_t = |k_sup − k(t)|;
// k_share := damp·k_share + (1−damp)·γ(t+1)·Lg(t+1)·k(t+1)/share_base(t) (k(t+1) not yet updated);
// k := damp·k + (1−damp)·k_sup;  l(·,t) := damp·l + (1−damp)·l_new
void update_capital_hours(const Parameters& p, const Demography& d, const CapitalUpdate& u, Table& l,
                          PathState& ps);
// Its capital and share part alone (hours left as they are).
void update_capital(const Parameters& p, const Demography& d, const CapitalUpdate& u, PathState& ps);

// What a solver does right after its household pass, in its own order: the consumption-tax
// base, the assets that finance capital and debt, then capital, the portfolio share and
// hours (update_capital_hours).
struct TailSettings {
  double cons_damp = 0;          // weight of the old consumption base (consumption_base; 0: not damped)
  bool funds_in_assets = false;  // a_tot = Σ_j N·(sv + pillarII)/L (total_assets); else a_per_L = Σ_j N·sv/L
};

// Those steps fused into the household pass: each period's sums are formed while its
// rows are in cache (four periods side by side, every sum in its own increasing-age
// order, so each is exactly the plain sum) and its hours are damped as soon as the pass
// has finished with them; capital and the portfolio share, which need the assets of
// the period before, follow at the end.  The values are those of the steps run one
// after the other over all periods.  Use: start(t0), plan_household_path(t0, ..., &tail),
// finish().  `also` (optional) is told of every finished period after the tail's own work.
class HouseholdTail final : public PeriodListener {
 public:
  HouseholdTail(const Parameters& p, const Demography& d, const Table& c, const Path& tC_path, Table& l,
                PathState& ps, const TailSettings& s, const CapitalUpdate& u, PeriodListener* also = nullptr);
  void start(int t0);  // periods before t0
  void period_done(int t) override;
  void finish();  // periods after 301, then capital and the portfolio share

 private:
  void sums(int t_first, int t_last);
  const Parameters& p_;
  const Demography& d_;
  const Table& c_;
  const Path& tC_;
  Table& l_;
  PathState& ps_;
  TailSettings s_;
  CapitalUpdate u_;
  PeriodListener* also_;
  int pending_first_ = 0, pending_last_ = -1;  // finished periods whose sums are not formed yet
};

// y := k^α;  k_share := min(1, max(0, k_share)) when clamp, t = 1..381
void output_and_share_clamp(const Parameters& p, PathState& ps, bool clamp);

// err = Σ_{t=1..381} err_t(t)
double capital_gap_sum(const PathState& ps);

// repl(1) = pinc(jb,1)/(wnet(jb−1,1)·l(jb−1,1)), jb = jbar(1); repl(t) takes the same ratio at
// (jbar(t−1), t−1) when jbar(t−1) < jbar(t), else at (jbar(t), t)
void replacement_rates(const Demography& d, const Table& l, PathState& ps);

// The iteration loop of every transition: iterations 1, 2, ... up to the cap, each
// running step(previous error sum) and returning the new one, until the sum falls
// below tol (converged; on_converged runs first, e.g. the baseline's leaving line).
// A non-finite sum ends the run at once, naming the scenario, solver and iteration.
// A sum that has not gone below its lowest value for stall_iterations iterations
// ends the loop as stalled (not converged, like the cap).
template <class Step, class OnConverged>
SolveSummary iterate_transition(Model& m, const char* solver, Step&& step, OnConverged&& on_converged) {
  SolveSummary summary;
  double err = 0.0;
  double best = HUGE_VAL;
  long best_iter = 0;
  for (m.iter = 1; m.iter <= m.run.max_iterations; ++m.iter) {
    summary.iterations = m.iter;
    err = step(err);
    summary.final_error = err;
    if (!std::isfinite(err))
      throw RunError(m.run.scenario_name + ": " + solver + ": the capital gap is not finite at iteration " +
                     std::to_string(m.iter));
    if (err < m.par.tol) {
      on_converged();
      summary.converged = true;
      break;
    }
    if (err < best) {
      best = err;
      best_iter = m.iter;
    } else if (m.iter - best_iter >= m.run.stall_iterations) {
      summary.stalled = true;
      break;
    }
  }
  summary.best_error = std::min(best, err);
  return summary;
}

}  // namespace olg
