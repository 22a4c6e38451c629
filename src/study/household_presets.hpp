// What the two household presets are, in words, for the configuration printout and
// the docs (docs/model.md, "The household presets").
#pragma once

#include <string_view>

namespace olg {

// The comment lines printed under a table of the configuration ("" for most tables).
inline std::string_view table_note(std::string_view table) {
  if (table == "household.patient")
    return "# The \"patient\" preset: no present bias (beta = 1); every year ahead is discounted by\n"
           "# delta.  With the default values it saves less than the \"impatient\" preset.\n";
  if (table == "household.impatient")
    return "# The \"impatient\" preset is present-biased, not impatient overall: next year weighs\n"
           "# beta*delta (0.909 with the defaults, below the patient 0.9895), but each further year\n"
           "# a factor delta = 1.01 more (above 1: later years count more, not less), so from six\n"
           "# years ahead on it weighs the future more than the patient preset and saves more:\n"
           "# about 31 % more capital per effective labour unit in 1999 on the default data.\n"
           "# Its pension values differ too (theta 0.1525, contribution 0.061).\n";
  return "";
}

}  // namespace olg
