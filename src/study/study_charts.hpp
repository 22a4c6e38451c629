// The charts a study run draws: it runs the chart tools of this source tree
// (tools/plot_study on aggregates.csv and welfare.csv, and tools/plot_results on
// results.csv when that table was written) when gnuplot is installed, on the tables
// staged in the run's scratch folder, which the charts are drawn into too; the commit
// then puts them in place with the tables and the manifest.  Without gnuplot, or
// without the tools, one line says the charts were skipped.  A tool that fails is a
// warning: the tables stand, the exit status is the run's own.
//
// Each tool runs in a process group of its own (with its gnuplot), which a stop signal
// kills and waits for before the run lets go of its folder; the tool also dies with the
// run (a parent-death signal).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "study/staging.hpp"

namespace olg {

struct ChartRequest {
  bool results_table = false;  // results.csv was staged: draw its charts too
  std::string label;           // second title line, e.g. "patient household, debt financing"
  bool quiet = false;          // the tools' own lines are not printed
  std::string settings;        // tools/plot_study's settings file in the scratch folder ("": none)
};

struct ChartDrawing {
  std::vector<std::string> files;  // the chart files drawn, names in the scratch folder
  std::string console;             // the tools' lines, to print once the charts are in place
};

// Draws the charts into the scratch folder of `folder`; appends to the manifest's notes
// (charts skipped) or warnings (a tool failed, a chart written empty), printing the
// same lines (warnings on standard error, notes unless quiet).
//
// Where: the executable GNUPLOT names (default gnuplot, on PATH); the tools in
// OLG_TOOLS_DIR when set, else in ../tools beside the program's own folder (a build
// folder of this source tree), else in the source tree the program was built from.
ChartDrawing draw_study_charts(const ChartRequest& request, const RunFolder& folder, nlohmann::json& manifest);

}  // namespace olg
