// libFuzzer target: the lever-file reader (see fuzz_entries.hpp).
#include "fuzz_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return olg::fuzz::lever_reader(data, size);
}
