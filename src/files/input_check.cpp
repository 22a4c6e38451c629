/*
 * Checks the model's input files against the ranges of their quantities. check_inputs walks the
 * table kInputs and hands each row to check_file, which reads the expected number of values
 * through a NumberReader and throws IoError at the first one out of range, so later files are then
 * not read. ValueFileWarnings follows the same reader alongside and reports what is odd but
 * tolerated.
 */
#include "files/input_check.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "model/dimensions.hpp"
#include "files/text_io.hpp"
#include "model/warnings.hpp"

namespace olg {

namespace {

enum class Range { finite, non_negative, positive, survival, rate, retirement_age };

// One row of the table: the member of InputFiles that holds the file's name, how many values are
// expected, their range, and the words that open an error message.
struct InputFile {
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
    // finite sets no bound here, and retirement_age does not get this far, as check_file reads it
    // as a whole number.
    default: return "";
  }
}

void check_file(const RunSettings& run, const InputFile& f) {
  NumberReader in(run.input_file(run.inputs.*f.name));
  in.expect(f.values, f.values == J * T ? fmt::format("{} ages x {} years", J, T) : "");
  ValueFileWarnings warnings;
  for (int k = 1; k <= f.values; ++k) {
    if (f.range == Range::retirement_age) {
      const int jb = in.next_int();
      // The benefit base averages the ten working ages before retirement.
      if (jb < 11 || jb > J)
        throw IoError(in.path(), in.line(), fmt::format("{} {} must be between 11 and {}", f.quantity, jb, J));
    } else {
      const double v = in.next_finite();
      const char* problem = outside(f.range, v);
      if (*problem != '\0') throw IoError(in.path(), in.line(), fmt::format("{} {} {}", f.quantity, v, problem));
    }
    // Must come before the next read, because look judges the line the reader stands on.
    warnings.look(in);
  }
  warnings.finish(in, f.values);
}

}  // namespace

// The post-increment keeps the number and text of the first crowded line only, while crowded_ goes
// on counting.
void ValueFileWarnings::look(const NumberReader& in) {
  if (has_more_values(in.current_line()) && crowded_++ == 0) {
    first_crowded_ = in.line();
    first_text_ = quote_escaped(in.current_line());
  }
}

// Reads on to the end of the file, so nothing more can be taken from the reader afterwards. An
// odd.line of 0 drops the bracketed remark from the message.
void ValueFileWarnings::finish(NumberReader& in, long values) {
  if (crowded_ > 0)
    warn(fmt::format("{}: line {} holds more than one value ({}; {} such line{}); only the first value of a line "
                     "is used",
                     shown_path(in.path()), first_crowded_, first_text_, crowded_, crowded_ == 1 ? "" : "s"));
  NumberReader::OddLine odd;
  const long extra = in.skip_rest(&odd);
  if (extra > 0)
    warn(fmt::format("{}: {} line{} after the {} values expected {} ignored{}", shown_path(in.path()), extra,
                     extra == 1 ? "" : "s", values, extra == 1 ? "is" : "are",
                     odd.line == 0 ? "" : fmt::format(" (line {} holds {}, not one finite number)", odd.line, odd.text)));
}

void check_inputs(const RunSettings& run) {
  for (const InputFile& f : kInputs) check_file(run, f);
}

}  // namespace olg
