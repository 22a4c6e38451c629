// Warnings of a run: each printed at once on standard error as "warning: TEXT" and
// kept, so that a study run can record every one of them in its manifest.
#pragma once

#include <string>
#include <vector>

namespace olg {

// Prints "warning: text" on standard error and keeps the text.
void warn(const std::string& text);

// Whether warn() prints (it keeps the text either way); the fuzz targets turn it off.
void print_warnings(bool on);

// The warnings kept since the last call, in order; the list starts empty again.
std::vector<std::string> take_warnings();

// How many warnings are kept now, and those kept after the first `from` of them (what one
// stage of a run warned, to be told again by a later run that skips the stage).
std::size_t warnings_kept();
std::vector<std::string> warnings_since(std::size_t from);

}  // namespace olg
