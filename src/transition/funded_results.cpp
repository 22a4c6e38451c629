/*
 * Writes the results of a finished transition as text, one writer per series or table. A single
 * pass over the periods feeds most writers, with an inner pass over ages for the tables; a short
 * second pass adds the last two series, and then all writers are closed together. The model and
 * path state are only read.
 */
#include "transition/funded_results.hpp"

#include "model/text_io.hpp"

namespace olg {

void write_funded_results(const Model& m, const PathState& ps, const TransitionArgs& args) {
  const RunSettings& run = m.run;
  // Period series.
  LineWriter y(run.result_file("y_trans_ff.txt"));
  LineWriter kapital(run.result_file("kapital_trans_ff.txt"));
  LineWriter subsidy(run.result_file("subsidy_trans_ff.txt"));
  LineWriter replacement(run.result_file("replacement_trans_ff.txt"));
  LineWriter tC(run.result_file("tC_trans_ff.txt"));
  LineWriter debt_share(run.result_file("debt_share_trans_ff.txt"));
  LineWriter upsilon(run.result_file("upsilon_trans_ff.txt"));
  LineWriter g(run.result_file("g_trans_ff.txt"));
  // Age x period tables.
  LineWriter l(run.result_file("l_trans_ff.txt"));
  LineWriter c(run.result_file("c_trans_ff.txt"));
  LineWriter sv(run.result_file("sv_trans_ff.txt"));
  LineWriter b1(run.result_file("b1_trans_ff.txt"));
  LineWriter b2(run.result_file("b2_trans_ff.txt"));
  LineWriter pillarII(run.result_file("pillarII_trans_ff.txt"));
  LineWriter pillarI(run.result_file("pillarI_trans_ff.txt"));
  LineWriter pillarI_a(run.result_file("pillarI_a_trans_ff.txt"));
  LineWriter bequest_left(run.result_file("bequest_left_trans_ff.txt"));

  for (int t = 1; t <= T; ++t) {
    y.value(ps.y_path(t), 10);
    kapital.value(ps.k_path(t), 10);
    // Stored as an amount but written as a ratio to output: a deficit of 0.02 with output 1.6
    // gives 0.0125.
    subsidy.value(ps.subsidy_path(t) / ps.y_path(t), 10);
    replacement.value(ps.repl_path(t), 10);
    tC.value(m.par.tC_path(t), 16);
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

  // A new series needs its writer in this list as well, or it misses the explicit close.
  for (LineWriter* w : {&y, &kapital, &subsidy, &replacement, &tC, &debt_share, &upsilon, &g, &l, &c, &sv, &b1, &b2,
                        &pillarII, &pillarI, &pillarI_a, &bequest_left})
    w->close();
}

}  // namespace olg
