// A batch: many study runs (its points) solved one after the other in one process,
//   olg_pensions --batch FILE [--cold-starts]
// FILE holds one point per line (JSON Lines; blank lines are skipped), an object with
//   "args"    the point's command line after the program name, as a list of strings
//             (its first starts with "--": a study run, as `olg_pensions ARGS...`)
//   "stdout"  optional: the file the point's standard output goes to (created or emptied)
//   "stderr"  optional: the same for its standard error
//   "status"  optional: the file its exit status is written to ("N\n", whole or not at
//             all) when it ends
// Each point is the study its arguments ask for, with its own folder, tables and
// manifest; what the points share is the process (its start, the memory of the
// transitions) and, unless --cold-starts, each scenario's transition starts from the
// solution the same scenario reached at the point before (solver/warm_start.hpp): a
// sweep's neighbouring points lie close, so the solver needs a fraction of its
// evaluations.  Such a start that does not converge is solved again from the cold start;
// the manifest's solver record says which ("start").  With --cold-starts every point's
// tables are those of its own run, byte for byte; with warm starts they agree to the
// solver's accuracy.
//
// The whole file is read and checked before any point runs: a line that is not such an
// object ends the batch with one line naming the file and the line, exit status 2.  A
// point that fails does not stop the others; the batch's exit status is 0 when every
// point succeeded, else 1.
#pragma once

#include <string>
#include <vector>

namespace olg {

// args: the program's arguments, args[0] == "--batch".
int run_batch(const std::vector<std::string>& args);

}  // namespace olg
