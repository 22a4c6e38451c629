// Program entry: flush-to-zero arithmetic, the model with its input files, the driver.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "driver/driver.hpp"
#include "model/parameters.hpp"

int main(int argc, char** argv) {
#if defined(__SSE__) || defined(__x86_64__)
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);  // denormal results flush to zero for the whole run
#endif
  try {
    auto model = std::make_unique<olg::Model>();
    auto workspace = std::make_unique<olg::Workspace>();
    olg::read_inputs(model->run, model->demo);  // the ten input files, once
    std::vector<std::string> args(argv + 1, argv + argc);
    return olg::run_comparison(*model, *workspace, args);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "olg_pensions: %s\n", e.what());
    return 1;
  } catch (...) {
    std::fflush(stdout);
    std::fprintf(stderr, "olg_pensions: unexpected failure\n");
    return 1;
  }
}
