#include "study/study_charts.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "files/run_files.hpp"
#include "files/text_io.hpp"

extern char** environ;

namespace olg {

namespace {

namespace fs = std::filesystem;

bool executable(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// The gnuplot executable: GNUPLOT (a path, or a name looked up on PATH), else gnuplot.
bool gnuplot_installed() {
  const char* g = std::getenv("GNUPLOT");
  const std::string name = g && *g ? g : "gnuplot";
  if (name.find('/') != std::string::npos) return executable(name);
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    if (executable(fs::path(dir.empty() ? "." : dir) / name)) return true;
    start = end + 1;
  }
  return false;
}

// The folder of the chart tools (see the header), "" when none holds plot_study.
std::string tools_dir() {
  std::vector<fs::path> candidates;
  if (const char* t = std::getenv("OLG_TOOLS_DIR"); t && *t) candidates.emplace_back(t);
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) candidates.push_back(self.parent_path().parent_path() / "tools");
#ifdef OLG_TOOLS_DIR
  candidates.emplace_back(OLG_TOOLS_DIR);
#endif
  for (const fs::path& c : candidates)
    if (executable(c / "plot_study")) return c.string();
  return "";
}

// The whole content of a memory file.
std::string contents(int fd) {
  std::string text;
  if (::lseek(fd, 0, SEEK_SET) < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// Runs argv (no shell) in a process group of its own, its standard output and error
// kept in `out` and `err`; the exit status, or -1 with the reason in `why` when it
// could not run or was stopped by a signal.
int run_tool(const std::vector<std::string>& argv, std::string& out, std::string& err, std::string& why) {
  std::fflush(stdout);
  std::fflush(stderr);
  const int out_fd = ::memfd_create("olg_chart_stdout", MFD_CLOEXEC);
  const int err_fd = ::memfd_create("olg_chart_stderr", MFD_CLOEXEC);
  if (out_fd < 0 || err_fd < 0) {
    why = std::strerror(errno);
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
    return -1;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The stop signals are held back until the child's group is noted, so that a stop
  // never misses it; the child takes the default handling back before it runs the tool.
  sigset_t stop, before;
  sigemptyset(&stop);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop, sig);
  ::sigprocmask(SIG_BLOCK, &stop, &before);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction sa {};
      if (::sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_IGN) {
        sa = {};
        sa.sa_handler = SIG_DFL;
        ::sigaction(sig, &sa, nullptr);
      }
    }
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::execve(args[0], args.data(), environ);
    const char* reason = std::strerror(errno);
    if (::write(2, reason, std::strlen(reason)) < 0) {
      // Nothing more to say.
    }
    ::_exit(127);
  }
  const int fork_errno = errno;
  if (pid > 0) {
    ::setpgid(pid, pid);  // as the child does, whichever runs first
    note_child_group(pid);
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  int status = 0;
  int rc = -1;
  if (pid < 0) {
    why = std::strerror(fork_errno);
  } else {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    note_child_group(0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
      why = contents(err_fd);
    } else if (WIFEXITED(status)) {
      rc = WEXITSTATUS(status);
    } else {
      why = fmt::format("stopped by signal {}", WTERMSIG(status));
    }
  }
  out = contents(out_fd);
  err = contents(err_fd);
  ::close(out_fd);
  ::close(err_fd);
  return rc;
}

// The last line of a text that holds anything.
std::string last_line(const std::string& text) {
  std::size_t end = text.find_last_not_of("\n ");
  if (end == std::string::npos) return "";
  const std::size_t begin = text.rfind('\n', end);
  return text.substr(begin == std::string::npos ? 0 : begin + 1, end + 1 - (begin == std::string::npos ? 0 : begin + 1));
}

bool chart_name(const std::string& name) {
  return name.rfind("chart_", 0) == 0 && (name.ends_with(".png") || name.ends_with(".svg"));
}

}  // namespace

ChartDrawing draw_study_charts(const ChartRequest& r, const RunFolder& folder, nlohmann::json& manifest) {
  ChartDrawing drawing;
  auto note = [&](const std::string& text) {
    if (!r.quiet) std::printf("%s\n", printable_line(text).c_str());
    manifest["notes"].push_back(text);
  };
  auto warning = [&](const std::string& w) {
    std::fprintf(stderr, "warning: %s\n", printable_line(w).c_str());
    manifest["warnings"].push_back(w);
  };
  if (!gnuplot_installed()) {
    note("charts skipped: gnuplot is not installed (apt-get install gnuplot-nox)");
    return drawing;
  }
  const std::string tools = tools_dir();
  if (tools.empty()) {
    note("charts skipped: the chart tools (tools/plot_study) were not found; set OLG_TOOLS_DIR to their folder");
    return drawing;
  }
  // The tools read the staged tables and draw beside them, in the scratch folder, which
  // they reach through the run's handle on it (an absolute path: never read as an option).
  const std::string dir = folder.scratch_path_for_children();
  std::vector<std::vector<std::string>> runs;
  if (r.results_table) runs.push_back({tools + "/plot_results", dir + "/results.csv", "--label", r.label});
  runs.push_back({tools + "/plot_study", dir, "--label", r.label});
  if (!r.settings.empty()) runs.back().insert(runs.back().end(), {"--settings", dir + "/" + r.settings});
  for (const auto& argv : runs) {
    std::string out, err, why;
    const int status = run_tool(argv, out, err, why);
    out = folder.as_shown(out);
    err = folder.as_shown(err);
    if (!r.quiet) drawing.console += out;
    if (status == 0) {
      if (!err.empty()) std::fputs(err.c_str(), stderr);
      continue;
    }
    const std::string said = last_line(err);
    warning(status < 0 ? fmt::format("charts: {} could not run ({})", argv[0], last_line(folder.as_shown(why)))
                       : fmt::format("charts: {} failed (exit status {}){}{}", argv[0], status,
                                     said.empty() ? "" : ": ", said));
  }
  // The charts drawn: regular files that hold something (one written empty, on a full
  // disk, is dropped rather than put in place of an earlier one).
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder.scratch_path(), ec)) {
    const std::string name = e.path().filename().string();
    if (!chart_name(name)) continue;
    struct stat st;
    if (::fstatat(folder.scratch(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_size > 0) {
      drawing.files.push_back(name);
      continue;
    }
    warning(fmt::format("charts: {} was written empty or is not a file; it is not kept", folder.file(name)));
    if (::unlinkat(folder.scratch(), name.c_str(), 0) != 0 && errno == EISDIR) {
      std::error_code e2;
      fs::remove_all(fs::path(folder.scratch_path()) / name, e2);
    }
  }
  std::sort(drawing.files.begin(), drawing.files.end());
  return drawing;
}

}  // namespace olg
