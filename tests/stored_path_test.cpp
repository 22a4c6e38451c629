#include <cstdio>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/dimensions.hpp"
#include "model/error.hpp"
#include "model/state.hpp"
#include "transition/result_files.hpp"
#include "files/text_io.hpp"
#include "support/fixture.hpp"

namespace olg {
namespace {

// The thirteen stored files in the reader's argument order: base name, table or series.
struct StoredFile {
  const char* base;
  bool table;
};
constexpr StoredFile kFiles[] = {
    {"kapital_trans_ff.txt", false},  {"tC_trans_ff.txt", false},       {"l_trans_ff.txt", true},
    {"c_trans_ff.txt", true},         {"sv_trans_ff.txt", true},        {"b1_trans_ff.txt", true},
    {"b2_trans_ff.txt", true},        {"pillarI_trans_ff.txt", true},   {"pillarI_a_trans_ff.txt", true},
    {"pillarII_trans_ff.txt", true},  {"g_trans_ff.txt", false},        {"upsilon_trans_ff.txt", false},
    {"bequest_left_trans_ff.txt", true},
};
constexpr int kCount = sizeof kFiles / sizeof kFiles[0];

// Value on line k of file number f of a run with tag offset `tag`: unique per file
// and line, so a value read into the wrong cell is seen.
double stored_value(int tag, int f, long k) { return tag * 1e7 + f * 100000.0 + static_cast<double>(k); }

// Writes the files of one tag set, full length (381 lines or 30480), in the
// record format of the result files, except file `shorten` which gets `lines`.
void write_stored(const RunSetup& run, int tag, int shorten = -1, long lines = 0) {
  for (int f = 0; f < kCount; ++f) {
    LineWriter w(run.result_file("1999_", kFiles[f].base));
    long n = kFiles[f].table ? long(J) * T : T;
    if (f == shorten) n = lines;
    for (long k = 1; k <= n; ++k) w.value(stored_value(tag, f, k), 10);
    w.close();
  }
}

struct Targets {
  Path k, tC, g, upsilon;
  Table l, c, sv, b1, b2, pillarI, pillarI_a, pillarII, bequest_left;
  Path* series(int f) { return f == 0 ? &k : f == 1 ? &tC : f == 10 ? &g : f == 11 ? &upsilon : nullptr; }
  Table* table(int f) {
    Table* t[] = {nullptr, nullptr, &l, &c, &sv, &b1, &b2, &pillarI, &pillarI_a, &pillarII, nullptr, nullptr,
                  &bequest_left};
    return t[f];
  }
  Targets() {
    for (int f = 0; f < kCount; ++f) {
      if (kFiles[f].table) table(f)->fill(-7.0);
      else series(f)->fill(-7.0);
    }
  }
  void read(const RunSetup& run) {
    read_stored_reform_path(run, "1999_", k, tC, l, c, sv, b1, b2, pillarI, pillarI_a, pillarII, g, upsilon, bequest_left);
  }
};

RunSetup settings(const std::string& dir, HouseholdType hh, Financing fin) {
  RunSetup run;
  run.workdir = dir;
  run.household = hh;
  run.financing = fin;
  return run;
}

TEST(StoredPath, FillsPeriodsTwoToThreeHundredOneFromTheFilesOfItsOwnTags) {
  testing::TempDir dir;
  const RunSetup run = settings(dir.path(), HouseholdType::Patient, Financing::PublicDebt);
  write_stored(run, 1);
  // The same files of the other household type and financing rule must not be read.
  write_stored(settings(dir.path(), HouseholdType::Impatient, Financing::ConsumptionTax), 2);
  write_stored(settings(dir.path(), HouseholdType::Patient, Financing::ConsumptionTax), 3);

  auto tg = std::make_unique<Targets>();
  tg->read(run);
  for (int f = 0; f < kCount; ++f) {
    SCOPED_TRACE(kFiles[f].base);
    if (kFiles[f].table) {
      const Table& tab = *tg->table(f);
      for (int t = 1; t <= T; ++t)
        for (int j = 1; j <= J; ++j) {
          const double expected = (t >= 2 && t <= 301) ? stored_value(1, f, long(t - 1) * J + j) : -7.0;
          ASSERT_EQ(tab(j, t), expected) << "age " << j << " period " << t;
        }
      // Line 81 of a table is age 1 of period 2.
      EXPECT_EQ(tab(1, 2), stored_value(1, f, 81));
    } else {
      const Path& p = *tg->series(f);
      for (int t = 1; t <= T; ++t)
        ASSERT_EQ(p(t), (t >= 2 && t <= 301) ? stored_value(1, f, t) : -7.0) << "period " << t;
    }
  }
}

TEST(StoredPath, MissingOrShortFileNamesItself) {
  const struct {
    int file;
    long lines;  // -1: missing
  } cases[] = {
      {0, 300},      // capital series one line short of period 301
      {11, 300},     // lump-sum tax series, read in step with tC and g
      {2, 24079},    // hours table one line short
      {12, 24079},   // bequests, the last table
      {5, -1},       // pillar-I benefits missing
      {1, -1},       // tax-rate series missing
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const RunSetup run = settings(dir.path(), HouseholdType::Impatient, Financing::ConsumptionTax);
    write_stored(run, 1, c.file, c.lines < 0 ? 0 : c.lines);
    const std::string name = run.result_file("1999_", kFiles[c.file].base);
    if (c.lines < 0) std::remove(name.c_str());
    auto tg = std::make_unique<Targets>();
    try {
      tg->read(run);
      ADD_FAILURE() << "no error for " << kFiles[c.file].base;
    } catch (const IoError& e) {
      EXPECT_EQ(e.file(), name);
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
  // Exactly the lines that are needed are enough.
  testing::TempDir dir;
  const RunSetup run = settings(dir.path(), HouseholdType::Impatient, Financing::ConsumptionTax);
  write_stored(run, 1, 3, 24080);
  auto tg = std::make_unique<Targets>();
  EXPECT_NO_THROW(tg->read(run));
  EXPECT_EQ(tg->c(80, 301), stored_value(1, 3, 24080));
}

}  // namespace
}  // namespace olg
