// Set-up shared by the benchmarks: the default data's model, prepared scenario by
// scenario as the run prepares it, outside every timed loop.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "run/sequence.hpp"
#include "model/parameters.hpp"
#include "model/state.hpp"
#include "steady/steady_state.hpp"

namespace olg::bench {

// The program runs with denormals flushed to zero; so do the benchmarks.
inline void flush_to_zero() {
#if defined(__SSE__) || defined(__x86_64__)
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
#endif
}

// One model, the transition storage and the handoff between scenarios, on the default
// data, for a household type and financing rule (defaults: "0 0 0").
struct DefaultRun {
  std::unique_ptr<Model> m = std::make_unique<Model>();
  std::unique_ptr<Workspace> ws = std::make_unique<Workspace>();
  RunHandoff h;
  RunProgress progress;
  SteadyStates ss;  // what the prepared scenario's transition starts from

  explicit DefaultRun(HouseholdType household = HouseholdType::Patient,
                      Financing financing = Financing::PublicDebt) {
    flush_to_zero();
    m->run.workdir = std::string(OLG_SOURCE_DIR) + "/data";
    m->run.household = household;
    m->run.financing = financing;
    read_inputs(m->run, m->demo);
  }

  // Prepares scenario s and solves its steady states, as the run does.
  void steady_states(Scenario s) {
    prepare_scenario(*m, s);
    ss = solve_steady_states(*m, h, [](const ScenarioConfig&, const char*, const SolveSummary&, bool) {});
  }
  // Solves the prepared scenario's transition, as the run does.
  void transition() { solve_transition(*m, ss, *ws, h, progress); }

  // Runs in a fresh temporary folder holding a copy of the default data (for the
  // solvers that write and read result files); the folder goes with the object.
  void use_temporary_folder() {
    char name[] = "/tmp/olg_bench_XXXXXX";
    if (mkdtemp(name) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    folder_ = name;
    namespace fs = std::filesystem;
    for (const auto& e : fs::directory_iterator(m->run.workdir))
      if (e.path().filename().string().rfind("_data_", 0) == 0) fs::copy_file(e.path(), folder_ / e.path().filename());
    m->run.workdir = folder_.string();
  }
  ~DefaultRun() {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  DefaultRun(const DefaultRun&) = delete;
  DefaultRun& operator=(const DefaultRun&) = delete;

 private:
  std::filesystem::path folder_;
};

}  // namespace olg::bench
