// The calibrated Poland (examples/poland_statutory.toml): its values are what the
// calibration gives from the default values, a study of it meets every target in its
// 1999 steady state and solves the four scenarios, and every example's reforms solve on
// it.
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fixture.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;

const std::string kExample = "examples/poland_statutory.toml";

// The calibrated keys and the targets, as the example writes them.
const std::vector<std::pair<std::string, double>> kDefaults = {
    {"household.patient.delta", 0.9895}, {"household.patient.depr", 0.055}, {"household.patient.phi", 0.53},
    {"household.patient.theta_old", 0.19}, {"fiscal.debt_y", 0.45},       {"fiscal.tC", 0.11},
    {"fiscal.tau_l", 0.11},                {"fiscal.tau_k", 0.19}};
const std::map<std::string, double> kTargets = {
    {"capital_to_output", 3.0},   {"interest_rate", 0.05},
    {"average_hours", 0.24},      {"pillar1_spending_to_output", 0.105},
    {"public_debt_to_output", 0.38}, {"consumption_tax_revenue_to_output", 0.12},
    {"labour_tax_revenue_to_output", 0.046}, {"capital_tax_revenue_to_output", 0.024}};

// The value the example file gives a key ("name = value" in its table).
double file_value(const std::string& key) {
  const std::string table = key.substr(0, key.rfind('.')), name = key.substr(key.rfind('.') + 1);
  std::string section;
  for (const std::string& line : testing::lines_of(testing::read_file(testing::source_path(kExample)))) {
    if (!line.empty() && line[0] == '[') section = line.substr(1, line.find(']') - 1);
    if (section == table && line.rfind(name + " ", 0) == 0) return std::stod(line.substr(line.find('=') + 1));
  }
  ADD_FAILURE() << key << " not in " << kExample;
  return NAN;
}

std::string data() { return " --data '" + testing::source_path("data") + "'"; }

TEST(PolandStatutory, TheCalibrationFromTheDefaultValuesGivesTheExample) {
  testing::TempDir dir;
  std::string sets;
  for (const auto& [key, value] : kDefaults) sets += " --set " + key + "=" + std::to_string(value);
  const auto r = testing::run_program(
      dir.path(), "--config '" + testing::source_path(kExample) + "' --calibrate --quiet --out cal" + data() + sets);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = testing::keyed_rows(dir.file("cal/calibration.csv"));
  for (const auto& [key, start] : kDefaults) {
    SCOPED_TRACE(key);
    const auto& row = rows.at("key," + key);
    EXPECT_EQ(std::stod(row.at("start")), start);
    EXPECT_NEAR(std::stod(row.at("value")), file_value(key), 1e-8 * std::fabs(file_value(key)));
  }
  for (const auto& [target, wanted] : kTargets) {
    SCOPED_TRACE(target);
    EXPECT_NEAR(std::stod(rows.at("target," + target).at("value")), wanted, 1e-10 * wanted);
    EXPECT_EQ(std::stod(rows.at("target," + target).at("wanted")), wanted);
  }
}

// The example run as a study: the four scenarios solve, and the 1999 steady state every
// one starts from meets the targets; then every example's reforms, with the calibrated
// values laid over the example's own (the patient household), solve too.
TEST(PolandStatutory, TheFourScenariosAndTheExamplesReformsSolve) {
  testing::TempDir dir;
  const auto r = testing::run_program(dir.path(), "--config '" + testing::source_path(kExample) +
                                                      "' --quiet --no-charts --out pl" + data());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = testing::keyed_rows(dir.file("pl/steady_states.csv"));
  for (const char* s : {"baseline", "reform_1999", "reform_2011", "reform_2013"})
    for (const char* which : {",initial", ",final"}) EXPECT_EQ(rows.count(std::string(s) + which), 1u) << s << which;
  for (const auto& [target, wanted] : kTargets)
    EXPECT_NEAR(std::stod(rows.at("baseline,initial").at(target)), wanted, 1e-10 * wanted) << target;
  EXPECT_TRUE(fs::exists(dir.file("pl/results.csv")));

  std::string sets = " --set run.household=patient --set household.patient.contrib_rate=0.1952 --set fiscal.gy=0.175";
  auto exact = [](double v) { return fmt::format("{:.17g}", v); };
  for (const auto& [key, start] : kDefaults) sets += " --set " + key + "=" + exact(file_value(key));
  sets += " --set household.patient.theta_new=" + exact(file_value("household.patient.theta_new"));
  for (const auto& e : fs::directory_iterator(testing::source_path("examples"))) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".toml" || name == "poland_statutory.toml") continue;
    SCOPED_TRACE(name);
    const auto x = testing::run_program(dir.path(), "--config '" + e.path().string() +
                                                        "' --quiet --no-charts --out ex" + data() + sets);
    EXPECT_EQ(x.status, 0) << x.err;
  }
}

}  // namespace
}  // namespace olg
