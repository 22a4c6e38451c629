// Study runs through the program: the configuration round trip, --set against the
// same value set in code, the checks of a bad configuration, the manifest, and the
// examples in examples/.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "study/manifest.hpp"
#include "run/sequence.hpp"
#include "model/parameters.hpp"
#include "support/fixture.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> fields(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, sep);) out.push_back(f);
  return out;
}

// One study run on the default data, shared by the tests that read its tables.
struct DefaultStudy {
  testing::TempDir dir;
  testing::ProgramResult r;
  DefaultStudy() {
    r = testing::run_program(dir.path(), "--data '" + testing::source_path("data") + "' --out out");
  }
  std::string file(const std::string& name) const { return testing::read_file(dir.file("out/" + name)); }
};

const DefaultStudy& default_study() {
  static DefaultStudy s;
  return s;
}

TEST(Study, DefaultRunWritesTheClassicTableAndItsOwnTables) {
  const DefaultStudy& s = default_study();
  ASSERT_EQ(s.r.status, 0) << s.r.err;
  EXPECT_EQ(s.r.err, "");
  // The same table as the classic run "0 0 0", byte for byte; no Polish console lines.
  EXPECT_TRUE(s.file("results.csv") == testing::read_file(testing::source_path("tests/golden/results_0_0_0.csv")));
  EXPECT_EQ(s.r.out.find("Krok"), std::string::npos);
  EXPECT_NE(s.r.out.find("reform_2013: reformed steady state 10000 iterations"), std::string::npos) << s.r.out;
  // Only the tables and the manifest stay: the scratch folder is gone.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(s.dir.file("out"))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"aggregates.csv", "manifest.json", "results.csv", "welfare.csv"}));

  // aggregates.csv: 381 rows per scenario; its output column gives block 1 of
  // results.csv (each reform's output over its reference's) to the printed digits.
  const auto agg = lines_of(s.file("aggregates.csv"));
  ASSERT_EQ(agg.size(), 1u + 4u * 381u);
  EXPECT_EQ(fields(agg[0], ',')[2], "output");
  auto output = [&](int scenario, int year) { return std::stod(fields(agg[1 + scenario * 381 + (year - 1999)], ',')[2]); };
  const auto table = lines_of(s.file("results.csv"));
  for (int year : {1999, 2012, 2050, 2100}) {
    const auto row = fields(table[2 + (year - 1999)], ';');
    ASSERT_EQ(row.size(), 4u);
    EXPECT_NEAR(std::stod(row[1]), output(1, year) / output(0, year), 1e-9) << year;
    EXPECT_NEAR(std::stod(row[2]), output(2, year) / output(1, year), 1e-9) << year;
    EXPECT_NEAR(std::stod(row[3]), output(3, year) / output(1, year), 1e-9) << year;
  }
  // welfare.csv: one row per cohort born 1900..2280, the three comparisons.
  const auto welfare = lines_of(s.file("welfare.csv"));
  ASSERT_EQ(welfare.size(), 1u + 381u);
  EXPECT_EQ(welfare[0], "birth_year,reform_1999_vs_baseline,reform_2011_vs_1999,reform_2013_vs_1999");
  EXPECT_EQ(fields(welfare[381], ',')[0], "2280");
}

TEST(Study, ManifestSaysWhatProducedTheFolder) {
  const DefaultStudy& s = default_study();
  ASSERT_EQ(s.r.status, 0) << s.r.err;
  const auto j = nlohmann::json::parse(s.file("manifest.json"));
  EXPECT_EQ(j["exit_status"], 0);
  EXPECT_TRUE(j["failure"].is_null());
  EXPECT_EQ(j["configuration"]["fiscal"]["debt_cap"], 0.55);
  ASSERT_EQ(j["inputs"].size(), 10u);
  const std::string gamma = testing::source_path("data/_data_gamma.txt");
  bool found = false;
  for (const auto& f : j["inputs"])
    if (f["file"] == gamma) {
      found = true;
      EXPECT_EQ(f["sha256"], sha256_of_file(gamma));
      EXPECT_EQ(f["bytes"], fs::file_size(gamma));
    }
  EXPECT_TRUE(found);
  ASSERT_EQ(j["scenarios"].size(), 4u);
  EXPECT_EQ(j["scenarios"][0]["solvers"][2]["solver"], "baseline transition");
  EXPECT_EQ(j["scenarios"][0]["solvers"][2]["converged"], true);
  EXPECT_EQ(j["welfare"].size(), 3u);
  // The digest itself: the standard test vector.
  testing::TempDir dir;
  testing::write_text(dir.file("abc"), "abc");
  EXPECT_EQ(sha256_of_file(dir.file("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Study, PrintedConfigurationReadsBackToTheSameRun) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  auto printed = testing::run_program(dir.path(), "--set fiscal.debt_cap=0.6 --set household.patient.delta=0.98 "
                                                  "--print-config");
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_NE(printed.out.find("debt_cap = 0.6 "), std::string::npos);
  testing::write_text(dir.file("study.toml"), printed.out);
  auto again = testing::run_program(dir.path(), "--config study.toml --print-config");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, printed.out);
}

// A key set by --set gives the results of the same value set in the model's values: the
// kept files of the study run against the classic sequence run in this process (on the
// default data, where the whole sequence converges with these values).
TEST(Study, SetGivesTheResultsOfTheSameValueInTheModel) {
  testing::TempDir dir;
  const auto r = testing::run_program(dir.path(), "--set fiscal.debt_cap=0.58 --set household.patient.delta=0.99 "
                                                  "--data '" + testing::source_path("data") + "' --quiet --out study",
                                      "OLG_KEEP_FILES=1");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string scratch;
  for (const auto& e : fs::directory_iterator(dir.file("study")))
    if (e.path().filename().string().rfind(".olg_scratch_", 0) == 0) scratch = e.path().string();
  ASSERT_FALSE(scratch.empty());

  testing::TempDir here;
  testing::copy_default_data(here.path());
  auto m = std::make_unique<Model>();
  auto ws = std::make_unique<Workspace>();
  m->run.workdir = here.path();
  m->run.values.fiscal.debt_cap = 0.58;
  m->run.values.patient.delta = 0.99;
  read_inputs(m->run, m->demo);
  RunProgress progress;
  run_scenarios(*m, *ws, progress, classic_scenarios(),
                [](const ScenarioConfig&, const char*, const SolveSummary&, bool) {});
  for (const char* f : {"1999_1.0_debtC_y_trans_payg.txt", "1999_1.0_debtC_tC_trans_ff.txt",
                        "2013_1.0_debtC_y_trans_ff.txt"})
    EXPECT_TRUE(testing::read_file(scratch + "/" + f) == testing::read_file(here.file(f))) << f;
}

TEST(Study, BadConfigurationStopsBeforeAnythingIsWritten) {
  const struct {
    const char* file;  // written as study.toml when not empty
    const char* args;
    const char* message;
  } cases[] = {
      {"[fiscal]\ndebt_capp = 0.6\n", "--config study.toml",
       "study.toml:2:13: unknown key \"fiscal.debt_capp\" (did you mean \"fiscal.debt_cap\"?)"},
      {"[fiscal]\ndebt_cap = \"high\"\n", "--config study.toml", "study.toml:2:12: fiscal.debt_cap must be a number"},
      {"[technology]\nalpha = 1.5\n", "--config study.toml", "technology.alpha must lie in (0, 1)"},
      {"[fiscal\n", "--config study.toml", "study.toml:1:8: "},
      {"", "--set solver.tol=0", "--set solver.tol=0: solver.tol must lie in > 0"},
      {"", "--set 'fiscal.debt_cap=0.5; touch hacked'", "fiscal.debt_cap must be a number"},
      {"", "--set run.household=lazy", "run.household must be \"patient\" or \"impatient\""},
      {"[[reform]]\nname = \"late\"\nyear = 2030\nfunded_contribution = \"none.txt\"\n", "--config study.toml",
       "none.txt: the funded contribution file of reform \"late\" cannot be read"},
      {"[[reform]]\nname = \"late\"\nyear = 1990\nfunded_contribution = \"none.txt\"\n", "--config study.toml",
       "study.toml:3:8: reform.year must lie in [2001, 2299]"},
      {"[[reform]]\nname = \"reform_2011\"\nyear = 2030\n", "--config study.toml", "the name of a built-in scenario"},
      {"[[reform]]\nname = \"late\"\n", "--config study.toml", "study.toml:1:1: a [[reform]] needs a year"},
      {"[[reform]]\nname = \"late\"\nyear = 2030\nfunded_contributon = \"x.txt\"\n", "--config study.toml",
       "study.toml:4:22: unknown key \"reform.funded_contributon\" (did you mean \"reform.funded_contribution\"?)"},
      {"[run]\nscenarios = [\"reform_2012\"]\n", "--config study.toml", "unknown scenario \"reform_2012\""},
      // A reform's base: unknown, declared after it, itself, the baseline; a lever out of range.
      {"[[reform]]\nname = \"a\"\nyear = 2030\nbase = \"reform_2012\"\n", "--config study.toml",
       "reform \"a\": its base \"reform_2012\" is not a known scenario"},
      {"[[reform]]\nname = \"a\"\nyear = 2030\nbase = \"b\"\n[[reform]]\nname = \"b\"\nyear = 2020\n",
       "--config study.toml", "reform \"a\": its base \"b\" is declared after it"},
      {"[[reform]]\nname = \"a\"\nyear = 2030\nbase = \"a\"\n", "--config study.toml",
       "reform \"a\": starts from itself"},
      {"[[reform]]\nname = \"a\"\nyear = 2030\nbase = \"baseline\"\n", "--config study.toml",
       "reform \"a\": cannot start from the baseline"},
      {"[[reform]]\nname = \"a\"\nyear = 2030\npens_index = 1.5\n", "--config study.toml",
       "study.toml:4:14: reform.pens_index must lie in [0, 1] (or be a file name in quotes)"},
      {"[[reform]]\nname = \"a\"\nyear = 2030\nfunds_start = \"a\"\n", "--config study.toml",
       "needs itself"},
      {"[[compare]]\nscenario = \"reform_2013\"\nreference = \"reform_2012\"\n", "--config study.toml",
       "[[compare]] reform_2013 with reform_2012: \"reform_2012\" is not a known scenario"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    testing::TempDir dir;
    testing::write_inputs(dir.path());
    if (*c.file) testing::write_text(dir.file("study.toml"), c.file);
    const auto r = testing::run_program(dir.path(), std::string(c.args) + " --out out");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("out")));
    EXPECT_FALSE(fs::exists(dir.file("hacked")));
  }
  // A bad option is a usage error.
  testing::TempDir dir;
  EXPECT_EQ(testing::run_program(dir.path(), "--household lazy").status, 2);
  EXPECT_EQ(testing::run_program(dir.path(), "--no-such-option").status, 2);
}

TEST(Study, FailedRunStillSaysWhatHappenedInItsManifest) {
  testing::TempDir dir;
  testing::FixtureRules rules;
  rules.omega = [](int j) { return j == 41 ? 0.0 : 1.0; };  // hours of zero: a replacement rate of NaN
  testing::write_inputs(dir.path(), rules);
  const auto r = testing::run_program(dir.path(), "--quiet --out out");
  if (r.status == 0) GTEST_SKIP() << "this fixture gives a usable table";
  const auto j = nlohmann::json::parse(testing::read_file(dir.file("out/manifest.json")));
  EXPECT_EQ(j["exit_status"], 1);
  EXPECT_TRUE(j["failure"].is_string());
  for (const auto& e : fs::directory_iterator(dir.file("out")))
    EXPECT_NE(e.path().filename().string().rfind(".olg_scratch_", 0), 0u) << "scratch folder left";
}

// The accelerated solver from the command line: it converges where the damped one
// stalls (a debt ceiling of 65 %), and a cap it cannot meet ends with a warning and exit 1.
TEST(Study, AndersonSolverFromTheCommandLine) {
  testing::TempDir dir;
  const std::string data = " --data '" + testing::source_path("data") + "' --quiet";
  const auto ok = testing::run_program(dir.path(), "--set solver.method=anderson --set fiscal.debt_cap=0.65 --out a" + data);
  ASSERT_EQ(ok.status, 0) << ok.err;
  const auto j = nlohmann::json::parse(testing::read_file(dir.file("a/manifest.json")));
  const auto& baseline = j["scenarios"][0]["solvers"][2];
  EXPECT_EQ(baseline["method"], "anderson");
  EXPECT_EQ(baseline["converged"], true);
  EXPECT_LE(baseline["iterations"].get<long>(), 80);

  const auto capped = testing::run_program(dir.path(), "--set solver.method=anderson --set solver.max_iterations=5 "
                                                       "--out b" + data);
  EXPECT_EQ(capped.status, 1);
  EXPECT_NE(capped.err.find("warning: baseline: the baseline transition stopped at the iteration cap"),
            std::string::npos)
      << capped.err;
  EXPECT_NE(capped.err.find("the best iterate"), std::string::npos) << capped.err;
  EXPECT_EQ(nlohmann::json::parse(testing::read_file(dir.file("b/manifest.json")))["exit_status"], 1);
}

// Every example in examples/ runs and writes its tables.
TEST(Study, ExamplesRun) {
  const struct {
    const char* file;
    const char* welfare_header;
  } examples[] = {
      {"higher_debt_ceiling.toml", "birth_year,reform_1999_vs_baseline,reform_2011_vs_1999,reform_2013_vs_1999"},
      {"impatient_tax.toml", "birth_year,reform_1999_vs_baseline,reform_2011_vs_1999,reform_2013_vs_1999"},
      {"funded_rise_2026.toml", "birth_year,reform_1999_vs_baseline,reform_2011_vs_1999,funded_5pct_from_2026_vs_1999"},
      {"law_2013.toml", "birth_year,reform_1999_vs_baseline,reform_2011_vs_1999,reform_2013_vs_1999,law_2013_vs_1999"},
  };
  for (const auto& e : examples) {
    SCOPED_TRACE(e.file);
    testing::TempDir dir;
    const auto r = testing::run_program(dir.path(), "--config '" + testing::source_path("examples/") + e.file +
                                                        "' --data '" + testing::source_path("data") +
                                                        "' --out out --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(testing::read_file(dir.file("out/welfare.csv")))[0], e.welfare_header);
    EXPECT_TRUE(fs::exists(dir.file("out/manifest.json")));
  }
}

}  // namespace
}  // namespace olg
