// Study runs through the program: the configuration round trip, --set against the
// same value set in code, the checks of a bad configuration, the manifest, and the
// examples in examples/.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "study/manifest.hpp"
#include "study/ministry_tables.hpp"
#include "run/sequence.hpp"
#include "model/parameters.hpp"
#include "support/fixture.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;
using testing::fields;
using testing::lines_of;

// One study run on the default data, shared by the tests that read its tables.
struct DefaultStudy {
  testing::TempDir dir;
  testing::ProgramResult r;
  DefaultStudy() {
    r = testing::run_program(dir.path(), "--data '" + testing::source_path("data") + "' --out out --no-charts");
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
  // The accelerated solver by default: the classic table's numbers to the damped
  // solver's own accuracy (its tolerance on the summed capital gap), no Polish console lines.
  const auto mine = lines_of(s.file("results.csv"));
  const auto golden = lines_of(testing::read_file(testing::source_path("tests/golden/results_0_0_0.csv")));
  ASSERT_EQ(mine.size(), golden.size());
  for (std::size_t k = 0; k < mine.size(); ++k) {
    const auto a = fields(mine[k], ';'), b = fields(golden[k], ';');
    ASSERT_EQ(a.size(), b.size()) << k;
    for (std::size_t c = 0; c < a.size(); ++c) {
      if (a[c].find_first_of("0123456789") == std::string::npos || a[c].find_first_not_of(" 0123456789.-") != std::string::npos) {
        EXPECT_EQ(a[c], b[c]) << "line " << k + 1;
      } else {
        EXPECT_NEAR(std::stod(a[c]), std::stod(b[c]), 2e-4) << "line " << k + 1;
      }
    }
  }
  EXPECT_EQ(s.r.out.find("Krok"), std::string::npos);
  EXPECT_NE(s.r.out.find("baseline transition"), std::string::npos) << s.r.out;
  EXPECT_NE(s.r.out.find("iterations (Anderson)"), std::string::npos) << s.r.out;
  // The damped solvers with the classic long run reproduce the classic table: its text,
  // and its numbers to the last decimal or two (the study hands the 1999 path to the
  // later reforms at full precision, the classic run through its files with 10 decimals).
  {
    testing::TempDir dir;
    const auto damped = testing::run_program(dir.path(), "--set solver.method=damped --set solver.steady_method=damped --set run.long_run=classic --data '" +
                                                              testing::source_path("data") + "' --out out --no-charts");
    ASSERT_EQ(damped.status, 0) << damped.err;
    const auto study = lines_of(testing::read_file(dir.file("out/results.csv")));
    ASSERT_EQ(study.size(), golden.size());
    for (std::size_t i = 0; i < golden.size(); ++i) {
      const auto a = fields(study[i], ';'), b = fields(golden[i], ';');
      ASSERT_EQ(a.size(), b.size()) << i;
      for (std::size_t k = 0; k < a.size(); ++k) {
        if (a[k].size() == 20 && b[k].size() == 20 && i % 104 > 1)
          EXPECT_NEAR(std::stod(a[k]), std::stod(b[k]), 2e-9) << "line " << i + 1 << " field " << k;
        else
          EXPECT_EQ(a[k], b[k]) << "line " << i + 1;
      }
    }
    EXPECT_NE(damped.out.find("reform_2013: reformed steady state 10000 iterations"), std::string::npos) << damped.out;
  }
  // Only the tables and the manifest stay: the scratch folder is gone.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(s.dir.file("out"))) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"aggregates.csv", "cohorts.csv", "decomposition.csv", "manifest.json",
                                            "population.csv", "report.html", "results.csv", "steady_states.csv", "summary.csv", "summary.md",
                                            "welfare.csv"}));

  // report.html with --no-charts: its tables, and a line saying why it has no charts.
  const std::string page = s.file("report.html");
  EXPECT_NE(page.find("No charts: the run was asked for none (--no-charts)."), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>2013 reform vs 1999 reform, 2050</td><td class=\"n\">+0.00</td>"), std::string::npos);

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
  // steady_states.csv: each scenario's 1999 and 2379 rows of aggregates.csv, word for
  // word, with k/y, the average hours and the tax revenues after them.
  const auto steady = lines_of(s.file("steady_states.csv"));
  ASSERT_EQ(steady.size(), 1u + 4u * 2u);
  EXPECT_EQ(steady[0], "scenario,steady_state" + agg[0].substr(std::string("scenario,year").size()) +
                           ",capital_to_output,average_hours,labour_tax_revenue_to_output,"
                           "capital_tax_revenue_to_output,consumption_tax_revenue_to_output");
  const auto column = [&](const std::string& name) {
    const auto h = fields(steady[0], ',');
    return static_cast<std::size_t>(std::find(h.begin(), h.end(), name) - h.begin());
  };
  for (int sc = 0; sc < 4; ++sc)
    for (int end = 0; end < 2; ++end) {
      const auto a = fields(agg[1 + sc * 381 + end * 380], ',');
      const auto b = fields(steady[1 + sc * 2 + end], ',');
      ASSERT_EQ(b.size(), a.size() + 5);
      EXPECT_EQ(b[1], end == 0 ? "initial" : "final");
      for (std::size_t k = 2; k < a.size(); ++k) EXPECT_EQ(a[k], b[k]) << steady[1 + sc * 2 + end];
      EXPECT_NEAR(std::stod(b[a.size()]), std::stod(a[3]) / std::stod(a[2]), 1e-15 * std::stod(a[3]));
      const double hours = std::stod(b[a.size() + 1]);
      EXPECT_GT(hours, 0.1);
      EXPECT_LT(hours, 0.9);
      // The labour-income tax falls on wages net of contributions and on pensions; in
      // the baseline every contribution and pension is pillar I's.  The consumption tax
      // raises its rate on consumption net of the tax.
      const auto at = [&](const char* name) { return std::stod(b[column(name)]); };
      if (sc == 0) {
        EXPECT_NEAR(at("labour_tax_revenue_to_output"),
                    at("labour_tax_rate") * (at("wage") / at("output") - at("pillar1_revenue_to_output") +
                                             at("pillar1_spending_to_output")),
                    1e-12);
      }
      EXPECT_GT(at("capital_tax_revenue_to_output"), 0.0);
      EXPECT_GT(at("consumption_tax_revenue_to_output"), 0.0);
    }
  // welfare.csv: one row per cohort born 1900..2280, the three comparisons.
  const auto welfare = lines_of(s.file("welfare.csv"));
  ASSERT_EQ(welfare.size(), 1u + 381u);
  EXPECT_EQ(welfare[0], "birth_year,reform_1999_vs_baseline,reform_2011_vs_1999,reform_2013_vs_1999");
  EXPECT_EQ(fields(welfare[381], ',')[0], "2280");
}

// The ministry's figures of aggregates.csv against the columns they come from, on the
// default data: pillar-I spending − revenue is the deficit; the GDP index over
// technology and effective labour is output per effective labour unit (up to the
// factor of 1999).  summary.csv: the same values as the tables it compares.
TEST(Study, MinistryFiguresKeepTheirIdentities) {
  const DefaultStudy& s = default_study();
  ASSERT_EQ(s.r.status, 0) << s.r.err;
  const auto agg = lines_of(s.file("aggregates.csv"));
  const auto header = fields(agg[0], ',');
  auto col = [&](const std::string& name) {
    const auto at = std::find(header.begin(), header.end(), name);
    EXPECT_NE(at, header.end()) << name;
    return static_cast<std::size_t>(at - header.begin());
  };
  const std::size_t spend = col("pillar1_spending_to_output"), rev = col("pillar1_revenue_to_output"),
                    deficit = col("pillar1_deficit_to_output"), gdp = col("gdp_index"), y = col("output"),
                    L = col("effective_labour");
  std::vector<double> tech{1.0};  // technology level relative to 1999
  {
    std::istringstream in(testing::read_file(testing::source_path("data/_data_gamma.txt")));
    double g;
    in >> g;  // 1999 itself
    while (in >> g && tech.size() < 381) tech.push_back(tech.back() * g);
  }
  for (std::size_t i = 1; i < agg.size(); ++i) {
    const auto f = fields(agg[i], ',');
    const std::size_t k = (i - 1) % 381;
    ASSERT_NEAR(std::stod(f[spend]) - std::stod(f[rev]), std::stod(f[deficit]), 1e-12) << agg[i].substr(0, 20);
    const auto first = fields(agg[i - k], ',');
    const double level1 = std::stod(first[y]) * std::stod(first[L]);
    ASSERT_NEAR(std::stod(f[gdp]) / 100.0 * level1 / (tech[k] * std::stod(f[L])), std::stod(f[y]),
                1e-12 * std::stod(f[y]))
        << agg[i].substr(0, 20);
  }
  // summary.csv: every level is the aggregates.csv value of its scenario and year (in %
  // for the measures in points), and every change follows from the two levels.
  const auto summary = lines_of(s.file("summary.csv"));
  ASSERT_EQ(summary[0], "comparison,measure,unit,period,value,reference_value,scenario_value");
  ASSERT_EQ(summary.size(), 1u + 3u * 8u * 5u);
  const std::map<std::string, std::pair<std::string, int>> scenario_of{
      {"reform_1999_vs_baseline", {"baseline", 1}}, {"reform_2011_vs_1999", {"reform_1999", 2}},
      {"reform_2013_vs_1999", {"reform_1999", 3}}};
  const std::map<std::string, std::pair<std::string, double>> column_of{
      {"gdp", {"gdp_index", 1}}, {"output_per_effective_labour", {"output", 1}},
      {"hours", {"hours_worked", 1}}, {"consumption", {"consumption_per_person_index", 1}},
      {"interest_rate", {"interest_rate", 100}}, {"pillar1_deficit", {"pillar1_deficit_to_output", 100}},
      {"pension_spending", {"pillar1_spending_to_output", 100}}};
  auto index_of = [](const std::string& name) {
    return name == "baseline" ? 0 : name == "reform_1999" ? 1 : name == "reform_2011" ? 2 : 3;
  };
  int checked = 0;
  for (std::size_t i = 1; i < summary.size(); ++i) {
    const auto f = fields(summary[i], ',');
    ASSERT_EQ(f.size(), 7u) << summary[i];
    const double value = std::stod(f[4]), ref = std::stod(f[5]), reform = std::stod(f[6]);
    EXPECT_NEAR(value, f[2] == "%" ? 100.0 * (reform / ref - 1.0) : reform - ref, 1e-8) << summary[i];
    if (value != 0.0) {
      EXPECT_GE(std::fabs(value), 1e-8) << summary[i];
    }
    const auto measure = column_of.find(f[1]);
    if (measure == column_of.end() || f[3] == "final") continue;
    const auto [ref_name, reform_index] = scenario_of.at(f[0]);
    const std::size_t year = static_cast<std::size_t>(std::stoi(f[3]) - 1999);
    auto level = [&](int scenario) {
      return measure->second.second * std::stod(fields(agg[1 + scenario * 381 + year], ',')[col(measure->second.first)]);
    };
    EXPECT_NEAR(ref, level(index_of(ref_name)), 1e-12 * std::fabs(ref)) << summary[i];
    EXPECT_NEAR(reform, level(reform_index), 1e-12 * std::fabs(reform)) << summary[i];
    ++checked;
  }
  EXPECT_EQ(checked, 3 * 7 * 4);  // every measure with a column, in every year
  // summary.md: the pivot of the same values.
  EXPECT_NE(s.file("summary.md").find("| gdp (%) |"), std::string::npos);
}

// Pillar-I spending over output is the product of its five factors in every row of
// aggregates.csv, and in decomposition.csv each change's factors add up to its total:
// their log changes to the log change of the ratio, their points to its change.
TEST(Study, SpendingDecompositionIsExact) {
  const DefaultStudy& s = default_study();
  ASSERT_EQ(s.r.status, 0) << s.r.err;
  const auto agg = lines_of(s.file("aggregates.csv"));
  const auto header = fields(agg[0], ',');
  std::vector<std::size_t> factors;
  std::size_t spend = 0;
  for (std::size_t k = 0; k < header.size(); ++k) {
    if (header[k].rfind("decomp_", 0) == 0) factors.push_back(k);
    if (header[k] == "pillar1_spending_to_output") spend = k;
  }
  ASSERT_EQ(factors.size(), 5u);
  for (std::size_t i = 1; i < agg.size(); ++i) {
    const auto f = fields(agg[i], ',');
    double product = 1.0;
    for (std::size_t k : factors) product *= std::stod(f[k]);
    ASSERT_NEAR(product, std::stod(f[spend]), 1e-12 * std::stod(f[spend])) << agg[i].substr(0, 20);
  }
  const auto rows = lines_of(s.file("decomposition.csv"));
  ASSERT_EQ(rows[0], "from_scenario,from_year,to_scenario,to_year,factor,log_change,points_of_gdp");
  // 4 scenarios × 2 changes over time, 3 comparisons × 2 years; 5 factors and the total each.
  ASSERT_EQ(rows.size(), 1u + (4u * 2u + 3u * 2u) * 6u);
  auto spending = [&](const std::string& scenario, int year) {
    const int index = scenario == "baseline" ? 0 : scenario == "reform_1999" ? 1 : scenario == "reform_2011" ? 2 : 3;
    return std::stod(fields(agg[1 + static_cast<std::size_t>(index * 381 + year - 1999)], ',')[spend]);
  };
  for (std::size_t i = 1; i < rows.size(); i += 6) {
    double logs = 0.0, points = 0.0;
    for (std::size_t k = 0; k < 5; ++k) {
      const auto f = fields(rows[i + k], ',');
      logs += std::stod(f[5]);
      points += std::stod(f[6]);
    }
    const auto total = fields(rows[i + 5], ',');
    ASSERT_EQ(total[4], "total");
    const double from = spending(total[0], std::stoi(total[1])), to = spending(total[2], std::stoi(total[3]));
    EXPECT_NEAR(std::stod(total[5]), std::log(to / from), 1e-14) << rows[i + 5];
    EXPECT_NEAR(std::stod(total[6]), 100.0 * (to - from), 1e-12) << rows[i + 5];
    // (to the accuracy below which a factor's change is written 0)
    EXPECT_NEAR(logs, std::stod(total[5]), 5 * kDecompositionZero) << rows[i + 5];
    EXPECT_NEAR(points, std::stod(total[6]), 5 * 100 * kDecompositionZero) << rows[i + 5];
    EXPECT_EQ(fields(rows[i + 4], ',')[4], "labour_share");
    EXPECT_EQ(fields(rows[i + 4], ',')[5], "0") << "the labour share is 1 - alpha in every year: " << rows[i + 4];
  }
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
  // Titles for the reader; report.html among the outputs, with its digest.
  EXPECT_EQ(j["scenarios"][0]["title"], "No 1999 reform");
  EXPECT_EQ(j["scenarios"][3]["title"], "2013 reform");
  EXPECT_EQ(j["welfare"][2]["title"], "2013 reform vs 1999 reform");
  bool page = false;
  for (const auto& f : j["output_files"])
    if (f["file"] == "out/report.html") page = f["sha256"] == sha256_of_file(s.dir.file("out/report.html"));
  EXPECT_TRUE(page);
  // The summary values with their levels, as summary.csv has them.
  const auto summary = lines_of(s.file("summary.csv"));
  ASSERT_EQ(j["summary"].size() + 1, summary.size());
  for (std::size_t i = 0; i < j["summary"].size(); ++i) {
    const auto f = fields(summary[i + 1], ',');
    const auto& v = j["summary"][i];
    EXPECT_EQ(v["measure"], f[1]);
    EXPECT_EQ(v["value"].get<double>(), std::stod(f[4])) << summary[i + 1];
    EXPECT_EQ(v["reference_value"].get<double>(), std::stod(f[5])) << summary[i + 1];
    EXPECT_EQ(v["scenario_value"].get<double>(), std::stod(f[6])) << summary[i + 1];
  }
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
                                                  "--set solver.method=damped --set solver.steady_method=damped --data '" +
                                                      testing::source_path("data") + "' --quiet --out study --no-charts",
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
  RunSettings run;
  run.workdir = here.path();
  run.base_path_in_memory = true;  // as the study run hands the 1999 path on
  run.long_run_of_path = true;     // and solves the final steady states
  run.values.fiscal.debt_cap = 0.58;
  run.values.patient.delta = 0.99;
  read_inputs(run, m->demo);
  RunProgress progress;
  run_scenarios(*m, run, *ws, progress, classic_scenarios(),
                [](const ScenarioConfig&, const char*, const SolveSummary&, bool) {});
  for (const char* f : {"1999_1.0_debtC_y_trans_payg.txt", "1999_1.0_debtC_tC_trans_ff.txt",
                        "2013_1.0_debtC_y_trans_ff.txt"})
    EXPECT_TRUE(testing::read_file(scratch + "/" + f) == testing::read_file(here.file(f))) << f;
}

TEST(Study, BadConfigurationStopsBeforeAnythingIsWritten) {
  std::string compares;  // one more [[compare]] table than a run takes
  for (int k = 0; k <= 1000; ++k) compares += "[[compare]]\nscenario = \"reform_2013\"\nreference = \"baseline\"\n";
  const struct {
    std::string file;  // written as study.toml when not empty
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
       "none.txt: the funded contribution file of reform \"late\" cannot be read: cannot open for reading (No such "
       "file or directory)"},
      {"[[reform]]\nname = \"late\"\nyear = 1990\nfunded_contribution = \"none.txt\"\n", "--config study.toml",
       "study.toml:3:8: reform.year must lie in [2001, 2299]"},
      {"[[reform]]\nname = \"reform_2011\"\nyear = 2030\n", "--config study.toml", "the name of a built-in scenario"},
      {"[[reform]]\nname = \"late\"\n", "--config study.toml", "study.toml:1:1: a [[reform]] needs a year"},
      {"[[reform]]\nname = \"late\"\nyear = 2030\nfunded_contributon = \"x.txt\"\n", "--config study.toml",
       "study.toml:4:22: unknown key \"reform.funded_contributon\" (did you mean \"reform.funded_contribution\"?)"},
      {"[run]\nscenarios = [\"reform_2012\"]\n", "--config study.toml", "unknown scenario \"reform_2012\""},
      // Files that are not configuration files, before anything is read from them.
      {"", "--config .", ".: is a folder, not a file"},
      {"", "--config /dev/zero", "/dev/zero: is not a regular file"},
      // A key of thousands of parts stops at the depth no key has.
      {"a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a = 1\n", "--config study.toml",
       "tables nested deeper than 8 levels"},
      // What the user wrote comes back escaped and cut.
      {"", "--set 'fiscal.debt\xFF=1'", "--set fiscal.debt\\xFF=1: unknown key \"fiscal.debt\\xFF\""},
      {"[fiscal]\n\"debt\xFF\" = 1\n", "--config study.toml", "study.toml:2:5: Encountered invalid utf-8 sequence"},
      // Blanks around key and value go; a percentage gets the hint that shares are meant.
      {"", "--set 'fiscal.debt_cap = 60'", "fiscal.debt_cap must lie in [0, 5]; shares are written as fractions: 0.6 for 60 %"},
      {"", "--set 'fiscal.debt_cap=0.6\nrun.household=impatient'", "a line break in an assignment"},
      {"[[reform]]\nname = \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"\n", "--config study.toml",
       "study.toml:2:8: reform.name \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"... is longer than 64 characters"},
      {"[contributions]\nfunded = 0.5\n", "--config study.toml",
       "contributions.funded 0.5 is above the statutory contribution 0.1952"},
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
       "[[compare]] \"reform_2013\" with \"reform_2012\": \"reform_2012\" is not a known scenario"},
      // A column of welfare.csv once: no pair twice, none a scenario's own comparison; at
      // most 1000 pairs, refused as they are read.
      {"[[compare]]\nscenario = \"reform_2013\"\nreference = \"reform_2011\"\n"
       "[[compare]]\nscenario = \"reform_2013\"\nreference = \"reform_2011\"\n",
       "--config study.toml",
       "olg_pensions: [[compare]] \"reform_2013\" with \"reform_2011\": welfare.csv has its column "
       "\"reform_2013_vs_reform_2011\" already (from an earlier [[compare]] \"reform_2013\" with \"reform_2011\")\n"},
      {"[[compare]]\nscenario = \"reform_2011\"\nreference = \"reform_1999\"\n", "--config study.toml",
       "welfare.csv has its column \"reform_2011_vs_1999\" already (reform_2011's own comparison with reform_1999)"},
      {compares, "--config study.toml", "study.toml:3001:1: more than 1000 [[compare]] tables"},
      // A reform dated before its base's own rules begin: the built-in switches' year, a
      // chain's base's year (a reform at the base's year reproduces it).
      {"[[reform]]\nname = \"early\"\nyear = 2005\nbase = \"reform_2013\"\n", "--config study.toml",
       "olg_pensions: reform \"early\": year 2005 is before 2012, the first year of the rules of its base "
       "\"reform_2013\" (reforms.year); a reform starts from its base's path and changes it from its year, so its "
       "year must be 2012 or later\n"},
      {"[[reform]]\nname = \"early\"\nyear = 2011\nbase = \"reform_2011\"\n", "--config study.toml --set reforms.year=2012",
       "year 2011 is before 2012"},
      {"[[reform]]\nname = \"a\"\nyear = 2020\nbase = \"reform_2013\"\n[[reform]]\nname = \"b\"\nyear = 2015\nbase = "
       "\"a\"\n",
       "--config study.toml", "reform \"b\": year 2015 is before 2020, the first year of the rules of its base \"a\";"},
      // Names whose kept result files would be the built-ins'.
      {"[[reform]]\nname = \"2011\"\nyear = 2030\n", "--config study.toml",
       "reform \"2011\": its result files (2011_...) would take the names of reform_2011's; choose another name"},
      {"[[reform]]\nname = \"1999\"\nyear = 2030\n", "--config study.toml",
       "reform \"1999\": its result files (1999_...) would take the names of baseline's and reform_1999's"},
      // Retirement ages the kernels serve, in whole years.
      {"[[reform]]\nname = \"a\"\nyear = 2030\nretirement_age = 90\n", "--config study.toml",
       "study.toml:4:18: reform.retirement_age must lie in [30, 81] (or be a file name in quotes)"},
      {"[[reform]]\nname = \"a\"\nyear = 2030\nretirement_age = 65.5\n", "--config study.toml",
       "reform \"a\": retirement_age 65.5 must be whole years"},
      // The split: the law's and a reform's refused alike, with the keys and values; a
      // constant named from its own first year.
      {"", "--set contributions.statutory=0.15",
       "olg_pensions: contributions.pillar1 0.1222 and contributions.funded 0.073 take 0.1952, more than the "
       "statutory contribution 0.15 (contributions.statutory)\n"},
      {"", "--set contributions.funded=0.1952",
       "contributions.pillar1 0.1222 and contributions.funded 0.1952 take 0.3174, more than the statutory "
       "contribution 0.1952"},
      // (pillar1_contribution alone raises the whole contribution: no split exceeds it)
      {"[[reform]]\nname = \"p\"\nyear = 2030\nfunded_contribution = 0.1\n", "--config study.toml",
       "reform \"p\": contributions.pillar1 0.1222 and funded_contribution 0.1 take 0.2222 from 2030, more than the "
       "whole contribution 0.1952 (contributions.statutory)"},
      {"[[reform]]\nname = \"p\"\nyear = 2030\npillar1_contribution = 0.15\nfunded_contribution = 0.06\n"
       "total_contribution = 0.18\n",
       "--config study.toml", "pillar1_contribution 0.15 and funded_contribution 0.06 take 0.21 from 2030, more than "
       "the whole contribution 0.18 (total_contribution)"},
      {"[[reform]]\nname = \"p\"\nyear = 2030\npillar1_contribution = 0.15\ntotal_contribution = 0.12\n",
       "--config study.toml", "reform \"p\": pillar1_contribution 0.15 and the funds"},
      {"[[reform]]\nname = \"f\"\nyear = 2020\nfunded_contribution = 0.9\n", "--config study.toml",
       "reform \"f\": funded_contribution 0.9 from 2020 is above the statutory contribution 0.1952"},
      // A reform's key by --set (a sweep's axis): the reform must be written, the key be one of its own.
      {"[[reform]]\nname = \"a\"\nyear = 2030\n", "--config study.toml --set reform.b.pens_index=0.5",
       "--set reform.b.pens_index=0.5: no [[reform]] named \"b\" in the configuration"},
      {"[[reform]]\nname = \"a\"\nyear = 2030\n", "--config study.toml --set reform.a.pens_indx=0.5",
       "unknown key \"reform.a.pens_indx\" (did you mean \"reform.a.pens_index\"?)"},
      {"[[reform]]\nname = \"a\"\nyear = 2030\n", "--config study.toml --set reform.a.pens_index=1.5",
       "reform.a.pens_index must lie in [0, 1] (or be a file name in quotes)"},
      {"[[reform]]\nname = \"a\"\nyear = 2030\n", "--config study.toml --set reform.a=1",
       "a reform's key is reform.<name>.<key>"},
      // Control characters in a file name come back as escapes: one line, nothing forged.
      {"", "--config \"$(printf 'a\\nolg_pensions: all fine\\033[2J')\"",
       "olg_pensions: a\\x0Aolg_pensions: all fine\\x1B[2J: cannot open for reading (No such file or directory)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    testing::TempDir dir;
    testing::write_inputs(dir.path());
    if (!c.file.empty()) testing::write_text(dir.file("study.toml"), c.file);
    const auto r = testing::run_program(dir.path(), std::string(c.args) + " --out out");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("out")));
    EXPECT_FALSE(fs::exists(dir.file("hacked")));
    EXPECT_LT(r.err.size(), 400u) << "an error line quotes what it must, cut";
  }
  // A bad option is a usage error.
  testing::TempDir dir;
  EXPECT_EQ(testing::run_program(dir.path(), "--household lazy").status, 2);
  EXPECT_EQ(testing::run_program(dir.path(), "--no-such-option").status, 2);
}

// A run that fails leaves the earlier tables and their manifest as they were; what
// happened goes to failure.json, which the next run that succeeds removes.
TEST(Study, FailedRunLeavesTheEarlierTablesAndRecordsItsFailureApart) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  fs::create_directory(dir.file("out"));
  testing::write_text(dir.file("out/manifest.json"), "{\"earlier\": true}\n");
  testing::write_text(dir.file("out/aggregates.csv"), "earlier\n");
  testing::FixtureRules rules;
  rules.gamma = [](int t) { return t == 7 ? -1.0 : 1.02; };  // found after the folder is claimed
  testing::TempDir bad;
  testing::write_inputs(bad.path(), rules);
  const auto r = testing::run_program(dir.path(), "--quiet --no-charts --out out --data '" + bad.path() + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("_data_gamma.txt: line 7: technology growth factor -1 must be positive; results.csv was not "
                       "updated\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(testing::read_file(dir.file("out/manifest.json")), "{\"earlier\": true}\n");
  EXPECT_EQ(testing::read_file(dir.file("out/aggregates.csv")), "earlier\n");
  const auto j = nlohmann::json::parse(testing::read_file(dir.file("out/failure.json")));
  EXPECT_EQ(j["exit_status"], 1);
  EXPECT_NE(j["failure"].get<std::string>().find("technology growth factor -1"), std::string::npos);
  for (const auto& e : fs::directory_iterator(dir.file("out")))
    EXPECT_NE(e.path().filename().string().rfind(".olg_scratch_", 0), 0u) << "scratch folder left";
  // A study that was not to write results.csv does not speak of it.
  const auto baseline_only = testing::run_program(dir.path(), "--quiet --out out --data '" + bad.path() +
                                                                  "' --set run.scenarios='[\"baseline\"]'");
  EXPECT_EQ(baseline_only.status, 1);
  EXPECT_EQ(baseline_only.err.find("results.csv"), std::string::npos) << baseline_only.err;

  const auto ok = testing::run_program(dir.path(), "--quiet --out out --set run.scenarios='[\"baseline\"]'");
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_FALSE(fs::exists(dir.file("out/failure.json")));
  EXPECT_EQ(nlohmann::json::parse(testing::read_file(dir.file("out/manifest.json")))["exit_status"], 0);
}

// Values that are not finite in any table: the tables are kept in failed_run/ for you
// to look at, failure.json names them, and the run fails.
TEST(Study, NonFiniteValuesInATableFailTheRunAndAreNamedInTheManifest) {
  // No productivity at age 60 on the default data: the replacement rate of the
  // cohorts retiring at 61 divides by zero.
  testing::TempDir dir;
  testing::copy_default_data(dir.path());
  const std::string omega = testing::read_file(dir.file("_data_omega_tavrin.txt"));
  std::string changed;
  int line = 1;
  for (std::size_t k = 0; k < omega.size(); ++k) {
    if (line == 41 && (k == 0 || omega[k - 1] == '\n')) changed += "0";
    if (line != 41 || omega[k] == '\n') changed += omega[k];
    if (omega[k] == '\n') ++line;
  }
  testing::write_text(dir.file("_data_omega_tavrin.txt"), changed);
  const auto r = testing::run_program(dir.path(), "--quiet --out out");
  EXPECT_EQ(r.status, 1) << r.err;
  // The tables are kept in failed_run/ and named there; nothing is put in place.
  EXPECT_NE(r.err.find("olg_pensions: out/failed_run/results.csv: line 211: block 3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("olg_pensions: out/failed_run/aggregates.csv: 64 values are not finite"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir.file("out/manifest.json")));
  EXPECT_FALSE(fs::exists(dir.file("out/aggregates.csv")));
  EXPECT_TRUE(fs::exists(dir.file("out/failed_run/aggregates.csv")));
  const auto j = nlohmann::json::parse(testing::read_file(dir.file("out/failure.json")));
  EXPECT_EQ(j["exit_status"], 1);
  ASSERT_EQ(j["unusable_tables"].size(), 4u);
  EXPECT_EQ(j["unusable_tables"][0]["file"], "results.csv");
  EXPECT_EQ(j["unusable_tables"][1]["file"], "aggregates.csv");
  EXPECT_EQ(j["unusable_tables"][2]["file"], "steady_states.csv");
  EXPECT_EQ(j["unusable_tables"][3]["file"], "cohorts.csv");
  EXPECT_TRUE(j["failure"].is_string());
  // Every warning is in the manifest too (the intermediate files' and the table's).
  EXPECT_GE(j["warnings"].size(), 2u);
  EXPECT_TRUE(std::any_of(j["warnings"].begin(), j["warnings"].end(), [](const nlohmann::json& w) {
    return w.get<std::string>().find("aggregates.csv: 64 values are not finite") != std::string::npos;
  }));
}

// The accelerated solver, a study's default: it converges where the damped one stalls
// (a debt ceiling of 65 %), and a cap it cannot meet ends with a warning and exit 1.
TEST(Study, AndersonSolverFromTheCommandLine) {
  testing::TempDir dir;
  const std::string data = " --data '" + testing::source_path("data") + "' --quiet --no-charts";
  const auto ok = testing::run_program(dir.path(), "--set fiscal.debt_cap=0.65 --out a" + data);
  ASSERT_EQ(ok.status, 0) << ok.err;
  const auto j = nlohmann::json::parse(testing::read_file(dir.file("a/manifest.json")));
  const auto& baseline = j["scenarios"][0]["solvers"][2];
  EXPECT_EQ(baseline["method"], "anderson");
  EXPECT_EQ(baseline["converged"], true);
  EXPECT_LE(baseline["iterations"].get<long>(), 80);

  // Intermediate files only when asked for: none in a, the baseline's in b's scratch folder.
  for (const auto& e : fs::directory_iterator(dir.file("a")))
    EXPECT_NE(e.path().filename().string().rfind(".olg_scratch_", 0), 0u) << e.path();
  const auto capped = testing::run_program(dir.path(), "--set solver.method=anderson --set solver.max_iterations=5 "
                                                       "--keep-files --out b" + data);
  EXPECT_EQ(capped.status, 1);
  // A failed run keeps its tables, and here its intermediate files, in failed_run/.
  EXPECT_TRUE(fs::exists(dir.file("b/failed_run/1999_1.0_debtC_y_trans_payg.txt")));
  EXPECT_NE(capped.err.find("warning: baseline: the baseline transition stopped at the iteration cap"),
            std::string::npos)
      << capped.err;
  EXPECT_NE(capped.err.find("the best iterate"), std::string::npos) << capped.err;
  EXPECT_FALSE(fs::exists(dir.file("b/manifest.json")));
  EXPECT_EQ(nlohmann::json::parse(testing::read_file(dir.file("b/failure.json")))["exit_status"], 1);
}

// Points a calibration explores where the 1999 reform's accelerated solve needs the
// safeguards: a start whose step turned not finite (the fall-back must not read what that
// evaluation left), and a damped warm-up that diverges (solved again without it).  Each
// converges to an equilibrium, the certificate says so, and the record says how it started.
TEST(Study, ReformTransitionsConvergeWhereTheDampedWarmupDiverges) {
  const struct {
    const char* values;
    const char* start;  // the funded transition's "start" in the manifest ("" none)
  } cases[] = {
      {"delta=0.962 phi=0.486 depr=0.095 theta_old=0.684 contrib_rate=0.073 gy=0.228", ""},
      {"delta=0.960 phi=0.571 depr=0.047 theta_old=0.379 contrib_rate=0.146 gy=0.218", "cold_without_warmup"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    std::string args = "--data '" + testing::source_path("data") +
                       "' --quiet --no-charts --out run --set 'run.scenarios=[\"baseline\", \"reform_1999\"]'";
    std::istringstream in(c.values);
    for (std::string kv; in >> kv;)
      args += kv.rfind("gy=", 0) == 0 ? " --set fiscal." + kv : " --set household.patient." + kv;
    const auto r = testing::run_program(dir.path(), args);
    ASSERT_EQ(r.status, 0) << c.values << ": " << r.err;
    const auto j = nlohmann::json::parse(testing::read_file(dir.file("run/manifest.json")));
    const auto& funded = j["scenarios"][1]["solvers"][1];
    ASSERT_EQ(funded["solver"], "funded transition") << c.values;
    EXPECT_EQ(funded["converged"], true) << c.values;
    EXPECT_LT(funded["market_residual"].get<double>(), 1e-9) << c.values;
    EXPECT_LT(funded["budget_residual"].get<double>(), 1e-9) << c.values;
    EXPECT_EQ(funded.value("start", ""), c.start) << c.values;
  }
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
                                                        "' --out out --quiet --no-charts");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(testing::read_file(dir.file("out/welfare.csv")))[0], e.welfare_header);
    EXPECT_TRUE(fs::exists(dir.file("out/manifest.json")));
  }
}

// A study of one reform of the user's own draws its charts into --out: the deficit,
// spending and welfare charts, not those of results.csv (which needs the four built-in
// scenarios); without gnuplot one line says the charts were skipped.
TEST(Study, OwnReformGetsItsCharts) {
  auto charts_in = [](const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind("chart_", 0) == 0) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::string args = "--config '" + testing::source_path("examples/funded_rise_2026.toml") + "' --data '" +
                           testing::source_path("data") + "' --set 'run.scenarios=[\"funded_5pct_from_2026\"]'";
  testing::TempDir dir;
  const auto skipped = testing::run_program(dir.path(), args + " --out a", "GNUPLOT=gnuplot-that-is-not-installed");
  ASSERT_EQ(skipped.status, 0) << skipped.err;
  // (the reform, on the 1999 reform, is noted for the switch's account rules; nothing else)
  EXPECT_EQ(skipped.err.find("warning"), std::string::npos) << skipped.err;
  EXPECT_EQ(std::count(skipped.err.begin(), skipped.err.end(), '\n'), 1) << skipped.err;
  EXPECT_EQ(skipped.err.rfind("note: reform \"funded_5pct_from_2026\": from 2012 it applies the account rules", 0), 0u)
      << skipped.err;
  const auto line = "charts skipped: gnuplot is not installed (apt-get install gnuplot-nox)\n";
  EXPECT_NE(skipped.out.find(line), std::string::npos) << skipped.out;
  EXPECT_EQ(charts_in(dir.file("a")), std::vector<std::string>{});
  EXPECT_EQ(nlohmann::json::parse(testing::read_file(dir.file("a/manifest.json")))["charts"].size(), 0u);

  if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) GTEST_SKIP() << "gnuplot is not installed";
  const auto r = testing::run_program(dir.path(), args + " --out b");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto names = charts_in(dir.file("b"));
  for (const char* chart : {"chart_pillar1_deficit.png", "chart_pillar1_deficit.svg", "chart_welfare.png",
                            "chart_pension_spending.png", "chart_gdp.png"})
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), std::string(chart))) << chart;
  EXPECT_FALSE(std::binary_search(names.begin(), names.end(), std::string("chart_output.png")));
  const std::string welfare = testing::read_file(dir.file("b/chart_welfare.svg"));
  EXPECT_NE(welfare.find("funded_5pct_from_2026 vs 1999 reform"), std::string::npos);
  EXPECT_NE(testing::read_file(dir.file("b/chart_pillar1_deficit.svg")).find("funded_5pct_from_2026"),
            std::string::npos);
  const auto j = nlohmann::json::parse(testing::read_file(dir.file("b/manifest.json")));
  EXPECT_EQ(j["charts"].size(), names.size());
}

}  // namespace
}  // namespace olg
