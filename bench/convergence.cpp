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
//   --budget-after   the baseline's map with its budget after the household pass (the
//                    consumption-tax base and top-ups of this pass, capital from the debt
//                    that budget leaves): the budget's lag removed from today's map
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Eigenvalues>
#include <Eigen/LU>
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

using namespace olg;

namespace {

bool by_quantity = false;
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

bool nested = false;
bool budget_after = false;  // --budget-after: the baseline's budget after its household pass
int inner_max = 100;
double inner_eta = 1e-2;
int jac_columns = 0;  // 0: every column; else Toeplitz from the column at the middle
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
  const Eigen::PartialPivLU<Eigen::MatrixXd> lu(Eigen::MatrixXd::Identity(nk, nk) - Jr);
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
    const Eigen::VectorXd dk = lu.solve(f);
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
  payg_transition_start(*run.m, run.ss, run.ws->payg, run.ws->paths_first);
  profile("baseline transition", *run.m, TransitionKind::Baseline, run.ws->payg, run.ws->paths_first,
          [&](const IterationSettings& s) {
            PathState& ps = run.ws->payg;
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
