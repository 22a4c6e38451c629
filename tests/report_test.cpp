#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "classic/report.hpp"
#include "model/error.hpp"
#include "model/state.hpp"
#include "files/text_io.hpp"
#include "support/fixture.hpp"

namespace fs = std::filesystem;

namespace olg {
namespace {

// The 1999 reform's seventeen result files.
const char* const k1999Files[] = {
    "y_trans_ff.txt",  "kapital_trans_ff.txt", "subsidy_trans_ff.txt", "replacement_trans_ff.txt",
    "tC_trans_ff.txt", "debt_share_trans_ff.txt", "upsilon_trans_ff.txt", "g_trans_ff.txt",
    "l_trans_ff.txt",  "c_trans_ff.txt",       "sv_trans_ff.txt",      "b1_trans_ff.txt",
    "b2_trans_ff.txt", "pillarII_trans_ff.txt", "pillarI_trans_ff.txt", "pillarI_a_trans_ff.txt",
    "bequest_left_trans_ff.txt",
};

using Rule = std::function<double(int t)>;

// A series of 302 lines in the record format of the result files.
void write_series(const std::string& path, const Rule& v, int lines = 302) {
  LineWriter w(path);
  for (int t = 1; t <= lines; ++t) w.value(v(t), 10);
  w.close();
}

// One run's worth of result files: the three series of every scenario from the
// rules (scenario 0 baseline, 1 1999, 2 2011, 3 2013) and the other 1999 files.
struct Series {
  Rule y[4], deficit[4], repl[4];
};

Series simple_series() {
  Series s;
  for (int sc = 0; sc < 4; ++sc) {
    s.y[sc] = [](int t) { return 1.0 + 0.01 * t; };
    s.deficit[sc] = [sc](int t) { return 0.001 * t + 0.1 * sc; };
    s.repl[sc] = [sc](int t) { return 0.5 + 0.001 * t * (sc + 1); };
  }
  return s;
}

void write_run(const RunSetup& run, const Series& s) {
  const char* prefix[4] = {"1999_", "1999_", "2011_", "2013_"};
  for (int sc = 0; sc < 4; ++sc) {
    const std::string suffix = sc == 0 ? "_trans_payg.txt" : "_trans_ff.txt";
    write_series(run.result_file(prefix[sc], "y" + suffix), s.y[sc]);
    write_series(run.result_file(prefix[sc], "subsidy" + suffix), s.deficit[sc]);
    write_series(run.result_file(prefix[sc], "replacement" + suffix), s.repl[sc]);
  }
  for (const char* base : k1999Files) {
    const std::string path = run.result_file("1999_", base);
    if (!fs::exists(path)) write_series(path, [](int) { return 0.25; });
  }
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::istringstream in(testing::read_file(path));
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::set<std::string> folder(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Expected data line: year in 12, then ";" and a 20-wide field per value.
std::string row(int year, std::initializer_list<double> values) {
  std::string s = fmt::format("{:>12}", year);
  for (double v : values) s += ";" + fixed20(v, 10);
  return s;
}

class Report : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("OLG_KEEP_FILES");
    m = std::make_unique<Model>();
    m->run.workdir = dir.path();
    m->run.household = HouseholdType::Impatient;
    m->run.financing = Financing::ConsumptionTax;
    testing::write_inputs(dir.path());
    inputs = folder(dir.path());
  }
  void TearDown() override { unsetenv("OLG_KEEP_FILES"); }
  std::string csv() const { return dir.file("results.csv"); }

  testing::TempDir dir;
  std::unique_ptr<Model> m;
  std::set<std::string> inputs;
};

TEST_F(Report, ThreeBlocksWithExactHeadingsWidthsAndRatios) {
  Series s = simple_series();
  // Output: the 1999 reform differs from the baseline, the 2011 reform equals
  // the 1999 reform, the 2013 reform is 2 % above it.
  s.y[1] = [](int t) { return 1.1 + 0.01 * t; };
  s.y[2] = s.y[1];
  s.y[3] = [&](int t) { return 1.02 * (1.1 + 0.01 * t); };
  write_run(m->run, s);
  write_comparison_report(m->run);

  const auto L = lines_of(csv());
  ASSERT_EQ(L.size(), 3u * 104u);
  EXPECT_EQ(L[0], " PKB wzgl\xEA" "dem scenariusza bazowego");
  EXPECT_EQ(L[1], " ; Reforma 1999; Reforma 2011; Reforma 2013");
  EXPECT_EQ(L[104], " Deficyt ZUS (jako % PKB)");
  EXPECT_EQ(L[105], " ; Brak reformy 1999; Reforma 1999; Reforma 2011; Reforma 2013");
  EXPECT_EQ(L[208], " Stopa zast\xB9pienia (pierwsza emerytura przez ostatni\xB9 p\xB3" "ac\xEA) wzgl\xEA"
                    "dem scenariusza bazowego");
  EXPECT_EQ(L[209], L[1]);
  for (int k = 0; k < 102; ++k) {
    const int year = 1999 + k, t = k + 1;
    ASSERT_EQ(L[2 + k].size(), 75u) << year;
    ASSERT_EQ(L[106 + k].size(), 96u) << year;
    ASSERT_EQ(L[210 + k].size(), 75u) << year;
    EXPECT_EQ(L[2 + k], row(year, {s.y[1](t) / s.y[0](t), 1.0, s.y[3](t) / s.y[1](t)}));
    EXPECT_EQ(L[2 + k].substr(33, 21), ";        1.0000000000") << "2011 column is R11/R99";
    if (year == 1999) {
      const double b1 = s.deficit[0](1);
      EXPECT_EQ(L[106], row(1999, {b1, b1, b1, b1}));
    } else {
      EXPECT_EQ(L[106 + k], row(year, {s.deficit[0](t), s.deficit[1](t), s.deficit[2](t), s.deficit[3](t)}));
    }
    EXPECT_EQ(L[210 + k], row(year, {s.repl[1](t) / s.repl[0](t), s.repl[2](t) / s.repl[1](t),
                                     s.repl[3](t) / s.repl[1](t)}));
  }
  EXPECT_EQ(L[2].substr(0, 12), "        1999");
  EXPECT_EQ(L[103].substr(0, 12), "        2100");
  // Lines end with a newline only.
  EXPECT_EQ(testing::read_file(csv()).find('\r'), std::string::npos);

  // Only the table and the input files are left.
  std::set<std::string> expected = inputs;
  expected.insert("results.csv");
  EXPECT_EQ(folder(dir.path()), expected);
}

TEST_F(Report, IdenticalOutputGivesOnesAndASecondRunReplacesTheTable) {
  Series s = simple_series();  // the four output series are identical
  write_run(m->run, s);
  write_comparison_report(m->run);
  const auto first = lines_of(csv());
  ASSERT_EQ(first.size(), 312u);
  const std::string ones = row(0, {1.0, 1.0, 1.0}).substr(12);
  for (int k = 0; k < 102; ++k) EXPECT_EQ(first[2 + k].substr(12), ones) << 1999 + k;

  // The next run writes its files again; its table replaces the first one.
  s.repl[1] = [](int) { return 0.7; };
  s.repl[0] = [](int) { return 0.5; };
  write_run(m->run, s);
  write_comparison_report(m->run);
  const auto second = lines_of(csv());
  ASSERT_EQ(second.size(), 312u);
  EXPECT_EQ(second[210], row(1999, {1.4, s.repl[2](1) / 0.7, s.repl[3](1) / 0.7}));
  std::set<std::string> expected = inputs;
  expected.insert("results.csv");
  EXPECT_EQ(folder(dir.path()), expected);
}

TEST_F(Report, NonFiniteValueIsPrintedAndFailsTheRunNamingWhereItIs) {
  // A cohort whose last working age chose zero hours has an infinite replacement
  // rate; a zero baseline rate makes the 1999 ratio infinite.  The table is written
  // in full for the user to look at, and the first such value fails the run.
  Series s = simple_series();
  s.repl[0] = [](int t) { return t == 2 ? 0.0 : 0.5; };
  s.repl[1] = [](int t) { return t == 3 ? HUGE_VAL : 0.5; };
  write_run(m->run, s);
  try {
    write_comparison_report(m->run);
    FAIL() << "expected an error";
  } catch (const IoError& e) {
    EXPECT_EQ(std::string(e.what()),
              csv() + ": line 212: block 3 (replacement rate relative to the reference), year 2000, column \"1999 "
                      "reform\": the value is infinite; the table is written but cannot be used");
  }
  const auto L = lines_of(csv());
  ASSERT_EQ(L.size(), 312u);
  EXPECT_EQ(L[211], row(2000, {HUGE_VAL, s.repl[2](2) / 0.5, s.repl[3](2) / 0.5}));
  EXPECT_EQ(L[211].substr(12, 21), ";            Infinity");
  EXPECT_EQ(L[212], row(2001, {HUGE_VAL, 0.0, 0.0}));
  // The intermediate files are gone as after a good run.
  std::set<std::string> expected = inputs;
  expected.insert("results.csv");
  EXPECT_EQ(folder(dir.path()), expected);

  // The deficit block is named with its four columns.
  s = simple_series();
  s.deficit[3] = [](int t) { return t == 50 ? NAN : 0.1; };
  write_run(m->run, s);
  try {
    write_comparison_report(m->run);
    FAIL() << "expected an error";
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find(": line 156: block 2 (pillar-I deficit as a share of output), year 2048, "
                                         "column \"2013 reform\": the value is NaN"),
              std::string::npos)
        << e.what();
  }
}

// The series of a run as the result files hold them (10 decimals), in memory.
struct MemorySeries {
  Path y[4], deficit[4], repl[4];
  explicit MemorySeries(const Series& s) {
    auto as_stored = [](const Rule& r, Path& p) {
      for (int t = 1; t <= T; ++t) p(t) = *parse_real(fixed20(r(std::min(t, 302)), 10));
    };
    for (int sc = 0; sc < 4; ++sc) {
      as_stored(s.y[sc], y[sc]);
      as_stored(s.deficit[sc], deficit[sc]);
      as_stored(s.repl[sc], repl[sc]);
    }
  }
  ComparisonSeries view() const {
    ComparisonSeries c;
    for (int sc = 0; sc < 4; ++sc) {
      c.output[sc] = &y[sc];
      c.deficit_share[sc] = &deficit[sc];
      c.replacement[sc] = &repl[sc];
    }
    return c;
  }
};

TEST_F(Report, TableFromMemoryIsTheTableFromFilesOfTheSameValues) {
  // A study run forms the table from its paths: with the values the files would hold,
  // the same bytes, the same error for a value that is not finite, and no file read,
  // written or deleted but results.csv.
  Series good = simple_series();
  good.y[3] = [](int t) { return 1.02 * (1.1 + 0.01 * t) + 1e-11 * t; };
  Series infinite = simple_series();
  infinite.repl[1] = [](int t) { return t == 3 ? HUGE_VAL : 0.5; };
  Series nan = simple_series();
  nan.deficit[3] = [](int t) { return t == 50 ? NAN : 0.1; };
  for (const Series* s : {&good, &infinite, &nan}) {
    write_run(m->run, *s);
    std::string from_files_error, from_memory_error;
    try {
      write_comparison_report(m->run);
    } catch (const IoError& e) {
      from_files_error = e.what();
    }
    const std::string from_files = testing::read_file(csv());
    fs::remove(csv());
    const MemorySeries mem(*s);
    try {
      write_comparison_report(m->run, mem.view());
    } catch (const IoError& e) {
      from_memory_error = e.what();
    }
    EXPECT_EQ(from_memory_error, from_files_error);
    EXPECT_EQ(s == &good, from_memory_error.empty());
    EXPECT_TRUE(testing::read_file(csv()) == from_files);
    std::set<std::string> expected = inputs;
    expected.insert("results.csv");
    EXPECT_EQ(folder(dir.path()), expected);
  }
}

TEST_F(Report, KeepFilesLeavesEveryResultFile) {
  setenv("OLG_KEEP_FILES", "1", 1);
  write_run(m->run, simple_series());
  const auto before = folder(dir.path());
  write_comparison_report(m->run);
  auto expected = before;
  expected.insert("results.csv");
  EXPECT_EQ(folder(dir.path()), expected);
  EXPECT_EQ(lines_of(csv()).size(), 312u);
}

TEST_F(Report, MissingOrShortFileIsNamedAndTheEarlierTableStays) {
  const struct {
    const char* prefix;
    const char* base;
    int lines;  // -1: missing
  } cases[] = {
      {"1999_", "y_trans_payg.txt", -1},             // block 1, first file
      {"2013_", "subsidy_trans_ff.txt", -1},         // block 2
      {"2011_", "replacement_trans_ff.txt", 101},    // block 3, one value short
      {"1999_", "subsidy_trans_payg.txt", 101},
  };
  const std::string earlier = "the table of an earlier run\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    {
      LineWriter w(csv());
      w.line("the table of an earlier run");
      w.close();
    }
    write_run(m->run, simple_series());
    const std::string bad = m->run.result_file(c.prefix, c.base);
    if (c.lines < 0) fs::remove(bad);
    else write_series(bad, [](int) { return 1.0; }, c.lines);
    try {
      write_comparison_report(m->run);
      ADD_FAILURE() << "no error";
    } catch (const IoError& e) {
      EXPECT_EQ(e.file(), bad);
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
    EXPECT_EQ(testing::read_file(csv()), earlier);
    EXPECT_FALSE(fs::exists(csv() + ".tmp"));
    // Exactly 102 values are enough.
    if (c.lines >= 0) {
      write_run(m->run, simple_series());
      write_series(bad, [](int) { return 1.0; }, 102);
      EXPECT_NO_THROW(write_comparison_report(m->run));
      EXPECT_EQ(lines_of(csv()).size(), 312u);
    }
  }
}

}  // namespace
}  // namespace olg
