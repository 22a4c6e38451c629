// The calibration mode: the figures it evaluates are the study's, it recovers known
// values, its file reproduces its targets, its least squares finds the weighted optimum,
// and a calibration that cannot meet its targets fails with one line and the folder as
// it was.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "model/parameters.hpp"
#include "steady/steady_state.hpp"
#include "study/calibration.hpp"
#include "study/steady_figures.hpp"
#include "study/steady_table.hpp"
#include "support/fixture.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;

// The default data's study, run once: its baseline's initial row.
const std::map<std::string, std::string>& default_initial_row() {
  static const auto row = [] {
    testing::TempDir dir;
    const auto r = testing::run_program(dir.path(), "--data '" + testing::source_path("data") +
                                                        "' --out out --quiet --no-charts");
    EXPECT_EQ(r.status, 0) << r.err;
    return testing::keyed_rows(dir.file("out/steady_states.csv"))["baseline,initial"];
  }();
  return row;
}

// What the calibration evaluates is the study's baseline initial row: every column the
// initial steady state alone gives, on the default data, on another household and
// financing, and with work past the pension age, to rounding.
TEST(Calibration, InitialSteadyFiguresAreTheStudysBaselineInitialRow) {
  const char* const cases[] = {"", "--household impatient --financing tax --set fiscal.gy=0.18",
                               "--set household.work_after_pension_age=true"};
  for (const std::string options : cases) {
    SCOPED_TRACE(options);
    testing::TempDir dir;
    testing::copy_default_data(dir.path());
    const auto r = testing::run_program(dir.path(), options + " --out out --quiet --no-charts");
    ASSERT_EQ(r.status, 0) << r.err;
    auto study = testing::keyed_rows(dir.file("out/steady_states.csv"))["baseline,initial"];

    RunSettings run;
    run.workdir = dir.path();
    run.transition.method = TransitionMethod::Anderson;  // as a study's (its steady states stop early)
    run.steady.method = SteadyMethod::Newton;            // and its steady-state method
    if (options == cases[1]) {
      run.household = HouseholdType::Impatient;
      run.financing = Financing::ConsumptionTax;
      run.values.fiscal.gy = 0.18;
    }
    run.values.work_after_pension_age = options == cases[2];
    auto m = testing::model_on(dir.path());
    prepare_scenario(*m, run, scenario_config(Scenario::Baseline));
    const SteadyStateSolution s =
        solve_payg_steady_state(*m, {BudgetClosure::LumpSumTax, Snapshot::Initial, m->par.theta_old, 0.0});
    InitialSteadyFigures figures;
    const std::vector<double>& row = figures.row(*m, s);
    const std::vector<std::string_view> columns = steady_state_columns();
    ASSERT_EQ(row.size(), columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const std::string name(columns[i]);
      if (depends_on_the_path(name)) {
        EXPECT_TRUE(std::isnan(row[i])) << name;
        continue;
      }
      // (the portfolio's risky share, and under tax financing the consumption tax, are
      // the transition's own at period 1: solved to its accuracy, about 1e-10)
      const bool solved_by_the_path = name == "capital_tax_revenue_to_output" || name == "consumption_tax_rate" ||
                                      name == "consumption_tax_revenue_to_output";
      const double want = std::stod(study.at(name));
      EXPECT_NEAR(row[i], want, (solved_by_the_path ? 1e-9 : 1e-12) * std::max(1.0, std::fabs(want))) << name;
    }
  }
}

// Round trip: the targets of the default run's initial steady state, the free keys
// started away from their values: the calibration recovers them to 1e-8 and the targets
// to 1e-10; calibrated.toml, run as a study, reproduces the figures the calibration
// reports, and calibration.csv and the manifest say what was done.
TEST(Calibration, RecoversTheDefaultValuesAndItsFileReproducesTheTargets) {
  const auto& base = default_initial_row();
  testing::TempDir dir;
  testing::write_text(dir.file("cal.toml"),
                      "[household.patient]\ndelta = 0.97\nphi = 0.6\n\n[calibration]\n"
                      "free = [\"household.patient.delta\", \"household.patient.phi\"]\n"
                      "targets = { capital_to_output = " + base.at("capital_to_output") +
                          ", average_hours = " + base.at("average_hours") + " }\n");
  const std::string data = " --data '" + testing::source_path("data") + "'";
  const auto r = testing::run_program(dir.path(), "--config cal.toml --calibrate --out cal" + data);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("evaluation "), std::string::npos);
  EXPECT_NE(r.out.find("largest residual"), std::string::npos);

  const auto csv = testing::lines_of(testing::read_file(dir.file("cal/calibration.csv")));
  ASSERT_EQ(csv.size(), 5u);
  EXPECT_EQ(csv[0], "kind,name,start,value,wanted,residual,weight");
  const auto delta = testing::fields(csv[1]), phi = testing::fields(csv[2]);
  EXPECT_EQ(delta[0] + "," + delta[1] + "," + delta[2], "key,household.patient.delta,0.96999999999999997");
  EXPECT_NEAR(std::stod(delta[3]), 0.9895, 1e-8);
  EXPECT_EQ(phi[1], "household.patient.phi");
  EXPECT_NEAR(std::stod(phi[3]), 0.53, 1e-8);
  EXPECT_TRUE(csv[1].ends_with(",,,")) << csv[1];  // a key has no wanted value, residual or weight
  std::map<std::string, double> achieved;
  for (int i : {3, 4}) {
    const auto f = testing::fields(csv[i]);
    ASSERT_EQ(f.size(), 7u);
    EXPECT_EQ(f[0], "target");
    EXPECT_EQ(f[4], base.at(f[1]));
    const double wanted = std::stod(f[4]);
    achieved[f[1]] = std::stod(f[3]);
    EXPECT_NEAR(achieved[f[1]], wanted, 1e-10 * wanted) << f[1];
    EXPECT_LT(std::fabs(std::stod(f[5])), 1e-10);
    EXPECT_EQ(f[6], "1");
  }
  EXPECT_EQ(testing::fields(csv[3])[1], "capital_to_output");  // in the order written

  const auto manifest = nlohmann::json::parse(testing::read_file(dir.file("cal/manifest.json")));
  EXPECT_EQ(manifest["exit_status"], 0);
  EXPECT_EQ(manifest["calibration"]["method"], "root (Powell hybrid)");
  EXPECT_EQ(manifest["calibration"]["keys"].size(), 2u);
  EXPECT_EQ(manifest["output_files"].size(), 2u);

  // The calibrated file is a plain study (its [calibration] a comment) that reproduces
  // the calibration's figures bit for bit.
  const std::string toml = testing::read_file(dir.file("cal/calibrated.toml"));
  EXPECT_NE(toml.find("\n# [calibration]\n"), std::string::npos);
  EXPECT_EQ(toml.find("\n[calibration]"), std::string::npos);
  const auto s = testing::run_program(dir.path(), "--config cal/calibrated.toml --out study --quiet --no-charts" + data);
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.err.find("[calibration]"), std::string::npos);
  auto row = testing::keyed_rows(dir.file("study/steady_states.csv"))["baseline,initial"];
  for (const auto& [name, value] : achieved) EXPECT_EQ(std::stod(row.at(name)), value) << name;
}

// More targets than free keys: the weighted least squares.  capital_to_output and
// interest_rate both follow from capital per effective labour unit k alone (k^(1−α) and
// α·k^(α−1) − depr), so with the discount factor free the calibration ends at the k that
// minimises the weighted sum of squared relative misses, found here by a search over k;
// targets that agree are both met, with the default discount factor back.
TEST(Calibration, MoreTargetsThanKeysEndAtTheWeightedLeastSquares) {
  testing::TempDir dir;
  testing::copy_default_data(dir.path());
  const auto& base = default_initial_row();
  const double ky = std::stod(base.at("capital_to_output")), r = std::stod(base.at("interest_rate"));
  const double alpha = 0.31, depr = 0.055;
  const struct {
    double ky, r, w_ky, w_r;
  } cases[] = {{ky, r, 1.0, 1.0}, {2.6, 0.085, 4.0, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ky);
    RunSettings run;
    run.workdir = dir.path();
    run.transition.method = TransitionMethod::Anderson;
    run.values.patient.delta = 0.97;
    run.calibration.free = {"household.patient.delta"};
    run.calibration.targets = {{"capital_to_output", c.ky}, {"interest_rate", c.r}};
    run.calibration.weights = {{"capital_to_output", c.w_ky}, {"interest_rate", c.w_r}};
    auto m = testing::model_on(dir.path());
    const CalibrationOutcome out = calibrate(run, *m);
    EXPECT_EQ(out.method, "least squares (Levenberg-Marquardt)");
    auto loss = [&](double lk) {
      const double k = std::exp(lk);
      const double a = (std::pow(k, 1 - alpha) - c.ky) / c.ky, b = (alpha * std::pow(k, alpha - 1) - depr - c.r) / c.r;
      return c.w_ky * a * a + c.w_r * b * b;
    };
    double lo = std::log(0.5), hi = std::log(50.0);  // golden-section search over log k
    for (int i = 0; i < 200; ++i) {
      const double a = hi - (hi - lo) * 0.6180339887498949, b = lo + (hi - lo) * 0.6180339887498949;
      (loss(a) < loss(b) ? hi : lo) = loss(a) < loss(b) ? b : a;
    }
    const double k = std::exp(0.5 * (lo + hi));
    EXPECT_NEAR(out.achieved[0], std::pow(k, 1 - alpha), 1e-7);
    EXPECT_NEAR(out.achieved[1], alpha * std::pow(k, alpha - 1) - depr, 1e-8);
    EXPECT_EQ(run.values.patient.delta, out.value[0]);  // the run holds the calibrated value
    if (c.ky == ky) {
      EXPECT_NEAR(out.value[0], 0.9895, 1e-8);
      EXPECT_LT(out.largest_residual, 1e-10);
    }
  }
}

// A calibration that cannot meet its targets, or is not one: exit 1, one line on
// standard error naming the target and the key, and the folder as it was (an earlier
// calibration's files untouched; failure.json where the run had claimed the folder).
TEST(Calibration, OneClearErrorAndTheFolderAsItWas) {
  testing::TempDir dir;
  const std::string data = " --data '" + testing::source_path("data") + "'";
  testing::write_text(dir.file("ok.toml"),
                      "[calibration]\nfree = [\"household.patient.delta\"]\ntargets = { capital_to_output = 2.5 }\n");
  ASSERT_EQ(testing::run_program(dir.path(), "--config ok.toml --calibrate --quiet --out cal" + data).status, 0);
  const std::string before_toml = testing::read_file(dir.file("cal/calibrated.toml"));
  const std::string before_csv = testing::read_file(dir.file("cal/calibration.csv"));
  const std::string before_manifest = testing::read_file(dir.file("cal/manifest.json"));

  const struct {
    const char* table;
    std::vector<const char*> said;  // in the one line on standard error
    bool claimed;                   // failure.json written (the run had claimed the folder)
  } cases[] = {
      {"free = [\"household.patient.delta\"]\ntargets = { first_retirement_age = 65 }",
       {"no free key moves the target first_retirement_age", "household.patient.delta"}, true},
      {"free = [\"household.patient.delta\"]\ntargets = { capital_to_output = 40.0 }",
       {"household.patient.delta ran to the end 2 of its range (0, 2)", "capital_to_output = 40 wanted"}, true},
      {"free = [\"household.patient.delta\", \"contributions.funded\"]\n"
       "targets = { capital_to_output = 2.5, interest_rate = 0.08 }",
       {"the free key contributions.funded moves none of the targets"}, true},
      {"free = [\"household.patient.delta\"]\ntargets = { capital_output = 3.0 }",
       {"unknown target \"capital_output\"", "capital_to_output, average_hours"}, false},
      {"free = [\"household.patient.delta\", \"household.patient.phi\"]\ntargets = { capital_to_output = 3.0 }",
       {"2 free keys but 1 target"}, false},
      {"free = [\"run.household\"]\ntargets = { capital_to_output = 3.0 }", {"\"run.household\" is not a real-valued key"},
       false},
      {"free = [\"household.impatient.delta\"]\ntargets = { capital_to_output = 3.0 }",
       {"the run solves the patient household"}, false},
      {"", {"no [calibration] table with free keys"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    fs::remove(dir.file("cal/failure.json"));
    testing::write_text(dir.file("bad.toml"), std::string("[calibration]\n") + c.table + "\n");
    const auto r = testing::run_program(dir.path(), "--config bad.toml --calibrate --quiet --out cal" + data);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    for (const char* s : c.said) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
    EXPECT_EQ(testing::read_file(dir.file("cal/calibrated.toml")), before_toml);
    EXPECT_EQ(testing::read_file(dir.file("cal/calibration.csv")), before_csv);
    EXPECT_EQ(testing::read_file(dir.file("cal/manifest.json")), before_manifest);
    EXPECT_EQ(fs::exists(dir.file("cal/failure.json")), c.claimed);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.file("cal"))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"calibrated.toml", "calibration.csv", "manifest.json"};
    if (c.claimed) expected.insert(expected.begin() + 2, "failure.json");
    EXPECT_EQ(names, expected);
  }

  // A study run of a file with a [calibration] table solves it as it stands, with a note.
  const auto study = testing::run_program(dir.path(), "--config ok.toml --quiet --no-charts --out study" + data);
  EXPECT_EQ(study.status, 0) << study.err;
  EXPECT_NE(study.err.find("note: the [calibration] table is used by --calibrate alone"), std::string::npos);
}

}  // namespace
}  // namespace olg
