// The whole program on the default data against stored results: a guard for every
// change meant to make the program faster without changing what it computes.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixture.hpp"

namespace olg {
namespace {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string::size_type begin = 0;
  for (;;) {
    const auto end = s.find(sep, begin);
    parts.push_back(s.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) return parts;
    begin = end + 1;
  }
}

// A data line starts with a year: blanks, four digits, a semicolon.
bool is_data_line(const std::string& line) {
  const auto first = line.find_first_not_of(' ');
  if (first == std::string::npos || line.size() < first + 5) return false;
  for (std::string::size_type k = first; k < first + 4; ++k)
    if (line[k] < '0' || line[k] > '9') return false;
  return line[first + 4] == ';';
}

// Every value within 1e-9 (absolute, or relative to values above 1 in magnitude);
// heading lines and the year column byte for byte.  A difference beyond that is a
// change of the model, not of its speed.
// Each argument set with its stored table, produced by the program before the
// solvers were reshaped.
class GoldenRun : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenRun, ResultsMatchStoredTable) {
  const std::string args = GetParam();
  std::string tag = args;
  for (char& ch : tag)
    if (ch == ' ') ch = '_';
  testing::TempDir dir;
  testing::copy_default_data(dir.path());
  const auto r = testing::run_program(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.err;

  const auto got = split(testing::read_file(dir.file("results.csv")), '\n');
  const auto want = split(testing::read_file(testing::source_path("tests/golden/results_" + tag + ".csv")), '\n');
  ASSERT_GT(want.size(), 300u);
  ASSERT_EQ(got.size(), want.size());
  int reported = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "results.csv line " << i + 1);
    if (!is_data_line(want[i])) {
      ASSERT_EQ(got[i], want[i]);
      continue;
    }
    const auto g = split(got[i], ';'), w = split(want[i], ';');
    ASSERT_EQ(g.size(), w.size()) << got[i];
    ASSERT_EQ(g[0], w[0]);
    for (std::size_t k = 1; k < w.size(); ++k) {
      char* end = nullptr;
      const double a = std::strtod(g[k].c_str(), &end);
      ASSERT_TRUE(end != g[k].c_str() && std::isfinite(a)) << "column " << k + 1 << ": \"" << g[k] << "\"";
      const double b = std::strtod(w[k].c_str(), nullptr);
      const double tol = 1e-9 * std::max(1.0, std::abs(b));
      if (!(std::abs(a - b) <= tol) && ++reported <= 10)
        ADD_FAILURE() << "column " << k + 1 << ": " << g[k] << " instead of " << w[k];
    }
  }
  EXPECT_EQ(reported, 0) << "values away from the stored results";
  // The classic program keeps its table byte for byte.
  EXPECT_TRUE(testing::read_file(dir.file("results.csv")) ==
              testing::read_file(testing::source_path("tests/golden/results_" + tag + ".csv")))
      << "results.csv differs from the stored table in its bytes";
}

// Patient household with debt financing; impatient household with tax financing.
INSTANTIATE_TEST_SUITE_P(DefaultData, GoldenRun, ::testing::Values("0 0 0", "0 1 1"),
                         [](const auto& info) {
                           std::string name = "args_" + info.param;
                           for (char& ch : name)
                             if (ch == ' ') ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace olg
