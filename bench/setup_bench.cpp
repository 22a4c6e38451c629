// Model set-up: reading the ten default input files and building a scenario's parameters.
#include <memory>

#include <benchmark/benchmark.h>

#include "model/parameters.hpp"
#include "files/text_io.hpp"

namespace {

// The model is allocated once, outside the timed loop, so a pass measures only reading the files
// again into the same object.
void BM_ReadInputs(benchmark::State& state) {
  auto m = std::make_unique<olg::Model>();
  m->run.workdir = std::string(OLG_SOURCE_DIR) + "/data";
  for (auto _ : state) {
    olg::read_inputs(m->run, m->demo);
    benchmark::DoNotOptimize(m->demo.N(80, 381));
  }
}
BENCHMARK(BM_ReadInputs)->Unit(benchmark::kMillisecond);

void BM_ScenarioParameters(benchmark::State& state) {
  auto m = std::make_unique<olg::Model>();
  m->run.workdir = std::string(OLG_SOURCE_DIR) + "/data";
  olg::read_inputs(m->run, m->demo);
  // The input files are read before the loop, so their cost stays out of this figure; each pass
  // prepares the scenario again on the model the last one left.
  for (auto _ : state) {
    olg::prepare_scenario(*m, olg::Scenario::Reform2013);
    benchmark::DoNotOptimize(m->split.tau_II(80, 381));
  }
}
BENCHMARK(BM_ScenarioParameters)->Unit(benchmark::kMillisecond);

void BM_FixedField(benchmark::State& state) {
  char buf[20];
  double v = 0.123456789;
  for (auto _ : state) {
    olg::format_fixed20(v, 10, buf);
    benchmark::DoNotOptimize(buf);
    // Successive passes format different numbers, 0.123456789 then 0.124456789, so the conversion
    // cannot be reduced to one repeated result.
    v += 1e-3;
  }
}
BENCHMARK(BM_FixedField);

}  // namespace
