// The manifest of a study run: a JSON record of what produced the files in its output
// folder (program version, command line, the effective configuration, every input
// file with its size and SHA-256, each solver's summary, times, warnings, outcome).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "model/state.hpp"

namespace olg {

// Lower-case hex SHA-256 of a file's bytes.  Throws IoError naming a file that cannot
// be read.
std::string sha256_of_file(const std::string& path);

// {"file": path, "bytes": size, "sha256": digest} of a file.
nlohmann::json file_record(const std::string& path);

// A solver's summary as JSON.
nlohmann::json summary_json(const std::string& solver, const SolveSummary& s);

// The current time in UTC, ISO 8601 to the second ("2026-12-14T19:30:05Z").
std::string utc_now();

// The manifest's text: two-space indentation, every text valid UTF-8 (bytes that are
// not written as \xHH).
std::string manifest_text(const nlohmann::json& manifest);

// Writes the manifest (two-space indentation) to path through a temporary file renamed
// over it when complete.
void write_manifest(const std::string& path, const nlohmann::json& manifest);

}  // namespace olg
