// libFuzzer target: the study's flow from a configuration to its checked plan (see fuzz_entries.hpp).
#include "fuzz_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return olg::fuzz::study_plan(data, size);
}
