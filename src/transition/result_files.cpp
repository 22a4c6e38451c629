/*
 * Saves transition paths as text files, one value per line, and brings a funded path back for a
 * later run. Reading relies on the layout write_funded_results produces: periods in increasing
 * order and, in the tables, the 80 ages of a period together. The same quantities can instead be
 * taken straight from a path held in memory. Either way only periods 2..301 of the targets are
 * set, so the caller must supply period 1 and the periods after 301 itself.
 */
#include "transition/result_files.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "files/text_io.hpp"

namespace olg {

void write_path_results(const RunSetup& run, std::string_view prefix, std::string_view suffix,
                        const PathState& ps) {
  // The return comes before any writer is constructed, so a run without result files opens none.
  if (!run.write_result_files) return;
  auto file = [&](std::string_view stem) { return run.result_file(prefix, std::string(stem) + std::string(suffix)); };
  LineWriter y(file("y"));
  LineWriter subsidy(file("subsidy"));
  LineWriter repl(file("replacement"));
  // A non-finite value (a replacement rate whose last working age chose zero
  // hours) is written as such; the writer warns about it when the file is closed.
  for (int t = 1; t <= kLastSolved + 1; ++t) {
    // The series stop at period 302, one past the last solved period, unlike the funded files,
    // which run to T.
    y.value(ps.y_path(t), 10);
    // The subsidy is written as a share of output, so the file does not hold subsidy_path itself.
    subsidy.value(ps.subsidy_path(t) / ps.y_path(t), 10);
    repl.value(ps.repl_path(t), 10);
  }
  y.close();
  subsidy.close();
  repl.close();
}

void write_funded_results(const RunSetup& run, std::string_view prefix, const PathState& ps,
                          const TransitionPaths& args) {
  if (!run.write_result_files) return;
  auto file = [&](std::string_view base) { return run.result_file(prefix, base); };
  // Period series.
  LineWriter y(file("y_trans_ff.txt"));
  LineWriter kapital(file("kapital_trans_ff.txt"));
  LineWriter subsidy(file("subsidy_trans_ff.txt"));
  LineWriter replacement(file("replacement_trans_ff.txt"));
  LineWriter tC(file("tC_trans_ff.txt"));
  LineWriter debt_share(file("debt_share_trans_ff.txt"));
  LineWriter upsilon(file("upsilon_trans_ff.txt"));
  LineWriter g(file("g_trans_ff.txt"));
  // Age x period tables.
  LineWriter l(file("l_trans_ff.txt"));
  LineWriter c(file("c_trans_ff.txt"));
  LineWriter sv(file("sv_trans_ff.txt"));
  LineWriter b1(file("b1_trans_ff.txt"));
  LineWriter b2(file("b2_trans_ff.txt"));
  LineWriter pillarII(file("pillarII_trans_ff.txt"));
  LineWriter pillarI(file("pillarI_trans_ff.txt"));
  LineWriter pillarI_a(file("pillarI_a_trans_ff.txt"));
  LineWriter bequest_left(file("bequest_left_trans_ff.txt"));

  for (int t = 1; t <= T; ++t) {
    y.value(ps.y_path(t), 10);
    kapital.value(ps.k_path(t), 10);
    subsidy.value(ps.subsidy_path(t) / ps.y_path(t), 10);
    replacement.value(ps.repl_path(t), 10);
    tC.value(ps.tC_path(t), 16);
    debt_share.value(ps.debt_share_path(t), 10);
    for (int j = 1; j <= J; ++j) {
      l.value(args.l(j, t), 10);
      c.value(args.c(j, t), 10);
      sv.value(ps.sv(j, t), 10);
      b1.value(ps.b1_path(j, t), 10);
      b2.value(ps.b2(j, t), 10);
      pillarII.value(ps.pillarII(j, t), 10);
      pillarI.value(ps.pillarI(j, t), 10);
      pillarI_a.value(ps.pillarI_a(j, t), 10);
      bequest_left.value(ps.bequest_left(j, t), 10);
    }
  }
  for (int t = 1; t <= T; ++t) {
    upsilon.value(ps.upsilon_path(t), 16);
    g.value(ps.g_path(t), 16);
  }

  // A writer added above must be listed here too, or it misses the explicit close.
  for (LineWriter* w : {&y, &kapital, &subsidy, &replacement, &tC, &debt_share, &upsilon, &g, &l, &c, &sv, &b1, &b2,
                        &pillarII, &pillarI, &pillarI_a, &bequest_left})
    w->close();
}

namespace {
// Both ways of taking a path back share this bound, so they fill the same periods.
constexpr int kLastStored = kLastSolved;  // the transition periods 2..301 are taken back
}  // namespace

void read_stored_reform_path(const RunSetup& run, std::string_view prefix, Path& k, Path& tC, Table& l, Table& c, Table& sv, Table& b1,
                             Table& b2, Table& pillarI, Table& pillarI_a, Table& pillarII, Path& g, Path& upsilon,
                             Table& bequest_left) {
  auto stored = [&](const char* base) { return run.result_file(prefix, base); };

  // Period series: capital alone, then the tax rate, government consumption and
  // the lump-sum tax in step, one line of each per period.  Line 1 (period 1) is skipped.
  {
    NumberReader kin(stored("kapital_trans_ff.txt"));
    NumberReader tcin(stored("tC_trans_ff.txt"));
    NumberReader gin(stored("g_trans_ff.txt"));
    NumberReader uin(stored("upsilon_trans_ff.txt"));
    // One line per period, so skipping one line puts the reader at period 2, where the loop
    // starts.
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
  // Each entry ties a file to the table it fills. The position in this list is also the reader's
  // index below, so a swapped name or target would load one quantity into another without any
  // error.
  const TableFile tables[] = {
      {"l_trans_ff.txt", &l},           {"c_trans_ff.txt", &c},
      {"sv_trans_ff.txt", &sv},         {"b1_trans_ff.txt", &b1},
      {"b2_trans_ff.txt", &b2},         {"pillarI_trans_ff.txt", &pillarI},
      {"pillarI_a_trans_ff.txt", &pillarI_a}, {"pillarII_trans_ff.txt", &pillarII},
      {"bequest_left_trans_ff.txt", &bequest_left},
  };
  constexpr int n = sizeof tables / sizeof tables[0];
  // The readers are written out one by one, so a tenth table needs a tenth reader here and in the
  // pointer array; otherwise its pointer stays null and the skip below would go through it.
  NumberReader in0(stored(tables[0].base)), in1(stored(tables[1].base)), in2(stored(tables[2].base)),
      in3(stored(tables[3].base)), in4(stored(tables[4].base)), in5(stored(tables[5].base)),
      in6(stored(tables[6].base)), in7(stored(tables[7].base)), in8(stored(tables[8].base));
  NumberReader* in[n] = {&in0, &in1, &in2, &in3, &in4, &in5, &in6, &in7, &in8};
  for (int f = 0; f < n; ++f) in[f]->skip(J);  // period 1
  // The loops repeat the writer's order, period outside and age inside. Swapping them would still
  // read 300·80 = 24000 values per file but put them in the wrong cells.
  for (int t = 2; t <= kLastStored; ++t)
    for (int j = 1; j <= J; ++j)
      for (int f = 0; f < n; ++f) (*tables[f].target)(j, t) = in[f]->next_finite();
}

// Takes the path from memory with the same targets and periods as read_stored_reform_path, but
// without passing the values through text.
void copy_stored_reform_path(const StoredReformPath& from, Path& k, Path& tC, Table& l, Table& c, Table& sv,
                             Table& b1, Table& b2, Table& pillarI, Table& pillarI_a, Table& pillarII, Path& g,
                             Path& upsilon, Table& bequest_left) {
  const PathState& ps = from.ps;
  for (int t = 2; t <= kLastStored; ++t) {
    k(t) = ps.k_path(t);
    tC(t) = ps.tC_path(t);
    g(t) = ps.g_path(t);
    upsilon(t) = ps.upsilon_path(t);
  }
  // Source first, target second; both are pointers, so building the list copies no table.
  const std::pair<const Table*, Table*> tables[] = {
      {&from.args.l, &l},           {&from.args.c, &c},         {&ps.sv, &sv},
      {&ps.b1_path, &b1},           {&ps.b2, &b2},              {&ps.pillarI, &pillarI},
      {&ps.pillarI_a, &pillarI_a},  {&ps.pillarII, &pillarII},  {&ps.bequest_left, &bequest_left},
  };
  // Copies periods 2..301 as one block of 24000 values, which needs the rows of successive periods
  // to lie next to each other in a Table. Adding J to the start of the last row includes all 80
  // ages of period 301.
  for (const auto& [src, dst] : tables)
    std::copy(src->period(2), src->period(kLastStored) + J, dst->period(2));
}

}  // namespace olg
