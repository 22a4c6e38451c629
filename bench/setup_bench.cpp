// Model set-up: reading the ten default input files and building the parameter set.
#include <memory>

#include <benchmark/benchmark.h>

#include "model/parameters.hpp"
#include "model/text_io.hpp"

namespace {

void BM_SetParameters(benchmark::State& state) {
  auto m = std::make_unique<olg::Model>();
  m->run.workdir = std::string(OLG_SOURCE_DIR) + "/data";
  m->run.param_type = 1;
  for (auto _ : state) {
    olg::set_parameters(*m);
    benchmark::DoNotOptimize(m->demo.N(80, 381));
  }
}
BENCHMARK(BM_SetParameters)->Unit(benchmark::kMillisecond);

void BM_FixedField(benchmark::State& state) {
  char buf[20];
  double v = 0.123456789;
  for (auto _ : state) {
    olg::format_fixed20(v, 10, buf);
    benchmark::DoNotOptimize(buf);
    v += 1e-3;
  }
}
BENCHMARK(BM_FixedField);

}  // namespace
