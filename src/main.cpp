// Program entry: flush-to-zero arithmetic, then the front the arguments ask for (a study
// run when the first argument starts with "--", else the classic program with its checked
// input files), and the one line on standard error when the run fails (control
// characters in it escaped, an allocation that failed said as "out of memory").
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "classic/classic_run.hpp"
#include "study/batch.hpp"
#include "study/study.hpp"
#include "model/error.hpp"
#include "files/input_check.hpp"
#include "model/parameters.hpp"
#include "files/run_files.hpp"
#include "files/text_io.hpp"

int main(int argc, char** argv) {
#if defined(__SSE__) || defined(__x86_64__)
  _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);  // denormal results flush to zero for the whole run
#endif
  // A failure removes what the run wrote and names the table's fate in its one line.
  auto fail = [](const std::string& what) {
    std::fflush(stdout);
    const std::string note = olg::abandon_run();
    std::fprintf(stderr, "olg_pensions: %s%s\n", olg::printable_line(what).c_str(), note.c_str());
    return 1;
  };
  std::vector<std::string> args(argv + 1, argv + argc);
  // Options (a first argument that starts with "--") make a study run; up to three
  // integers the classic run.
  if (!args.empty() && args[0] == "--batch") return olg::run_batch(args);
  if (!args.empty() && args[0].rfind("--", 0) == 0) return olg::run_study_reporting(args);
  // A configuration file given without --config would fall into the classic run.
  for (const std::string& a : args)
    if (a.size() > 5 && a.compare(a.size() - 5, 5, ".toml") == 0) {
      std::fprintf(stderr, "olg_pensions: %s looks like a configuration file: run olg_pensions --config %s\n",
                   olg::quote_escaped(a, 200).c_str(), olg::quote_escaped(a, 200).c_str());
      return 2;
    }
  std::unique_ptr<olg::Model> model;
  try {
    model = std::make_unique<olg::Model>();
    auto workspace = std::make_unique<olg::Workspace>();
    olg::RunSettings run;
    olg::check_inputs(run);               // every input file, checked against its range
    olg::read_inputs(run, model->demo);  // the ten input files, once
    return olg::run_comparison(*model, run, *workspace, args);
  } catch (const olg::ValueTooWide& e) {
    return fail(std::string(model->scenario.name) + ": " + e.what());  // the scenario whose file it is
  } catch (const std::exception& e) {
    return fail(olg::error_text(e, "solving the classic run"));
  } catch (...) {
    return fail("unexpected failure");
  }
}
