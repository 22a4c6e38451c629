// The tables of a study are written into its scratch folder first and put in place in
// --out together with the manifest at the end, so that a failure on the way leaves the
// earlier tables and their manifest as they were; a failed run leaves its record in
// failure.json instead.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/state.hpp"
#include "study/tables.hpp"

namespace olg {

// The record a failed run leaves in --out, beside the earlier tables and manifest it did not touch.
inline constexpr const char* kFailureRecord = "failure.json";

// A table that holds values that are not finite.
struct Unusable {
  std::string file, what;
};

// A table's text to its staged file; its values that are not finite are named with the
// table's final path, warned of and added to `out`.
void stage_text(const std::string& staged, const std::string& final_path, const std::string& text,
                const TableNote& note, std::vector<Unusable>& out);

// Puts the staged tables (written: their final paths) and then the manifest in place,
// with the stop signals held back so that the folder never shows half of it; removes a
// failure record of an earlier run, and the scratch folder unless its files are kept.
void commit_tables(const RunSettings& run, const std::vector<std::string>& written, const nlohmann::json& manifest,
                   bool keep);

}  // namespace olg
