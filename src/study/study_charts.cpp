#include "study/study_charts.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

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

// Runs argv (no shell), its standard output to ours or to /dev/null; the exit status,
// or -1 with the reason in `why` when it could not run.
int run_tool(const std::vector<std::string>& argv, bool quiet, std::string& why) {
  std::fflush(stdout);
  std::fflush(stderr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    why = std::strerror(rc);
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) {
      why = std::strerror(errno);
      return -1;
    }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  why = fmt::format("stopped by signal {}", WTERMSIG(status));
  return -1;
}

}  // namespace

std::vector<std::string> draw_study_charts(const ChartRequest& r, nlohmann::json& manifest) {
  auto note = [&](const std::string& text) {
    if (!r.quiet) std::printf("%s\n", text.c_str());
    manifest["notes"].push_back(text);
  };
  if (!gnuplot_installed()) {
    note("charts skipped: gnuplot is not installed (apt-get install gnuplot-nox)");
    return {};
  }
  const std::string tools = tools_dir();
  if (tools.empty()) {
    note("charts skipped: the chart tools (tools/plot_study) were not found; set OLG_TOOLS_DIR to their folder");
    return {};
  }
  std::vector<std::vector<std::string>> runs;
  if (r.results_table)
    runs.push_back({tools + "/plot_results", (fs::path(r.out_dir) / "results.csv").string(), "--label", r.label});
  runs.push_back({tools + "/plot_study", r.out_dir, "--label", r.label});
  // (a second of slack for file systems whose times are coarse)
  const auto start = fs::file_time_type::clock::now() - std::chrono::seconds(1);
  for (const auto& argv : runs) {
    std::string why;
    const int status = run_tool(argv, r.quiet, why);
    if (status != 0) {
      const std::string w = status < 0 ? fmt::format("charts: {} could not run ({})", argv[0], why)
                                       : fmt::format("charts: {} failed (exit status {})", argv[0], status);
      std::fprintf(stderr, "warning: %s\n", w.c_str());
      manifest["warnings"].push_back(w);
    }
  }
  // The chart files this drawing wrote.
  std::vector<std::string> written;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(r.out_dir, ec)) {
    const std::string name = e.path().filename().string();
    const std::string ext = e.path().extension().string();
    if (name.rfind("chart_", 0) == 0 && (ext == ".png" || ext == ".svg") && e.last_write_time(ec) >= start)
      written.push_back(e.path().string());
  }
  std::sort(written.begin(), written.end());
  return written;
}

}  // namespace olg
