// The ten input files checked once, before the first solver starts, so that a bad
// file stops the run before any computation (the scenarios read them again later,
// and then cannot fail).
#pragma once

#include <string>

#include "config/config.hpp"
#include "model/state.hpp"
#include "files/text_io.hpp"

namespace olg {

// The warnings every file of values gets, the ten input files and a reform's lever
// files alike: lines holding more than one value or text after it ("0.05 0.06",
// "0.05 # c": only the first value is used), and lines after the values expected
// (ignored; the first that is not one finite number is named).  look() after each
// value read, finish() after the last one.
class ValueFileWarnings {
 public:
  void look(const NumberReader& in);
  void finish(NumberReader& in, long values);

 private:
  long crowded_ = 0, first_crowded_ = 0;
  std::string first_text_;
};

// Reads every input file in the working folder and checks each value against the
// range of its quantity:
//   population N > 0, survival pi in (0, 1], technology growth factor gamma > 0,
//   retirement age index jbar a whole number 11..80, pillar-II contributions in
//   [0, 1), initial pillar-I capital >= 0, productivity omega >= 0, and every
//   value finite.
// Throws IoError naming the file, the line and the problem.  Warns on standard
// error, once per file: lines after the expected number of values (ignored) and
// lines holding more than one value (only the first is used; a decimal comma).
void check_inputs(const RunSettings& run);

}  // namespace olg
