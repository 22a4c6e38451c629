/*
 * Checks the model's input files against one table that gives each file's path, its number of
 * values and the range they must lie in. The entry point walks the table in order, and each file
 * is read value by value through a number reader. The first value out of range throws and ends the
 * whole check, while oddities of layout only warn once the file's values have passed.
 */
#include "model/input_check.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "model/dimensions.hpp"
#include "model/text_io.hpp"

namespace olg {

namespace {

enum class Range { finite, non_negative, positive, survival, rate, retirement_age };

struct InputFile {
  // A pointer to member, so the constant table can name a path field before any run settings
  // exist; check_file resolves it against run.inputs.
  std::string InputFiles::*name;
  int values;
  Range range;
  const char* quantity;
};

const InputFile kInputs[] = {
    {&InputFiles::omega, J, Range::non_negative, "productivity"},
    {&InputFiles::omega_flat, J, Range::non_negative, "productivity"},
    {&InputFiles::ofe, J, Range::finite, "funded-pillar membership"},
    {&InputFiles::init_cap, J, Range::non_negative, "initial pillar-I capital"},
    {&InputFiles::gamma, T, Range::positive, "technology growth factor"},
    {&InputFiles::jbar, T, Range::retirement_age, "retirement age index"},
    {&InputFiles::t2switch, T, Range::rate, "pillar-II contribution rate"},
    {&InputFiles::t2switch_2013, T, Range::rate, "pillar-II contribution rate"},
    {&InputFiles::pi, J * T, Range::survival, "survival probability"},
    {&InputFiles::N, J * T, Range::positive, "population"},
};

// The admissible range in words; empty when v lies in it.
const char* outside(Range range, double v) {
  switch (range) {
    case Range::non_negative: return v >= 0.0 ? "" : "must not be negative";
    case Range::positive: return v > 0.0 ? "" : "must be positive";
    case Range::survival: return v > 0.0 && v <= 1.0 ? "" : "must lie in (0, 1]";
    case Range::rate: return v >= 0.0 && v < 1.0 ? "" : "must lie in [0, 1)";
    // finite needs no test here because next_finite has done it; retirement_age is tested in
    // check_file.
    default: return "";
  }
}

void check_file(const RunSettings& run, const InputFile& f) {
  NumberReader in(run.input_file(run.inputs.*f.name));
  long crowded = 0, first_crowded = 0;  // lines holding more than one value
  std::string first_text;
  for (int k = 1; k <= f.values; ++k) {
    if (f.range == Range::retirement_age) {
      // Index 11 is age 30 and index 80 is age 99 (age − 19).
      const int jb = in.next_int();
      // The benefit base averages the ten working ages before retirement.
      if (jb < 11 || jb > J)
        throw IoError(in.path(), in.line(), fmt::format("{} {} must be between 11 and {}", f.quantity, jb, J));
    } else {
      const double v = in.next_finite();
      const char* problem = outside(f.range, v);
      if (*problem != '\0') throw IoError(in.path(), in.line(), fmt::format("{} {} {}", f.quantity, v, problem));
    }
    // The increment runs only for a crowded line, so crowded counts them all while the position
    // and text kept are the first one's.
    if (has_more_values(in.current_line()) && crowded++ == 0) {
      first_crowded = in.line();
      first_text = quote_escaped(in.current_line());
    }
  }
  if (crowded > 0)
    std::fprintf(stderr,
                 "warning: %s: line %ld holds more than one value (%s; %ld such line%s); only the first value of a "
                 "line is used (a decimal comma?)\n",
                 in.path().c_str(), first_crowded, first_text.c_str(), crowded, crowded == 1 ? "" : "s");
  // Called after the last expected value, so what it counts is surplus.
  const long extra = in.skip_rest();
  if (extra > 0)
    std::fprintf(stderr, "warning: %s: %ld line%s after the %d values expected %s ignored\n", in.path().c_str(),
                 extra, extra == 1 ? "" : "s", f.values, extra == 1 ? "is" : "are");
}

}  // namespace

void check_inputs(const RunSettings& run) {
  for (const InputFile& f : kInputs) check_file(run, f);
}

}  // namespace olg
