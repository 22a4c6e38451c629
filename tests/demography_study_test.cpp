// Study runs with a projected demography: the default projection is the default study,
// a kept population is an input the program reads back, bad tables end the run early.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fixture.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;
using testing::fields;
using testing::lines_of;

std::string data_option() { return "--data '" + testing::source_path("data") + "'"; }

// The kept intermediate files of a study run in out (its scratch folder).
std::string kept_folder(const std::string& out) {
  const auto m = nlohmann::json::parse(testing::read_file(out + "/manifest.json"));
  return m.at("kept_files").get<std::string>();
}

TEST(DemographyStudy, TheDefaultProjectionIsTheDefaultStudy) {
  testing::TempDir dir;
  const auto files = testing::run_program(dir.path(), data_option() + " --quiet --out files --no-charts");
  ASSERT_EQ(files.status, 0) << files.err;
  const auto projected = testing::run_program(
      dir.path(), data_option() + " --quiet --out projected --no-charts --keep-files --set demography.variant='\"baseline\"'");
  ASSERT_EQ(projected.status, 0) << projected.err;
  // The population and survival it keeps are the default data's, byte for byte ...
  const std::string kept = fs::path(kept_folder(dir.file("projected"))).is_absolute()
                               ? kept_folder(dir.file("projected"))
                               : dir.file(kept_folder(dir.file("projected")));
  for (const char* name : {"_data_N_vec.txt", "_data_pi_vec.txt"})
    EXPECT_EQ(testing::read_file(kept + "/" + name), testing::read_file(testing::source_path("data/") + name)) << name;
  // ... and so are the tables.
  for (const char* table : {"results.csv", "aggregates.csv", "welfare.csv", "cohorts.csv"})
    EXPECT_EQ(testing::read_file(dir.file(std::string("projected/") + table)),
              testing::read_file(dir.file(std::string("files/") + table)))
        << table;
  const auto m = nlohmann::json::parse(testing::read_file(dir.file("projected/manifest.json")));
  EXPECT_EQ(m.at("demography").at("variant"), "baseline");
  EXPECT_EQ(m.at("demography").at("migration"), false);
}

// A projection with migration kept as input files and read back as the data of another
// run gives the same economy (the kept files round-trip exactly; the migration in them
// is found again from the files).
TEST(DemographyStudy, AKeptPopulationWithMigrationIsReadBackAsInputFiles) {
  testing::TempDir dir;
  const std::string only = " --quiet --no-charts --set 'run.scenarios=[\"reform_1999\"]'";
  const auto first = testing::run_program(
      dir.path(), data_option() + only + " --out first --keep-files --set demography.variant='\"high_migration\"'");
  ASSERT_EQ(first.status, 0) << first.err;
  fs::create_directory(dir.file("data"));
  for (const auto& e : fs::directory_iterator(testing::source_path("data")))
    if (e.path().filename().string().starts_with("_data_")) fs::copy_file(e.path(), dir.file("data") + "/" + e.path().filename().string());
  std::string kept = kept_folder(dir.file("first"));
  if (!fs::path(kept).is_absolute()) kept = dir.file(kept);
  for (const char* name : {"_data_N_vec.txt", "_data_pi_vec.txt"})
    fs::copy_file(kept + "/" + name, dir.file("data/") + name, fs::copy_options::overwrite_existing);
  const auto again = testing::run_program(dir.path(), "--data data" + only + " --out again");
  ASSERT_EQ(again.status, 0) << again.err;
  // Every column the same but the split of the arrivals at 20: the files cannot tell a
  // migrant of 20 from an entrant, so the run that reads them counts them as entrants.
  const auto first_rows = lines_of(testing::read_file(dir.file("first/aggregates.csv")));
  const auto again_rows = lines_of(testing::read_file(dir.file("again/aggregates.csv")));
  ASSERT_EQ(first_rows.size(), again_rows.size());
  const auto header = fields(first_rows[0]);
  const auto col = [&](const char* name) { return std::find(header.begin(), header.end(), name) - header.begin(); };
  const auto entrants = col("entrants"), migration = col("net_migration");
  ASSERT_LT(migration, static_cast<long>(header.size()));
  for (std::size_t i = 0; i < first_rows.size(); ++i) {
    const auto a = fields(first_rows[i]), b = fields(again_rows[i]);
    for (long k = 0; k < static_cast<long>(a.size()); ++k) {
      if (k != entrants && k != migration) {
        ASSERT_EQ(a[k], b[k]) << header[k] << ", line " << i + 1;
      }
    }
    if (i == 0) continue;
    EXPECT_NEAR(std::stod(a[entrants]) + std::stod(a[migration]), std::stod(b[entrants]) + std::stod(b[migration]),
                1e-9)
        << "line " << i + 1;
  }
  const auto m = nlohmann::json::parse(testing::read_file(dir.file("again/manifest.json")));
  EXPECT_EQ(m.at("demography").at("migration"), true);
}

// A bad demography ends the run with one line naming what is wrong, and the output
// folder keeps what an earlier run left.
TEST(DemographyStudy, BadDemographyEndsTheRunWithOneLineAndWritesNothing) {
  const struct {
    std::string sets, file_text, says;
  } cases[] = {
      {"--set demography.variant='\"baseline\"' --set demography.population='\"pop.csv\"'",
       "year,age,value\n2025,20,-3\n", "pop.csv: line 2: year 2025, age 20: the value -3 must be finite and non-negative"},
      {"--set demography.variant='\"baseline\"' --set demography.survival='\"pop.csv\"'",
       "year,age,value\n2025,20,0.99\n", "pop.csv: year 2025, age 21: missing"},
      {"--set demography.net_migration=20", "",
       "demography.net_migration is set but demography.variant is \"files\""},
      {"--set demography.variant='\"low_migration\"' --set demography.migration_reference=900", "",
       "demography: net emigration of 300 thousand in 2058 empties age 34"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    testing::TempDir dir;
    fs::create_directory(dir.file("out"));
    testing::write_text(dir.file("out/aggregates.csv"), "earlier\n");
    if (!c.file_text.empty()) testing::write_text(dir.file("pop.csv"), c.file_text);
    const auto r = testing::run_program(dir.path(), data_option() + " --quiet --no-charts --out out " + c.sets);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(testing::read_file(dir.file("out/aggregates.csv")), "earlier\n");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.file("out"))) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"aggregates.csv"});
  }
}

}  // namespace
}  // namespace olg
