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
// the process), and installs handlers for SIGINT, SIGTERM and SIGHUP that remove the
// files of the run and exit with status 128 + the signal number.  A signal ignored
// when the program started stays ignored.  Throws RunError when the folder is not
// usable or another run holds it.  keep_files (OLG_KEEP_FILES=1): finished
// intermediate files stay after a failure too.
void claim_run_folder(const RunSettings& run, bool keep_files);

// A study's private scratch folder inside the output folder: its files need no
// register of their own, as a failure or a stop signal empties the folder (files whose
// name holds ".tmp." only, when the intermediate files are kept) and then removes it
// (unless kept).  Called after claim_run_folder.
void note_scratch_folder(const std::string& dir);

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
