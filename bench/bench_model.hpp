// Set-up shared by the benchmarks: the default data's model, prepared as the driver
// prepares it for a scenario, outside every timed loop.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "driver/driver.hpp"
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

// One model and the transition storage, on the default data, for the arguments
// "0 <household> <financing>" (defaults: patient household, debt financing).
struct DefaultRun {
  std::unique_ptr<Model> m = std::make_unique<Model>();
  std::unique_ptr<Workspace> ws = std::make_unique<Workspace>();

  explicit DefaultRun(int household = 0, int financing = 0) {
    flush_to_zero();
    m->run.workdir = std::string(OLG_SOURCE_DIR) + "/data";
    zero_results(*m);
    set_parameters(*m);
    m->run.param_type = household == 0 ? 1 : 3;
    m->run.hh_tag = household == 0 ? "1.0_" : "0.9_";
    m->run.fin_rule = financing == 0 ? 3 : 1;
    m->run.fin_tag = financing == 0 ? "debtC_" : "taxC__";
    m->run.ss_rule_new = 1;
  }

  // The baseline scenario's settings and parameters.
  void baseline_settings() {
    m->run.scenario_name = "baseline";
    m->run.contrib_case = 0;
    m->run.regime_new = 0;
    m->run.regime_trans = 0;
    m->run.reform_flag = 0;
    m->run.sw_2011_2013 = 0;
    set_parameters(*m);
    m->run.scen_prefix = "1999_";
  }

  // The baseline's two pay-as-you-go steady states (ss_old, ss_new).
  void baseline_steady_states() {
    solve_payg_steady_state(*m, 0, 0, 0, m->par.theta_old, m->ss.ss_old, m->ss.bequest_left_old);
    solve_payg_steady_state(*m, m->run.ss_rule_new, 1, m->run.regime_new, m->par.theta_new, m->ss.ss_new,
                            m->ss.bequest_left_new);
  }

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

  // The 1999 reform's settings and parameters (after the baseline).
  void reform_1999_settings() {
    m->run.scenario_name = "1999 reform";
    m->run.contrib_case = 0;
    m->run.regime_new = 1;
    m->run.regime_trans = 1;
    m->run.reform_flag = 1;
    m->run.sw_2011_2013 = 0;
    set_parameters(*m);
    zero_record(m->ss.ss_new);
  }

  // The 2011 reform's settings and parameters (after the 1999 reform).
  void reform_2011_settings() {
    m->run.scen_prefix = "2011_";
    m->run.scenario_name = "2011 reform";
    m->run.contrib_case = 1;
    m->run.regime_new = 1;
    m->run.regime_trans = 1;
    m->run.reform_flag = 1;
    m->run.sw_2011_2013 = 0;
    set_parameters(*m);
    zero_record(m->ss.ss_new);
    m->run.sw_2011_2013 = 1;
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace olg::bench
