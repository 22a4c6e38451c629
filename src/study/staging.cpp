/*
 * Puts a run's output files in place as one set by renaming them, with an undo, instead of writing
 * over the earlier ones. RunFolder holds --out and the scratch folder as directory handles, so
 * that the renames act on the folders opened at the start. The order of calls is open, stage_text
 * for the tables, plan_commit, then commit_plan once the manifest is staged too. A run that failed
 * calls keep_failed_tables instead, which renames the scratch folder itself. Both endings check
 * the names they touch before they move anything.
 */
#include "study/staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "model/error.hpp"
#include "files/run_files.hpp"
#include "files/safe_files.hpp"
#include "model/warnings.hpp"

namespace olg {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrevious = ".previous";  // the earlier set, inside the scratch folder, during a commit
constexpr const char* kManifest = "manifest.json";

// EINVAL with RENAME_NOREPLACE set is the one failure that leads to the fallback. Others return at
// once with errno as the call left it, because the callers print it.
int rename_step(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  const int rc = ::renameat2(from_dir, from, to_dir, to, flags);
  if (rc == 0 || errno != EINVAL || (flags & RENAME_NOREPLACE) == 0) return rc;
  // A file system without RENAME_NOREPLACE: the run holds the folder's lock, so a check
  // first does the same for every cooperating writer.
  struct stat st;
  if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(from_dir, from, to_dir, to);
}

// The commit, its undo and keep_failed_tables all rename through this pointer, so a test that
// counts steps must count the moves back as well.
RenameStep g_rename = &rename_step;

// The stop signals held back for as long as the object lives.
class HeldSignals {
 public:
  // A blocked signal that arrives stays pending and is delivered once the destructor restores the
  // mask, so a stop request is delayed, not lost. Restoring before_, rather than unblocking the
  // three signals, keeps blocked whatever the caller had blocked already.
  HeldSignals() {
    sigset_t stop;
    sigemptyset(&stop);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, sig);
    ::sigprocmask(SIG_BLOCK, &stop, &before_);
  }
  ~HeldSignals() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t before_;
};

// A link counts as present even when its target is gone, because a rename to that name would meet
// the link itself.
bool exists_at(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The names of a folder (handle), sorted.
std::vector<std::string> names_in(int dir) {
  std::vector<std::string> names;
  // Opening "." gives a separate open description: reading it does not move the position of the
  // caller's handle, and closedir closes this descriptor while the caller's stays open.
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// What stands at a name that a run may not replace ("" when it may: a regular file or nothing).
std::string unusable_kind(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "";
  // Tested before the general rules, as failed_run is the one output name where a folder is right
  // and a regular file is wrong.
  if (name == kFailedFolder) return S_ISDIR(st.st_mode) ? "" : "not a folder (a run keeps the tables of a failed run there)";
  if (S_ISREG(st.st_mode)) return "";
  if (S_ISLNK(st.st_mode)) return "a symbolic link, not a file this program wrote";
  if (S_ISDIR(st.st_mode)) return "a folder, not a file this program wrote";
  if (S_ISFIFO(st.st_mode)) return "a pipe (FIFO), not a file this program wrote";
  return "a device or a socket, not a file this program wrote";
}

}  // namespace

RenameStep set_rename_step_for_tests(RenameStep step) {
  const RenameStep before = g_rename;
  g_rename = step ? step : &rename_step;
  return before;
}

RunFolder::~RunFolder() {
  // Removes the folder only while the noted handle is still this one; after forget_scratch_folder
  // the folder is meant to stay. The test comes before the close, while the number cannot yet
  // stand for another file.
  if (scratch_ >= 0 && noted_scratch_fd() == scratch_) remove_scratch_folder();
  if (scratch_ >= 0) ::close(scratch_);
  if (out_ >= 0) ::close(out_);
}

void RunFolder::open(const std::string& out, const std::string& scratch_name) {
  shown_ = out;
  scratch_name_ = scratch_name;
  out_ = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (out_ < 0) throw RunError(fmt::format("{}: the output folder cannot be opened ({})", out, std::strerror(errno)));
  // A folder of this name can only be left from a process of the same id long gone
  // (removed as a link, never followed).
  if (exists_at(out_, scratch_name)) {
    // The error code is not looked at because mkdirat below fails if anything is left under the
    // name, and that failure is reported.
    std::error_code ec;
    fs::remove_all(fs::path(file(scratch_name)), ec);
  }
  if (::mkdirat(out_, scratch_name.c_str(), 0700) != 0)
    throw RunError(fmt::format("{}: cannot be created ({})", scratch_shown(), std::strerror(errno)));
  scratch_ = ::openat(out_, scratch_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  // The checks after mkdirat confirm that the handle leads to the folder just made: it must open
  // without following a link, belong to this user and be empty.
  if (scratch_ < 0 || ::fstat(scratch_, &st) != 0 || st.st_uid != ::geteuid() || !names_in(scratch_).empty())
    throw RunError(fmt::format("{}: was replaced while it was created", scratch_shown()));
  // Writers that take a path reach the folder through its handle, whatever its name
  // holds by then; where /proc is missing, through its name.
  scratch_path_ = fmt::format("/proc/self/fd/{}", scratch_);
  // Device and inode together identify a folder, so the handle path is kept only when it leads to
  // the very folder that scratch_ holds.
  struct stat via;
  if (::stat(scratch_path_.c_str(), &via) != 0 || via.st_dev != st.st_dev || via.st_ino != st.st_ino)
    scratch_path_ = scratch_shown();
}

// /proc/self means whichever process reads it, so a child would look among its own handles; the
// path names this process's id instead. It works only while this process lives and keeps scratch_
// open.
std::string RunFolder::scratch_path_for_children() const {
  if (scratch_path_.rfind("/proc/self/", 0) != 0) return scratch_path_;
  return fmt::format("/proc/{}/fd/{}", static_cast<long>(::getpid()), scratch_);
}

std::string RunFolder::file(const std::string& name) const {
  return shown_.empty() || shown_ == "." ? name : (fs::path(shown_) / name).string();
}

std::string RunFolder::as_shown(std::string text, bool in_scratch) const {
  const std::string by = in_scratch ? scratch_shown() : shown_.empty() ? "." : shown_;
  for (const std::string& path : {scratch_path_for_children(), scratch_path_}) {
    if (path == scratch_shown()) continue;
    // The search goes on after the inserted text, so a replacement that itself contained the path
    // could not make the loop run for ever.
    for (std::size_t at = 0; (at = text.find(path, at)) != std::string::npos; at += by.size())
      text.replace(at, path.size(), by);
  }
  return text;
}

bool is_output_name(const std::string& name) {
  static const char* const kNames[] = {"results.csv", "aggregates.csv", "steady_states.csv", "cohorts.csv",  "welfare.csv",
                                       "summary.csv", "summary.md",     "decomposition.csv", "report.html", "calibration.csv",
                                       "population.csv",
                                       kManifest,
                                       kFailureRecord, kFailedFolder};
  for (const char* n : kNames)
    if (name == n) return true;
  // The prefix and the ending take 10 characters, so a longer name has at least one between them:
  // chart_.png does not count, chart_a.png does.
  return name.size() > 10 && name.rfind("chart_", 0) == 0 && (name.ends_with(".png") || name.ends_with(".svg"));
}

// Joins the names about to be written with the output names already in the folder, and sorts them
// so that the message names the first offender in a fixed order. A name in both lists is checked
// twice, without harm. Other files in --out are not examined.
void check_output_names(const RunFolder& f, const std::vector<std::string>& names) {
  std::vector<std::string> all = names;
  for (const std::string& n : names_in(f.out()))
    if (is_output_name(n)) all.push_back(n);
  std::sort(all.begin(), all.end());
  for (const std::string& n : all)
    if (const std::string kind = unusable_kind(f.out(), n); !kind.empty())
      throw RunError(fmt::format("{}: is {}; remove it or choose another --out", f.file(n), kind));
}

void stage_text(const RunFolder& f, const std::string& name, const std::string& shown_path, const std::string& text,
                const TableNote& note, std::vector<Unusable>& out) {
  write_file_at(f.scratch(), f.shown(), name, text, /*registered=*/false);
  // The text is staged in either case; only a table with such values goes on to the warning and to
  // out. A count of 1 reads "1 value is not finite", a count of 3 "3 values are not finite".
  if (note.nonfinite == 0) return;
  const std::string what = fmt::format("{}: {} value{} not finite (first: {}), written as nan or inf", shown_path,
                                       note.nonfinite, note.nonfinite == 1 ? " is" : "s are", note.first_nonfinite);
  warn(what);
  out.push_back({name, what});
}

CommitPlan plan_commit(const RunFolder& f, std::vector<std::string> install) {
  // The binary_search below needs this order.
  std::sort(install.begin(), install.end());
  std::vector<std::string> touched = install;
  touched.push_back(kManifest);
  touched.push_back(kFailureRecord);
  check_output_names(f, touched);
  CommitPlan plan;
  // With results.csv to install, an earlier welfare.csv, failure.json and failed_run all land in
  // removed, so a successful run also clears what a failed one left. The manifest is excluded
  // because commit_plan moves it in steps of its own.
  for (const std::string& n : names_in(f.out()))
    if (is_output_name(n) && n != kManifest && !std::binary_search(install.begin(), install.end(), n))
      plan.removed.push_back(n);
  plan.install = std::move(install);
  return plan;
}

// Each move that succeeds is recorded in done; the first failure fills fault, and the record is
// then replayed backwards. The earlier files are only moved aside, and deleted after the new
// manifest stands in --out, which is what makes the undo possible.
void commit_plan(const RunFolder& f, const CommitPlan& plan) {
  struct Move {
    int from_dir;
    std::string from;
    int to_dir;
    std::string to;
  };
  std::vector<Move> done;
  std::string fault;
  {
    HeldSignals held;
    // Nothing moves unless every name is still what the plan found.
    std::vector<std::string> touched = plan.install;
    touched.push_back(kManifest);
    check_output_names(f, touched);
    if (::mkdirat(f.scratch(), kPrevious, 0700) != 0)
      throw IoError(f.file(kManifest), 0,
                    fmt::format("cannot be put in place: no room for the earlier files ({})", std::strerror(errno)));
    const int previous = ::openat(f.scratch(), kPrevious, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (previous < 0)
      throw IoError(f.file(kManifest), 0,
                    fmt::format("cannot be put in place: no room for the earlier files ({})", std::strerror(errno)));
    // Once fault is set, later calls return at once, so the sequence below stops at its first
    // failure without a test after each step.
    auto move = [&](int from_dir, const std::string& from, int to_dir, const std::string& to, const char* what) {
      if (!fault.empty()) return;
      if (g_rename(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) {
        done.push_back({from_dir, from, to_dir, to});
        return;
      }
      fault = fmt::format("{}: {} ({})", f.file(from_dir == f.out() ? from : to), what, std::strerror(errno));
    };
    // The earlier manifest first (the folder never shows a manifest with files it does
    // not describe), then each file, then the new manifest.
    if (exists_at(f.out(), kManifest)) move(f.out(), kManifest, previous, kManifest, "cannot be moved aside");
    for (const std::string& n : plan.install) {
      // The earlier file has to leave first, since RENAME_NOREPLACE refuses a name that is taken.
      if (exists_at(f.out(), n)) move(f.out(), n, previous, n, "cannot be moved aside");
      move(f.scratch(), n, f.out(), n, "cannot be put in place");
    }
    for (const std::string& n : plan.removed)
      if (exists_at(f.out(), n)) move(f.out(), n, previous, n, "cannot be moved aside");
    move(f.scratch(), kManifest, f.out(), kManifest, "cannot be put in place");
    if (fault.empty()) {
      // Reached only when the new manifest is in place. The fsync on the folder's handle asks the
      // system to put the renames themselves on disk.
      note_table_written();
      ::fsync(f.out());
    } else {
      // Every step undone, last first.
      std::string stuck;
      // Suppose the earlier a.csv went aside, the new a.csv came in, and the next step failed.
      // Backwards, the new a.csv returns to the scratch folder first, and only then is the name
      // free for the earlier one. The loop goes on past a move that fails, to bring back as many
      // files as it can; stuck keeps the first such name.
      for (auto m = done.rbegin(); m != done.rend(); ++m)
        if (g_rename(m->to_dir, m->to.c_str(), m->from_dir, m->from.c_str(), RENAME_NOREPLACE) != 0 && stuck.empty())
          stuck = m->to;
      if (!stuck.empty()) {
        // Kept for the user: neither the run's clean-up nor a later run may remove the earlier files.
        forget_scratch_folder();
        try {
          write_file_at(f.scratch(), f.scratch_shown(), ".kept", "the earlier files of the folder, in .previous\n",
                        false);
        } catch (const std::exception&) {
          // The message below says where they are.
        }
        fault += fmt::format("; the earlier files could not all be moved back: they are in {}/{}", f.scratch_shown(),
                             kPrevious);
      } else {
        fault += "; the folder holds the earlier files, as they were";
      }
    }
    ::close(previous);
  }
  // Thrown outside the block, when the signals are released and the handle is closed.
  if (!fault.empty()) throw RunError(fault);
  // The new set already stands, so trouble in deleting the earlier one does not count as a failed
  // commit.
  std::error_code ec;
  fs::remove_all(fs::path(f.scratch_path()) / kPrevious, ec);
}

// An earlier failed_run first moves inside the scratch folder, which then takes over its name and
// carries it along until it is deleted at the end. The open handle follows the folder through the
// rename, so f.scratch() still reaches it afterwards.
void keep_failed_tables(const RunFolder& f) {
  constexpr const char* kEarlier = ".failed_run_before";
  std::string fault;
  {
    HeldSignals held;
    if (const std::string kind = unusable_kind(f.out(), kFailedFolder); !kind.empty())
      throw RunError(fmt::format("{}: is {}; remove it or choose another --out", f.file(kFailedFolder), kind));
    const bool earlier = exists_at(f.out(), kFailedFolder);
    if (earlier && g_rename(f.out(), kFailedFolder, f.scratch(), kEarlier, RENAME_NOREPLACE) != 0)
      throw IoError(f.file(kFailedFolder), 0, fmt::format("cannot be replaced ({})", std::strerror(errno)));
    if (g_rename(f.out(), f.scratch_name().c_str(), f.out(), kFailedFolder, RENAME_NOREPLACE) != 0) {
      fault = fmt::format("{}: cannot be put in place ({})", f.file(kFailedFolder), std::strerror(errno));
      // On this path the scratch folder is still the run's to clear, so the earlier failed_run
      // must come out of it or it would be deleted too.
      if (earlier) g_rename(f.scratch(), kEarlier, f.out(), kFailedFolder, RENAME_NOREPLACE);
    } else {
      forget_scratch_folder();
    }
  }
  if (!fault.empty()) throw RunError(fault);
  std::error_code ec;
  fs::remove_all(fs::path(f.scratch_path()) / kEarlier, ec);
  ::unlinkat(f.scratch(), ".kept", 0);
}

}  // namespace olg
