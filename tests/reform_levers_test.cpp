// Reforms of the user's own through the program: the 2011 law written as a reform
// reproduces the built-in one; a reform with no lever reproduces its base, on a chain
// of bases starting from the 2013 law (the base path handed in memory); a lever leaves
// the years before its own as they were and moves the economy the way it must after.
#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/calendar.hpp"
#include "config/config.hpp"
#include "config/config_keys.hpp"
#include "model/error.hpp"
#include "model/levers.hpp"
#include "model/parameters.hpp"
#include "model/warnings.hpp"
#include "support/fixture.hpp"

namespace olg {
namespace {

// aggregates.csv as scenario -> year -> column -> value, and welfare.csv as column -> values.
struct Tables {
  std::map<std::string, std::map<int, std::map<std::string, double>>> agg;
  std::map<std::string, std::vector<double>> welfare;
};

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, ',');) out.push_back(f);
  return out;
}

Tables read_tables(const std::string& out) {
  Tables t;
  {
    std::istringstream in(testing::read_file(out + "/aggregates.csv"));
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> head = split(line);
    while (std::getline(in, line)) {
      const std::vector<std::string> f = split(line);
      for (std::size_t i = 2; i < f.size(); ++i) t.agg[f[0]][std::stoi(f[1])][head[i]] = std::stod(f[i]);
    }
  }
  std::istringstream in(testing::read_file(out + "/welfare.csv"));
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> head = split(line);
  while (std::getline(in, line)) {
    const std::vector<std::string> f = split(line);
    for (std::size_t i = 1; i < f.size(); ++i) t.welfare[head[i]].push_back(std::stod(f[i]));
  }
  return t;
}

// The largest difference of any aggregates.csv column between two scenarios over the
// years [from, to], relative to max(|value|, 1).
// The largest relative gap of two scenarios' columns over the years from..to.  The
// implicit pension debt looks forward (the present value of pensions under the
// scenario's own future rules), so it may differ before a reform's year: left out.
double largest_gap(const Tables& t, const std::string& a, const std::string& b, int from, int to) {
  double gap = 0;
  for (const auto& [year, cols] : t.agg.at(a)) {
    if (year < from || year > to) continue;
    for (const auto& [name, v] : cols) {
      if (name == "implicit_debt_to_output") continue;
      const double w = t.agg.at(b).at(year).at(name);
      gap = std::max(gap, std::abs(v - w) / std::max(std::abs(w), 1.0));
    }
  }
  return gap;
}

double largest_abs(const std::vector<double>& v) {
  double m = 0;
  for (double x : v) m = std::max(m, std::abs(x));
  return m;
}

Tables run_study(const testing::TempDir& dir, const std::string& config_args) {
  const auto r = testing::run_program(dir.path(), config_args + " --data '" + testing::source_path("data") +
                                                      "' --out out --quiet");
  EXPECT_EQ(r.status, 0) << r.err;
  return read_tables(dir.file("out"));
}

TEST(ReformLevers, TheLawOf2011WrittenAsAReformReproducesTheBuiltInOne) {
  testing::TempDir dir;
  const Tables t = run_study(dir, "--config '" + testing::source_path("examples/law_2011.toml") + "'");
  EXPECT_LE(largest_gap(t, "law_2011", "reform_2011", 1999, 2379), 1e-12);
  const std::vector<double>& a = t.welfare.at("law_2011_vs_1999");
  const std::vector<double>& b = t.welfare.at("reform_2011_vs_1999");
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-12) << i;
}

// A reform with no lever keeps its base's account rules, so it reproduces every base to
// the solver's accuracy: the 1999 transition (whose rules are not the switch's: survivor
// factors in every phase, running pensions valorised, government consumption following
// output), the 2011 and the 2013 laws, and a reform that moved the funds' assets.
TEST(ReformLevers, ANoLeverReformReproducesEachBuiltInReform) {
  testing::TempDir dir;
  std::string config = "[solver]\nmethod = \"anderson\"\n";
  // (and a reform whose funds' move, before the year, counts in the budget of its year)
  config += "[[reform]]\nname = \"closed\"\nyear = 2021\nbase = \"reform_2013\"\nfunded_contribution = 0.0\n"
            "move_funds_assets = 1.0\ntransfer_retires_debt = true\n";
  for (const char* base : {"reform_1999", "reform_2011", "reform_2013", "closed"})
    config += std::string("[[reform]]\nname = \"same_") + base + "\"\nyear = 2030\nbase = \"" + base + "\"\n";
  testing::write_text(dir.file("study.toml"), config);
  const Tables t = run_study(dir, "--config study.toml");
  for (const std::string base : {"reform_1999", "reform_2011", "reform_2013", "closed"}) {
    SCOPED_TRACE(base);
    EXPECT_LE(largest_gap(t, "same_" + base, base, 1999, 2379), 1e-9);
    EXPECT_LE(largest_abs(t.welfare.at(comparison_name("same_" + base, base))), 1e-9);
  }
}

// A chain on the 2013 law: "half" indexes pensions half by wages from 2020, "same" starts
// from "half" in 2030 and changes nothing.  "same" follows "half" to the solver's
// accuracy (the years before 2030 too: a switch solves the government's budget of every
// year again), and its welfare against it is zero; "half"
// leaves the years before 2020 of the 2013 law as they were and spends less on pensions after.
TEST(ReformLevers, ANoLeverReformReproducesItsBaseAndIndexationMovesOnlyItsOwnYears) {
  testing::TempDir dir;
  testing::write_text(dir.file("study.toml"),
                      "[solver]\nmethod = \"anderson\"\n"
                      "[[reform]]\nname = \"half\"\nyear = 2020\nbase = \"reform_2013\"\npens_index = 0.5\n"
                      "[[reform]]\nname = \"same\"\nyear = 2030\nbase = \"half\"\n");
  const Tables t = run_study(dir, "--config study.toml");
  EXPECT_LE(largest_gap(t, "same", "half", 1999, 2029), 1e-10);
  EXPECT_LE(largest_gap(t, "same", "half", 2030, 2379), 1e-10);
  EXPECT_LE(largest_abs(t.welfare.at("same_vs_half")), 1e-9);  // (2.3e-10 points, born 2188: the solver's accuracy)

  EXPECT_LE(largest_gap(t, "half", "reform_2013", 1999, 2019), 1e-10);
  for (int year : {2030, 2050, 2100}) {
    SCOPED_TRACE(year);
    EXPECT_LT(t.agg.at("half").at(year).at("pillar1_deficit_to_output"),
              t.agg.at("reform_2013").at(year).at("pillar1_deficit_to_output") - 1e-4);
  }
  // Pensioners alive in 2020 lose; the columns name each reform against its base.
  EXPECT_LT(t.welfare.at("half_vs_reform_2013")[1950 - 1900], 0.0);
}

// The manifest records each reform's base and effective levers, and says once that a
// lever file's values before the reform's year are not used.
TEST(ReformLevers, ManifestRecordsBasesLeversAndTheUnusedYearsOfAFile) {
  testing::TempDir dir;
  std::string file;
  for (int t = 0; t < 381; ++t) file += t < 30 ? "0.9\n" : "0.25\n";
  testing::write_text(dir.file("index.txt"), file);
  testing::write_text(dir.file("study.toml"),
                      "[run]\nscenarios = [\"quarter\"]\n"
                      "[[reform]]\nname = \"quarter\"\nyear = 2030\nbase = \"reform_2011\"\npens_index = \"index.txt\"\n"
                      "subaccount_extra = 0.01\nretirement_age_years_per_step = 3\n"
                      "[[compare]]\nscenario = \"quarter\"\nreference = \"reform_1999\"\n");
  const auto r = testing::run_program(dir.path(), "--config study.toml --data '" + testing::source_path("data") +
                                                      "' --out out");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string welfare = testing::read_file(dir.file("out/welfare.csv"));
  EXPECT_EQ(welfare.substr(0, welfare.find('\n')),
            "birth_year,reform_1999_vs_baseline,reform_2011_vs_1999,quarter_vs_reform_2011,quarter_vs_1999");
  const auto j = nlohmann::json::parse(testing::read_file(dir.file("out/manifest.json")));
  const auto& reform = j["reforms"][0];
  EXPECT_EQ(reform["base"], "reform_2011");
  EXPECT_EQ(reform["account_rules"], "base");
  EXPECT_EQ(reform["levers"]["subaccount_extra"], 0.01);
  EXPECT_EQ(reform["levers"]["pens_index"]["first_value"], 0.25);
  // A step without an age changes nothing: shown among the levers, with a note.
  EXPECT_EQ(reform["levers"]["retirement_age_years_per_step"], 3);
  const std::string step_note = "reform \"quarter\": retirement_age_years_per_step = 3 without retirement_age has "
                                "no effect (it sets the pace towards retirement_age; the base's ages stand)";
  EXPECT_NE(r.err.find("note: " + step_note + "\n"), std::string::npos) << r.err;
  EXPECT_NE(std::find(j["notes"].begin(), j["notes"].end(), step_note), j["notes"].end());
  int said = 0;
  for (const auto& n : j["notes"])
    said += n.get<std::string>().find("before 2030 are not used") != std::string::npos ? 1 : 0;
  EXPECT_EQ(said, 1);
  EXPECT_NE(r.out.find("reform quarter: the values of its file for pens_index before 2030 are not used"),
            std::string::npos)
      << r.out;
}

// The examples of docs/reforms.md with the answers it gives, as signs: prices-only
// indexation from 2026 and closing the funds in 2014 lower the pillar-I deficit; the
// retirement age raised to 67 at once in 2013 raises labour, its reversal to 61 in 2017
// (two years at once) lowers it, sends the cohorts aged 61 and 62 into retirement and
// raises the deficit, and every cohort alive then loses.
TEST(ReformLevers, ExamplesGiveTheAnswersOfTheDocs) {
  auto example = [](const testing::TempDir& dir, const char* file) {
    return run_study(dir, std::string("--config '") + testing::source_path("examples/") + file + "'");
  };
  auto deficit = [](const Tables& t, const char* s, int year) {
    return t.agg.at(s).at(year).at("pillar1_deficit_to_output");
  };
  {
    testing::TempDir dir;
    const Tables t = example(dir, "prices_only_2026.toml");
    EXPECT_LE(largest_gap(t, "prices_only_2026", "reform_2013", 1999, 2025), 1e-5);
    for (int year : {2030, 2050}) EXPECT_LT(deficit(t, "prices_only_2026", year), deficit(t, "reform_2013", year));
    EXPECT_LT(t.welfare.at("prices_only_2026_vs_reform_2013")[1950 - 1900], 0.0);
  }
  {
    testing::TempDir dir;
    const Tables t = example(dir, "funded_closed_2014.toml");
    for (int year : {2030, 2050}) EXPECT_LT(deficit(t, "funded_closed_2014", year), deficit(t, "reform_1999", year));
    EXPECT_EQ(t.welfare.count("funded_closed_2014_vs_reform_2013"), 1u);
  }
  {
    // The 2017 reversal to 65: without work past the age every cohort from 1934 on loses;
    // with it the cohorts near the age gain, and pillar I is in larger surplus by 2050.
    testing::TempDir dir;
    const Tables t = example(dir, "work_past_pension_age.toml");
    const auto& without = t.welfare.at("age65_2017_vs_reform_2013");
    const auto& with = t.welfare.at("age65_work_2017_vs_reform_2013");
    for (int born : {1950, 1970, 1990}) {
      EXPECT_LT(without[born - 1900], 0.0) << born;
      EXPECT_GT(with[born - 1900], 0.0) << born;
    }
    EXPECT_EQ(t.agg.at("age65_work_2017").at(2030).at("first_retirement_age"), 65);
    EXPECT_LT(deficit(t, "age65_work_2017", 2050), deficit(t, "reform_2013", 2050));
    EXPECT_GT(t.agg.at("age65_work_2017").at(2050).at("hours_worked"), t.agg.at("reform_2013").at(2050).at("hours_worked"));
  }
  testing::TempDir dir;
  const Tables t = example(dir, "retirement_age.toml");
  const auto& base = t.agg.at("reform_2013");
  const auto& up = t.agg.at("age67_2013");
  const auto& down = t.agg.at("reversal_2017");
  EXPECT_EQ(down.at(2016).at("first_retirement_age"), 62);
  EXPECT_EQ(down.at(2017).at("first_retirement_age"), 61);
  EXPECT_EQ(down.at(2040).at("first_retirement_age"), 61);
  EXPECT_EQ(up.at(2013).at("first_retirement_age"), 62);  // the retired stay retired: one year a year
  EXPECT_EQ(up.at(2018).at("first_retirement_age"), 67);
  for (int year : {2015, 2020, 2027})
    EXPECT_GT(up.at(year).at("effective_labour"), base.at(year).at("effective_labour")) << year;
  for (int year : {2017, 2030, 2050}) {
    EXPECT_LT(down.at(year).at("effective_labour"), base.at(year).at("effective_labour")) << year;
    EXPECT_GT(deficit(t, "reversal_2017", year), deficit(t, "reform_2013", year)) << year;
  }
  for (int born : {1950, 1970, 1990, 2010}) EXPECT_LT(t.welfare.at("reversal_2017_vs_reform_2013")[born - 1900], 0.0);
}

// A lever file gets the checks of the input files: a value out of its key's range (the
// key table's row), not finite or with a decimal comma stops the run naming the file,
// line and reform; crowded lines and lines after the 381 values warn once per file.
TEST(ReformLevers, LeverFilesGetTheChecksOfTheInputFiles) {
  auto lines = [](int n, const std::string& v) {
    std::string out;
    for (int k = 0; k < n; ++k) out += v + "\n";
    return out;
  };
  const std::string ok = lines(381, "0.05");
  const struct {
    const char* key;
    std::string text;
    const char* error;    // "" when the file is accepted
    const char* warning;  // "" when none
  } cases[] = {
      {"funded_contribution", ok, "", ""},
      {"funded_contribution", ok + "0.05\n", "", "c.txt: 1 line after the 381 values expected is ignored"},
      {"funded_contribution", lines(100000, "0.05"), "", "c.txt: 99619 lines after the 381 values expected are ignored"},
      {"funded_contribution", ok + "\nnan\n", "",
       "c.txt: 1 line after the 381 values expected is ignored (line 383 holds \"nan\", not one finite number)"},
      {"funded_contribution", "0.05 0.06\n" + lines(379, "0.05") + "0.05 # c\n", "",
       "c.txt: line 1 holds more than one value (\"0.05 0.06\"; 2 such lines); only the first value of a line is used"},
      {"funded_contribution", lines(99, "0.05") + "nan\n" + lines(281, "0.05"), "c.txt: line 100: value is not finite", ""},
      {"pens_index", lines(380, "0.05") + "-inf\n", "c.txt: line 381: value is not finite", ""},
      {"funded_contribution", lines(4, "0.05") + "1,5e-2\n",
       "c.txt: line 5: \"1,5e-2\" has a decimal comma; write the number with a decimal point (1.5e-2)", ""},
      {"funded_contribution", lines(3, "0.1"), "c.txt: line 4: unexpected end of file: 3 values found, 381 expected", ""},
      // Ranges from the key table: [0, 1) for a share of the wage, [0, 1] for a share of a
      // contribution or of wage growth, whole ages 30..81.
      {"funded_contribution", lines(381, "1"), "c.txt: line 1: funded_contribution 1 must lie in [0, 1) (reform \"r\")", ""},
      {"subaccount_share", lines(381, "1"), "", ""},
      {"pens_index", lines(2, "1") + "1.5\n", "c.txt: line 3: pens_index 1.5 must lie in [0, 1] (reform \"r\")", ""},
      {"subaccount_extra", lines(381, "-0.01"), "c.txt: line 1: subaccount_extra -0.01 must lie in [0, 1) (reform \"r\")", ""},
      {"retirement_age", lines(381, "67"), "", ""},
      {"retirement_age", lines(381, "90"), "c.txt: line 1: retirement_age 90 must lie in [30, 81] (reform \"r\")", ""},
      {"retirement_age", lines(10, "65") + "65.5\n", "c.txt: line 11: retirement_age 65.5 must be whole years (reform \"r\")", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + ": " + c.text.substr(0, 40));
    ReformSpec r;
    r.name = "r";
    std::vector<ConfigKey> keys = reform_keys(r);
    const ConfigKey& key = *std::find_if(keys.begin(), keys.end(), [&](const ConfigKey& k) { return k.name == c.key; });
    Lever l;
    l.given = true;
    l.file = "c.txt";
    take_warnings();
    ::testing::internal::CaptureStderr();
    std::string error;
    try {
      read_lever_text(l, r.name, key, l.file, c.text);
    } catch (const RunError& e) {
      error = e.what();
    }
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, c.error);
    const std::vector<std::string> warnings = take_warnings();
    if (*c.warning) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0], c.warning);
      EXPECT_EQ(printed, "warning: " + std::string(c.warning) + "\n");
    } else {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    }
  }
  // The file itself: bounded before it is read, named with its full path.
  testing::TempDir dir;
  testing::write_text(dir.file("big.txt"), lines(300000, "0.05"));
  ReformSpec r;
  r.name = "r";
  r.funded_contribution.given = true;
  r.funded_contribution.file = dir.file("big.txt");
  std::vector<ConfigKey> keys = reform_keys(r);
  try {
    read_lever(r.funded_contribution, r.name, keys[3]);
    ADD_FAILURE() << "a file of 1.5 MB is read";
  } catch (const ConfigError& e) {
    EXPECT_EQ(std::string(e.what()), dir.file("big.txt") + ": the funded contribution file of reform \"r\" cannot be "
                                                           "read: is larger than 1048576 bytes (1500000 bytes)");
  }
}

// The year-indexed quantities a reform's levers may move, by name: the kernels' paths of
// its parameters and contribution split, and the retirement age path.
std::map<std::string, std::vector<std::vector<double>>> paths_of(const Model& m) {
  std::map<std::string, std::vector<std::vector<double>>> out;  // name -> period -> values
  auto path = [&](const char* name, auto&& at) {
    std::vector<std::vector<double>>& v = out[name];
    v.resize(T + 1);
    for (int t = 1; t <= T; ++t) v[t] = at(t);
  };
  auto by_age = [&](const Table& x) {
    return [&x](int t) {
      std::vector<double> col;
      for (int j = 1; j <= J; ++j) col.push_back(x(j, t));
      return col;
    };
  };
  const Parameters& p = m.par;
  const ContributionSplit& s = m.split;
  path("pens_index_path", [&](int t) { return std::vector<double>{p.pens_index_path(t)}; });
  path("tau_l_path", [&](int t) { return std::vector<double>{p.tau_l_path(t)}; });
  path("tau_k_path", [&](int t) { return std::vector<double>{p.tau_k_path(t)}; });
  path("tC_path", [&](int t) { return std::vector<double>{p.tC_path(t)}; });
  path("gy_path", [&](int t) { return std::vector<double>{p.gy_path(t)}; });
  path("bond_ratio", [&](int t) { return std::vector<double>{p.bond_ratio(t)}; });
  path("ofe_factor", [&](int t) { return std::vector<double>{s.ofe_factor(t)}; });
  path("extra", [&](int t) { return std::vector<double>{s.extra(t)}; });
  path("total_added", [&](int t) { return std::vector<double>{s.total_added(t)}; });
  path("pens_index_floor", [&](int t) { return std::vector<double>{p.pens_index_floor(t)}; });
  path("tau_I", by_age(s.tau_I));
  path("tau_II", by_age(s.tau_II));
  path("tau_Ia", by_age(s.tau_Ia));
  path("jbar", [&](int t) { return std::vector<double>{static_cast<double>(m.demo.jbar(t))}; });
  return out;
}

// Every lever row of the key table is laid over its base, alone or with all the others
// (none hides behind another): it moves the quantity it targets from the reform's year,
// and nothing of any year before it.
TEST(ReformLevers, EveryLeverRowMovesItsTargetFromTheReformYearAndNothingBefore) {
  // Each lever row names its target and a value that moves it.
  struct Case {
    std::string key;
    double value;
    std::string target;
  };
  std::vector<Case> cases;
  {
    ReformSpec r;
    for (const ConfigKey& k : reform_keys(r)) {
      if (!k.lever) continue;
      EXPECT_TRUE(k.target) << "the lever " << k.name << " names no target";
      if (k.target) cases.push_back({k.name, k.example, k.target});
    }
  }
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  const int year = 2030, tr = period_of_year(year);
  // The paths of a reform from 2030 on the 1999 reform with the levers `set` (key -> value).
  auto reform_paths = [&](const std::vector<std::pair<std::string, double>>& set) {
    std::unique_ptr<Model> m = testing::model_on(dir.path());
    RunSettings run(m->run);
    run.reforms.resize(1);
    ReformSpec& r = run.reforms[0];
    r.name = "r";
    r.year = year;
    for (const ConfigKey& k : reform_keys(r))
      for (const auto& [key, value] : set)
        if (k.name == key) {
          k.set(KeyValue(value));
          read_lever(*k.lever, r.name, k);
        }
    prepare_scenario(*m, run, reform_config(r, scenario_config(Scenario::Reform1999)));
    return paths_of(*m);
  };
  const auto base = reform_paths({});
  std::vector<std::pair<std::string, double>> all;
  for (const auto& c : cases) all.emplace_back(c.key, c.value);
  auto check = [&](const std::string& what, const auto& moved, const std::vector<std::string>& targets) {
    for (const auto& [name, periods] : moved) {
      for (int t = 1; t < tr; ++t) EXPECT_EQ(periods[t], base.at(name)[t]) << what << ": " << name << " in period " << t;
    }
    for (const std::string& target : targets) {
      bool from_year = false;
      for (int t = tr; t <= T; ++t) from_year = from_year || moved.at(target)[t] != base.at(target)[t];
      EXPECT_TRUE(from_year) << what << " leaves " << target << " as its base's";
    }
  };
  for (const auto& c : cases) check(c.key, reform_paths({{c.key, c.value}}), {c.target});
  std::vector<std::string> targets;
  for (const auto& c : cases) targets.emplace_back(c.target);
  check("every lever", reform_paths(all), targets);
}

// The contribution as the law writes it, on the 2013 law from 2030: pillar I, the funds and
// the sub-account add up to the whole contribution (plus the extra points) in every year and
// age; pillar1_contribution alone raises pillar I and the whole by the same amount and leaves
// the funds and the sub-account as they were; total_contribution alone keeps the base's
// proportions; the two together leave the rest to the funds and the sub-account in the base's
// proportions.  The years before 2030 are the base's.
TEST(ReformLevers, ContributionsAddUpToTheWholeAsTheLawWritesIt) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  const int tr = period_of_year(2030);
  auto split_of = [&](const std::vector<std::pair<std::string, double>>& set) {
    std::unique_ptr<Model> m = testing::model_on(dir.path());
    RunSettings run(m->run);
    run.reforms.resize(1);
    ReformSpec& r = run.reforms[0];
    r.name = "r";
    r.year = 2030;
    r.base = "reform_2013";
    for (const ConfigKey& k : reform_keys(r))
      for (const auto& [key, value] : set)
        if (k.name == key) {
          k.set(KeyValue(value));
          read_lever(*k.lever, r.name, k);
        }
    prepare_scenario(*m, run, reform_config(r, scenario_config(Scenario::Reform2013)));
    return std::make_pair(m->split, m->par.contrib_rate);
  };
  const auto [base, c] = split_of({});
  const double unit = c / 0.1952;  // one point of the gross wage is unit / 100 in the model
  const double sub_b = base.tau_Ia(1, tr) - base.extra(tr);
  const struct {
    std::vector<std::pair<std::string, double>> set;
    double whole, pillar1;  // of the gross wage, from 2030
  } cases[] = {
      {{{"pillar1_contribution", 0.1422}}, 0.1952 + 0.02, 0.1422},
      {{{"total_contribution", 0.2152}}, 0.2152, 0.1222 * 0.2152 / 0.1952},
      {{{"total_contribution", 0.2152}, {"pillar1_contribution", 0.1422}}, 0.2152, 0.1422},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.set.front().first + (k.set.size() > 1 ? " and more" : ""));
    const auto [s, c2] = split_of(k.set);
    for (int t = 1; t <= T; ++t) {
      for (int j : {1, 40}) {
        const double whole = s.tau_I(j, t) + s.tau_II(j, t) + s.tau_Ia(j, t) - s.extra(t);
        EXPECT_NEAR(whole, c + s.total_added(t), 1e-15) << t;
        if (t < tr) {
          EXPECT_EQ(s.tau_I(j, t), base.tau_I(j, t)) << t;
          EXPECT_EQ(s.tau_II(j, t), base.tau_II(j, t)) << t;
          EXPECT_EQ(s.tau_Ia(j, t), base.tau_Ia(j, t)) << t;
        }
      }
    }
    EXPECT_NEAR(s.tau_I(1, tr), k.pillar1 * unit, 1e-15);
    EXPECT_NEAR(c + s.total_added(tr), k.whole * unit, 1e-15);
    EXPECT_NEAR(s.tau_I_ss + s.tau_II_ss + s.tau_Ia_ss - s.extra_ss, c + s.total_added_ss, 1e-15);
    const double sub = s.tau_Ia(1, tr) - s.extra(tr);
    if (k.set.size() == 1 && k.set[0].first == "pillar1_contribution") {
      EXPECT_NEAR(sub, sub_b, 1e-15);  // the sub-account keeps its share
      EXPECT_EQ(s.tau_II(1, tr), base.tau_II(1, tr));
    } else {
      // the funds and the sub-account share what pillar I leaves as in the base
      EXPECT_NEAR(s.tau_II(1, tr) / sub, base.tau_II(1, tr) / sub_b, 1e-12);
    }
  }
}

// A lever at its base's own value changes nothing: one warning naming the reform and the
// lever; a lever that moves something, none.
TEST(ReformLevers, ALeverThatChangesNothingIsAWarning) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  std::unique_ptr<Model> m = testing::model_on(dir.path());
  RunSettings run(m->run);
  run.reforms.resize(1);
  ReformSpec& r = run.reforms[0];
  r.name = "idle";
  r.year = 2030;
  r.base = "reform_2013";
  for (const ConfigKey& k : reform_keys(r)) {
    if (k.name == "pens_index") k.set(KeyValue(1.0));       // the 2013 law's own
    if (k.name == "subaccount_extra") k.set(KeyValue(0.01));  // 0.02 there
    if (k.lever) read_lever(*k.lever, r.name, k);
  }
  print_warnings(false);
  take_warnings();
  warn_idle_levers(run, reform_config(r, scenario_config(Scenario::Reform2013)), m->demo);
  const std::vector<std::string> said = take_warnings();
  print_warnings(true);
  EXPECT_EQ(said, std::vector<std::string>{"reform \"idle\": pens_index changes nothing from 2030: its values are "
                                           "those of its base \"reform_2013\""});
}

// Pillar I's contribution raised by 2 points from 2030 on the 2013 law: pillar I's revenue
// is higher from 2030 and every column of the years before is the 2013 law's.
TEST(ReformLevers, APillarIRiseRaisesItsRevenueFromItsYear) {
  testing::TempDir dir;
  testing::write_text(dir.file("study.toml"),
                      "[run]\nscenarios = [\"p1\"]\n[solver]\nmethod = \"anderson\"\n"
                      "[[reform]]\nname = \"p1\"\nyear = 2030\nbase = \"reform_2013\"\npillar1_contribution = 0.1422\n");
  const Tables t = run_study(dir, "--config study.toml");
  EXPECT_LE(largest_gap(t, "p1", "reform_2013", 1999, 2029), 1e-9);
  for (int year : {2030, 2050, 2100, 2379}) {
    SCOPED_TRACE(year);
    const auto& p1 = t.agg.at("p1").at(year);
    const auto& law = t.agg.at("reform_2013").at(year);
    // the 2 points on the wage bill, less what the wage bill shrinks (labour share 0.69)
    EXPECT_GT(p1.at("pillar1_revenue_to_output") - law.at("pillar1_revenue_to_output"), 0.5 * 0.02 * 0.69 * 0.05 / 0.1952);
    EXPECT_LT(p1.at("pillar1_deficit_to_output"), law.at("pillar1_deficit_to_output"));
  }
}

// fiscal.debt_rule = "hold_ceiling" on the whole run: every scenario's solver settles (the
// year that crosses the ceiling keeps one rule from one iteration to the next), the debt
// ratio never passes the ceiling while the rule holds, and the 2013 law's sits at it
// (55 %, where the freeze keeps 56.3 %).
TEST(DebtRule, HoldCeilingSettlesAndHoldsTheRatioAtTheCeiling) {
  testing::TempDir dir;
  const Tables t = run_study(dir, "--set fiscal.debt_rule=hold_ceiling --no-charts");
  for (const char* s : {"baseline", "reform_1999", "reform_2011", "reform_2013"}) {
    SCOPED_TRACE(s);
    for (int year = 2000; year <= 2092; ++year)
      EXPECT_LE(t.agg.at(s).at(year).at("public_debt_to_output"), 0.55 + 1e-12) << year;
  }
  for (int year : {2010, 2050, 2092}) EXPECT_NEAR(t.agg.at("reform_2013").at(year).at("public_debt_to_output"), 0.55, 1e-12);
}

}  // namespace
}  // namespace olg
