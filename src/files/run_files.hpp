// The files of one run in its working folder: the lock that keeps a second run out,
// the register of the files the run has written, and the clean-up after a failure
// or a stop signal, so that a run that does not finish leaves the folder as it found
// it (an earlier results.csv untouched, no intermediate files, no disk filled).
//
// The register is kept in fixed storage that a signal handler can read; the writers
// (LineWriter) report to it.  Outside a claimed run (unit tests of the writers) the
// hooks do nothing.
#pragma once

#include <string>

#include "model/state.hpp"

namespace olg {

// True when the environment variable `name` is set to 1 (OLG_KEEP_FILES, OLG_TRACE).
bool env_flag(const char* name);

// Name of the lock file in the working folder; it holds the process id of the run.
inline constexpr const char* kLockFileName = "olg_pensions.lock";

// Claims the working folder for this run, before anything is written there: checks
// that the folder is writable and that results.csv can be replaced (not a folder,
// not write-protected), takes the folder lock (flock on the lock file, released with
// the process), removes the temporary files that killed runs left (NAME.tmp.PID.N of
// a PID that no longer runs), and installs handlers for SIGINT, SIGTERM and SIGHUP that remove the
// files of the run and exit with status 128 + the signal number.  A signal ignored
// when the program started stays ignored.  Throws RunError when the folder is not
// usable or another run holds it.  keep_files (OLG_KEEP_FILES=1): finished
// intermediate files stay after a failure too.
void claim_run_folder(const RunSetup& run, bool keep_files);

// A study's private scratch folder inside the output folder: its files need no
// register of their own, as a failure or a stop signal empties the folder (files whose
// name holds ".tmp." only, when the intermediate files are kept) and then removes it
// (unless kept).  The folder is reached through its handle `dir_fd` (never through its
// name, which a link may have replaced); `writer_path` is the path the run's writers
// use for it (files under it are not registered one by one); `name` is its name in the
// folder of `parent_fd`, removed at the end only while it is still this folder.
// Called after claim_run_folder; the handles stay open for the run.
void note_scratch_folder(const std::string& writer_path, int dir_fd, int parent_fd, const std::string& name);

// The scratch folder is no longer the run's to clear (renamed to the kept folder of a
// failed run, or removed).
void forget_scratch_folder();
// Empties and removes the scratch folder now (its finished files stay when kept), and forgets it.
void remove_scratch_folder();
// The handle of the noted scratch folder, -1 when none.
int noted_scratch_fd();

// A chart process (the leader of its own process group): a stop signal kills its
// whole group and waits for it before the lock is released.  0: none.
void note_child_group(int pid);

// How many temporary files of dead runs (NAME.tmp.PID.N whose PID no longer runs)
// claim_run_folder removed from the folder.
int stale_temporaries_removed();

// What the error line of a failed run adds while results.csv has not been written:
// "; results.csv was not updated" by default; a study that does not write results.csv
// sets "" (or its own words).
void set_unwritten_note(const std::string& note);

// Removes the scratch folders ".olg_scratch_<pid>" in dir of processes no longer
// alive (a folder whose files were kept, marked by a file ".kept", stays); returns
// how many were removed.
int remove_stale_scratch_folders(const std::string& dir);

// Register hooks of the writers.
void note_temporary_file(const std::string& path);     // being written: always removed on failure
void note_intermediate_file(const std::string& path);  // complete: removed on failure unless kept
void forget_file(const std::string& path);
void note_table_written();  // results.csv has been replaced by this run's table
void note_table_pending();  // it has not (a study's table written to its scratch folder, not yet in place)

// The run has finished: forgets the register, removes the lock file and restores the
// signal handling the program started with.
void release_run_folder();

// The run has failed: removes its temporary files and (unless kept) its intermediate
// files, then releases the folder as above.  A file that cannot be removed is named in
// a warning on standard error with the system's reason.  Returns what the error line
// adds: "; results.csv was not updated" when a claimed run had not written its table
// yet, else nothing.
std::string abandon_run();

}  // namespace olg
