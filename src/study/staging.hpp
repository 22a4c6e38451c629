// Everything a study writes (tables, charts, the manifest) goes first into its scratch
// folder inside --out, held by a directory handle opened without following a link, and
// is put in place by one commit at the end: the earlier set of files moves aside into
// the scratch folder, the new set moves in, the manifest last; a failure at any step
// moves everything back, so that --out always holds one whole set whose manifest
// describes the files beside it.  A failed or unconverged run puts nothing in place: it
// writes failure.json, and its tables move to the folder failed_run/ for inspection.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "study/tables.hpp"

namespace olg {

// The record a failed run leaves in --out, beside the earlier tables and manifest it did not touch.
inline constexpr const char* kFailureRecord = "failure.json";
// The folder where a run that failed after solving leaves its tables for inspection.
inline constexpr const char* kFailedFolder = "failed_run";

// A table that holds values that are not finite.
struct Unusable {
  std::string file, what;
};

// The run's output folder and its scratch folder, held by handles for the whole run.
class RunFolder {
 public:
  RunFolder() = default;
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  ~RunFolder();

  // Opens the folder `out` (a link there is followed: it is the folder the user named)
  // and creates in it the scratch folder `scratch_name`, opened without following a link;
  // one left by an earlier process of the same id is removed first.  Throws RunError.
  void open(const std::string& out, const std::string& scratch_name);

  int out() const { return out_; }
  int scratch() const { return scratch_; }
  const std::string& shown() const { return shown_; }          // --out as given
  const std::string& scratch_name() const { return scratch_name_; }
  // A path that reaches the scratch folder through its handle (/proc/self/fd/N), for
  // the writers that take a path; a path in /proc/PID/fd for a child process.
  const std::string& scratch_path() const { return scratch_path_; }
  std::string scratch_path_for_children() const;
  std::string file(const std::string& name) const;  // --out/name, as messages name it
  std::string scratch_shown() const { return file(scratch_name_); }
  // text with the scratch folder's handle paths written as --out (a message about a file
  // that the commit puts there), or with in_scratch as the scratch folder's name.
  std::string as_shown(std::string text, bool in_scratch = false) const;

 private:
  int out_ = -1, scratch_ = -1;
  std::string shown_, scratch_name_, scratch_path_;
};

// True for the names a study run writes in --out: the tables, chart_*.png and
// chart_*.svg, manifest.json, failure.json and the folder failed_run.
bool is_output_name(const std::string& name);

// Refuses (RunError, one line naming the file) a name in `names`, or any output name
// in --out, that is not a regular file or absent (failed_run: a folder or absent): a
// link, a folder, a pipe, a device is never replaced or moved.
void check_output_names(const RunFolder& f, const std::vector<std::string>& names);

// A table's text to the scratch folder; its values that are not finite are named with
// `shown_path` (where the table is kept), warned of and added to `out`.
void stage_text(const RunFolder& f, const std::string& name, const std::string& shown_path, const std::string& text,
                const TableNote& note, std::vector<Unusable>& out);

// What a commit does: the files of the scratch folder it puts in place (manifest.json,
// staged last, apart), and the output names of an earlier run it removes.
struct CommitPlan {
  std::vector<std::string> install, removed;
};

// The plan for the staged files `install`: checks every name it touches (as
// check_output_names) and lists the output names in --out it does not write.
CommitPlan plan_commit(const RunFolder& f, std::vector<std::string> install);

// Puts the plan in place with manifest.json (staged in the scratch folder) last, the
// stop signals held back: the earlier set moves into the scratch folder, the new one in;
// a step that fails moves every file back and throws IoError naming the file and the
// step (the folder then holds the earlier set, untouched).  On success the earlier set
// is deleted.
void commit_plan(const RunFolder& f, const CommitPlan& plan);

// A failed run: its scratch folder becomes --out/failed_run (replacing the one of an
// earlier failed run), the stop signals held back; the scratch folder is no longer the
// run's to clear.  Throws IoError when it cannot be moved (the scratch folder is then
// left to the run's clean-up).
void keep_failed_tables(const RunFolder& f);

// The seam of the commit's renames (renameat2 with flags), for tests that make the
// Nth step fail; returns the previous one.
using RenameStep = int (*)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
RenameStep set_rename_step_for_tests(RenameStep step);

}  // namespace olg
