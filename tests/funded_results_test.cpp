/*
 * Writes the funded transition's result files from made-up paths and reads them back to check
 * names, line counts, column widths and cell order. The fixture fills the tables with values that
 * tell which period, age and table they belong to, so a swapped file or transposed loop shows up
 * as a wrong number. The later tests make the write fail, through a value too wide for its field
 * or an absent folder, and check the error and what is left on disk.
 */
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/error.hpp"
#include "files/text_io.hpp"
#include "support/fixture.hpp"
#include "transition/result_files.hpp"

namespace olg {
namespace {

std::vector<std::string> lines_of(const std::string& path) {
  std::istringstream in(testing::read_file(path));
  std::vector<std::string> out;
  for (std::string s; std::getline(in, s);) out.push_back(s);
  return out;
}

// The temporary folder is declared first, so it is created before the model that points to it and
// removed last.
struct Written {
  testing::TempDir dir;
  std::unique_ptr<Model> m = std::make_unique<Model>();
  std::unique_ptr<PathState> ps = std::make_unique<PathState>();
  std::unique_ptr<TransitionPaths> args = std::make_unique<TransitionPaths>();

  Written() {
    m->run.workdir = dir.path();
    m->run.household = HouseholdType::Impatient;
    m->run.financing = Financing::ConsumptionTax;
    // Values that name their own cell: period t, age j.
    for (int t = 1; t <= T; ++t) {
      // Output is 2 rather than 1 so that dividing by it is visible: the deficit of period 100 is
      // 0.01 * 100 = 1 and must be written as 0.5.
      ps->y_path(t) = 2.0;
      ps->k_path(t) = t;
      ps->subsidy_path(t) = 0.01 * t;
      ps->repl_path(t) = 0.5;
      // The step of 1e-15 per period shows only with 16 decimals: period 380 adds 3.8e-13 and
      // reads 0.1100000000003800.
      ps->tC_path(t) = 0.11 + 1e-15 * t;
      ps->debt_share_path(t) = 0.45;
      ps->upsilon_path(t) = -0.0123456789012345;
      ps->g_path(t) = 0.2;
      for (int j = 1; j <= J; ++j) {
        // Age 1 of period 2 is 2.001 and age 80 of period 381 is 381.080. Each table below adds
        // its own tenth, which tells the files apart.
        const double v = t + j / 1000.0;
        args->l(j, t) = v;
        args->c(j, t) = v + 0.1;
        ps->sv(j, t) = v + 0.2;
        ps->b1_path(j, t) = v + 0.3;
        ps->b1a(j, t) = 99.0;  // not written
        ps->b2(j, t) = v + 0.4;
        ps->pillarII(j, t) = v + 0.5;
        ps->pillarI(j, t) = v + 0.6;
        ps->pillarI_a(j, t) = v + 0.7;
        ps->bequest_left(j, t) = v + 0.8;
      }
    }
  }
  // The 0.9 and taxC in the name go with the household type and financing set in the constructor,
  // so these must change together.
  std::string file(const std::string& base) const { return dir.file("1999_0.9_taxC__" + base); }
};

TEST(FundedResults, SeventeenFilesOfFixedShape) {
  Written w;
  write_funded_results(w.m->run, "1999_", *w.ps, *w.args);
  const struct {
    const char* base;
    int decimals;
  } series[] = {{"y_trans_ff.txt", 10},       {"kapital_trans_ff.txt", 10},    {"subsidy_trans_ff.txt", 10},
                {"replacement_trans_ff.txt", 10}, {"tC_trans_ff.txt", 16},     {"debt_share_trans_ff.txt", 10},
                {"upsilon_trans_ff.txt", 16}, {"g_trans_ff.txt", 16}};
  for (const auto& s : series) {
    auto lines = lines_of(w.file(s.base));
    ASSERT_EQ(lines.size(), 381u) << s.base;
    for (const auto& line : lines) {
      ASSERT_EQ(line.size(), 20u) << s.base;
      // Counts the characters after the decimal point.
      ASSERT_EQ(line.size() - line.find('.') - 1, static_cast<std::size_t>(s.decimals)) << s.base;
    }
  }
  // Lines are counted from 0 here, so entry 6 is period 7.
  EXPECT_EQ(lines_of(w.file("kapital_trans_ff.txt"))[6], "        7.0000000000");
  // The deficit file holds the deficit over output.
  EXPECT_EQ(lines_of(w.file("subsidy_trans_ff.txt"))[99], "        0.5000000000");
  EXPECT_EQ(lines_of(w.file("tC_trans_ff.txt"))[379], "  0.1100000000003800");
  EXPECT_EQ(lines_of(w.file("upsilon_trans_ff.txt"))[0], " -0.0123456789012345");

  const struct {
    const char* base;
    double offset;
  } tables[] = {{"l_trans_ff.txt", 0.0},        {"c_trans_ff.txt", 0.1},         {"sv_trans_ff.txt", 0.2},
                {"b1_trans_ff.txt", 0.3},       {"b2_trans_ff.txt", 0.4},        {"pillarII_trans_ff.txt", 0.5},
                {"pillarI_trans_ff.txt", 0.6},  {"pillarI_a_trans_ff.txt", 0.7}, {"bequest_left_trans_ff.txt", 0.8}};
  for (const auto& tab : tables) {
    auto lines = lines_of(w.file(tab.base));
    // 381 periods of 80 ages make 30480 lines.
    ASSERT_EQ(lines.size(), 30480u) << tab.base;
    // Ages fastest: line 81 is age 1 of period 2; the last line age 80 of period 381.
    EXPECT_EQ(lines[80], fixed20(2.001 + tab.offset, 10)) << tab.base;
    EXPECT_EQ(lines[79], fixed20(1.080 + tab.offset, 10)) << tab.base;
    EXPECT_EQ(lines[30479], fixed20(381.080 + tab.offset, 10)) << tab.base;
  }
}

TEST(FundedResults, ValueTooWideStopsTheWriteAndAnOldFileStays) {
  Written w;
  {
    LineWriter old(w.file("g_trans_ff.txt"));
    // The old file has 500 lines, unlike the 381 of a real one, so the two cannot be confused when
    // the length is checked at the end.
    for (int k = 0; k < 500; ++k) old.line("stale");
    old.close();
  }
  const std::string stale = testing::read_file(w.file("g_trans_ff.txt"));
  // 1000 does not fit 20 characters with 16 decimals: written as asterisks the
  // file could not be read back, so the write stops, naming the file and line.
  w.ps->tC_path(5) = 1000.0;
  try {
    write_funded_results(w.m->run, "1999_", *w.ps, *w.args);
    FAIL() << "expected an error";
  } catch (const ValueTooWide& e) {
    EXPECT_EQ(e.file(), w.file("tC_trans_ff.txt"));
    // The line is the period of the oversized value. With 16 decimals, 1000 needs 4 + 1 + 16 = 21
    // characters, one more than the field has.
    EXPECT_EQ(e.line(), 5);
    EXPECT_NE(std::string(e.what()).find("the value 1000 does not fit its field of 20 characters with 16 decimals"),
              std::string::npos)
        << e.what();
  }
  // No file was replaced or left half written.
  EXPECT_EQ(testing::read_file(w.file("g_trans_ff.txt")), stale);
  // Only the old file may be in the folder, so series that did fit must not have been left behind,
  // nor any temporary file.
  for (const auto& e : std::filesystem::directory_iterator(w.dir.path()))
    EXPECT_EQ(e.path().filename().string(), "1999_0.9_taxC__g_trans_ff.txt");

  // 1000 fits with 10 decimals; a complete write replaces the old file.
  w.ps->tC_path(5) = 0.11;
  // With 10 decimals the same number takes 15 characters and is padded to 20.
  w.ps->k_path(5) = 1000.0;
  write_funded_results(w.m->run, "1999_", *w.ps, *w.args);
  EXPECT_EQ(lines_of(w.file("g_trans_ff.txt")).size(), 381u);
  EXPECT_EQ(lines_of(w.file("kapital_trans_ff.txt"))[4], "     1000.0000000000");
}

TEST(FundedResults, UnwritableFolderNamesTheFile) {
  Written w;
  // This subfolder is never created, so no output file can be opened in it.
  w.m->run.workdir = w.dir.file("missing");
  try {
    write_funded_results(w.m->run, "1999_", *w.ps, *w.args);
    FAIL() << "expected an error";
  } catch (const IoError& e) {
    // The message has to carry the full file name, prefix included, not just the folder.
    EXPECT_NE(std::string(e.what()).find("1999_0.9_taxC__y_trans_ff.txt"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace olg
