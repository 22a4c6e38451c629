// The result files of the transitions, in one place: the three series every
// transition writes, the full 1999 path the 2011 and 2013 transitions start from, and
// reading that path back.  One fixed-point value of width 20 per line (text_io).
#pragma once

#include <string_view>

#include "model/state.hpp"
#include "transition/path_state.hpp"

namespace olg {

// The three series of a scenario, periods 1..302, 10 decimals: "y" (output), "subsidy"
// (pillar-I deficit/output, without the bond switch) and "replacement", named
// prefix + tags + stem + suffix ("_trans_payg.txt" for the baseline, "_trans_ff.txt" for
// the reforms).  Throws IoError naming a file that cannot be written; a non-finite value
// is written as such with a warning (see LineWriter).  Nothing is written unless
// run.write_result_files (as for write_funded_results).
void write_path_results(const RunSetup& run, std::string_view prefix, std::string_view suffix,
                        const PathState& ps);

// The seventeen "_trans_ff.txt" files of the 1999 reform.  Period series (381 lines,
// line t = period t): y, kapital, subsidy (deficit/output), replacement, tC, debt_share,
// upsilon, g.  Tables (30480 lines, line (t-1)*80 + j): l, c, sv, b1, b2, pillarII,
// pillarI, pillarI_a, bequest_left.  tC, upsilon and g carry 16 decimals, everything
// else 10.
void write_funded_results(const RunSetup& run, std::string_view prefix, const PathState& ps,
                          const TransitionPaths& args);

// Reads periods 2..301 of thirteen of those files (the base scenario's prefix, "1999_"
// for the 1999 reform) back into the
// targets; period 1 and periods 302..381 are left as they are.  Throws IoError naming
// the file on a missing file, a short file or a value that is not a finite number.
void read_stored_reform_path(const RunSetup& run, std::string_view prefix, Path& k, Path& tC, Table& l, Table& c, Table& sv, Table& b1,
                             Table& b2, Table& pillarI, Table& pillarI_a, Table& pillarII, Path& g, Path& upsilon,
                             Table& bequest_left);

// A base path as its transition left it in its workspace: what a switch that starts from
// it reads instead of its result files when run.base_path_in_memory.
struct StoredReformPath {
  const PathState& ps;
  const TransitionPaths& args;
};

// The same values as read_stored_reform_path, periods 2..301, taken from the base
// transition's workspace at full precision (the files hold 10 or 16 decimals).
void copy_stored_reform_path(const StoredReformPath& from, Path& k, Path& tC, Table& l, Table& c, Table& sv,
                             Table& b1, Table& b2, Table& pillarI, Table& pillarI_a, Table& pillarII, Path& g,
                             Path& upsilon, Table& bequest_left);

}  // namespace olg
