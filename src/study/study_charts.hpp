// The charts a study run draws into its output folder: it runs the chart tools of
// this source tree (tools/plot_study on aggregates.csv and welfare.csv, and
// tools/plot_results on results.csv when that table was written) when gnuplot is
// installed.  Without gnuplot, or without the tools, one line says the charts were
// skipped.  A tool that fails is a warning: the tables stand, the exit status is the
// run's own.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace olg {

struct ChartRequest {
  std::string out_dir;         // the run's output folder
  bool results_table = false;  // results.csv was written: draw its charts too
  std::string label;           // second title line, e.g. "patient household, debt financing"
  bool quiet = false;          // the tools' own lines are not printed
};

// Draws the charts; returns the chart files written (PNG and SVG) and appends to the
// manifest's notes (charts skipped) or warnings (a tool failed), printing the same
// lines (warnings on standard error, notes unless quiet).
//
// Where: the executable GNUPLOT names (default gnuplot, on PATH); the tools in
// OLG_TOOLS_DIR when set, else in ../tools beside the program's own folder (a build
// folder of this source tree), else in the source tree the program was built from.
std::vector<std::string> draw_study_charts(const ChartRequest& request, nlohmann::json& manifest);

}  // namespace olg
