// The study command line: the options (the first argument starts with "--").
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace olg {

struct StudyOptions {
  std::string config;             // --config: the TOML configuration file
  std::vector<std::string> sets;  // --set KEY=VALUE, in order
  std::string household, financing;
  std::string data = ".", out = ".";
  bool print_config = false, quiet = false;
  bool keep_files = false;  // --keep-files, or OLG_KEEP_FILES=1
  bool no_charts = false;   // --no-charts
  bool calibrate = false;   // --calibrate: solve [calibration] instead of the study
};

// Parses the options; returns an exit status when the run should end here (help,
// version: 0; a bad option: 2, with one line on standard error).
std::optional<int> parse_study_options(const std::vector<std::string>& args, StudyOptions& o);

}  // namespace olg
