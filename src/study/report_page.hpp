// The brief of a study: report.html, one self-contained page in the output folder (no
// script, no request to the network; the charts inline as SVG images) that says what was
// asked (the reforms and their levers in words), the headline changes, why pension
// spending moves, who gains and who loses, the charts of the comparisons in focus, the
// warnings and notes, and what produced it (version, inputs' digests, solvers).
//
// Every text on the page is HTML-escaped: a title may hold any character and shows as
// that text.  The charts go in as data: images (an image never runs a script, and the
// page's parser never reads a chart's text).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "model/state.hpp"
#include "study/ministry_tables.hpp"
#include "study/tables.hpp"

namespace olg {

// A comparison as the charts and the report show it.
struct ShownComparison {
  std::string name;       // the welfare.csv column, e.g. reform_2013_vs_1999
  std::string scenario;   // the reform
  std::string reference;  // what it is set against
  std::string title;      // "2013 reform vs 1999 reform"
  std::string scenario_title, reference_title;
};

// The title of scenario `id` in the plan (the id itself when it is not there).
std::string scenario_title(const std::vector<ScenarioConfig>& plan, const std::string& id);

// The comparisons the charts and the report show: those of report.compare in its order,
// or every comparison the study makes (study_comparisons) when it names none.
std::vector<ShownComparison> shown_comparisons(const RunSettings& run, const std::vector<ScenarioConfig>& plan);

// The settings file of tools/plot_study (--settings): the titles of every scenario, the
// comparisons shown, whether they are a focus, the welfare chart's birth years.
nlohmann::json chart_settings(const RunSettings& run, const std::vector<ScenarioConfig>& plan);

// text for an HTML page: & < > " ' as references, control characters (but line breaks
// and tabs) and bytes that are not UTF-8 as the visible text \xHH.
std::string html_escaped(std::string_view text);

// One sentence on who gains and who loses: the runs of birth years in [first, last]
// that gain (CEV > kNegligibleCev), lose, or see no change, each with its largest value.
std::string welfare_sentence(const ShownComparison& c, const CohortValues& cev, int first_born, int last_born);

// A chart the page shows: its file (an SVG drawn by the chart tools) and its text.
struct ReportChart {
  std::string file;  // chart_welfare.svg, ...
  std::string svg;   // the file's bytes
};

// The charts the page shows, in its order, with their captions: the file names it looks for.
struct ReportChartPlace {
  std::string_view file;
  std::string_view section;  // "welfare", "decomposition" or "paths"
  std::string_view caption;
};
extern const std::array<ReportChartPlace, 14> kReportCharts;

// What the page is made of.
struct ReportContent {
  const RunSettings& run;
  const std::vector<ScenarioConfig>& plan;
  const nlohmann::json& manifest;  // version, inputs, solvers, reforms, warnings, notes
  std::span<const SummaryValue> summary;
  std::span<const DecompositionRow> decomposition;
  std::span<const WelfareColumn> welfare;
  std::vector<ReportChart> charts;  // drawn, by file name (those of kReportCharts are shown)
  std::string no_charts;            // why there are none ("" when drawn)
};

// The page.
std::string report_html(const ReportContent& content);

}  // namespace olg
