/*
 * Reads a file of study points, checks it whole, then solves the points one after the other in
 * this process and counts those that fail. Errors in the arguments or the file end the batch with
 * status 2 before a point runs. One SharedRuns object passes through the points in file order,
 * carrying solver state from one to the next, except what cold starts switch off or clear. Around
 * each study, stdout and stderr are pointed at the point's files and then put back, so the batch's
 * own messages go to the original streams.
 */
#include "study/batch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "files/run_files.hpp"
#include "files/safe_files.hpp"
#include "files/text_io.hpp"
#include "model/error.hpp"
#include "model/warnings.hpp"
#include "run/sequence.hpp"
#include "study/study.hpp"
#include "study/study_run.hpp"

namespace olg {

namespace {

constexpr std::size_t kMaxBatchBytes = 64u << 20;
constexpr const char* kUsage = "usage: olg_pensions --batch FILE [--cold-starts]";

struct Point {
  int line = 0;
  std::vector<std::string> args;
  std::string out, err, status;  // "" when not given
};

// The points of the batch file; throws RunError naming the file and line.
std::vector<Point> read_points(const std::string& path) {
  const std::string text = read_regular_file(path, kMaxBatchBytes);
  const std::string shown = quote_escaped(path, 200);
  std::vector<Point> points;
  std::size_t at = 0;
  // Blank lines advance the count too, so a reported number matches the line in the file. A last
  // row without a newline ends at text.size(); at then becomes size + 1 and the loop stops.
  for (int line = 1; at < text.size(); ++line) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view row(text.data() + at, end - at);
    at = end + 1;
    if (row.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    auto bad = [&](const std::string& what) {
      return RunError(fmt::format("{} line {}: {}", shown, line, what));
    };
    const nlohmann::json j = nlohmann::json::parse(row, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) throw bad("not a JSON value (each line is one point: {\"args\": [...]})");
    if (!j.is_object()) throw bad("not an object (each line is one point: {\"args\": [...]})");
    Point p;
    p.line = line;
    for (const auto& [key, value] : j.items()) {
      if (key == "args") {
        if (!value.is_array() || value.empty()) throw bad("\"args\" is not a list of the point's arguments");
        for (const auto& a : value) {
          if (!a.is_string()) throw bad("\"args\" holds a value that is not a string");
          p.args.push_back(a.get<std::string>());
        }
      } else if (key == "stdout" || key == "stderr" || key == "status") {
        if (!value.is_string() || value.get<std::string>().empty())
          throw bad(fmt::format("\"{}\" is not a file name", key));
        (key == "stdout" ? p.out : key == "stderr" ? p.err : p.status) = value.get<std::string>();
      } else {
        throw bad(fmt::format("unknown key {} (the keys: args, stdout, stderr, status)", quote_escaped(key, 60)));
      }
    }
    // An empty list is refused above, so this catches an object without the key.
    if (p.args.empty()) throw bad("no \"args\"");
    if (p.args[0].rfind("--", 0) != 0)
      throw bad(fmt::format("the point's first argument {} is not an option: a point is a study run",
                            quote_escaped(p.args[0], 60)));
    for (const std::string& a : p.args)
      if (a == "--batch") throw bad("a point cannot be a batch");
    points.push_back(std::move(p));
  }
  if (points.empty()) throw RunError(fmt::format("{}: holds no point", shown));
  return points;
}

// The standard output or error (fd 1 or 2) of one point, sent to a file and back.
class Redirect {
 public:
  // Duplicates the descriptor first, so back() can restore the original stream after to() has
  // replaced it. The destructor only closes the duplicate; it does not restore, so back() must be
  // called before.
  explicit Redirect(int fd) : fd_(fd), saved_(::dup(fd)) {}
  ~Redirect() {
    if (saved_ >= 0) ::close(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;
  // 0, or the errno of opening `path`.
  int to(const std::string& path) {
    if (path.empty()) return 0;
    // (never through a symbolic link: a link planted in its place fails the point)
    const int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0644);
    if (f < 0) return errno;
    // Text still in the stdio buffer belongs to the old destination; flushed after the dup2 it
    // would land in the point's file.
    std::fflush(fd_ == 1 ? stdout : stderr);
    ::dup2(f, fd_);
    ::close(f);
    moved_ = true;
    return 0;
  }
  void back() {
    if (!moved_ || saved_ < 0) return;
    // Pushes the point's last buffered output into its file before the descriptor changes back.
    std::fflush(fd_ == 1 ? stdout : stderr);
    ::dup2(saved_, fd_);
    moved_ = false;
  }

 private:
  int fd_, saved_;
  bool moved_ = false;
};

// "N\n" as the file path, whole or not at all; "" or what went wrong.
std::string write_status(const std::string& path, int status) {
  try {
    std::string tmp;
    // The text goes to a temporary beside the target and is then renamed over it, so a reader
    // finds the old file or the complete new one, not a part.
    int fd = create_temporary_beside(path, tmp);
    const std::string text = fmt::format("{}\n", status);
    const int err = write_whole(fd, text);
    if (fd >= 0) ::close(fd);
    if (err != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
      // A failed write has its error in err and skips the rename; otherwise errno is the rename's,
      // read here before std::remove can change it.
      const int e = err != 0 ? err : errno;
      std::remove(tmp.c_str());
      return fmt::format("{}: cannot be written ({})", quote_escaped(path, 200), std::strerror(e));
    }
    return {};
  } catch (const std::exception& e) {
    return e.what();
  }
}

// One point: its outputs redirected, the study, its status.  Returns its exit status.
int run_point(const Point& p, const std::string& shown, SharedRuns& shared) {
  // Each point starts as a run of its own would: no warnings of the point before, printed.
  (void)take_warnings();
  print_warnings(true);
  set_unwritten_note("; results.csv was not updated");
  Redirect out(1), err(2);
  int status = 0;
  // Stdout moves first. If a file fails to open, both streams are put back before the message, so
  // it reaches the batch's own stderr; back() does nothing for a stream that never moved.
  for (auto [r, path] : {std::pair<Redirect*, const std::string*>{&out, &p.out}, {&err, &p.err}})
    if (const int e = r->to(*path)) {
      out.back();
      err.back();
      std::fprintf(stderr, "olg_pensions: %s line %d: %s cannot be written (%s)\n", shown.c_str(), p.line,
                   quote_escaped(*path, 200).c_str(), std::strerror(e));
      status = 1;
      break;
    }
  if (status == 0) {
    status = run_study_reporting(p.args, &shared);
    out.back();
    err.back();
  }
  // Reached after a failed redirect too: the status file then holds 1.
  if (!p.status.empty()) {
    const std::string why = write_status(p.status, status);
    if (!why.empty()) {
      std::fprintf(stderr, "olg_pensions: %s line %d: %s\n", shown.c_str(), p.line, printable_line(why).c_str());
      // A status file that cannot be written fails a point that had succeeded; a nonzero status
      // stays as it was.
      if (status == 0) status = 1;
    }
  }
  return status;
}

}  // namespace

int run_batch(const std::vector<std::string>& args) {
  bool cold = false;
  std::optional<std::string> file;
  // Starts at 1 because args[0] is --batch itself. The first argument without leading dashes is
  // the file; a second one, or an unknown option, is refused.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--cold-starts") {
      cold = true;
    } else if (!file && args[i].rfind("--", 0) != 0) {
      file = args[i];
    } else {
      std::fprintf(stderr, "olg_pensions: --batch: unexpected argument %s; %s\n",
                   quote_escaped(args[i], 200).c_str(), kUsage);
      return 2;
    }
  }
  if (!file) {
    std::fprintf(stderr, "olg_pensions: --batch needs the file of its points; %s\n", kUsage);
    return 2;
  }
  std::vector<Point> points;
  try {
    points = read_points(*file);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "olg_pensions: %s\n", printable_line(error_text(e, "reading the batch")).c_str());
    return 2;
  }
  const std::string shown = quote_escaped(*file, 200);
  auto shared = std::make_unique<SharedRuns>();
  shared->workspace.solver_storage.warm.enabled = !cold;
  shared->workspace.steady_starts.enabled = !cold;
  int failed = 0;
  for (const Point& p : points) {
    // From cold starts, nothing of the point before: the quasi-Newton method's secant pairs
    // and the market-clearing forms' solutions and Jacobians (which a transition of the
    // same name would start from) are forgotten too.
    if (cold) {
      shared->workspace.solver_storage.secant.kept.clear();
      shared->workspace.solver_storage.secant.last = -1;
      shared->workspace.solver_storage.markets.clear();
    }
    // Adds 0 or 1 whatever the status: points ending with 0, 2 and 1 give failed = 2.
    failed += run_point(p, shown, *shared) != 0;
  }
  std::printf("batch %s: %zu points, %d failed\n", shown.c_str(), points.size(), failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace olg
