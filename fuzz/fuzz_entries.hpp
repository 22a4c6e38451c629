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

}  // namespace olg::fuzz
