// The calibration mode (--calibrate): the free keys of [calibration] solved so that the
// initial steady state (1999, the baseline's, which every scenario starts from) shows
// the figures its targets name.  As many targets as free keys: a root (Powell's hybrid
// method); more targets: weighted least squares (Levenberg–Marquardt); both Eigen's
// (unsupported/Eigen/NonLinearOptimization, MINPACK's methods), over scaled variables
// that keep every key inside its range.  Each evaluation solves the initial steady state
// alone; no transition is solved.  docs/calibration.md.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "model/error.hpp"
#include "model/state.hpp"

namespace olg {

namespace study_detail {
struct StudyRun;
}

// A calibration that cannot meet its targets: no solution within the tolerance, a key
// at the end of its range, a steady state that fails, a target no free key moves.  The
// message names the target and the key(s).
class CalibrationFailure : public RunError {
 public:
  using RunError::RunError;
};

// The counts --calibrate needs: a [calibration] table with free keys and at least as
// many targets.  Throws ConfigError.
void check_calibration_counts(const CalibrationSettings& cal);

// Where a calibration ended.
struct CalibrationOutcome {
  std::vector<double> start, value;      // each free key's, in the order of cal.free
  std::vector<double> wanted;            // each target's, in the order of cal.targets
  std::vector<double> at_start, achieved;  // the targets' figures at the start and at the solution
  std::vector<double> residual;          // (achieved − wanted)/max(|wanted|, 0.001)
  std::vector<double> weight;            // each target's weight (1 when not given)
  std::string method;                    // "root (Powell hybrid)" or "least squares (Levenberg-Marquardt)"
  long evaluations = 0;                  // initial steady states solved
  double largest_residual = 0;           // max |residual|
};

// One evaluation as it is told: the keys' values and the largest residual.
using CalibrationProgress = std::function<void(long evaluation, const std::vector<double>& keys, double largest)>;

// Solves run.calibration on m's demography (read already): on success sets the free
// keys of run to their calibrated values and returns the outcome; throws
// CalibrationFailure otherwise (run then as it was).
CalibrationOutcome calibrate(RunSettings& run, Model& m, const CalibrationProgress& progress = {});

// calibration.csv: one row per free key, then one per target (docs/calibration.md).
std::string calibration_csv(const CalibrationSettings& cal, const CalibrationOutcome& out);

// --calibrate after the configuration (and any projection): claims --out, reads the
// inputs, calibrates, and commits calibrated.toml, calibration.csv and manifest.json, or
// writes failure.json leaving the folder's earlier files as they were.  Returns the
// exit status.
int run_calibration(study_detail::StudyRun& r);

}  // namespace olg
