// Whole study runs against the classic run, measured in one call: the wall time of
// each as the ratio of the study run to the classic run of the same household and
// financing, the evaluations of the map per transition, and the peak memory of each.
//
// Usage: olg_study_ratio [--rounds N] [--methods LIST] [--variants all|H F] [--program PATH]
//   --rounds N      rounds of measurement (default 7); the medians are printed
//   --methods LIST  comma-separated solver.method values of the study runs (default
//                   "damped,anderson,newton"; any method the program knows)
//   --variants      household (0 patient, 1 impatient) and financing (0 debt, 1 tax),
//                   default "0 0"; all: the four
//   --program PATH  the program (default: the olg_pensions of this build)
//
// The runs are whole processes of the program, started as a user starts them, each
// in a fresh folder: the classic run "0 H F" in a copy of the default data (standard
// input closed, so that it does not wait for ENTER), the study run with --data,
// --out, --household, --financing, --set solver.method=M, --quiet and --no-charts (the
// charts are gnuplot's work, drawn after the run, and the classic run draws none).  Every round
// runs the classic program and each method in turn, the order rotating from round to
// round, so that a change of the machine's load falls on all of them alike: the ratio
// of a round is taken within the round, and the median of the ratios is printed with
// their range.  The machine's load average is printed before and after.  Wall time is
// the time from the start of the process to its end; peak memory the resident set
// the system reports for the process (getrusage's ru_maxrss).  Evaluations per
// transition are the iterations in the study's manifest.json (warm-up included), with
// the evaluations the run spent on a Jacobian (jacobian_evaluations) and the largest of
// each transition's accuracy certificate (market, budget and Euler residuals).
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace fs = std::filesystem;

namespace {

#ifndef OLG_PROGRAM_PATH
#define OLG_PROGRAM_PATH "olg_pensions"
#endif

struct Measured {
  double seconds = 0;
  long max_rss_kb = 0;
  int status = -1;
};

// Runs argv in dir, standard input from /dev/null, output to /dev/null.
Measured run(const std::string& dir, const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  Measured m;
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "olg_study_ratio: cannot start %s\n", args[0]);
    std::exit(2);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  m.max_rss_kb = ru.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  posix_spawn_file_actions_destroy(&fa);
  return m;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a.empty() ? "unknown" : a + " " + b + " " + c;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string f; std::getline(in, f, sep);)
    if (!f.empty()) out.push_back(f);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::vector<std::string> methods{"damped", "anderson", "newton"};
  std::vector<std::pair<int, int>> variants{{0, 0}};
  std::string program = std::getenv("OLG_PROGRAM") ? std::getenv("OLG_PROGRAM") : OLG_PROGRAM_PATH;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--methods" && i + 1 < argc) {
      methods = split(argv[++i], ',');
    } else if (a == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else if (a == "--variants" && i + 1 < argc && std::string(argv[i + 1]) == "all") {
      variants = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
      ++i;
    } else if (a == "--variants" && i + 2 < argc) {
      variants = {{std::atoi(argv[i + 1]), std::atoi(argv[i + 2])}};
      i += 2;
    } else {
      std::fprintf(stderr, "usage: olg_study_ratio [--rounds N] [--methods LIST] [--variants all|H F] [--program PATH]\n");
      return 2;
    }
  }
  program = fs::absolute(program).string();
  const std::string data = fs::absolute(fs::path(OLG_SOURCE_DIR) / "data").string();
  char tmpl[] = "/tmp/olg_study_ratio_XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const fs::path work = tmpl;

  std::printf("program: %s\nrounds: %d; load average before: %s\n", program.c_str(), rounds, load_average().c_str());
  int failures = 0;
  for (const auto& [hh, fin] : variants) {
    const std::string args = fmt::format("{} {}", hh, fin);
    const fs::path classic_dir = work / fmt::format("classic_{}_{}", hh, fin);
    fs::create_directories(classic_dir);
    for (const auto& e : fs::directory_iterator(data))
      if (e.path().filename().string().rfind("_data_", 0) == 0) fs::copy_file(e.path(), classic_dir / e.path().filename());

    const std::size_t kinds = methods.size() + 1;  // 0: classic, 1..: the methods
    std::vector<std::vector<double>> seconds(kinds), ratios(kinds);
    std::vector<long> rss(kinds, 0);
    std::vector<std::string> evaluations(kinds);
    for (int r = 0; r < rounds; ++r) {
      std::vector<double> round(kinds, 0.0);
      for (std::size_t q = 0; q < kinds; ++q) {
        const std::size_t k = (q + static_cast<std::size_t>(r)) % kinds;  // the order rotates
        Measured m;
        if (k == 0) {
          m = run(classic_dir.string(), {program, "0", std::to_string(hh), std::to_string(fin)});
        } else {
          const fs::path out = work / fmt::format("study_{}_{}_{}", hh, fin, methods[k - 1]);
          fs::remove_all(out);
          m = run(work.string(), {program, "--data", data, "--out", out.string(), "--household",
                                  hh ? "impatient" : "patient", "--financing", fin ? "tax" : "debt", "--set",
                                  "solver.method=" + methods[k - 1], "--quiet", "--no-charts"});
          if (r == 0) {
            // Evaluations of the map per transition, from the manifest.
            std::ifstream in(out / "manifest.json");
            const auto j = nlohmann::json::parse(in, nullptr, false);
            long total = 0;
            std::string list;
            double worst[3] = {0, 0, 0};
            const char* residuals[3] = {"market_residual", "budget_residual", "euler_residual"};
            if (!j.is_discarded())
              for (const auto& s : j["scenarios"])
                for (const auto& x : s["solvers"])
                  if (x["solver"].get<std::string>().find("transition") != std::string::npos) {
                    const long it = x["iterations"].get<long>();
                    total += it;
                    list += (list.empty() ? "" : " / ") + std::to_string(it);
                    for (int q = 0; q < 3; ++q) worst[q] = std::max(worst[q], x.value(residuals[q], 0.0));
                  }
            evaluations[k] = fmt::format("{} = {} (+ {} for a Jacobian); residuals: market {:.1e}, budget {:.1e}, "
                                         "Euler {:.1e}",
                                         list, total, j.is_discarded() ? 0L : j.value("jacobian_evaluations", 0L),
                                         worst[0], worst[1], worst[2]);
          }
        }
        if (m.status != 0) {
          std::fprintf(stderr, "olg_study_ratio: \"%s\" %s ended with status %d\n", args.c_str(),
                       k == 0 ? "classic" : methods[k - 1].c_str(), m.status);
          ++failures;
        }
        round[k] = m.seconds;
        seconds[k].push_back(m.seconds);
        rss[k] = std::max(rss[k], m.max_rss_kb);
      }
      for (std::size_t k = 1; k < kinds; ++k) ratios[k].push_back(round[k] / round[0]);
    }
    std::printf("\"%s\": classic run %.3f s (median), peak memory %.1f MB\n", args.c_str(), median(seconds[0]),
                rss[0] / 1024.0);
    for (std::size_t k = 1; k < kinds; ++k) {
      const auto [lo, hi] = std::minmax_element(ratios[k].begin(), ratios[k].end());
      std::printf("  study %-9s %.3f s, ratio to classic %.3f (rounds %.3f..%.3f), peak memory %.1f MB, "
                  "evaluations per transition %s\n",
                  methods[k - 1].c_str(), median(seconds[k]), median(ratios[k]), *lo, *hi, rss[k] / 1024.0,
                  evaluations[k].c_str());
    }
  }
  std::printf("load average after: %s\n", load_average().c_str());
  std::error_code ec;
  fs::remove_all(work, ec);
  return failures ? 1 : 0;
}
