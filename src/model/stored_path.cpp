#include "model/stored_path.hpp"

#include "model/text_io.hpp"

namespace olg {

namespace {
constexpr int kLastStored = 301;  // the transition periods 2..301 are taken back
}  // namespace

void read_stored_reform_path(const RunSettings& run, Path& k, Path& tC, Table& l, Table& c, Table& sv, Table& b1,
                             Table& b2, Table& pillarI, Table& pillarI_a, Table& pillarII, Path& g, Path& upsilon,
                             Table& bequest_left) {
  auto stored = [&run](const char* base) { return run.result_file("1999_", base); };

  // Period series: capital alone, then the tax rate, government consumption and
  // the lump-sum tax in step, one line of each per period.  Line 1 (period 1) is skipped.
  {
    NumberReader kin(stored("kapital_trans_ff.txt"));
    NumberReader tcin(stored("tC_trans_ff.txt"));
    NumberReader gin(stored("g_trans_ff.txt"));
    NumberReader uin(stored("upsilon_trans_ff.txt"));
    kin.skip(1);
    for (int t = 2; t <= kLastStored; ++t) k(t) = kin.next_finite();
    tcin.skip(1);
    gin.skip(1);
    uin.skip(1);
    for (int t = 2; t <= kLastStored; ++t) {
      tC(t) = tcin.next_finite();
      g(t) = gin.next_finite();
      upsilon(t) = uin.next_finite();
    }
  }

  // Age x period tables, read in step: for every line 81..24080 one value of each.
  struct TableFile {
    const char* base;
    Table* target;
  };
  const TableFile tables[] = {
      {"l_trans_ff.txt", &l},           {"c_trans_ff.txt", &c},
      {"sv_trans_ff.txt", &sv},         {"b1_trans_ff.txt", &b1},
      {"b2_trans_ff.txt", &b2},         {"pillarI_trans_ff.txt", &pillarI},
      {"pillarI_a_trans_ff.txt", &pillarI_a}, {"pillarII_trans_ff.txt", &pillarII},
      {"bequest_left_trans_ff.txt", &bequest_left},
  };
  constexpr int n = sizeof tables / sizeof tables[0];
  NumberReader in0(stored(tables[0].base)), in1(stored(tables[1].base)), in2(stored(tables[2].base)),
      in3(stored(tables[3].base)), in4(stored(tables[4].base)), in5(stored(tables[5].base)),
      in6(stored(tables[6].base)), in7(stored(tables[7].base)), in8(stored(tables[8].base));
  NumberReader* in[n] = {&in0, &in1, &in2, &in3, &in4, &in5, &in6, &in7, &in8};
  for (int f = 0; f < n; ++f) in[f]->skip(J);  // period 1
  for (int t = 2; t <= kLastStored; ++t)
    for (int j = 1; j <= J; ++j)
      for (int f = 0; f < n; ++f) (*tables[f].target)(j, t) = in[f]->next_finite();
}

}  // namespace olg
