#include "study/calibration.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include <Eigen/Core>
#include <fmt/format.h>

#include "steady/eigen_hybrid.hpp"

#include "config/config_keys.hpp"
#include "files/run_files.hpp"
#include "files/safe_files.hpp"
#include "files/text_io.hpp"
#include "model/parameters.hpp"
#include "steady/steady_state.hpp"
#include "study/config_file.hpp"
#include "study/manifest.hpp"
#include "study/steady_figures.hpp"
#include "study/steady_table.hpp"
#include "study/study_run.hpp"
#include "study/tables.hpp"
#include "model/warnings.hpp"

namespace olg {

namespace {

// A target's residual is its miss relative to the wanted value, or to this where the
// wanted value is smaller (a share near zero).
constexpr double kResidualFloor = 1e-3;
// A scaled variable past this (σ(u) within 1e-9 of 0 or 1) has reached its key's bound.
constexpr double kBoundU = 20.7;
// Fresh starts of Powell's method from the best point so far, at most.
constexpr int kRestarts = 50;
// The central-difference step of the Jacobian in the scaled variables.
constexpr double kJacobianStep = 1e-5;

// A free key: where it sits in the key table of the trial settings and how its scaled
// variable u maps onto its range: a logistic map onto (lo, hi), lo + e^u onto (lo, ∞),
// u itself on the whole line.
struct FreeKey {
  std::string name;
  std::size_t index = 0;
  double lo = 0, hi = 0;
  std::string range;
  double value(double u) const {
    if (std::isfinite(lo) && std::isfinite(hi)) return lo + (hi - lo) / (1.0 + std::exp(-u));
    if (std::isfinite(lo)) return lo + std::exp(u);
    return u;
  }
  double scaled(double x) const {
    if (std::isfinite(lo) && std::isfinite(hi)) {
      const double w = hi - lo, margin = 1e-8 * w;
      x = std::clamp(x, lo + margin, hi - margin);
      return std::log((x - lo) / (hi - x));
    }
    if (std::isfinite(lo)) return std::log(std::max(x - lo, 1e-300));
    return x;
  }
  bool at_bound(double u) const { return (std::isfinite(lo) && u < -kBoundU) || (std::isfinite(hi) && u > kBoundU); }
  double bound(double u) const { return u < 0 ? lo : hi; }
};

double real_of(const KeyValue& v) {
  return std::holds_alternative<double>(v) ? std::get<double>(v) : static_cast<double>(std::get<long long>(v));
}

// The initial steady state of trial settings: each evaluation sets the free keys,
// prepares the baseline and solves its initial steady state, and reads the targets'
// columns of its row.
class Evaluator {
 public:
  Evaluator(const RunSettings& run, Model& m) : trial_(std::make_unique<RunSettings>(run)), m_(m) {
    keys_ = configuration_keys(*trial_);
    const CalibrationSettings& cal = run.calibration;
    for (const std::string& name : cal.free) {
      FreeKey k;
      k.name = name;
      for (std::size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i].name == name) k.index = i;
      const ConfigKey& c = keys_[k.index];
      k.lo = c.lo;
      k.hi = c.hi;
      k.range = range_text(c);
      free_.push_back(k);
    }
    const std::vector<std::string_view> columns = steady_state_columns();
    for (const auto& [name, wanted] : cal.targets) {
      columns_.push_back(static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin()));
      wanted_.push_back(wanted);
      double w = 1.0;
      for (const auto& [n, x] : cal.weights)
        if (n == name) w = x;
      weight_.push_back(w);
      names_.push_back(name);
    }
  }

  const std::vector<FreeKey>& free() const { return free_; }
  const std::vector<std::string>& targets() const { return names_; }
  const std::vector<double>& wanted() const { return wanted_; }
  const std::vector<double>& weight() const { return weight_; }
  double start(std::size_t i) const { return real_of(keys_[free_[i].index].get()); }
  long evaluations() const { return evaluations_; }

  // The targets' figures at the keys' values x; throws RunError when the steady state
  // fails or does not converge.
  std::vector<double> figures(const std::vector<double>& x) {
    ++evaluations_;
    for (std::size_t i = 0; i < free_.size(); ++i) keys_[free_[i].index].set(KeyValue(x[i]));
    prepare_scenario(m_, *trial_, scenario_config(Scenario::Baseline));
    const SteadyStateSolution s =
        solve_payg_steady_state(m_, {BudgetClosure::LumpSumTax, Snapshot::Initial, m_.par.theta_old, 0.0});
    if (!s.summary.converged())
      throw RunError(fmt::format("the initial steady state did not converge ({} iterations, last change of capital "
                                 "{:.3e}, tolerance {:.1e})",
                                 s.summary.iterations, s.summary.final_error, s.summary.tolerance));
    const std::vector<double>& row = figures_.row(m_, s);
    std::vector<double> out;
    for (std::size_t c : columns_) out.push_back(row[c]);
    for (std::size_t i = 0; i < out.size(); ++i)
      if (!std::isfinite(out[i]))
        throw RunError(fmt::format("the initial steady state's {} is not finite ({})", names_[i], out[i]));
    return out;
  }

  // (achieved − wanted)/max(|wanted|, floor) of each target.
  std::vector<double> residuals(const std::vector<double>& achieved) const {
    std::vector<double> r(achieved.size());
    for (std::size_t i = 0; i < r.size(); ++i)
      r[i] = (achieved[i] - wanted_[i]) / std::max(std::fabs(wanted_[i]), kResidualFloor);
    return r;
  }

 private:
  std::unique_ptr<RunSettings> trial_;  // (the keys point into it)
  std::vector<ConfigKey> keys_;
  Model& m_;
  InitialSteadyFigures figures_;
  std::vector<FreeKey> free_;
  std::vector<std::size_t> columns_;
  std::vector<double> wanted_, weight_;
  std::vector<std::string> names_;
  long evaluations_ = 0;
};

double largest(const std::vector<double>& r) {
  double m = 0.0;
  for (double x : r) m = std::max(m, std::fabs(x));
  return m;
}

std::string key_list(const std::vector<FreeKey>& keys) {
  std::vector<std::string> names;
  for (const FreeKey& k : keys) names.push_back(k.name);
  return fmt::format("{}", fmt::join(names, ", "));
}

// The residual map in the scaled variables, as Eigen's solvers call it: f_i =
// √w_i·residual_i.  It keeps the evaluation with the smallest largest residual; an
// evaluation whose steady state fails gets large residuals (the trust region shrinks)
// and its message is kept.  It asks the solver to stop once the largest residual is a
// thousand times below the tolerance.
struct ResidualMap {
  ResidualMap(Evaluator* e, const CalibrationProgress* p, double tol, bool r)
      : ev(e), progress(p), tolerance(tol), root(r) {}
  Evaluator* ev;
  const CalibrationProgress* progress;
  double tolerance;
  bool root;
  mutable Eigen::VectorXd best_u;
  mutable double best = std::numeric_limits<double>::infinity();
  mutable std::vector<double> best_figures;
  mutable std::string failed;  // the last failed evaluation's message

  int inputs() const { return static_cast<int>(ev->free().size()); }
  int values() const { return static_cast<int>(ev->targets().size()); }

  std::vector<double> keys_at(const Eigen::VectorXd& u) const {
    std::vector<double> x(u.size());
    for (Eigen::Index i = 0; i < u.size(); ++i) x[i] = ev->free()[i].value(u[i]);
    return x;
  }

  mutable Eigen::VectorXd last_u;  // the last evaluation, given again to a call at the same point
  mutable Eigen::VectorXd last_f;
  mutable int last_status = 0;

  int operator()(const Eigen::VectorXd& u, Eigen::VectorXd& f) const {
    if (last_u.size() == u.size() && last_u == u) {
      f = last_f;
      return last_status;
    }
    last_status = evaluate(u, f);
    last_u = u;
    last_f = f;
    return last_status;
  }

  int evaluate(const Eigen::VectorXd& u, Eigen::VectorXd& f) const {
    const std::vector<double> x = keys_at(u);
    std::vector<double> fig;
    try {
      fig = ev->figures(x);
    } catch (const RunError& e) {
      failed = fmt::format("at {}: {}", describe(x), e.what());
      f.setConstant(1e10);
      if (progress && *progress) (*progress)(ev->evaluations(), x, std::numeric_limits<double>::infinity());
      return 0;
    }
    const std::vector<double> r = ev->residuals(fig);
    for (std::size_t i = 0; i < r.size(); ++i) f[i] = std::sqrt(ev->weight()[i]) * r[i];
    const double worst = largest(r);
    if (progress && *progress) (*progress)(ev->evaluations(), x, worst);
    if (worst < best) {
      best = worst;
      best_u = u;
      best_figures = fig;
    }
    return root && worst < 1e-3 * tolerance ? -1 : 0;
  }

  // Central differences: the steady state is solved to about 1e-10, and the least
  // squares' optimum, where residuals remain, moves with any error of the Jacobian.
  int df(const Eigen::VectorXd& u, Eigen::MatrixXd& jac) const {
    Eigen::VectorXd f0(values()), f1(values());
    for (Eigen::Index j = 0; j < u.size(); ++j) {
      const double h = kJacobianStep * std::max(1.0, std::fabs(u[j]));
      Eigen::VectorXd v = u;
      v[j] = u[j] - h;
      if ((*this)(v, f0) < 0) return -1;
      v[j] = u[j] + h;
      if ((*this)(v, f1) < 0) return -1;
      jac.col(j) = (f1 - f0) / (2.0 * h);
    }
    return 0;
  }

  std::string describe(const std::vector<double>& x) const {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < x.size(); ++i) parts.push_back(fmt::format("{} = {:.10g}", ev->free()[i].name, x[i]));
    return fmt::format("{}", fmt::join(parts, ", "));
  }
};

// Before iterating: a target that no free key moves, or a key that moves no target, at
// the start (a change of the figures exactly zero for a step of every key).
void check_moved(Evaluator& ev, const std::vector<double>& x0, const std::vector<double>& f0,
                 const CalibrationProgress& progress) {
  const std::size_t n = ev.free().size(), m = ev.targets().size();
  std::vector<std::vector<bool>> moves(m, std::vector<bool>(n, false));
  for (std::size_t j = 0; j < n; ++j) {
    std::vector<double> x = x0;
    const FreeKey& k = ev.free()[j];
    const double u = k.scaled(x0[j]);
    x[j] = k.value(u + (u > 0 ? -1e-3 : 1e-3));
    std::vector<double> f;
    try {
      f = ev.figures(x);
    } catch (const RunError& e) {
      throw CalibrationFailure(fmt::format("calibration: the initial steady state fails next to the starting values, "
                                           "with {} = {:.10g}: {}",
                                           k.name, x[j], e.what()));
    }
    if (progress) progress(ev.evaluations(), x, largest(ev.residuals(f)));
    for (std::size_t i = 0; i < m; ++i) moves[i][j] = f[i] != f0[i];
  }
  for (std::size_t i = 0; i < m; ++i)
    if (std::none_of(moves[i].begin(), moves[i].end(), [](bool b) { return b; }))
      throw CalibrationFailure(fmt::format("calibration: no free key moves the target {}: it stays at {} whatever "
                                           "the values of {}; free a key that it depends on, or drop the target",
                                           ev.targets()[i], f0[i], key_list(ev.free())));
  for (std::size_t j = 0; j < n; ++j)
    if (std::none_of(moves.begin(), moves.end(), [&](const std::vector<bool>& row) { return row[j]; })) {
      std::vector<std::string> t = ev.targets();
      throw CalibrationFailure(fmt::format("calibration: the free key {} moves none of the targets ({}); the initial "
                                           "steady state does not depend on it",
                                           ev.free()[j].name, fmt::join(t, ", ")));
    }
}

}  // namespace

void check_calibration_counts(const CalibrationSettings& cal) {
  if (cal.free.empty())
    throw ConfigError(fmt::format("--calibrate: the configuration has no [calibration] table with free keys (free = "
                                  "[\"household.patient.delta\", ...] and targets = {{ capital_to_output = 3.0, ... "
                                  "}}; docs/calibration.md)"));
  if (cal.targets.size() < cal.free.size())
    throw ConfigError(fmt::format("--calibrate: {} free key{} but {} target{}: a calibration needs at least as many "
                                  "targets as free keys (calibration.free, calibration.targets)",
                                  cal.free.size(), cal.free.size() == 1 ? "" : "s", cal.targets.size(),
                                  cal.targets.size() == 1 ? "" : "s"));
}

CalibrationOutcome calibrate(RunSettings& run, Model& m, const CalibrationProgress& progress) {
  check_calibration(run);
  check_calibration_counts(run.calibration);
  const CalibrationSettings& cal = run.calibration;
  Evaluator ev(run, m);
  const std::size_t n = ev.free().size(), nt = ev.targets().size();
  CalibrationOutcome out;
  out.wanted = ev.wanted();
  out.weight = ev.weight();
  for (std::size_t i = 0; i < n; ++i) out.start.push_back(ev.start(i));
  // The start: inside every range (a key at a closed end is moved just inside).
  Eigen::VectorXd u(n);
  std::vector<double> x0(n);
  for (std::size_t i = 0; i < n; ++i) {
    u[i] = ev.free()[i].scaled(out.start[i]);
    x0[i] = ev.free()[i].value(u[i]);
  }
  try {
    out.at_start = ev.figures(x0);
  } catch (const RunError& e) {
    throw CalibrationFailure(fmt::format("calibration: the initial steady state fails at the starting values of {}: {}",
                                         key_list(ev.free()), e.what()));
  }
  if (progress) progress(ev.evaluations(), x0, largest(ev.residuals(out.at_start)));
  check_moved(ev, x0, out.at_start, progress);

  const bool root = nt == n;
  ResidualMap map(&ev, &progress, cal.tolerance, root);
  {
    // The start is evaluated already: the solvers' first call reads it back.
    const std::vector<double> r = ev.residuals(out.at_start);
    Eigen::VectorXd f(nt);
    for (std::size_t i = 0; i < nt; ++i) f[i] = std::sqrt(ev.weight()[i]) * r[i];
    map.last_u = u;
    map.last_f = f;
    map.best_u = u;
    map.best = largest(r);
    map.best_figures = out.at_start;
  }
  if (root) {
    out.method = "root (Powell hybrid)";
    // Powell's method ends where its Broyden-updated Jacobian stops making progress; it
    // starts again from the best point with a fresh Jacobian while that gains.
    for (int round = 0; round < kRestarts; ++round) {
      const double before = map.best;
      Eigen::HybridNonLinearSolver<ResidualMap> solver(map);
      solver.parameters.maxfev = std::max<long>(1, cal.max_evaluations - ev.evaluations());
      solver.parameters.xtol = 1e-15;
      Eigen::VectorXd z = map.best_u;
      const auto status = solver.solve(z);
      if (status == Eigen::HybridNonLinearSolverSpace::UserAsked || map.best < 1e-3 * cal.tolerance ||
          ev.evaluations() >= cal.max_evaluations || !(map.best < 0.5 * before))
        break;
    }
    // Where it stalls short of a root, Levenberg–Marquardt from the best point: it
    // descends the sum of squares, and reaches a root that Powell's steps missed.
    if (!(map.best < cal.tolerance) && ev.evaluations() < cal.max_evaluations) {
      out.method = "root (Powell hybrid, then Levenberg-Marquardt)";
      Eigen::LevenbergMarquardt<ResidualMap> lm(map);
      lm.parameters.maxfev = std::max<long>(1, cal.max_evaluations - ev.evaluations());
      lm.parameters.ftol = 1e-15;
      lm.parameters.xtol = 1e-15;
      Eigen::VectorXd z = map.best_u;
      lm.minimize(z);
    }
  } else {
    out.method = "least squares (Levenberg-Marquardt)";
    Eigen::LevenbergMarquardt<ResidualMap> solver(map);
    solver.parameters.maxfev = cal.max_evaluations;
    solver.parameters.ftol = 1e-15;
    solver.parameters.xtol = 1e-15;
    solver.minimize(u);
  }
  out.evaluations = ev.evaluations();
  // The kept evaluation: the smallest largest residual (a root), or where the least
  // squares ended (evaluated again: its last evaluation may have been a trial step).
  Eigen::VectorXd at = root ? map.best_u : u;
  std::vector<double> x = map.keys_at(at);
  std::vector<double> figures;
  try {
    figures = root ? map.best_figures : ev.figures(x);
  } catch (const RunError& e) {
    throw CalibrationFailure(fmt::format("calibration: the initial steady state fails where the calibration ended, at "
                                         "{}: {}",
                                         map.describe(x), e.what()));
  }
  out.evaluations = ev.evaluations();
  out.value = x;
  out.achieved = figures;
  out.residual = ev.residuals(figures);
  out.largest_residual = largest(out.residual);
  std::size_t worst = 0;
  for (std::size_t i = 0; i < nt; ++i)
    if (std::fabs(out.residual[i]) > std::fabs(out.residual[worst])) worst = i;
  const std::string miss =
      fmt::format("{} = {} wanted, {:.10g} achieved (residual {:.3e}, tolerance {:.1e})", ev.targets()[worst],
                  out.wanted[worst], out.achieved[worst], out.residual[worst], cal.tolerance);
  const bool met = root && out.largest_residual < cal.tolerance;
  for (std::size_t i = 0; i < n && !met; ++i)
    if (ev.free()[i].at_bound(at[i]))
      throw CalibrationFailure(fmt::format("calibration: {} ran to the end {} of its range {} ({:.10g}) without "
                                           "meeting the targets: {} is out of reach of {}",
                                           ev.free()[i].name, ev.free()[i].bound(at[i]), ev.free()[i].range, x[i], miss,
                                           key_list(ev.free())));
  if (root && !met)
    throw CalibrationFailure(fmt::format("calibration: no solution found for the targets with {} after {} evaluations "
                                         "(closest at {}): {}{}",
                                         key_list(ev.free()), out.evaluations, map.describe(x), miss,
                                         map.failed.empty() ? "" : "; last failed steady state " + map.failed));
  if (!root && out.evaluations >= cal.max_evaluations)
    throw CalibrationFailure(fmt::format("calibration: the least squares did not converge in {} evaluations "
                                         "(calibration.max_evaluations) with {}: {}",
                                         out.evaluations, key_list(ev.free()), miss));
  // The calibrated values into the run.
  std::vector<ConfigKey> keys = configuration_keys(run);
  for (std::size_t i = 0; i < n; ++i)
    for (ConfigKey& k : keys)
      if (k.name == ev.free()[i].name) k.set(KeyValue(x[i]));
  return out;
}

std::string calibration_csv(const CalibrationSettings& cal, const CalibrationOutcome& out) {
  std::string text = "kind,name,start,value,wanted,residual,weight\n";
  auto number = [&](double v) {
    text.push_back(',');
    append_csv_number(text, v);
  };
  for (std::size_t i = 0; i < cal.free.size(); ++i) {
    text += "key,";
    append_csv_name(text, cal.free[i]);
    number(out.start[i]);
    number(out.value[i]);
    text += ",,,\n";
  }
  for (std::size_t i = 0; i < cal.targets.size(); ++i) {
    text += "target,";
    append_csv_name(text, cal.targets[i].first);
    number(out.at_start[i]);
    number(out.achieved[i]);
    number(out.wanted[i]);
    number(out.residual[i]);
    number(out.weight[i]);
    text += "\n";
  }
  return text;
}

namespace {

using study_detail::StudyRun;

// The calibration's record in the manifest.
nlohmann::json calibration_record(const CalibrationSettings& cal, const CalibrationOutcome& out) {
  nlohmann::json keys = nlohmann::json::array(), targets = nlohmann::json::array();
  for (std::size_t i = 0; i < cal.free.size(); ++i)
    keys.push_back({{"key", cal.free[i]}, {"start", out.start[i]}, {"value", out.value[i]}});
  for (std::size_t i = 0; i < cal.targets.size(); ++i)
    targets.push_back({{"target", cal.targets[i].first}, {"wanted", out.wanted[i]}, {"achieved", out.achieved[i]},
                       {"residual", out.residual[i]}, {"weight", out.weight[i]}});
  return {{"method", out.method}, {"evaluations", out.evaluations}, {"tolerance", cal.tolerance},
          {"largest_residual", out.largest_residual}, {"keys", keys}, {"targets", targets}};
}

// calibrated.toml: the whole configuration with the calibrated values, [calibration] as comments.
std::string calibrated_toml(RunSettings& run, const CalibrationOutcome& out, const std::string& config) {
  std::string head = fmt::format("# Calibrated by olg_pensions --calibrate{}: {} (largest residual {:.2e}); "
                                 "calibration.csv beside it has the targets.\n",
                                 config.empty() ? "" : " from " + config, out.method, out.largest_residual);
  for (std::size_t i = 0; i < run.calibration.free.size(); ++i)
    head += fmt::format("#   {} = {} (was {})\n", run.calibration.free[i], out.value[i], out.start[i]);
  return head + print_config(run, CalibrationPrint::Commented);
}

}  // namespace

int run_calibration(StudyRun& r) {
  using namespace study_detail;
  const StudyOptions& o = r.o;
  start_manifest(r);
  r.manifest["mode"] = "calibration";
  if (auto status = claim_folder(r)) return *status;
  try {
    read_and_record_inputs(r.run, *r.m, r.projection.get(), r.manifest);
    if (!o.quiet)
      std::printf("calibrating %s for %s\n", fmt::format("{}", fmt::join(r.run.calibration.free, ", ")).c_str(),
                  [&] {
                    std::vector<std::string> t;
                    for (const auto& [name, v] : r.run.calibration.targets) t.push_back(fmt::format("{} = {}", name, v));
                    return fmt::format("{}", fmt::join(t, ", "));
                  }().c_str());
    const CalibrationProgress progress = [&](long k, const std::vector<double>& x, double worst) {
      if (o.quiet) return;
      std::string line = fmt::format("evaluation {:4d}:", k);
      for (std::size_t i = 0; i < x.size(); ++i)
        line += fmt::format(" {} = {:.12g}", r.run.calibration.free[i], x[i]);
      line += std::isfinite(worst) ? fmt::format("; largest residual {:.3e}", worst) : "; steady state failed";
      std::printf("%s\n", line.c_str());
    };
    const CalibrationOutcome out = calibrate(r.run, *r.m, progress);
    r.manifest["calibration"] = calibration_record(r.run.calibration, out);
    r.manifest["configuration"] = config_json(r.run);
    const RunFolder& folder = r.folder;
    std::vector<std::string> written;
    write_file_at(folder.scratch(), folder.shown(), "calibrated.toml", calibrated_toml(r.run, out, o.config), false);
    written.push_back("calibrated.toml");
    write_file_at(folder.scratch(), folder.shown(), "calibration.csv", calibration_csv(r.run.calibration, out), false);
    written.push_back("calibration.csv");
    r.manifest["outputs"] = nlohmann::json::array();
    for (const std::string& w : written) r.manifest["outputs"].push_back(folder.file(w));
    r.manifest["output_files"] = nlohmann::json::array();
    record_files(folder, written, "", r.manifest["output_files"]);
    const CommitPlan plan = plan_commit(folder, written);
    r.manifest["removed_files"] = nlohmann::json::array();
    for (const std::string& f : plan.removed) r.manifest["removed_files"].push_back(folder.file(f));
    r.manifest["exit_status"] = 0;
    r.manifest["failure"] = nullptr;
    r.manifest["warnings"] = take_warnings();
    r.manifest["wall_seconds"] = r.seconds();
    write_file_at(folder.scratch(), folder.shown(), "manifest.json", manifest_text(r.manifest), false);
    commit_plan(folder, plan);
    remove_scratch_folder();
    if (!o.quiet) {
      std::printf("calibrated in %ld evaluations (%s), largest residual %.3e\n", out.evaluations, out.method.c_str(),
                  out.largest_residual);
      for (const auto& w : r.manifest["outputs"]) std::printf("wrote %s\n", printable_line(w.get<std::string>()).c_str());
      std::printf("wrote %s\n", printable_line(folder.file("manifest.json")).c_str());
    }
    release_run_folder();
    return 0;
  } catch (const std::exception& e) {
    return record_failure(r, e);
  }
}

}  // namespace olg
