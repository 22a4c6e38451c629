// How the accelerated solver converges, iteration by iteration, on the default data:
// the residual (largest relative change of a carried value) and ‖G(x) − x‖₂ after
// each evaluation of the map, for the baseline and the 1999 transitions, and the
// average factor by which the residual falls per evaluation.  What bounds the number
// of evaluations: a linear rate ρ needs log(r0/accuracy)/log(1/ρ) of them.
//
// Usage: olg_convergence [--variant H F] [--memory M] [--mixing B] [--warmup W] [--warm-start]
//                        [--by-quantity] [--spectrum K [--drop Q]...] [--capital-block] [--precondition FILE]
//                        [--bequests-within N] [--hold Q]... [--nested [--toeplitz] [--inner-eta E]
//                        [--inner-max N] [--reduced-jacobian FILE]] [--budget-after]
//   --warm-start     the 1999 transition starts from the baseline's solved path (capital,
//                    hours, savings and consumption of periods 2..301) instead of the flat
//                    guess: what a better start would save.
//   --by-quantity    after each evaluation, the largest scaled change of each carried quantity
//                    (which one holds the residual back)
//   --spectrum K     after convergence, K Arnoldi steps on the Jacobian of G at the fixed
//                    point (K more evaluations): its largest Ritz values, which bound the rate
//                    of Anderson and of any Krylov-type method on the map
//   --drop Q         (repeatable) leave quantity Q (0-based, in the order --by-quantity
//                    prints) out of that Jacobian: which quantities carry the slow modes
//   --capital-block  the capital block ∂G_k/∂k of the baseline at its fixed point by finite
//                    differences (one evaluation per period), to /tmp/jkk.txt, then exit
//   --precondition FILE  Anderson on x + P·(G(x) − x), P = (I − J_kk)^{-1} on the capital block
//                    (J_kk from FILE, as --capital-block writes it): what a capital Jacobian
//                    would save
//   --bequests-within N  the baseline's map with its household pass run N times more per
//                    evaluation (prices, pensions and hours as they are, capital restored),
//                    each with the bequests the pass before left: the bequests within a
//                    cohort made consistent with the pass's own savings, as a household
//                    block that solved them would (what that would save)
//   --hold Q         (repeatable) the map with quantity Q (0-based, as --by-quantity prints
//                    them) held where x has it: how fast the rest converges alone (the
//                    inner map of a reduced map on the held quantities)
//   --nested         Newton on capital alone over the reduced map: for a capital path, the
//                    rest (every other carried quantity) solved by Anderson with capital held
//                    (to --inner-eta times the outer residual, at most --inner-max passes);
//                    the reduced Jacobian d k_supplied / d k formed at the fixed point by
//                    finite differences, every column (or --toeplitz: one column, shifted),
//                    each column an inner solve; prints the outer steps and every pass
//                    they cost.  --reduced-jacobian FILE writes that Jacobian (one row per
//                    column, as --capital-block does: --precondition reads it)
//   --cohort-resolved  the baseline's map with its household block solved per cohort from its
//                    total wealth at entry (cohort_pass), the budget after it
//   --reduced        Newton on the factor markets alone (capital, effective labour, debt of
//                    periods 2..301) over an evaluation that resolves the households per cohort,
//                    for the baseline and the 1999 reform, each first by Anderson on today's map
//                    to compare; [--columns P]... the periods whose Jacobian columns are formed
//                    (default 151; each other column from the nearest, shifted along the
//                    diagonal, or --interpolate), [--broyden], [--reduced-anderson M],
//                    [--jacobian-at-solution] (again from the start with the Jacobian formed at
//                    the solution), [--reuse-jacobian] (the 1999 reform with the baseline's,
//                    formed at its solution), [--start-from-before], [--budget-rounds N],
//                    [--show-gap]; with --nested: [--jacobian-at-start] [--smooth-start]
//                    [--log-scale].  Each transition prints its wall time, the time of the
//                    Jacobians formed within it and of an LU factorization.
//                    [--reform-after N] the Jacobian formed again (its --columns) where step N
//                    evaluates (N = 2: after one step), Broyden's and Anderson's history cleared
//                    there (--anderson-keep: Anderson's kept); [--start-columns P]... the
//                    columns of the Jacobian at the start when --reform-after forms it again
//                    (e.g. 151 301: one per block, shifted, 8 evaluations);
//                    [--share] the 1999 reform takes the baseline's Jacobian where the
//                    baseline formed it again (at its step N; without --reform-after, at the
//                    start), the asset base's row and column of its own start Jacobian;
//                    [--share-start] the same from the reform's first step;
//                    [--aggregate-capital] the capital unknown K = k·L and its market
//                    K_sup − K (k_sup·L − K; the same relative residual): the term −k_sup/L of
//                    ∂k_sup/∂L, which moves with the market's gap, out of the Jacobian;
//                    [--compare-jacobians] after the solution, its Jacobian (the --columns)
//                    against the start's (and, in the reform with --share, against the shared
//                    one): per block, along the diagonals of the capital rows, the debt rows,
//                    the periods at the debt ceiling, singular values of the difference and
//                    the largest |eigenvalues| of the chord's error map I − A_used⁻¹·A
//                    (environment DEBT_ROW=t: the entries of that debt row);
//                    [--backtrack] a step whose residual is not finite or doubles is halved;
//                    [--log-coords] Newton on log K and log L; [--level-capital] the capital
//                    market as assets less debt against capital, in levels; [--smart-start]
//                    labour from the steady states' hours, the debt between the steady
//                    states'; [--picard-start N] [--picard-capital] N rounds of labour and
//                    debt (and half of capital) set to what the start supplies; [--lag-test]
//                    whether an evaluation depends on the one before it, and the kinks (zero
//                    hours, the consumption floor) at the start and the solution;
//                    [--mix-from P]... [--mix-rows B]... from the start again with the
//                    solution's Jacobian, its columns of periods below P (or the rows of
//                    block B, B ≥ 10: the columns of block B − 10) from the start's;
//                    [--reuse-start] the reform with the baseline's Jacobian formed at the
//                    baseline's start (environment DEBUG_NAN: where a value turned not finite)
//   --budget-after   the baseline's map with its budget after the household pass (the
//                    consumption-tax base and top-ups of this pass, capital from the debt
//                    that budget leaves): the budget's lag removed from today's map
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Eigenvalues>
#include <Eigen/LU>
#include <Eigen/SVD>
#include <fmt/format.h>

#include "bench_model.hpp"
#include "solver/anderson.hpp"
#include "solver/anderson_loop.hpp"
#include "transition/firm_path.hpp"
#include "transition/funded_transition.hpp"
#include "transition/iteration.hpp"
#include "transition/household_aggregates.hpp"
#include "transition/pension_benefits.hpp"
#include "transition/government.hpp"
#include "transition/payg_transition.hpp"
#include "transition/period_sums.hpp"
#include "transition/pension_accounts.hpp"
#include "household/household_path.hpp"

using namespace olg;

namespace {

bool by_quantity = false;
bool debug_nan = std::getenv("DEBUG_NAN") != nullptr;
bool lag_test = false;
bool level_capital = false;  // --level-capital: the capital market as assets less debt against capital, in levels
bool smart_start = false;  // --smart-start
bool aggregate_capital = false;  // --aggregate-capital: the unknown K = k·L, the market K_sup − K (k_sup·L − K)
int picard_start = 0;  // --picard-start N
bool picard_capital = false;  // --picard-capital
std::vector<int> mix_from, mix_rows;  // --mix-from P
bool log_coords = false;  // --log-coords: Newton on log k and log L
bool backtrack = false;  // --backtrack: a step whose residual is not finite or doubles is halved
bool broyden = false;       // --broyden: Broyden's good update of the reduced Jacobian after every outer step
int spectrum_steps = 0;
bool dump_capital = false;
int inner_passes = 0;  // --bequests-within N
std::string precondition_file;  // J_kk to precondition the capital block with

// Anderson on H(x) = x + P·(G(x) − x), P = (I − J_kk)^{-1} on the capital block and the
// identity elsewhere; convergence on G(x) − x.  Returns the evaluations.
int preconditioned(FixedPointMap& map, const CarriedState& carried, const TransitionOptions& o, double gap) {
  const std::size_t n = map.size(), nk = carried.counts()[0];
  Eigen::MatrixXd Jk(nk, nk);
  {
    std::FILE* f = std::fopen(precondition_file.c_str(), "r");
    for (std::size_t s = 0; s < nk; ++s)
      for (std::size_t t = 0; t < nk; ++t)
        if (!f || std::fscanf(f, "%lf", &Jk(t, s)) != 1) {
          std::fprintf(stderr, "olg_convergence: %s does not hold a %zu × %zu capital block\n",
                       precondition_file.c_str(), nk, nk);
          std::exit(2);
        }
    std::fclose(f);
  }
  const Eigen::PartialPivLU<Eigen::MatrixXd> lu(Eigen::MatrixXd::Identity(nk, nk) - Jk);
  AndersonAccelerator aa(n, o.anderson_memory, o.anderson_mixing);
  std::vector<double> x(n), g(n), floor(n);
  map.pack(x.data());
  map.residual_floors(x.data(), floor.data());
  (void)gap;
  for (int it = 1; it <= 200; ++it) {
    map.unpack(x.data());
    map.evaluate(kUndampedMap);
    map.pack(g.data());
    double r = 0.0;
    for (std::size_t i = 0; i < n; ++i) r = std::max(r, std::fabs(g[i] - x[i]) / std::max(std::fabs(x[i]), floor[i]));
    std::printf("  %10d  %.3e\n", it, r);
    if (r < o.accuracy) return it;
    Eigen::VectorXd fk(nk);
    for (std::size_t i = 0; i < nk; ++i) fk(i) = g[i] - x[i];
    const Eigen::VectorXd dk = lu.solve(fk);
    for (std::size_t i = 0; i < nk; ++i) g[i] = x[i] + dk(i);
    aa.observe(x.data(), g.data(), floor.data());
    aa.next(x.data());
  }
  return 200;
}
std::vector<int> spectrum_drop;  // quantities left out of the Jacobian (their rows and columns)

// Ritz values of the Jacobian of G at the fixed point x* (Arnoldi, `steps` steps, each
// an evaluation: J·v ≈ (G(x* + εv) − G(x*))/ε): how its eigenvalues lie bounds the rate
// of any Krylov-type method (Anderson among them) on the unpreconditioned map.
// The capital block of the Jacobian, J_kk = ∂G_k/∂k at the fixed point, by finite
// differences (one evaluation per period), written to /tmp/jkk.txt.
void capital_block(FixedPointMap& map, const CarriedState& carried) {
  const std::size_t n = map.size(), nk = carried.counts()[0];
  std::vector<double> xs(n), gs(n), y(n), w(n);
  map.pack(xs.data());
  map.unpack(xs.data());
  map.evaluate(kUndampedMap);
  map.pack(gs.data());
  std::FILE* f = std::fopen("/tmp/jkk.txt", "w");
  for (std::size_t s = 0; s < nk; ++s) {
    y = xs;
    const double h = 1e-6 * xs[s];
    y[s] += h;
    map.unpack(y.data());
    map.evaluate(kUndampedMap);
    map.pack(w.data());
    for (std::size_t t = 0; t < nk; ++t) std::fprintf(f, "%.8e ", (w[t] - gs[t]) / h);
    std::fprintf(f, "\n");
  }
  std::fclose(f);
  std::printf("  J_kk (%zu × %zu, one row per column) in /tmp/jkk.txt\n", nk, nk);
}

void spectrum(FixedPointMap& map, const CarriedState& carried, int steps) {
  const std::size_t n = map.size();
  std::vector<double> keep(n, 1.0);
  {
    std::size_t at = 0;
    for (std::size_t q = 0; q < carried.counts().size(); ++q) {
      const bool drop = std::find(spectrum_drop.begin(), spectrum_drop.end(), static_cast<int>(q)) != spectrum_drop.end();
      if (drop) std::printf("  without %s\n", carried_name(carried.quantities()[q]));
      for (std::size_t i = at; i < at + carried.counts()[q]; ++i) keep[i] = drop ? 0.0 : 1.0;
      at += carried.counts()[q];
    }
  }
  std::vector<double> xs(n), gs(n), y(n), w(n);
  map.pack(xs.data());
  map.unpack(xs.data());
  map.evaluate(kUndampedMap);
  map.pack(gs.data());
  std::vector<std::vector<double>> V(steps + 1, std::vector<double>(n));
  Eigen::MatrixXd H = Eigen::MatrixXd::Zero(steps + 1, steps);
  double nrm = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    V[0][i] = keep[i] * std::sin(1.0 + 7.0 * static_cast<double>(i));
    nrm += V[0][i] * V[0][i];
  }
  for (double& v : V[0]) v /= std::sqrt(nrm);
  const double eps = 1e-5;
  int k = 0;
  for (; k < steps; ++k) {
    for (std::size_t i = 0; i < n; ++i) y[i] = xs[i] + eps * V[k][i];
    map.unpack(y.data());
    map.evaluate(kUndampedMap);
    map.pack(w.data());
    for (std::size_t i = 0; i < n; ++i) w[i] = keep[i] * (w[i] - gs[i]) / eps;
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 0; i <= k; ++i) {
        double h = 0.0;
        for (std::size_t q = 0; q < n; ++q) h += V[i][q] * w[q];
        H(i, k) += h;
        for (std::size_t q = 0; q < n; ++q) w[q] -= h * V[i][q];
      }
    double hn = 0.0;
    for (double v : w) hn += v * v;
    hn = std::sqrt(hn);
    H(k + 1, k) = hn;
    if (hn < 1e-12) { ++k; break; }
    for (std::size_t q = 0; q < n; ++q) V[k + 1][q] = w[q] / hn;
  }
  Eigen::EigenSolver<Eigen::MatrixXd> es(H.topLeftCorner(k, k));
  std::vector<std::pair<double, std::complex<double>>> ev;
  for (int i = 0; i < k; ++i) ev.push_back({std::abs(es.eigenvalues()(i)), es.eigenvalues()(i)});
  std::sort(ev.begin(), ev.end(), [](auto& a, auto& b) { return a.first > b.first; });
  std::printf("  Ritz values of the Jacobian of G after %d Arnoldi steps (largest moduli first):\n", k);
  for (int i = 0; i < k; ++i)
    std::printf("    %3d  |λ| %.4f  λ = %+.4f %+.4fi\n", i + 1, ev[i].first, ev[i].second.real(), ev[i].second.imag());
  int above[4] = {0, 0, 0, 0};
  for (auto& e : ev) {
    above[0] += e.first > 0.9;
    above[1] += e.first > 0.5;
    above[2] += e.first > 0.3;
    above[3] += e.first > 0.1;
  }
  std::printf("  |λ| > 0.9: %d, > 0.5: %d, > 0.3: %d, > 0.1: %d\n", above[0], above[1], above[2], above[3]);
}

std::vector<int> hold_q;  // --hold Q: quantities held at their values (the inner map)

// The map with some quantities held where x has them: G's values of them are x's.
class Held final : public FixedPointMap {
 public:
  Held(FixedPointMap& map, const CarriedState& carried) : map_(map), x_(map.size()), g_(map.size()), keep_(map.size(), 0) {
    std::size_t at = 0;
    for (std::size_t q = 0; q < carried.counts().size(); ++q) {
      const bool h = std::find(hold_q.begin(), hold_q.end(), static_cast<int>(q)) != hold_q.end();
      for (std::size_t i = at; i < at + carried.counts()[q]; ++i) keep_[i] = h;
      at += carried.counts()[q];
    }
  }
  std::vector<double> raw;
  std::size_t size() const override { return map_.size(); }
  void pack(double* x) const override { map_.pack(x); }
  void unpack(const double* x) override {
    std::copy(x, x + map_.size(), x_.begin());
    map_.unpack(x);
  }
  void residual_floors(const double* x, double* floor) const override { map_.residual_floors(x, floor); }
  void finish_iteration() override { map_.finish_iteration(); }
  double evaluate(const IterationSettings& s) override {
    const double gap = map_.evaluate(s);
    map_.pack(g_.data());
    raw = g_;
    for (std::size_t i = 0; i < g_.size(); ++i)
      if (keep_[i]) g_[i] = x_[i];
    map_.unpack(g_.data());
    return gap;
  }

 private:
  FixedPointMap& map_;
  std::vector<double> x_, g_;
  std::vector<char> keep_;
};

// The map, with the largest change of each carried quantity in an evaluation, relative to
// the floors the accelerated method measures it against (--by-quantity): which quantity
// holds the residual back.
class ByQuantity final : public FixedPointMap {
 public:
  ByQuantity(FixedPointMap& map, const CarriedState& carried)
      : map_(map), carried_(carried), x_(map.size()), g_(map.size()), floor_(map.size()) {}
  std::size_t size() const override { return map_.size(); }
  void pack(double* x) const override { map_.pack(x); }
  void unpack(const double* x) override {
    std::copy(x, x + map_.size(), x_.begin());
    map_.unpack(x);
  }
  void residual_floors(const double* x, double* floor) const override {
    map_.residual_floors(x, floor);
    std::copy(floor, floor + map_.size(), floor_.begin());
  }
  void finish_iteration() override { map_.finish_iteration(); }
  double evaluate(const IterationSettings& s) override {
    const double gap = map_.evaluate(s);
    if (!by_quantity) return gap;
    map_.pack(g_.data());
    line.clear();
    std::size_t at = 0;
    for (std::size_t q = 0; q < carried_.counts().size(); ++q) {
      double worst = 0.0;
      for (std::size_t i = at; i < at + carried_.counts()[q]; ++i)
        worst = std::max(worst, std::fabs(g_[i] - x_[i]) / std::max(std::fabs(x_[i]), floor_[i]));
      line += fmt::format("  {} {:.1e}", carried_name(carried_.quantities()[q]), worst);
      at += carried_.counts()[q];
    }
    return gap;
  }
  std::string line;

 private:
  FixedPointMap& map_;
  const CarriedState& carried_;
  std::vector<double> x_, g_;
  mutable std::vector<double> floor_;
};


// --cohort-resolved: the baseline's evaluation with its household block solved per cohort.
// Each cohort's plan follows from its total wealth W where it enters the solved periods
// (age 1, or period 2 for those alive then): c = W/X, the hours from c, and
// W(j+1,t+1) = (R/γ)(t+1)·(W − c − wnet·(1 − l)) for a worker (W − c retired); given the
// plan, its hours give the pension base and benefits, and its savings (with the bequests
// of its own dead, of this pass) follow forward.  The plan is consistent where W equals
// the assets carried in plus the human wealth of those incomes; that gap is the same at
// every age up to the factor R/γ, and affine in the entry wealth: two passes give each
// cohort's slope, a third its consistent plan.  The budget follows the households.
bool cohort_resolved = false;
int cohort_passes = 0;
bool show_gap = false;  // --show-gap
int budget_rounds = 0;
int household_passes = 3;
bool secant_slopes = false;  // --secant-slopes: with two passes, each cohort's slope from them  // --household-passes N (1, 2 or 3) an evaluation  // --budget-rounds N: the budget and its tax base solved together N times  // household passes run (3 an evaluation)
struct CohortScratch {
  Table W, Wentry, gap, gap2, base, slope;
  bool started = false, have_slopes = false;
};
std::unique_ptr<CohortScratch> cs;  // (made by the first cohort pass)


bool cohort_funded = false;  // the cohort pass of the 1999 reform (accounts, the funds' balances bequeathed)
// One household pass from cs->Wentry: plans, hours (into l), benefits, savings and
// bequests, human wealth; the gap of each cohort at its last solved cell into gap.
void cohort_pass(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args, Table& gap) {
  ++cohort_passes;
  const Demography& d = m.demo;
  const Parameters& p = m.par;
  const double phi = p.phi, c_min = p.c_min;
  Table& l = args.l;
  Table& c = args.c;
  Table& W = cs->W;
  for (int t = 2; t <= T; ++t) ps.CM(t) = 0.0;
  for (int t = 2; t <= kLastSolved; ++t) {
    const int jb = d.jbar(t);
    const double Rg = ps.R_gross(t) / d.gamma(t);
    const double* ix = ps.inv_X.period(t);
    const double* wn = ps.wnet_path.period(t);
    double* w = W.period(t);
    const double* wb = W.period(t - 1);
    const double* cb = c.period(t - 1);
    const double* lb = l.period(t - 1);
    const double* wnb = ps.wnet_path.period(t - 1);
    const int jb_before = d.jbar(t - 1);
    for (int j = 1; j <= J; ++j) {
      if (t == 2 || j == 1) {
        w[j - 1] = cs->Wentry(j, t);
      } else {
        const double leis = (j - 1 < jb_before) ? wnb[j - 2] * (1.0 - lb[j - 2]) : 0.0;
        w[j - 1] = Rg * (wb[j - 2] - cb[j - 2] - leis);
      }
    }
    double* cc = c.period(t);
    double top = 0.0;
    for (int j = 1; j <= J; ++j) {
      cc[j - 1] = w[j - 1] * ix[j - 1];
      if (j >= 2 && c_min > cc[j - 1]) {
        top += (c_min - cc[j - 1]) * d.N(j, t) / ps.L_path(t);
        cc[j - 1] = c_min;
      }
    }
    ps.CM(t) = top;
    double* ln = l.period(t);
    const int nw = std::clamp(jb - 1, 0, J);
    for (int i = 0; i < nw; ++i) ln[i] = std::max(0.0, 1.0 - (1.0 - phi) * cc[i] / (phi * wn[i]));
    for (int i = nw; i < J; ++i) ln[i] = 0.0;
  }
  // pensions of this plan's hours
  if (cohort_funded) {
    benefit_base(d, ss.ss_old, l, ps);
    if (debug_nan) {
      for (int t = 1; t <= T; ++t) for (int j = 1; j <= J; ++j) if (!std::isfinite(l(j, t)) || !std::isfinite(ps.pillarII(j, t)) || !std::isfinite(ps.pillarI(j, t))) { std::printf("    before accounts: age %d period %d l %g II %g I %g\n", j, t, l(j, t), ps.pillarII(j, t), ps.pillarI(j, t)); t = T + 1; break; }
      for (int t = 1; t <= T; ++t) if (!std::isfinite(ps.r_port(t)) || !std::isfinite(ps.wnet_path(1, t))) { std::printf("    r_port or wnet %d\n", t); break; }
    }
    update_pension_accounts(m, ps, l, ps.r_port, account_rules(m, 0.0));
    if (debug_nan) {
      for (int t = 1; t <= T; ++t) for (int j = 1; j <= J; ++j) if (!std::isfinite(ps.pillarII(j, t))) { std::printf("    after accounts: age %d period %d l %g\n", j, t, l(j, t)); t = T + 1; break; }
    }
  } else {
    benefit_base(d, ss.ss_old, l, ps);
    payg_benefits(p, d, ps);
  }
  // savings and bequests, forward, each period's bequests received from this pass's savings
  Table& sb = ps.s_bar_is_sv ? ps.sv : ps.s_bar;
  if (!cohort_funded) payg_bequests_left_at(1, d, ps);  // the savings of period 1 with the return of period 2
  for (int t = 2; t <= kLastSolved; ++t) {
    if (cohort_funded) {
      funded_bequests_left_at(t, d, ps.r_port, ps);
      if (t == 2) receive_bequests_at(1, d, ps);
    }
    receive_bequests_at(t, d, ps);  // from bequest_left(t − 1), this pass's
    const double Rg = ps.R_gross(t) / d.gamma(t), ups = ps.upsilon_path(t);
    const double* wn = ps.wnet_path.period(t);
    const double* pn = ps.pinc_path.period(t);
    const double* rc = ps.recv.period(t);
    const double* cc = c.period(t);
    const double* h = l.period(t);
    for (int j = 1; j <= J; ++j) {
      const double inc = wn[j - 1] * h[j - 1] + pn[j - 1] - ups + rc[j - 1] - cc[j - 1];
      const double before_sv = j == 1 ? 0.0 : ps.sv(j - 1, t - 1);
      const double before_sb = j == 1 ? 0.0 : sb(j - 1, t - 1);
      if (!ps.s_bar_is_sv) ps.s_bar(j, t) = Rg * before_sb + inc;
      ps.sv(j, t) = Rg * before_sv + inc;
    }
    if (!cohort_funded) payg_bequests_left_at(t, d, ps);
  }
  if (cohort_funded) {
    for (int t = kLastSolved + 1; t <= T; ++t) {
      funded_bequests_left_at(t, d, ps.r_port, ps);
      receive_bequests_at(t, d, ps);
    }
  } else {
    for (int t = kLastSolved + 1; t < T; ++t) payg_bequests_left_at(t, d, ps);
    for (int t = kLastSolved + 1; t <= T; ++t) receive_bequests_at(t, d, ps);
  }
  const HouseholdPathInputs hh_in{ps.R_gross, d.gamma, d.tech_level, ps.upsilon_path, ps.wnet_path, ps.pinc_path,
                                  ps.recv,    d.N,     ps.L_path,    d.jbar,          l,            ps.inv_X};
  household_wealth(2, hh_in, ps.HW, nullptr);
  // the gap at each cell (the same along a cohort up to R/γ)
  for (int t = 2; t <= kLastSolved; ++t) {
    const double Rg = ps.R_gross(t) / d.gamma(t);
    for (int j = 1; j <= J; ++j) {
      const double carried = j == 1 ? 0.0 : Rg * sb(j - 1, t - 1);
      gap(j, t) = W(j, t) - carried - ps.HW(j, t);
    }
  }
}

// The entry cell of the cohort at (j, t) and its last solved cell.
inline void entry_of(int j, int t, int& je, int& te) {
  const int back = std::min(j - 1, t - 2);
  je = j - back;
  te = t - back;
}

// --reduced: Newton on the baseline's factor markets alone: the unknowns capital k, effective
// labour L and the debt D of periods 2..301; an evaluation sets them, solves the households per
// cohort (cohort_pass, three passes), the budget with its tax base, and returns what the market
// supplies: k_sup, the hours' L and the budget's D.  The Jacobian in values relative to the
// start's, from one column per unknown at period 151 shifted along the diagonal (Toeplitz),
// formed at the start, Broyden's update after every step.
bool reduced_mode = false;
const SteadyStates* reduced_ss = nullptr;
int reduced_columns_mid = 149;  // index of period 151
std::vector<int> reduced_columns;
int reduced_anderson = 0;
bool jacobian_at_solution = false;
bool reuse_jacobian = false;
bool reuse_start = false;  // --reuse-start: the baseline's Jacobian formed at its start, for the reform
bool start_from_before = false;
int reform_after = 0;
bool anderson_keep = false;  // --anderson-keep: Anderson's history kept where the Jacobian changes
bool compare_jacobians = false;  // --compare-jacobians
double jacobian_seconds = 0.0;  // the time spent forming Jacobians (their evaluations included)
bool share_jacobian = false;
bool share_start = false;  // --share-start: with --share, the 1999 reform with the baseline's Jacobian from its start  // --share: the 1999 reform with the baseline's Jacobian (where --reform-after forms it, or at the start)
Eigen::MatrixXd shared_jacobian;
std::vector<int> start_columns;  // --start-columns P: (repeatable) the columns of the Jacobian at the start, when --reform-after forms it again
double second_point = 0.0;  // --second-point CAP: then the debt ceiling CAP from this solution
Model* sweep_model = nullptr;  // the run's model, whose ceiling --second-point moves  // --reform-after N: the Jacobian formed again after N steps (its columns)  // --start-from-before  // --reuse-jacobian
bool interpolate = false;  // --interpolate: columns between two formed ones interpolated along the diagonals  // --jacobian-at-solution  // --reduced-anderson M: Anderson (memory M) on the Newton map  // --columns P: (repeatable) periods whose columns are formed

struct Reduced {
  static constexpr int n = kLastSolved - 1;  // periods 2..301
  const Model& m;
  const SteadyStates& ss;
  PathState& ps;
  TransitionPaths& args;
  // F(u) − u into f, u = (k, L, D) of periods 2..301
  Path tC_start;
  bool have_tC = false;
  void eval(const Eigen::VectorXd& u, Eigen::VectorXd& f) {
    const Parameters& p = m.par;
    const Demography& d = m.demo;
    // the same evaluation whatever ran before: the standing tax rates of the start
    if (!have_tC) {
      tC_start = ps.tC_path;
      have_tC = true;
    }
    ps.tC_path = tC_start;
    for (int i = 0; i < n; ++i) {
      ps.k_path(i + 2) = aggregate_capital ? u(i) / u(n + i) : u(i);
    }
    factor_prices(p, ps);
    labour_and_net_wages(d, args.l, ps);  // net wages (L set below)
    for (int i = 0; i < n; ++i) ps.L_path(i + 2) = u(n + i);
    for (int t = 2; t <= T; ++t) ps.Lgrowth(t) = ps.L_path(t) / ps.L_path(t - 1);
    indexation(p, d, ps);
    output_and_spending(p, ps);
    for (int t = 1; t <= T; ++t) ps.debt_path(t) = p.debt_y * ps.y_path(t);
    for (int i = 0; i < n; ++i) ps.debt_path(i + 2) = u(2 * n + i);
    bond_returns(p, ps, /*debt_premium=*/cohort_funded);
    // the market's assets: capital and debt (what households and funds hold at the fixed point)
    for (int t = 1; t <= T; ++t) ps.asset_demand(t) = asset_demand_at(t, 2, kLastSolved + 1, d, ps, nullptr);
    // (periods 1 and 302..381 keep the start's share; in the 1999 reform the share of 301
    // is over the assets households and funds held in the evaluation before)
    for (int t = 2; t <= kLastSolved; ++t) {
      const double base = (cohort_funded && t == kLastSolved) ? (u.size() > 3 * n ? u(3 * n) : ps.a_tot(t)) : ps.asset_demand(t);
      ps.k_share(t) = std::min(1.0, std::max(0.0, d.gamma(t + 1) * ps.Lgrowth(t + 1) * ps.k_path(t + 1) / base));
    }
    portfolio_returns(p, ps, args.bond_gross);
    lump_sum_tax(ss.ss_old.tax_share, ps);
    if (debug_nan) std::printf("    eval: pillarII(1,2) %g r_port(2) %g k %g L %g D %g wnet %g\n", ps.pillarII(1, 2), ps.r_port(2), ps.k_path(2), ps.L_path(2), ps.debt_path(2), ps.wnet_path(1, 2));
    households_resolved(m, ss, ps, args);
    if (debug_nan) {
      auto bad = [&](const char* what, const Table& tb) {
        for (int t = 1; t <= T; ++t) for (int j = 1; j <= J; ++j) if (!std::isfinite(tb(j, t))) { std::printf("    %s not finite at age %d period %d\n", what, j, t); return; }
      };
      bad("Wentry", cs->Wentry); bad("W", cs->W); bad("c", args.c); bad("l", args.l); bad("sv", ps.sv); bad("pillarII", ps.pillarII); bad("pinc", ps.pinc_path); bad("recv", ps.recv); bad("HW", ps.HW);
      for (int t = 1; t <= T; ++t) if (!std::isfinite(ps.r_port(t)) || !std::isfinite(ps.R_gross(t))) { std::printf("    returns not finite at %d\n", t); break; }
    }
    if (!cohort_funded) payg_pension_aggregates(d, p.contrib_rate, args.l, ps);
    aggregates_and_budget(m, ps, args);
    labour_aggregates_into(d, args.l);
    for (int i = 0; i < n; ++i) {
      const int t = i + 2;
      const double a = cohort_funded ? ps.a_tot(t - 1) : ps.a_per_L(t - 1);
      const double k_sup = (a - ps.debt_path(t - 1)) / (d.gamma(t) * ps.Lgrowth(t));
      f(i) = aggregate_capital ? k_sup * u(n + i) - u(i)
             : level_capital   ? (a - ps.debt_path(t - 1)) - d.gamma(t) * ps.Lgrowth(t) * u(i)
                               : k_sup - u(i);
      f(n + i) = L_sup(t) - u(n + i);
      f(2 * n + i) = ps.debt_path(t) - u(2 * n + i);
    }
    if (u.size() > 3 * n) f(3 * n) = cohort_funded ? ps.a_tot(kLastSolved) - u(3 * n) : 0.0;
  }
  Path L_sup;
  void labour_aggregates_into(const Demography& d, const Table& l) {
    for (int t = 1; t <= T; ++t) {
      double s = 0.0;
      for (int j = 1; j <= J; ++j) s += d.omega_path(j, t) * d.N(j, t) * l(j, t);
      L_sup(t) = s;
    }
  }
  static void households_resolved(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args);
  static void aggregates_and_budget(const Model& m, PathState& ps, TransitionPaths& args);
};

void Reduced::households_resolved(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args) {
  if (!cs) cs = std::make_unique<CohortScratch>();
  if (!cs->started) {
    for (int t = 2; t <= kLastSolved; ++t)
      for (int j = 1; j <= J; ++j) cs->Wentry(j, t) = args.c(j, t) * ps.X(j, t);
    cs->started = true;
  }
  auto last_of = [](int je, int te, int& jl, int& tl) {
    const int n = std::min(J - je, kLastSolved - te);
    jl = je + n;
    tl = te + n;
  };
  auto for_entries = [&](auto&& f) {
    for (int j = 1; j <= J; ++j) f(j, 2);
    for (int t = 3; t <= kLastSolved; ++t) f(1, t);
  };
  if (household_passes < 3 && cs->have_slopes) {
    // the slopes of the first evaluation kept: one pass (the entry wealth corrected by the
    // gap of the evaluation before) or two (by this evaluation's first pass)
    if (household_passes == 2) cohort_pass(m, ss, ps, args, cs->gap);
    cs->base = cs->Wentry;
    for_entries([&](int je, int te) {
      int jl, tl;
      last_of(je, te, jl, tl);
      cs->Wentry(je, te) -= cs->gap(jl, tl) / cs->slope(je, te);
    });
    if (household_passes == 2) cs->gap2 = cs->gap;
    cohort_pass(m, ss, ps, args, cs->gap);
    if (household_passes == 2 && secant_slopes) {
      // each cohort's slope from its two passes at the same prices
      for_entries([&](int je, int te) {
        int jl, tl;
        last_of(je, te, jl, tl);
        const double dw = cs->Wentry(je, te) - cs->base(je, te);
        if (std::fabs(dw) > 1e-9 * std::max(1.0, std::fabs(cs->Wentry(je, te))))
          cs->slope(je, te) = (cs->gap(jl, tl) - cs->gap2(jl, tl)) / dw;
      });
    }
    if (show_gap) {
      double g = 0;
      for_entries([&](int je, int te) {
        int jl, tl;
        last_of(je, te, jl, tl);
        g = std::max(g, std::fabs(cs->gap(jl, tl)) / std::max(1e-3, std::fabs(cs->W(jl, tl))));
      });
      int wj = 0, wt = 0;
      double gw = -1;
      for_entries([&](int je, int te) {
        int jl, tl;
        last_of(je, te, jl, tl);
        const double e = std::fabs(cs->gap(jl, tl)) / std::max(1e-3, std::fabs(cs->W(jl, tl)));
        if (e > gw) { gw = e; wj = je; wt = te; }
      });
      int jl, tl;
      last_of(wj, wt, jl, tl);
      std::printf("      largest gap after the pass %.2e (entry age %d period %d: W %.4g, gap %.4g, slope %.4g, last W %.4g)\n", g, wj, wt,
                  cs->Wentry(wj, wt), cs->gap(jl, tl), cs->slope(wj, wt), cs->W(jl, tl));
    }
    return;
  }
  cohort_pass(m, ss, ps, args, cs->gap);
  Table& W0 = cs->base;
  W0 = cs->Wentry;
  for_entries([&](int je, int te) {
    const double w = W0(je, te);
    cs->Wentry(je, te) = w + 1e-6 * std::max(std::fabs(w), 1e-3);
  });
  cohort_pass(m, ss, ps, args, cs->gap2);
  for_entries([&](int je, int te) {
    int jl, tl;
    last_of(je, te, jl, tl);
    const double g0 = cs->gap(jl, tl), g1 = cs->gap2(jl, tl);
    const double dw = cs->Wentry(je, te) - W0(je, te);
    const double slope = (g1 - g0) / dw;
    cs->slope(je, te) = slope;
    cs->Wentry(je, te) = slope != 0.0 ? W0(je, te) - g0 / slope : W0(je, te);
    if (debug_nan && !std::isfinite(cs->Wentry(je, te)))
      std::printf("    entry age %d period %d: W0 %g g0 %g g1 %g dw %g\n", je, te, W0(je, te), g0, g1, dw);
  });
  cs->have_slopes = true;
  cohort_pass(m, ss, ps, args, cs->gap);
  if (show_gap) {
    double g = 0;
    for_entries([&](int je, int te) {
      int jl, tl;
      last_of(je, te, jl, tl);
      g = std::max(g, std::fabs(cs->gap(jl, tl)) / std::max(1e-3, std::fabs(cs->W(jl, tl))));
    });
    std::printf("      largest gap after the solve %.2e\n", g);
  }
}

void Reduced::aggregates_and_budget(const Model& m, PathState& ps, TransitionPaths& args) {
  const Parameters& p = m.par;
  const Demography& d = m.demo;
  RowSummer<2> sums;
  static Path spent;  // Σ N·c / L, the tax included
  Path& assets = cohort_funded ? ps.a_tot : ps.a_per_L;
  auto store = [&](int t, const double* v) {
    store_consumption_and_assets(t, v[0], v[1], 0.0, assets, ps);
    spent(t) = v[0] / ps.L_path(t);
  };
  for (int t = 1; t <= T; ++t) {
    consumption_and_asset_terms(t, d, args.c, ps.sv, cohort_funded ? &ps.pillarII : nullptr, sums.row(0), sums.row(1));
    sums.done(t, store);
  }
  sums.flush(store);
  const FinancingTerms terms{ps.subsidy_path, cohort_funded ? &ps.agg_pillarII : nullptr};
  // the budget and the base of the rate it sets, together
  for (int round = 0; round < budget_rounds; ++round) {
    finance_budget(m.run.financing, p, d, ps, terms);
    for (int t = 1; t <= T; ++t) ps.cons_base(t) = spent(t) / (1.0 + ps.tC_path(t));
  }
  finance_budget(m.run.financing, p, d, ps, terms);
}


void reduced_newton(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args) {
  discard_non_finite(ps);  // (cells today's map never reads, weighed by zero in the undamped accounts)
  Reduced R{m, ss, ps, args, {}, false, {}};
  if (budget_rounds == 0) budget_rounds = 3;
  const int n = Reduced::n, N3 = 3 * n + 1, mid = reduced_columns_mid;  // (+1: the asset base of the share of 301)
  Eigen::VectorXd u(N3), f(N3), sigma(N3);
  const double k_first = ps.k_path(2), k_last = ps.k_path(kLastSolved + 1);
  for (int i = 0; i < n; ++i) {
    u(i) = k_last + (k_first - k_last) * std::exp(-static_cast<double>(i) / 30.0);
    u(n + i) = ps.L_path(i + 2);
    u(2 * n + i) = ps.debt_path(i + 2);
    if (aggregate_capital) u(i) *= u(n + i);  // (K = k·L)
  }
  u(3 * n) = cohort_funded ? ps.a_tot(kLastSolved) : 1.0;
  sigma(3 * n) = std::max(1e-12, std::fabs(u(3 * n)));
  double dmax = 0.0;
  for (int i = 0; i < n; ++i) dmax = std::max(dmax, std::fabs(u(2 * n + i)));
  for (int i = 0; i < n; ++i) {
    sigma(i) = u(i);
    sigma(n + i) = u(n + i);
    sigma(2 * n + i) = std::max(dmax, 1e-12);
  }
  double floor_[3];
  for (int b = 0; b < 3; ++b) {
    floor_[b] = 1e-12;
    for (int i = 0; i < n; ++i) floor_[b] = std::max(floor_[b], std::fabs(u(b * n + i)));
  }
  // coordinates: z = u/σ, or log u for capital and labour (--log-coords)
  auto is_log = [&](int i) { return log_coords && i < 2 * n; };
  auto to_z = [&](const Eigen::VectorXd& uu) {
    Eigen::VectorXd z(N3);
    for (int i = 0; i < N3; ++i) z(i) = is_log(i) ? std::log(uu(i)) : uu(i) / sigma(i);
    return z;
  };
  auto from_z = [&](const Eigen::VectorXd& z) {
    Eigen::VectorXd uu(N3);
    for (int i = 0; i < N3; ++i) uu(i) = is_log(i) ? std::exp(z(i)) : z(i) * sigma(i);
    return uu;
  };
  auto resid_z = [&](const Eigen::VectorXd& uu, const Eigen::VectorXd& ff) {
    Eigen::VectorXd r(N3);
    for (int i = 0; i < N3; ++i) r(i) = is_log(i) ? std::log((uu(i) + ff(i)) / uu(i)) : ff(i) / sigma(i);
    return r;
  };
  static Eigen::VectorXd solved_before;  // --start-from-before: the previous transition's solution
  if (start_from_before && solved_before.size() == u.size()) {
    const double base = u(3 * n);  // (the baseline has no asset base of its own)
    u = solved_before;
    u(3 * n) = base;
  }
  if (smart_start) {
    // labour from the demography with the hours of the two steady states, and the debt,
    // moving from the initial to the final one as capital does
    const Demography& d = m.demo;
    const double D0 = ps.debt_path(1), D1 = ps.debt_path(kLastSolved + 1);
    for (int i = 0; i < n; ++i) {
      const int t = i + 2;
      const double wgt = 1.0 - std::exp(-static_cast<double>(i) / 30.0);
      double L0 = 0.0, L1 = 0.0;
      for (int j = 1; j <= J; ++j) {
        L0 += d.omega_path(j, t) * d.N(j, t) * ss.ss_old.l(j);
        L1 += d.omega_path(j, t) * d.N(j, t) * ss.ss_new.l(j);
      }
      u(n + i) = L0 + wgt * (L1 - L0);
      u(2 * n + i) = D0 + wgt * (D1 - D0);
    }
  }
  for (int round = 0; round < picard_start; ++round) {
    // labour and debt where the start's evaluation supplies them (one evaluation each round)
    R.eval(u, f);
    for (int i = n; i < 3 * n; ++i) u(i) += f(i);
    if (picard_capital) for (int i = 0; i < n; ++i) u(i) += 0.5 * f(i);
    std::printf("  start: labour and debt set to what the start supplies (one evaluation)\n");
  }
  const Eigen::VectorXd u_start = u;
  R.eval(u, f);  // (the first evaluation settles the standing rates)
  int evals = 0;
  auto jacobian_at = [&](const Eigen::VectorXd& at_u, const std::vector<int>& columns = reduced_columns) {
    const auto t_start = std::chrono::steady_clock::now();
    struct Clock {
      std::chrono::steady_clock::time_point t0;
      ~Clock() { jacobian_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); }
    } clock{t_start};
    Eigen::VectorXd f0(N3);
    R.eval(at_u, f0);
    ++evals;
    Eigen::MatrixXd A = Eigen::MatrixXd::Zero(N3, N3);
    std::vector<int> at = columns;
    if (at.empty()) at.push_back(mid);
    std::vector<Eigen::VectorXd> cols(3 * at.size());
    for (int b = 0; b < 3; ++b)
      for (std::size_t c = 0; c < at.size(); ++c) {
        const int s0 = at[c];
        Eigen::VectorXd z = to_z(at_u);
        const double h = 1e-5;
        z(b * n + s0) += h;
        const Eigen::VectorXd up = from_z(z);
        R.eval(up, f);
        ++evals;
        cols[b * at.size() + c] = (resid_z(up, f) - resid_z(at_u, f0)) / h;
      }
    std::sort(at.begin(), at.end());
    for (int b = 0; b < 3; ++b)
      for (int sidx = 0; sidx < n; ++sidx) {
        std::size_t best = 0;
        for (std::size_t c = 1; c < at.size(); ++c)
          if (std::abs(at[c] - sidx) < std::abs(at[best] - sidx)) best = c;
        // the two formed columns around sidx (interpolated along the diagonals)
        std::size_t lo = best, hi = best;
        if (interpolate) {
          if (at[best] > sidx && best > 0) lo = best - 1;
          if (at[best] < sidx && best + 1 < at.size()) hi = best + 1;
        }
        const double wlo = (lo == hi) ? 1.0 : static_cast<double>(at[hi] - sidx) / (at[hi] - at[lo]);
        for (int a = 0; a < 3; ++a)
          for (int t = 0; t < n; ++t) {
            double v = 0.0, w = 0.0;
            for (int side = 0; side < (lo == hi ? 1 : 2); ++side) {
              const std::size_t c = side == 0 ? lo : hi;
              const double wc = side == 0 ? wlo : 1.0 - wlo;
              const int src = t - sidx + at[c];
              if (src >= 0 && src < n) {
                v += wc * cols[b * at.size() + c](a * n + src);
                w += wc;
              }
            }
            if (w > 0.0) A(a * n + t, b * n + sidx) = v / w;
          }
        // the asset base's row: from the nearest formed column
        A(3 * n, b * n + sidx) = at[best] == sidx ? cols[b * at.size() + best](3 * n) : 0.0;
      }
    {
      // the asset base's column, formed
      Eigen::VectorXd z = to_z(at_u);
      const double h = 1e-5;
      z(3 * n) += h;
      const Eigen::VectorXd up = from_z(z);
      R.eval(up, f);
      ++evals;
      A.col(3 * n) = (resid_z(up, f) - resid_z(at_u, f0)) / h;
      if (!cohort_funded) A(3 * n, 3 * n) = 1.0;
    }
    return A;
  };
  {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) R.eval(u, f);
    const double per = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 20;
    auto ps_keep = std::make_unique<PathState>(ps);  // (today's map run from here below leaves its own state)
    auto args_keep = std::make_unique<TransitionPaths>(args);
    const auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
      if (cohort_funded) funded_transition_step(m, ss, ps, args, kUndampedMap); else payg_transition_step(m, ss, ps, args, kUndampedMap);
    }
    const double per_today = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count() / 20;
    std::printf("  an evaluation: %.3f ms (today's map: %.3f ms)\n", 1e3 * per, 1e3 * per_today);
    ps = *ps_keep;
    args = *args_keep;
    R.eval(u, f);
  }
  if (reform_after > 0) {}
  auto newton = [&](Eigen::VectorXd& uu, Eigen::MatrixXd A) {
    const auto t_start = std::chrono::steady_clock::now();
    const double jac_before = jacobian_seconds;
    Eigen::PartialPivLU<Eigen::MatrixXd> lu(A);
    std::printf("  an LU factorization of the Jacobian: %.1f ms\n",
                1e3 * std::chrono::duration<double>(std::chrono::steady_clock::now() - t_start).count());
    Eigen::VectorXd dz_prev, fz_prev;
    const int passes0 = cohort_passes;
    int steps = 0;
    std::unique_ptr<AndersonAccelerator> aa;
    if (reduced_anderson > 0) aa = std::make_unique<AndersonAccelerator>(N3, reduced_anderson, 1.0);
    double r_prev = 1e300;
    Eigen::VectorXd u_prev = uu, du_last;
    Table w_good;
    for (int step = 1; step <= 40; ++step) {
      R.eval(uu, f);
      ++steps;
      double res[3] = {0, 0, 0};
      bool finite = f.allFinite();
      for (int b = 0; b < 3; ++b)
        for (int i = 0; i < n; ++i)
          res[b] = std::max(res[b], std::fabs(f(b * n + i)) / std::max(std::fabs(uu(b * n + i)), floor_[b]));
      const double r = finite ? std::max({res[0], res[1], res[2], std::fabs(f(3 * n)) / sigma(3 * n)}) : 1e300;
      if (!finite) {
        int shown = 0;
        for (int i = 0; i < 3 * n && shown < 5; ++i)
          if (!std::isfinite(f(i))) { std::printf("    f(%d) = %g (block %d period %d), u %g\n", i, f(i), i / n, i % n + 2, uu(i)); ++shown; }
      }
      std::printf("  step %2d: residual %.2e (capital %.1e, labour %.1e, debt %.1e)%s\n", step, r, res[0], res[1], res[2],
                  finite ? "" : " not finite");
      if (r < 1e-10) break;
      if (backtrack && du_last.size() > 0 && !(r < 2.0 * r_prev)) {
        du_last *= 0.5;
        uu = u_prev + du_last;
        cs->Wentry = w_good;
        std::printf("    halved\n");
        continue;
      }
      r_prev = r;
      u_prev = uu;
      w_good = cs->Wentry;
      if (reform_after > 0 && step == reform_after && !(share_start && shared_jacobian.size() > 0)) {
        const int e0 = evals;
        if (share_jacobian && shared_jacobian.size() > 0) {
          // the baseline's blocks, the asset base's row and column this transition's own
          const Eigen::VectorXd row = A.row(3 * n), col = A.col(3 * n);
          A = shared_jacobian;
          A.row(3 * n) = row;
          A.col(3 * n) = col;
          std::printf("    the baseline's Jacobian from here (the asset base's row and column from the start's)\n");
        } else {
          A = jacobian_at(uu);
          if (share_jacobian) shared_jacobian = A;
          std::printf("    the Jacobian formed here: %d evaluations\n", evals - e0);
          R.eval(uu, f);
        }
        lu.compute(A);
        dz_prev.resize(0);
        if (aa && !anderson_keep) aa->clear();  // (its pairs are of the chord map with the Jacobian before)
      }
      const Eigen::VectorXd fz = resid_z(uu, f);
      if (aa) {
        Eigen::VectorXd z = to_z(uu);
        Eigen::VectorXd g = z - lu.solve(fz);
        aa->observe(z.data(), g.data(), 1.0);
        aa->next(z.data());
        uu = from_z(z);
        continue;
      }
      if (broyden && dz_prev.size() > 0) {
        const Eigen::VectorXd df = fz - fz_prev;
        A += (df - A * dz_prev) * dz_prev.transpose() / dz_prev.squaredNorm();
        lu.compute(A);
      }
      const Eigen::VectorXd dz = -lu.solve(fz);
      const Eigen::VectorXd u_new = from_z(to_z(uu) + dz);
      du_last = u_new - uu;
      uu = u_new;
      dz_prev = dz;
      fz_prev = fz;
    }
    std::printf("  evaluations: %d (%d household passes)\n", steps, cohort_passes - passes0);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t_start).count();
    std::printf("  time: %.1f ms (a Jacobian formed within: %.1f ms of it)\n", 1e3 * wall, 1e3 * (jacobian_seconds - jac_before));
  };
  const int pj = cohort_passes;
  static Eigen::MatrixXd kept;  // --reuse-jacobian: the one formed at the baseline's solution
  Eigen::MatrixXd A;
  if (share_jacobian && shared_jacobian.size() > 0 && (reform_after == 0 || start_columns.empty())) {
    A = shared_jacobian;
    std::printf("  the baseline's Jacobian from the start\n");
  } else if (reuse_jacobian && kept.size() > 0) {
    A = kept;
    std::printf("  the baseline's Jacobian, formed at its solution\n");
  } else {
    const double js = jacobian_seconds;
    A = jacobian_at(u, start_columns.empty() ? reduced_columns : start_columns);
    std::printf("  Jacobian at the start: %d evaluations (%d household passes), %.1f ms\n", evals, cohort_passes - pj,
                1e3 * (jacobian_seconds - js));
    if (share_start && shared_jacobian.size() > 0) {
      const Eigen::VectorXd row = A.row(3 * n), col = A.col(3 * n);
      A = shared_jacobian;
      A.row(3 * n) = row;
      A.col(3 * n) = col;
      std::printf("  the baseline's Jacobian from the start (the asset base's row and column from this one)\n");
    }
    if (reuse_start) kept = A;
    if (share_jacobian && reform_after == 0) shared_jacobian = A;
  }
  newton(u, A);
  if (reuse_jacobian && kept.size() == 0) kept = jacobian_at(u);
  solved_before = u;
  if (second_point > 0.0) {
    // the next point of a sweep: another debt ceiling, from this point's solution with the
    // Jacobian formed at it (its columns)
    const Eigen::VectorXd solved = u;
    A = jacobian_at(solved);
    const double before = m.par.debt_cap;
    sweep_model->par.debt_cap = second_point;
    std::printf("  the debt ceiling %.3f instead of %.3f, from the solution before, with the Jacobian formed at it:\n",
                second_point, before);
    R.have_tC = false;
    newton(u, A);
    sweep_model->par.debt_cap = before;
  }
  if (lag_test) {
    auto kinks = [&](const char* when) {
      int zero_hours = 0, floored = 0;
      for (int t = 2; t <= kLastSolved; ++t)
        for (int j = 1; j <= J; ++j) {
          if (j < m.demo.jbar(t) && args.l(j, t) == 0.0) ++zero_hours;
          if (j >= 2 && args.c(j, t) == m.par.c_min) ++floored;
        }
      std::printf("  %s: %d working-age cells without hours, %d at the consumption floor\n", when, zero_hours, floored);
    };
    Eigen::VectorXd f0(N3);
    R.eval(u_start, f0);
    kinks("at the start");
    R.eval(u, f0);
    kinks("at the solution");
    // does an evaluation depend on the one before it?
    const Eigen::VectorXd solved = u;
    Eigen::VectorXd f1(N3), f2(N3);
    R.eval(solved, f1);
    R.eval(solved, f1);
    Eigen::VectorXd other = solved;
    for (int i = 0; i < N3; ++i) other(i) *= 1.0 + 0.01 * std::sin(0.1 * i);
    R.eval(other, f2);
    R.eval(solved, f2);
    for (int b = 0; b < 3; ++b) {
      double e = 0; int at = 0;
      for (int i = 0; i < n; ++i) { const double d = std::fabs(f2(b * n + i) - f1(b * n + i)) / sigma(b * n + i); if (d > e) { e = d; at = i; } }
      std::printf("  lag: block %d, after another evaluation the residual moves by %.2e (period %d)\n", b, e, at + 2);
    }
  }
  if (!mix_from.empty()) {
    const Eigen::VectorXd solved = u;
    for (int b = 0; b < 3; ++b) {
      std::printf("  start against solution, block %d:", b);
      for (int t : {0, 1, 2, 5, 10, 20, 40, 80, 150, 299})
        std::printf(" %d:%.3f", t + 2, u_start(b * n + t) / solved(b * n + t) - 1.0);
      std::printf("\n");
    }
    const Eigen::MatrixXd Js = jacobian_at(solved);
    for (int B : mix_rows) {
      // rows of block B (and, with B ≥ 10, columns of block B − 10) from the start's Jacobian
      Eigen::MatrixXd Am = Js;
      for (int i = 0; i < n; ++i) {
        if (B < 10) Am.row(B * n + i) = A.row(B * n + i);
        else Am.col((B - 10) * n + i) = A.col((B - 10) * n + i);
      }
      std::printf("  from the start, the solution's Jacobian with %s of block %d from the start's:\n", B < 10 ? "rows" : "columns", B % 10);
      u = u_start;
      newton(u, Am);
    }
    for (int P : mix_from) {
      Eigen::MatrixXd Am = A;
      for (int b = 0; b < 3; ++b)
        for (int sidx = 0; sidx < n; ++sidx)
          if (sidx + 2 < P) Am.col(b * n + sidx) = Js.col(b * n + sidx);
      std::printf("  from the start, columns of periods below %d from the solution's Jacobian:\n", P);
      u = u_start;
      newton(u, Am);
    }
    u = solved;
  }
  if (compare_jacobians) {
    // how the Jacobian (its formed columns) moves between the start and the solution, and
    // between this transition and the one shared: per block, ‖ΔA‖/‖A‖; in the capital rows,
    // what a scale per row leaves of it, and the largest singular values of ΔA there
    const Eigen::VectorXd solved = u;
    Eigen::VectorXd f0(N3);
    R.eval(solved, f0);
    std::printf("  the capital market at the start (supply over demand − 1):");
    R.eval(u_start, f0);
    for (int t : {0, 1, 2, 5, 10, 20, 30, 40, 60, 80, 120, 150, 200, 299}) std::printf(" %d:%.3f", t + 2, f0(t) / u_start(t));
    std::printf("\n");
    auto at_ceiling = [&](const char* when, const Eigen::VectorXd& at_u) {
      R.eval(at_u, f0);
      int first = 0, last = 0, count = 0;
      for (int t = 2; t <= kLastSolved; ++t)
        if (ps.debt_share_path(t) >= m.par.debt_cap * (1.0 - 1e-12)) {
          if (!first) first = t;
          last = t;
          ++count;
        }
      std::printf("  %s: the debt at its ceiling in %d periods (%d..%d)\n", when, count, first, last);
    };
    at_ceiling("at the start", u_start);
    at_ceiling("at the solution", solved);
    const Eigen::MatrixXd Js = jacobian_at(solved), J0 = jacobian_at(u_start);
    auto compare = [&](const char* what, const Eigen::MatrixXd& X, const Eigen::MatrixXd& Y) {
      std::printf("  %s, ‖ΔA‖/‖A‖ per block (rows k, L, D; columns k, L, D):\n", what);
      for (int a = 0; a < 3; ++a) {
        std::printf("   ");
        for (int b = 0; b < 3; ++b) {
          const Eigen::MatrixXd Xb = X.block(a * n, b * n, n, n), Yb = Y.block(a * n, b * n, n, n);
          std::printf(" %.3f (‖A‖ %.2f)", (Xb - Yb).norm() / std::max(1e-300, Xb.norm()), Xb.norm());
        }
        std::printf("\n");
      }
      {
        // the debt rows that move most
        std::printf("    debt rows, ‖ΔA_row‖ (‖A_row‖) at periods:");
        for (int t : {0, 1, 2, 5, 10, 20, 30, 40, 50, 60, 80, 100, 150, 200, 250, 299}) {
          const Eigen::RowVectorXd xr = X.block(2 * n + t, 0, 1, 2 * n), yr = Y.block(2 * n + t, 0, 1, 2 * n);
          std::printf(" %d:%.2f(%.2f)", t + 2, (xr - yr).norm(), xr.norm());
        }
        std::printf("\n");
        if (std::getenv("DEBT_ROW")) {
          const int t = std::atoi(std::getenv("DEBT_ROW")) - 2;
          for (int c = 0; c < 2 * n; ++c)
            if (std::fabs(X(2 * n + t, c)) > 0.02 || std::fabs(Y(2 * n + t, c)) > 0.02)
              std::printf("      row D(%d), column %s(%d): %.4f against %.4f\n", t + 2, c < n ? "k" : "L", c % n + 2, X(2 * n + t, c), Y(2 * n + t, c));
        }
      }
      // the capital rows without the identity: a scale per row
      Eigen::MatrixXd Xk = X.block(0, 0, n, 3 * n), Yk = Y.block(0, 0, n, 3 * n);
      Xk.block(0, 0, n, n) += Eigen::MatrixXd::Identity(n, n);
      Yk.block(0, 0, n, n) += Eigen::MatrixXd::Identity(n, n);
      double left = 0.0;
      std::printf("    capital rows, the scale per row that fits best:");
      for (int t = 0; t < n; ++t) {
        const double sc = Xk.row(t).dot(Yk.row(t)) / std::max(1e-300, Yk.row(t).squaredNorm());
        left += (Xk.row(t) - sc * Yk.row(t)).squaredNorm();
        if (t == 0 || t == 1 || t == 5 || t == 10 || t == 20 || t == 40 || t == 80 || t == 150 || t == 298) std::printf(" %d:%.3f", t + 2, sc);
      }
      std::printf("\n    ‖ΔA‖/‖A‖ of the capital rows %.3f, after a scale per row %.3f\n", (Xk - Yk).norm() / Xk.norm(),
                  std::sqrt(left) / Xk.norm());
      // where along the diagonals of the capital rows the difference lies
      for (int b = 0; b < 2; ++b) {
        std::printf("    capital rows, columns %s, mean |ΔA| (|A|) on the diagonal t − s =", b == 0 ? "k" : "L");
        for (int dg = -3; dg <= 3; ++dg) {
          double dsum = 0.0, asum = 0.0;
          int cnt = 0;
          for (int t = std::max(0, dg); t < std::min(n, n + dg); ++t) {
            dsum += std::fabs(Xk(t, b * n + t - dg) - Yk(t, b * n + t - dg));
            asum += std::fabs(Xk(t, b * n + t - dg));
            ++cnt;
          }
          std::printf(" %d: %.3f (%.3f)", dg, dsum / cnt, asum / cnt);
        }
        std::printf("\n");
      }
      const Eigen::BDCSVD<Eigen::MatrixXd> svd(Xk - Yk);
      std::printf("    singular values of ΔA there:");
      for (int i = 0; i < 8; ++i) std::printf(" %.3g", svd.singularValues()(i));
      std::printf(" (of A: %.3g)\n", Eigen::BDCSVD<Eigen::MatrixXd>(Xk).singularValues()(0));
      // the chord's contraction: the largest eigenvalues of I − Y⁻¹X
      const Eigen::MatrixXd E = Eigen::MatrixXd::Identity(N3, N3) - Y.partialPivLu().solve(X);
      Eigen::EigenSolver<Eigen::MatrixXd> es(E, false);
      std::vector<double> mods;
      for (int i = 0; i < N3; ++i) mods.push_back(std::abs(es.eigenvalues()(i)));
      std::sort(mods.rbegin(), mods.rend());
      std::printf("    |eigenvalues| of I − A_used⁻¹·A_here:");
      for (int i = 0; i < 8; ++i) std::printf(" %.3f", mods[i]);
      std::printf("\n");
    };
    compare("the solution's against the start's", Js, J0);
    if (shared_jacobian.size() > 0 && cohort_funded) {
      Eigen::MatrixXd Sh = shared_jacobian;
      Sh.row(3 * n) = Js.row(3 * n);
      Sh.col(3 * n) = Js.col(3 * n);
      compare("this solution's against the shared one", Js, Sh);
    }
    u = solved;
    R.eval(u, f0);  // (the state of the solution again)
  }
  if (jacobian_at_solution) {
    const Eigen::VectorXd solved = u;
    A = jacobian_at(solved);
    std::printf("  again from the start, with the Jacobian formed at the solution:\n");
    u = u_start;
    newton(u, A);
  }
}

double cohort_step(const Model& m, const SteadyStates& ss, PathState& ps, TransitionPaths& args,
                   const IterationSettings& s) {
  const Parameters& p = m.par;
  const Demography& d = m.demo;
  Table& l = args.l;
  if (!cs) cs = std::make_unique<CohortScratch>();
  factor_prices(p, ps);
  labour_and_net_wages(d, l, ps);  // L of the iterate's hours
  indexation(p, d, ps);
  bond_returns(p, ps, false);
  portfolio_returns(p, ps, args.bond_gross);
  output_and_spending(p, ps);
  debt_and_asset_demand(p, d, ps, 2, kLastSolved + 1, nullptr);
  lump_sum_tax(ss.ss_old.tax_share, ps);
  Reduced::households_resolved(m, ss, ps, args);
  payg_pension_aggregates(d, p.contrib_rate, l, ps);
  Reduced::aggregates_and_budget(m, ps, args);
  update_capital(0.0, d, {2, ps.a_per_L, &ps.asset_demand}, ps);
  output_and_share_clamp(p, ps, true);
  (void)s;
  return capital_gap_sum(ps);
}


bool nested = false;
bool budget_after = false;  // --budget-after: the baseline's budget after its household pass
int inner_max = 100;
double inner_eta = 1e-2;
int jac_columns = 0;  // 0: every column; else Toeplitz from the column at the middle
bool jac_at_start = false;  // --jacobian-at-start: formed at the start (after the warm-up), not the solution
bool smooth_start = false;  // --smooth-start: capital at the start moves from period 2's to the last period's geometrically (30 years)
bool log_scale = false;   // --log-scale: the Jacobian carried as elasticities d log k_sup / d log k, rescaled at every step
std::string jacobian_out;  // --reduced-jacobian FILE

// Inner solve: Anderson on the held map from the state as it stands, until its residual is
// below tol or max passes.  Returns the passes.
int inner_solve(Held& held, const TransitionOptions& o, double tol, int max_passes, double* res) {
  TransitionOptions io = o;
  io.accuracy = tol;
  AndersonLoop loop(io, held);
  loop.begin(0.0);
  int it = 0;
  while (it < max_passes) {
    ++it;
    if (loop.iterate() == AndersonLoop::Outcome::Converged) break;
  }
  *res = loop.residual();
  return it;
}

void nested_newton(FixedPointMap& inner, Held& held, const CarriedState& carried, const TransitionOptions& o, double) {
  const std::size_t n = inner.size(), nk = carried.counts()[0];
  std::vector<double> x0(n), xs(n), floor(n);
  inner.pack(x0.data());
  // the solution, by plain Anderson
  {
    AndersonLoop loop(o, inner);
    loop.begin(0.0);
    int it = 0;
    while (loop.iterate() != AndersonLoop::Outcome::Converged && ++it < 300) {}
    std::printf("  plain Anderson: %d evaluations\n", it + 1);
  }
  inner.pack(xs.data());
  inner.residual_floors(xs.data(), floor.data());
  if (smooth_start) {
    const double a = x0[0], b = xs[nk - 1];
    for (std::size_t i = 0; i < nk; ++i) x0[i] = b + (a - b) * std::exp(-static_cast<double>(i) / 30.0);
  }
  if (jac_at_start) {
    // the rest solved with capital at its start, and the Jacobian formed there
    held.unpack(x0.data());
    double r;
    std::printf("  inner at the start: %d passes\n", inner_solve(held, o, 1e-12, 400, &r));
    inner.pack(xs.data());
  }
  // reduced Jacobian at the solution
  Eigen::MatrixXd Jr = Eigen::MatrixXd::Zero(nk, nk);
  held.unpack(xs.data());
  held.evaluate(kUndampedMap);
  const std::vector<double> gstar = held.raw;
  long jac_passes = 1;
  std::vector<double> y(n);
  auto column = [&](std::size_t s, Eigen::VectorXd& col) {
    y = xs;
    const double h = 1e-5 * xs[s];
    y[s] += h;
    held.unpack(y.data());
    double r;
    jac_passes += inner_solve(held, o, 1e-12, 200, &r);
    for (std::size_t t = 0; t < nk; ++t) col(t) = (held.raw[t] - gstar[t]) / h;
  };
  Eigen::VectorXd col(nk);
  if (jac_columns == 0) {
    for (std::size_t s = 0; s < nk; ++s) {
      column(s, col);
      Jr.col(s) = col;
    }
  } else {
    const std::size_t mid = nk / 2;
    column(mid, col);
    for (std::size_t s = 0; s < nk; ++s)
      for (std::size_t t = 0; t < nk; ++t) {
        const long u = static_cast<long>(t) - static_cast<long>(s) + static_cast<long>(mid);
        Jr(t, s) = (u >= 0 && u < static_cast<long>(nk)) ? col(u) : 0.0;
      }
  }
  std::printf("  reduced Jacobian: %ld passes\n", jac_passes);
  if (!jacobian_out.empty()) {
    std::FILE* f = std::fopen(jacobian_out.c_str(), "w");
    for (std::size_t s = 0; s < nk; ++s) {
      for (std::size_t t = 0; t < nk; ++t) std::fprintf(f, "%.10e ", Jr(t, s));
      std::fprintf(f, "\n");
    }
    std::fclose(f);
  }
  Eigen::MatrixXd A = Eigen::MatrixXd::Identity(nk, nk) - Jr;  // dF/dk, F = k_sup − k, is Jr − I
  Eigen::MatrixXd E(nk, nk);  // elasticities at where Jr was formed
  for (std::size_t c = 0; c < nk; ++c)
    for (std::size_t r = 0; r < nk; ++r) E(r, c) = Jr(r, c) * xs[c] / gstar[r];
  Eigen::PartialPivLU<Eigen::MatrixXd> lu(A);
  Eigen::VectorXd f_prev, dk_prev;
  // outer Newton from the warm-up state
  std::vector<double> x = x0;
  long passes = 0;
  double outer_res = 1.0;
  for (int step = 1; step <= 40; ++step) {
    held.unpack(x.data());
    double rin;
    const int p = inner_solve(held, o, std::max(o.accuracy * 0.5, inner_eta * outer_res), inner_max, &rin);
    passes += p;
    inner.pack(x.data());  // v as the inner left it, k held
    Eigen::VectorXd f(nk);
    double rk = 0.0;
    for (std::size_t i = 0; i < nk; ++i) {
      f(i) = held.raw[i] - x[i];
      rk = std::max(rk, std::fabs(f(i)) / std::max(std::fabs(x[i]), floor[i]));
    }
    outer_res = std::max(rk, rin);
    std::printf("  outer %2d: inner passes %3d (residual %.2e), capital residual %.2e\n", step, p, rin, rk);
    if (outer_res < o.accuracy) break;
    if (log_scale) {
      for (std::size_t c = 0; c < nk; ++c)
        for (std::size_t r = 0; r < nk; ++r)
          A(r, c) = (r == c ? 1.0 : 0.0) - E(r, c) * held.raw[r] / x[c];
      lu.compute(A);
    }
    if (broyden && dk_prev.size() > 0) {
      // A = −dF/dk: A·dk ≈ −(f − f_prev)
      const Eigen::VectorXd df = f - f_prev;
      A += ((-df) - A * dk_prev) * dk_prev.transpose() / dk_prev.squaredNorm();
      lu.compute(A);
    }
    const Eigen::VectorXd dk = lu.solve(f);
    f_prev = f;
    dk_prev = dk;
    for (std::size_t i = 0; i < nk; ++i) x[i] += dk(i);
  }
  std::printf("  total passes %ld\n", passes);
}

template <class Step>
void profile(const char* name, const Model& m, TransitionKind kind, PathState& ps, TransitionPaths& args,
             Step&& step) {
  const TransitionOptions& o = m.run.transition;
  double gap = 0.0;
  for (int i = 0; i < o.warmup_iterations; ++i) gap = step(damped_iteration(m.par));
  CarriedState carried(m, kind, ps, args);
  auto nothing = [] {};
  TransitionMap inner(m.demo, args, ps, carried, step, nothing);
  Held held(inner, carried);
  FixedPointMap& base = hold_q.empty() ? static_cast<FixedPointMap&>(inner) : held;
  ByQuantity map(base, carried);
  if (!precondition_file.empty()) {
    std::printf("%s: preconditioned, %d evaluations\n", name, preconditioned(map, carried, o, gap));
    return;
  }
  if (nested) {
    nested_newton(inner, held, carried, o, gap);
    return;
  }
  if (reduced_mode) {
    if (kind == TransitionKind::Switch) return;
    cohort_funded = kind == TransitionKind::Funded;
    if (cs) cs->started = cs->have_slopes = false;
    // today's map by Anderson first, for the solution to compare with
    auto ps0 = std::make_unique<PathState>(ps);
    auto args0 = std::make_unique<TransitionPaths>(args);
    const bool cohort_map = cohort_resolved;
    cohort_resolved = false;
    {
      AndersonLoop loop(o, inner);
      loop.begin(gap);
      int it = 0;
      while (loop.iterate() != AndersonLoop::Outcome::Converged && ++it < 300) {}
      std::printf("  Anderson on today's map: %d evaluations\n", it + 1);
    }
    {
      // today's solution: does the wealth recursion hold?
      const Demography& d = m.demo;
      double worst = 0;
      int wj = 0, wt = 0;
      for (int t = 3; t <= kLastSolved; ++t)
        for (int j = 2; j <= J; ++j) {
          const double Wn = args.c(j, t) * ps.X(j, t);
          const double Wb = args.c(j - 1, t - 1) * ps.X(j - 1, t - 1);
          const double leis = (j - 1 < d.jbar(t - 1)) ? ps.wnet_path(j - 1, t - 1) * (1.0 - args.l(j - 1, t - 1)) : 0.0;
          const double pred = ps.R_gross(t) / d.gamma(t) * (Wb - args.c(j - 1, t - 1) - leis);
          const double e = std::fabs(pred - Wn) / std::fabs(Wn);
          if (e > worst) { worst = e; wj = j; wt = t; }
        }
      std::printf("  wealth recursion at today's solution: worst %.2e at age %d, period %d (jbar %d)\n", worst, wj, wt, d.jbar(wt));
      int shown = 0;
      for (int t = 3; t <= kLastSolved && shown < 12; ++t)
        for (int j = 2; j <= J && shown < 12; ++j) {
          const double Wn = args.c(j, t) * ps.X(j, t);
          const double Wb = args.c(j - 1, t - 1) * ps.X(j - 1, t - 1);
          const double leis = (j - 1 < d.jbar(t - 1)) ? ps.wnet_path(j - 1, t - 1) * (1.0 - args.l(j - 1, t - 1)) : 0.0;
          const double pred = ps.R_gross(t) / d.gamma(t) * (Wb - args.c(j - 1, t - 1) - leis);
          const double e = std::fabs(pred - Wn) / std::fabs(Wn);
          if (e > 1e-6) { std::printf("    age %d period %d: %.2e (l %.3f, jbar %d)\n", j, t, e, args.l(j-1,t-1), d.jbar(t-1)); ++shown; }
        }
    }
    {
      // one cohort pass from today's solution, its entry wealth from today's plans
      auto psx = std::make_unique<PathState>(ps);
      auto argsx = std::make_unique<TransitionPaths>(args);
      if (!cs) cs = std::make_unique<CohortScratch>();
      const Demography& d = m.demo;
      for (int t = 2; t <= kLastSolved; ++t)
        for (int j = 1; j <= J; ++j) {
          const double carried_in = j == 1 ? 0.0 : ps.R_gross(t) / d.gamma(t) * (ps.s_bar_is_sv ? ps.sv(j - 1, t - 1) : ps.s_bar(j - 1, t - 1));
          cs->Wentry(j, t) = carried_in + ps.HW(j, t);
        }
      cs->started = true;
      cohort_pass(m, *reduced_ss, *psx, *argsx, cs->gap);
      auto cmp = [&](const char* what, const Table& a, const Table& b) {
        double worst = 0; int wj = 0, wt = 0;
        for (int t = 2; t <= T; ++t)
          for (int j = 1; j <= J; ++j) {
            const double e = std::fabs(a(j, t) - b(j, t)) / std::max(1e-3, std::fabs(b(j, t)));
            if (e > worst) { worst = e; wj = j; wt = t; }
          }
        std::printf("    %s: worst %.2e at age %d period %d (%.6g against %.6g)\n", what, worst, wj, wt, a(wj, wt), b(wj, wt));
      };
      cmp("consumption", argsx->c, args.c);
      cmp("hours", argsx->l, args.l);
      cmp("pensions", psx->pinc_path, ps.pinc_path);
      cmp("bequests received", psx->recv, ps.recv);
      cmp("savings", psx->sv, ps.sv);
      cmp("human wealth", psx->HW, ps.HW);
      double g = 0;
      for (int t = 2; t <= kLastSolved; ++t) for (int j = 1; j <= J; ++j) g = std::max(g, std::fabs(cs->gap(j, t)));
      std::printf("    largest gap %.2e\n", g);
      cs->started = false;
    }
    auto ps1 = std::make_unique<PathState>(ps);
    auto args1 = std::make_unique<TransitionPaths>(args);
    ps = *ps0;
    args = *args0;
    if (cohort_map) {
      cohort_resolved = true;
      AndersonLoop loop(o, inner);
      loop.begin(gap);
      int it = 0;
      while (loop.iterate() != AndersonLoop::Outcome::Converged && ++it < 300) {}
      std::printf("  Anderson on the cohort-resolved map: %d evaluations\n", it + 1);
    } else {
      reduced_newton(m, *reduced_ss, ps, args);
    }
    double dk = 0, dl = 0, ds = 0, dc = 0;
    for (int t = 2; t <= kLastSolved; ++t) {
      dk = std::max(dk, std::fabs(ps.k_path(t) - ps1->k_path(t)) / ps1->k_path(t));
      for (int j = 1; j <= J; ++j) {
        dl = std::max(dl, std::fabs(args.l(j, t) - args1->l(j, t)));
        ds = std::max(ds, std::fabs(ps.sv(j, t) - ps1->sv(j, t)));
        dc = std::max(dc, std::fabs(args.c(j, t) - args1->c(j, t)) / args1->c(j, t));
      }
    }
    std::printf("  against today's solution: capital %.1e (relative), hours %.1e, savings %.1e, consumption %.1e (relative)\n", dk, dl, ds, dc);
    return;
  }
  if (smooth_start && !nested) {
    // capital from period 2's towards the final steady state's, geometrically over 30 years
    std::vector<double> x(map.size());
    map.pack(x.data());
    const std::size_t nk = carried.counts()[0];
    const double a = x[0], b = ps.k_path(kLastSolved + 1);
    for (std::size_t i = 0; i < nk; ++i) x[i] = b + (a - b) * std::exp(-static_cast<double>(i) / 30.0);
    map.unpack(x.data());
  }
  AndersonLoop loop(o, map);
  loop.begin(gap);
  std::printf("%s: %zu unknowns, %d warm-up iterations\n  evaluation  residual    norm\n", name, carried.size(),
              o.warmup_iterations);
  std::vector<double> residuals;
  for (int it = 1; it <= 200; ++it) {
    const AndersonLoop::Outcome out = loop.iterate();
    residuals.push_back(loop.residual());
    std::printf("  %10d  %.3e  %.3e%s%s\n", it, loop.residual(), loop.norm(),
                out == AndersonLoop::Outcome::FellBack ? "  fall-back" : "", map.line.c_str());
    if (out == AndersonLoop::Outcome::Converged) break;
  }
  if (spectrum_steps > 0) spectrum(map, carried, spectrum_steps);
  if (dump_capital) {
    capital_block(map, carried);
    std::exit(0);
  }
  if (residuals.size() > 10) {
    const std::size_t a = 5, b = residuals.size() - 1;
    std::printf("  mean factor per evaluation from evaluation %zu to %zu: %.3f\n", a + 1, b + 1,
                std::pow(residuals[b] / residuals[a], 1.0 / static_cast<double>(b - a)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  int hh = 0, fin = 0;
  bool warm = false;
  TransitionOptions o;
  o.method = TransitionMethod::Anderson;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--variant" && i + 2 < argc) {
      hh = std::atoi(argv[++i]);
      fin = std::atoi(argv[++i]);
    } else if (a == "--memory" && i + 1 < argc) {
      o.anderson_memory = std::atoi(argv[++i]);
    } else if (a == "--mixing" && i + 1 < argc) {
      o.anderson_mixing = std::atof(argv[++i]);
    } else if (a == "--spectrum" && i + 1 < argc) {
      spectrum_steps = std::atoi(argv[++i]);
    } else if (a == "--drop" && i + 1 < argc) {
      spectrum_drop.push_back(std::atoi(argv[++i]));
    } else if (a == "--bequests-within" && i + 1 < argc) {
      inner_passes = std::atoi(argv[++i]);
    } else if (a == "--budget-after") {
      budget_after = true;
    } else if (a == "--nested") {
      nested = true;
      if (hold_q.empty()) hold_q.push_back(0);
    } else if (a == "--inner-max" && i + 1 < argc) {
      inner_max = std::atoi(argv[++i]);
    } else if (a == "--inner-eta" && i + 1 < argc) {
      inner_eta = std::atof(argv[++i]);
    } else if (a == "--jacobian-at-start") {
      jac_at_start = true;
    } else if (a == "--budget-rounds" && i + 1 < argc) {
      budget_rounds = std::atoi(argv[++i]);
    } else if (a == "--columns" && i + 1 < argc) {
      reduced_columns.push_back(std::atoi(argv[++i]) - 2);
    } else if (a == "--reduced-anderson" && i + 1 < argc) {
      reduced_anderson = std::atoi(argv[++i]);
    } else if (a == "--show-gap") {
      show_gap = true;
    } else if (a == "--jacobian-at-solution") {
      jacobian_at_solution = true;
    } else if (a == "--interpolate") {
      interpolate = true;
    } else if (a == "--reuse-jacobian") {
      reuse_jacobian = true;
    } else if (a == "--start-from-before") {
      start_from_before = true;
    } else if (a == "--anderson-keep") {
      anderson_keep = true;
    } else if (a == "--share-start") {
      share_start = share_jacobian = true;
    } else if (a == "--compare-jacobians") {
      compare_jacobians = true;
    } else if (a == "--share") {
      share_jacobian = true;
    } else if (a == "--start-columns" && i + 1 < argc) {
      start_columns.push_back(std::atoi(argv[++i]) - 2);
    } else if (a == "--reform-after" && i + 1 < argc) {
      reform_after = std::atoi(argv[++i]);
    } else if (a == "--household-passes" && i + 1 < argc) {
      household_passes = std::atoi(argv[++i]);
    } else if (a == "--secant-slopes") {
      secant_slopes = true;
    } else if (a == "--second-point" && i + 1 < argc) {
      second_point = std::atof(argv[++i]);
    } else if (a == "--reduced") {
      reduced_mode = true;
    } else if (a == "--cohort-resolved") {
      cohort_resolved = true;
    } else if (a == "--smooth-start") {
      smooth_start = true;
    } else if (a == "--log-scale") {
      log_scale = true;
    } else if (a == "--mix-rows" && i + 1 < argc) {
      mix_rows.push_back(std::atoi(argv[++i]));
    } else if (a == "--mix-from" && i + 1 < argc) {
      mix_from.push_back(std::atoi(argv[++i]));
    } else if (a == "--picard-start" && i + 1 < argc) {
      picard_start = std::atoi(argv[++i]);
    } else if (a == "--picard-capital") {
      picard_capital = true;
    } else if (a == "--smart-start") {
      smart_start = true;
    } else if (a == "--reuse-start") {
      reuse_start = reuse_jacobian = true;
    } else if (a == "--aggregate-capital") {
      aggregate_capital = true;
    } else if (a == "--level-capital") {
      level_capital = true;
    } else if (a == "--lag-test") {
      lag_test = true;
    } else if (a == "--log-coords") {
      log_coords = true;
    } else if (a == "--backtrack") {
      backtrack = true;
    } else if (a == "--broyden") {
      broyden = true;
    } else if (a == "--toeplitz") {
      jac_columns = 1;
    } else if (a == "--reduced-jacobian" && i + 1 < argc) {
      jacobian_out = argv[++i];
    } else if (a == "--hold" && i + 1 < argc) {
      hold_q.push_back(std::atoi(argv[++i]));
    } else if (a == "--capital-block") {
      dump_capital = true;
    } else if (a == "--precondition" && i + 1 < argc) {
      precondition_file = argv[++i];
    } else if (a == "--by-quantity") {
      by_quantity = true;
    } else if (a == "--warm-start") {
      warm = true;
    } else if (a == "--warmup" && i + 1 < argc) {
      o.warmup_iterations = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: olg_convergence [--variant H F] [--memory M] [--mixing B] [--warmup W] [--warm-start] "
                   "[--by-quantity] [--spectrum K [--drop Q]...] [--capital-block] [--precondition FILE] "
                   "[--bequests-within N] [--hold Q]... [--nested [--toeplitz] [--inner-eta E] [--inner-max N] "
                   "[--reduced-jacobian FILE]] [--budget-after]\n");
      return 2;
    }
  }
  bench::DefaultRun run(hh ? HouseholdType::Impatient : HouseholdType::Patient,
                        fin ? Financing::ConsumptionTax : Financing::PublicDebt);
  run.m->run.transition = o;
  run.steady_states(Scenario::Baseline);
  reduced_ss = &run.ss;
  sweep_model = run.m.get();
  payg_transition_start(*run.m, run.ss, run.ws->payg, run.ws->paths_first);
  profile("baseline transition", *run.m, TransitionKind::Baseline, run.ws->payg, run.ws->paths_first,
          [&](const IterationSettings& s) {
            PathState& ps = run.ws->payg;
            if (s.damp == 0.0 && cohort_resolved) return cohort_step(*run.m, run.ss, ps, run.ws->paths_first, s);
            if (s.damp == 0.0 && budget_after) {
              // The baseline's step with the budget after the household pass: its
              // consumption-tax base and top-ups are this pass's, and capital follows the
              // debt that budget leaves.
              const Model& m = *run.m;
              TransitionPaths& args = run.ws->paths_first;
              factor_prices(m.par, ps);
              labour_and_net_wages(m.demo, args.l, ps);
              indexation(m.par, m.demo, ps);
              bond_returns(m.par, ps, false);
              portfolio_returns(m.par, ps, args.bond_gross);
              benefit_base(m.demo, run.ss.ss_old, args.l, ps);
              output_and_spending(m.par, ps);
              payg_benefits(m.par, m.demo, ps);
              payg_pension_aggregates(m.demo, m.par.contrib_rate, args.l, ps);
              debt_and_asset_demand(m.par, m.demo, ps, 2, kLastSolved + 1, nullptr);
              lump_sum_tax(run.ss.ss_old.tax_share, ps);
              const Path k0 = ps.k_path, share0 = ps.k_share;
              households_and_capital(m, ps, args, {2, 0.0, false, true, &ps.asset_demand}, 0.0);
              ps.k_path = k0;
              ps.k_share = share0;
              finance_budget(m.run.financing, m.par, m.demo, ps, {ps.subsidy_path, nullptr});
              update_capital(0.0, m.demo, {2, ps.a_per_L, &ps.asset_demand}, ps);
              output_and_share_clamp(m.par, ps, true);
              return capital_gap_sum(ps);
            }
            if (s.damp != 0.0 || inner_passes == 0)
              return payg_transition_step(*run.m, run.ss, ps, run.ws->paths_first, s);
            // The bequests within a cohort made consistent with the pass's own savings:
            // the household pass again, prices, pensions and hours as they are, each time
            // with the bequests the previous pass left, from the capital it started from.
            const Path k0 = ps.k_path, share0 = ps.k_share;
            const double err = payg_transition_step(*run.m, run.ss, ps, run.ws->paths_first, s);
            for (int k = 0; k < inner_passes; ++k) {
              ps.k_path = k0;
              ps.k_share = share0;
              households_and_capital(*run.m, ps, run.ws->paths_first,
                                     {2, 0.0, /*funds=*/false, /*bequests=*/true, &ps.asset_demand}, 0.0);
            }
            output_and_share_clamp(run.m->par, ps, true);
            return err;
          });
  auto solved = std::make_unique<PathState>(run.ws->payg);
  auto solved_args = std::make_unique<TransitionPaths>(run.ws->paths_first);
  run.steady_states(Scenario::Reform1999);
  funded_transition_start(*run.m, run.ss, run.ws->funded, run.ws->paths_first);
  if (warm) {
    PathState& f = run.ws->funded;
    for (int t = 2; t <= kLastSolved; ++t) {
      f.k_path(t) = solved->k_path(t);
      for (int j = 1; j <= J; ++j) {
        f.sv(j, t) = f.s_bar(j, t) = solved->sv(j, t);
        run.ws->paths_first.l(j, t) = solved_args->l(j, t);
        run.ws->paths_first.c(j, t) = solved_args->c(j, t);
      }
    }
  }
  profile("funded transition", *run.m, TransitionKind::Funded, run.ws->funded, run.ws->paths_first,
          [&](const IterationSettings& s) {
            run.progress.iteration = 1;
            return funded_transition_step(*run.m, run.ss, run.ws->funded, run.ws->paths_first, s);
          });
  return 0;
}
