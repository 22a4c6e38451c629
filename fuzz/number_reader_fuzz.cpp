// libFuzzer target: the number reader of the input files (see fuzz_entries.hpp).
#include "fuzz_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return olg::fuzz::number_reader(data, size);
}
