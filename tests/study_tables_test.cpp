/*
 * Checks the text of the two CSV tables, aggregates by scenario and year and welfare by birth
 * year, and how a table reaches the disk. The tests build small inputs from formulas, render them
 * to strings, and compare the header, chosen cells as exact text and the remaining cells by
 * parsing them back. Number formatting is compared separately with fmt as the reference over a
 * large repeatable sample. The last test makes writes fail in three ways and inspects the folder
 * afterwards, using a guard that lowers the process's file size limit for one write at a time.
 */
#include <sys/resource.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "study/tables.hpp"
#include "model/error.hpp"
#include "support/fixture.hpp"

namespace fs = std::filesystem;

namespace olg {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using testing::lines_of;

// Scenario s, column k, period t: a value that is different in every cell.
double cell(int s, int k, int t) { return (s + 1) * 1000.0 + k + t / 1024.0 + 1.0 / 3.0; }

// Each path is filled through the member pointer held in aggregate_columns(), so a column added
// there gets test values without a change here. Tests then overwrite single cells or a name of the
// returned copy.
std::vector<ScenarioPaths> two_scenarios() {
  std::vector<ScenarioPaths> sc(2);
  sc[0].name = "baseline";
  sc[1].name = "reform_1999";
  for (int s = 0; s < 2; ++s)
    for (std::size_t k = 0; k < aggregate_columns().size(); ++k)
      for (int t = 1; t <= T; ++t) (sc[s].*aggregate_columns()[k].path)(t) = cell(s, static_cast<int>(k), t);
  return sc;
}

// Spelled out in full instead of being joined from aggregate_columns(), so that renaming,
// reordering or adding a column fails the test. The fixed field numbers used below count from this
// header: replacement_rate is field 14, first_retirement_age field 15.
const char* const kAggregatesHeader =
    "scenario,year,output,capital,effective_labour,wage,interest_rate,consumption_tax_rate,labour_tax_rate,"
    "lump_sum_tax,government_consumption,public_debt_to_output,pillar1_deficit_to_output,pillar2_assets_to_output,"
    "replacement_rate,first_retirement_age,pillar1_spending_to_output,pillar1_revenue_to_output,"
    "pillar2_contributions_to_output,pillar2_benefits_to_output,old_age_dependency,system_dependency,gdp_index,"
    "gdp_growth,consumption_per_person_index,hours_worked,benefit_ratio,benefit_ratio_pillar1,benefit_ratio_pillar2,"
    "implicit_debt_to_output,decomp_old_age_dependency,decomp_coverage,decomp_benefit_ratio,"
    "decomp_inverse_employment,decomp_labour_share,population,entrants,deaths,net_migration,life_expectancy_65,first_pension_to_average_wage";

// One row per scenario and year, scenarios in the order given; every number reads
// back to the value written, bit for bit.
TEST(StudyTables, AggregatesRowsAndNumbers) {
  std::vector<ScenarioPaths> sc = two_scenarios();
  // Numbers whose text is fixed by the format.
  sc[0].output(1) = 0.1;
  sc[0].capital(1) = 1e-5;
  sc[0].wage(1) = -2.5;
  sc[0].first_retirement_age(1) = 65.0;
  sc[0].interest_rate(1) = 123456789012345678.0;
  // The two values that are not finite sit in one column of the second scenario, in periods 3 and
  // 4, so the note must count 2 and name the earlier one, year 1998 + 3 = 2001.
  sc[1].replacement_rate(3) = kNaN;
  sc[1].replacement_rate(4) = -std::numeric_limits<double>::infinity();

  TableNote note;
  const std::vector<std::string> lines = lines_of(aggregates_csv(sc, &note));
  ASSERT_EQ(lines.size(), 1u + 2u * T);
  EXPECT_EQ(lines[0], kAggregatesHeader);
  const std::vector<std::string> first = testing::fields(lines[1]);
  EXPECT_EQ(first[0], "baseline");
  EXPECT_EQ(first[1], "1999");
  EXPECT_EQ(first[2], "0.10000000000000001");
  EXPECT_EQ(first[3], "1.0000000000000001e-05");
  EXPECT_EQ(first[5], "-2.5");
  EXPECT_EQ(first[6], "1.2345678901234568e+17");
  EXPECT_EQ(first[15], "65");
  EXPECT_EQ(testing::fields(lines[T + 3])[14], "nan");
  EXPECT_EQ(testing::fields(lines[T + 4])[14], "-inf");
  EXPECT_EQ(note.rows, 2 * T);
  EXPECT_EQ(note.nonfinite, 2);
  EXPECT_EQ(note.first_nonfinite, "scenario reform_1999, year 2001, replacement_rate");

  for (int s = 0; s < 2; ++s) {
    for (int t = 1; t <= T; ++t) {
      const std::vector<std::string> f = testing::fields(lines[static_cast<std::size_t>(s * T + t)]);
      ASSERT_EQ(f.size(), 2 + aggregate_columns().size());
      ASSERT_EQ(f[0], sc[s].name);
      ASSERT_EQ(f[1], std::to_string(1998 + t));
      // Whole rows are skipped here, not just the changed cells; their other columns go unchecked
      // by the loop below.
      if ((s == 0 && t == 1) || (s == 1 && (t == 3 || t == 4))) continue;  // the cells set above
      for (std::size_t k = 0; k < aggregate_columns().size(); ++k)
        ASSERT_EQ(std::strtod(f[2 + k].c_str(), nullptr), cell(s, static_cast<int>(k), t))
            << aggregate_columns()[k].name << ", line " << s * T + t + 1;
    }
  }
}

// The tables write numbers as printf's %.17g does (fmt's "{:.17g}"), byte for byte: over
// values of every magnitude (random mantissas and exponents, the tables' own scales),
// integers, ties of the 17th digit's rounding, signed zeros, the smallest normal and
// subnormal values, the largest, and the values that are not finite.
TEST(StudyTables, NumbersAreWrittenAsPrintfWritesThem) {
  std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 0.1, 1e-5, 1e-4, 123456789012345678.0, 1e16, 1e17, 1e21,
                                5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, 0.30000000000000004,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), 2.5, 1.5e-7, 9.9999999999999995e-8};
  // The state must start nonzero: shifts and exclusive ors of zero give zero for ever.
  std::uint64_t state = 88172645463325252ull;  // xorshift64: the same values every run
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 200000; ++i) {
    // The shift leaves 53 bits, as many as a double's significand holds, and the divisor is 2^53,
    // so both the conversion and the division are exact.
    const double mantissa = static_cast<double>(next() >> 11) / 9007199254740992.0;  // [0, 1)
    // Exponents run from -40 to 39, which covers both the plain and the exponent form of the
    // format.
    const int exponent = static_cast<int>(next() % 80) - 40;
    values.push_back((next() & 1 ? -1.0 : 1.0) * mantissa * std::pow(10.0, exponent));
    // Copying raw bits reaches subnormals and extreme exponents that the scaled values above miss.
    // Patterns that are infinite or NaN are dropped; those values are in the fixed list already.
    std::uint64_t bits = next();  // any finite double
    double any;
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
    // Whole numbers from -1000000 to 999999, which must come out without a decimal point.
    values.push_back(static_cast<double>(static_cast<std::int64_t>(next() % 2000000) - 1000000));
  }
  for (double v : values) {
    std::string mine;
    append_csv_number(mine, v);
    ASSERT_EQ(mine, fmt::format("{:.17g}", v)) << "bits of the value: " << std::hex << std::bit_cast<std::uint64_t>(v);
  }
}

TEST(StudyTables, WelfareRowsAndNumbers) {
  CohortValues a{}, b{};
  for (int i = 0; i < kCohorts; ++i) {
    a[i] = (i - 100) / 7.0;
    // One NaN at index 50, birth year 1950. Column b is used twice below, so the note counts 2 and
    // names the first of the two columns.
    b[i] = i == 50 ? kNaN : -(i + 1) / 3.0;
  }
  const std::vector<WelfareColumn> cols{
      {"reform_1999_vs_baseline", a}, {"reform_2011_vs_1999", b}, {"reform_2013_vs_1999", a}, {"later_vs_1999", b}};
  TableNote note;
  const std::vector<std::string> lines = lines_of(welfare_csv(cols, &note));
  ASSERT_EQ(lines.size(), 1u + kCohorts);
  EXPECT_EQ(lines[0], "birth_year,reform_1999_vs_baseline,reform_2011_vs_1999,reform_2013_vs_1999,later_vs_1999");
  EXPECT_EQ(lines[1], "1900,-14.285714285714286,-0.33333333333333331,-14.285714285714286,-0.33333333333333331");
  // The last cohort has index 380: (380 - 100) / 7 = 40 and -(380 + 1) / 3 = -127, both exact and
  // so printed as integers.
  EXPECT_EQ(lines[kCohorts], "2280,40,-127,40,-127");
  EXPECT_EQ(testing::fields(lines[51])[2], "nan");
  EXPECT_EQ(note.rows, kCohorts);
  EXPECT_EQ(note.nonfinite, 2);
  EXPECT_EQ(note.first_nonfinite, "birth year 1950, reform_2011_vs_1999");
  for (int i = 0; i < kCohorts; ++i) {
    const std::vector<std::string> f = testing::fields(lines[static_cast<std::size_t>(i + 1)]);
    ASSERT_EQ(f.size(), 5u);
    ASSERT_EQ(f[0], std::to_string(1900 + i));
    ASSERT_EQ(std::strtod(f[1].c_str(), nullptr), a[i]);
    // NaN compares unequal to itself, so this cell is checked by its text above instead.
    if (i != 50) {
      ASSERT_EQ(std::strtod(f[2].c_str(), nullptr), b[i]);
    }
  }
}

TEST(StudyTables, NamesAreCheckedAndQuotedWhereNeeded) {
  CohortValues v{};
  const std::vector<WelfareColumn> quoted{{"a, \"b\"_vs_1999", v}};
  // A comma or a quote in a name puts the field in quotes, and each inner quote is doubled.
  EXPECT_EQ(lines_of(welfare_csv(quoted))[0], "birth_year,\"a, \"\"b\"\"_vs_1999\"");
  std::vector<ScenarioPaths> sc = two_scenarios();
  sc[1].name = "my, reform";
  EXPECT_EQ(lines_of(aggregates_csv(sc))[T + 1].substr(0, 18), "\"my, reform\",1999,");

  // Refused names: one used twice, an empty one, and one equal to the table's own first column.
  for (const auto& cols : {std::vector<WelfareColumn>{{"x", v}, {"x", v}}, std::vector<WelfareColumn>{{"", v}},
                           std::vector<WelfareColumn>{{"birth_year", v}}})
    EXPECT_THROW(welfare_csv(cols), RunError);
  sc[1].name = "baseline";
  EXPECT_THROW(aggregates_csv(sc), RunError);
}

// Lowers the largest file size this process may write (writes beyond it fail with
// "File too large") for as long as it lives.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored first because its default action ends the process; once ignored, an
  // oversized write returns an error that the code under test can report. Only the soft limit is
  // lowered, since an unprivileged process could not raise the hard limit again.
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lower = old_;
    lower.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lower);
  }
  // The limit goes back before the handler, so at no moment is the low limit in force with the
  // signal's default action.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// A file is replaced only once its new content is complete: every failure names the
// file and the system's reason, and leaves the earlier file and no temporary behind.
TEST(StudyTables, AFailedWriteLeavesTheEarlierFile) {
  testing::TempDir dir;
  const std::string target = dir.file("aggregates.csv");
  const std::vector<ScenarioPaths> sc = two_scenarios();
  write_file_replacing(target, "earlier\n");
  const TableNote note = write_aggregates_csv(target, sc);
  EXPECT_EQ(note.rows, 2 * T);
  EXPECT_EQ(testing::read_file(target), aggregates_csv(sc));
  // Puts the short text back, so the cases below can tell an untouched target from one that was
  // rewritten with the same table.
  write_file_replacing(target, "earlier\n");

  fs::create_directory(dir.file("a_folder"));
  struct Case {
    const char* name;
    std::string path;
    std::string reason;
    std::function<void()> before;
  };
  const Case cases[] = {
      {"a folder that does not exist", dir.file("missing/aggregates.csv"), "No such file or directory", nullptr},
      {"a disk that fills up", target, "File too large", nullptr},
      {"a folder in the target's place", dir.file("a_folder"), "Is a directory", nullptr},
  };
  // The limit lives inside the try block, so unwinding restores it before the handler and the
  // checks run. It is chosen by the reason text, which therefore has to match the case exactly.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message;
    try {
      std::optional<FileSizeLimit> limit;
      if (c.reason == "File too large") limit.emplace(4096);
      (void)write_aggregates_csv(c.path, sc);
      ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
      message = e.what();
      // The error must carry the path the caller gave, not the name of a temporary file.
      EXPECT_EQ(e.file(), c.path);
    }
    EXPECT_NE(message.find(c.path), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(testing::read_file(target), "earlier\n");
    std::vector<std::string> names;
    // Directory order is unspecified, hence the sort. The exact list shows that no temporary
    // remains and that the missing folder was not created.
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a_folder", "aggregates.csv"}));
    EXPECT_TRUE(fs::is_empty(dir.file("a_folder")));
  }
}

}  // namespace
}  // namespace olg
