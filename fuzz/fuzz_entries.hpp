// The entry points of the fuzz targets, shared by the libFuzzer programs (fuzz/*_fuzz.cpp,
// built by `make fuzz` with clang) and by the ordinary test run, which replays the
// committed corpus (fuzz/corpus/) through them with the usual compiler.
//
// Each takes one input and returns 0.  Bad input must end in a RunError (a message
// for the user); anything else — another exception, a crash, a sanitizer report, a
// broken round trip (thrown as std::logic_error) — is a finding.
#pragma once

#include <cstddef>
#include <cstdint>

namespace olg::fuzz {

// The configuration reader: the input as a configuration file; when it is accepted,
// its printed form must read back to the same printed form.  Then each of its first
// lines as a --set assignment.
int config_reader(const std::uint8_t* data, std::size_t size);

// The number reader: the input as an input file, read value by value to its end, and
// each line through the single-value parsers.
int number_reader(const std::uint8_t* data, std::size_t size);

// The lever-file reader: the input as the file of each lever of a reform in turn; an
// accepted file gives 381 finite values, each in its key's range (retirement ages whole
// years).
int lever_reader(const std::uint8_t* data, std::size_t size);

// The study's flow from a configuration text to its checked plan, without solving: the
// text read as a configuration file, then the checks of the whole configuration, the
// notes and the plan.  An accepted configuration's plan holds every selected scenario
// once, each after what it needs, and its reforms' levers hold finite values in range;
// its printed form reads back and passes the checks again.
int study_plan(const std::uint8_t* data, std::size_t size);

}  // namespace olg::fuzz
