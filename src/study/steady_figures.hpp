// The figures of the initial steady state (1999) by the columns of steady_states.csv,
// from the steady state alone: what a calibration evaluates (study/calibration.hpp)
// without solving a transition.  Each value is formed as the study forms the baseline's
// initial row from period 1 of its transition, which starts from this steady state, so
// that the two agree to rounding (tests/calibration_test.cpp holds them together).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "model/state.hpp"
#include "steady/steady_state.hpp"

namespace olg {

// True for a column of steady_states.csv that depends on the transition's path beyond
// its first period, and so is no figure of the initial steady state alone (the implicit
// pension debt discounts the pensions of the years ahead).
bool depends_on_the_path(std::string_view column);

// The row of the initial steady state: one value per column of steady_state_columns(),
// NaN for a column that depends_on_the_path.  m is prepared for the baseline and s is
// its initial steady state (solve_payg_steady_state with the lump-sum tax closing the
// budget).  The working tables are allocated once and reused by every call.
class InitialSteadyFigures {
 public:
  InitialSteadyFigures();
  ~InitialSteadyFigures();
  InitialSteadyFigures(const InitialSteadyFigures&) = delete;
  InitialSteadyFigures& operator=(const InitialSteadyFigures&) = delete;
  const std::vector<double>& row(const Model& m, const SteadyStateSolution& s);

 private:
  struct Work;
  std::unique_ptr<Work> work_;
  std::vector<double> row_;
};

}  // namespace olg
