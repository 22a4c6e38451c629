#include "files/run_files.hpp"
#include "files/text_io.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "model/error.hpp"

namespace olg {

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && std::strcmp(v, "1") == 0;
}

namespace {

// The register: fixed slots that the signal handler reads while the run may be in
// the middle of changing them.  A slot's path is written only while the slot is
// free, and its kind is set after the path, so the handler sees whole paths only.
enum Kind : int { kFree = 0, kTemporary = 1, kIntermediate = 2 };
constexpr int kSlots = 128;  // a run has at most 26 intermediate and 17 open files
constexpr std::size_t kMaxPath = 4096;
struct Slot {
  std::atomic<int> kind{kFree};
  char path[kMaxPath];
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

Slot g_slots[kSlots];
std::atomic<bool> g_claimed{false};
std::atomic<bool> g_keep{false};
std::atomic<bool> g_table_written{false};
char g_lock_path[kMaxPath];
int g_lock_fd = -1;
char g_scratch[kMaxPath];  // the path the writers use for the study's scratch folder ("" when none)
int g_scratch_fd = -1;     // the scratch folder's handle, and that of the folder holding it
int g_parent_fd = -1;
char g_scratch_name[256];
std::atomic<int> g_child_group{0};  // a chart process's group, killed by a stop signal
int g_stale_temporaries = 0;
char g_unwritten[256] = "; results.csv was not updated";

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kNumStop = sizeof kStopSignals / sizeof kStopSignals[0];
struct sigaction g_previous[kNumStop];
bool g_handled[kNumStop];
struct sigaction g_previous_xfsz;

void copy_path(char* out, const std::string& path) {
  if (path.size() >= kMaxPath) throw RunError(fmt::format("{}: path too long", path));
  std::memcpy(out, path.c_str(), path.size() + 1);
}

// Removes the registered files (temporary ones always, intermediate ones unless kept).
// In the signal handler (report = false) only async-signal-safe calls are made.
void remove_registered(bool report) {
  const bool keep = g_keep.load();
  for (Slot& s : g_slots) {
    const int kind = s.kind.load();
    if (kind == kFree || (kind == kIntermediate && keep)) continue;
    if (::unlink(s.path) != 0 && errno != ENOENT && report)
      std::fprintf(stderr, "warning: %s: cannot remove (%s)\n", shown_path(s.path).c_str(), std::strerror(errno));
    s.kind.store(kFree);
  }
}

// True when a name holds ".tmp." (a file being written).
bool temporary_name(const char* name) {
  for (const char* p = name; *p != '\0'; ++p)
    if (p[0] == '.' && p[1] == 't' && p[2] == 'm' && p[3] == 'p' && p[4] == '.') return true;
  return false;
}

// Empties the folder of handle dir (only its temporary files when the others are kept),
// with the folders inside it (the commit's backup of the earlier files, at most two
// levels deep).  Async-signal-safe: raw system calls, no allocation.
void clear_folder(int dir, bool keep, int depth) {
  if (::lseek(dir, 0, SEEK_SET) < 0) return;
  alignas(8) char buf[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      struct Entry {
        unsigned long long ino;
        long long off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const Entry* e = reinterpret_cast<const Entry*>(buf + at);
      at += e->reclen;
      const char* name = e->name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (keep && !temporary_name(name)) continue;
      if (::unlinkat(dir, name, 0) == 0 || errno != EISDIR || depth == 0) continue;
      const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      clear_folder(sub, false, depth - 1);
      ::close(sub);
      ::unlinkat(dir, name, AT_REMOVEDIR);
    }
  }
}

// Empties the scratch folder through its handle and removes it (unless kept) while its
// name still names it.  Async-signal-safe.
void clear_scratch() {
  if (g_scratch_fd < 0) return;
  const bool keep = g_keep.load();
  clear_folder(g_scratch_fd, keep, 2);
  struct stat held, named;
  if (!keep && ::fstat(g_scratch_fd, &held) == 0 &&
      ::fstatat(g_parent_fd, g_scratch_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && held.st_dev == named.st_dev &&
      held.st_ino == named.st_ino)
    ::unlinkat(g_parent_fd, g_scratch_name, AT_REMOVEDIR);
}

// Kills the chart process's group and waits for its leader.  Async-signal-safe.
void end_child_group() {
  const int pid = g_child_group.exchange(0);
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void write_stderr(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  if (::write(STDERR_FILENO, text, n) < 0) {
    // Nothing more can be done about a closed standard error.
  }
}

extern "C" void on_stop_signal(int sig) {
  end_child_group();
  remove_registered(false);
  clear_scratch();
  if (g_lock_path[0] != '\0') ::unlink(g_lock_path);
  write_stderr(sig == SIGINT ? "olg_pensions: stopped by SIGINT"
               : sig == SIGTERM ? "olg_pensions: stopped by SIGTERM"
                                : "olg_pensions: stopped by SIGHUP");
  if (!g_table_written.load()) write_stderr(g_unwritten);
  write_stderr("\n");
  ::_exit(128 + sig);
}

void install_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigfillset(&sa.sa_mask);  // one clean-up at a time
  for (int k = 0; k < kNumStop; ++k) {
    ::sigaction(kStopSignals[k], nullptr, &g_previous[k]);
    // A signal ignored when the program started (a background job, nohup) stays ignored.
    g_handled[k] = g_previous[k].sa_handler != SIG_IGN;
    if (g_handled[k]) ::sigaction(kStopSignals[k], &sa, nullptr);
  }
  // Past a file-size limit a write fails with its reason instead of killing the run.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &g_previous_xfsz);
}

void restore_handlers() {
  for (int k = 0; k < kNumStop; ++k)
    if (g_handled[k]) ::sigaction(kStopSignals[k], &g_previous[k], nullptr);
  ::sigaction(SIGXFSZ, &g_previous_xfsz, nullptr);
}

// "process N" from the lock file of the run that holds it.
std::string holder_of(int fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  long pid = n > 0 ? std::strtol(buf, nullptr, 10) : 0;
  return pid > 0 ? fmt::format("process {}", pid) : "a process";
}

// flock on the lock file.  A run removes its lock file before it lets go of the lock,
// so a lock obtained on a file that is no longer the one in the folder is let go and
// taken again on the new file.
int take_lock(const std::string& lock) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Never through a symbolic link; never another file's contents (checked below).
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ELOOP)
      throw RunError(fmt::format("{}: is a symbolic link, not this program's lock file; remove it", lock));
    if (fd < 0) throw RunError(fmt::format("{}: cannot create the lock file ({})", lock, std::strerror(errno)));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      const std::string holder = holder_of(fd);
      ::close(fd);
      if (err == EWOULDBLOCK)
        throw RunError(fmt::format("{}: another run ({}) is working in this folder; wait for it to finish or "
                                   "run in another folder",
                                   lock, holder));
      throw RunError(fmt::format("{}: cannot lock ({})", lock, std::strerror(err)));
    }
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && (!S_ISREG(held.st_mode) || held.st_nlink != 1)) {
      ::close(fd);
      throw RunError(fmt::format("{}: is not a lock file of its own (a second name of another file, or not a "
                                 "regular file); remove it",
                                 lock));
    }
    if (::fstat(fd, &held) == 0 && ::lstat(lock.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      const std::string pid = fmt::format("{}\n", ::getpid());
      if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The process id is only for the message of a second run.
      }
      return fd;
    }
    ::close(fd);
  }
  throw RunError(fmt::format("{}: cannot lock (the file keeps being replaced)", lock));
}

// The process id of a temporary file's name NAME.tmp.PID.N, 0 when it is not one.
long temporary_pid(const std::string& name) {
  const std::size_t last = name.rfind('.');
  if (last == std::string::npos || last + 1 == name.size() ||
      name.find_first_not_of("0123456789", last + 1) != std::string::npos)
    return 0;
  const std::size_t before = name.rfind('.', last - 1);
  if (before == std::string::npos || before < 4 || name.compare(before - 4, 4, ".tmp") != 0) return 0;
  const std::string digits = name.substr(before + 1, last - before - 1);
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::strtol(digits.c_str(), nullptr, 10);
}

// Removes the temporary files in dir of processes that no longer run (and of an
// earlier process with this one's id: this run has written nothing yet); returns how many.
int remove_stale_temporaries(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return 0;
  }
  int removed = 0;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    const long pid = temporary_pid(name);
    if (pid <= 0) continue;
    if (pid != static_cast<long>(::getpid()) && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)) continue;
    stale.push_back(name);
  }
  for (const std::string& name : stale) {
    struct stat st;
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
        ::unlinkat(fd, name.c_str(), 0) == 0)
      ++removed;
  }
  ::closedir(d);
  return removed;
}

// True when path lies in the scratch folder, which is cleared as a whole.
bool in_scratch(const std::string& path) {
  const std::size_t n = std::strlen(g_scratch);
  return n > 0 && path.size() > n + 1 && path.compare(0, n, g_scratch) == 0 && path[n] == '/';
}

void put(Kind kind, const std::string& path) {
  if (!g_claimed.load() || in_scratch(path)) return;
  for (Slot& s : g_slots)
    if (s.kind.load() != kFree && std::strcmp(s.path, path.c_str()) == 0) {
      s.kind.store(kind);
      return;
    }
  for (Slot& s : g_slots)
    if (s.kind.load() == kFree) {
      copy_path(s.path, path);
      s.kind.store(kind);
      return;
    }
  throw RunError(fmt::format("{}: too many files open in one run", path));
}

}  // namespace

void claim_run_folder(const RunSetup& run, bool keep_files) {
  namespace fs = std::filesystem;
  // 1. The folder and the table, before anything is computed.
  const std::string dir = !run.out_dir.empty() ? run.out_dir : run.workdir.empty() ? "." : run.workdir;
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    const int err = errno;
    std::error_code ec;
    throw RunError(fmt::format("{}: the working folder is not writable ({})", fs::absolute(dir, ec).string(),
                               std::strerror(err)));
  }
  const std::string table = run.output_file("results.csv");
  struct stat st;
  if (::stat(table.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw RunError(fmt::format("{}: is a folder, so the table cannot be written", table));
    if (S_ISREG(st.st_mode) && ::access(table.c_str(), W_OK) != 0)
      throw RunError(fmt::format("{}: cannot be replaced ({})", table, std::strerror(errno)));
  }
  // 2. The lock.
  const std::string lock = run.output_file(kLockFileName);
  char lock_path[kMaxPath];
  copy_path(lock_path, lock);
  const int fd = take_lock(lock);
  // 3. What killed runs left.
  g_stale_temporaries = remove_stale_temporaries(dir);
  // 4. The register and the handlers.
  for (Slot& s : g_slots) s.kind.store(kFree);
  g_scratch[0] = '\0';
  g_scratch_fd = g_parent_fd = -1;
  g_child_group.store(0);
  std::memcpy(g_lock_path, lock_path, sizeof lock_path);
  g_lock_fd = fd;
  g_keep.store(keep_files);
  g_table_written.store(false);
  g_claimed.store(true);
  install_handlers();
}

void note_scratch_folder(const std::string& writer_path, int dir_fd, int parent_fd, const std::string& name) {
  char path[kMaxPath];
  copy_path(path, writer_path);
  if (name.size() >= sizeof g_scratch_name) throw RunError(fmt::format("{}: name too long", name));
  std::memcpy(g_scratch_name, name.c_str(), name.size() + 1);
  std::memcpy(g_scratch, path, sizeof path);
  g_parent_fd = parent_fd;
  g_scratch_fd = dir_fd;
}

void forget_scratch_folder() {
  g_scratch_fd = -1;
  g_parent_fd = -1;
  g_scratch[0] = '\0';
}

void remove_scratch_folder() {
  clear_scratch();
  forget_scratch_folder();
}

int noted_scratch_fd() { return g_scratch_fd; }

void note_child_group(int pid) { g_child_group.store(pid); }

int stale_temporaries_removed() { return g_stale_temporaries; }

void set_unwritten_note(const std::string& note) {
  const std::size_t n = std::min(note.size(), sizeof g_unwritten - 1);
  std::memcpy(g_unwritten, note.data(), n);
  g_unwritten[n] = '\0';
}

int remove_stale_scratch_folders(const std::string& dir) {
  namespace fs = std::filesystem;
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(".olg_scratch_", 0) != 0) continue;
    const std::string digits = name.substr(13);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    if (pid <= 0 || pid == static_cast<long>(::getpid())) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // alive (or not ours to ask)
    std::error_code e2;
    if (!fs::is_directory(fs::symlink_status(it->path(), e2)) || fs::exists(it->path() / ".kept", e2)) continue;
    if (fs::remove_all(it->path(), e2) != static_cast<std::uintmax_t>(-1) && !e2) ++removed;
  }
  return removed;
}

void note_temporary_file(const std::string& path) { put(kTemporary, path); }

void note_intermediate_file(const std::string& path) { put(kIntermediate, path); }

void forget_file(const std::string& path) {
  if (!g_claimed.load()) return;
  for (Slot& s : g_slots)
    if (s.kind.load() != kFree && std::strcmp(s.path, path.c_str()) == 0) s.kind.store(kFree);
}

void note_table_written() { g_table_written.store(true); }

void note_table_pending() { g_table_written.store(false); }

void release_run_folder() {
  if (!g_claimed.load()) return;
  for (Slot& s : g_slots) s.kind.store(kFree);
  restore_handlers();
  g_claimed.store(false);
  forget_scratch_folder();
  // The file goes before the lock, so that a run waiting for it takes a new one.
  ::unlink(g_lock_path);
  g_lock_path[0] = '\0';
  ::close(g_lock_fd);
  g_lock_fd = -1;
}

std::string abandon_run() {
  if (g_claimed.load()) {
    remove_registered(true);
    clear_scratch();
    release_run_folder();
  }
  return g_table_written.load() ? "" : g_unwritten;
}

}  // namespace olg
