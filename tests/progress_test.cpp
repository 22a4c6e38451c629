#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/state.hpp"
#include "classic/progress.hpp"

namespace olg {
namespace {

// Collects what the bar writes to a FILE*.
class Capture {
 public:
  Capture() : f_(std::tmpfile()) {}
  ~Capture() { std::fclose(f_); }
  std::FILE* file() { return f_; }
  // Everything written since the last call.
  std::string take() {
    std::fflush(f_);
    const long end = std::ftell(f_);
    std::string s(static_cast<std::size_t>(end - pos_), '\0');
    std::fseek(f_, pos_, SEEK_SET);
    if (!s.empty() && std::fread(s.data(), 1, s.size(), f_) != s.size()) s = "<read error>";
    pos_ = end;
    std::fseek(f_, end, SEEK_SET);
    return s;
  }

 private:
  std::FILE* f_;
  long pos_ = 0;
};

std::string line(const char* bar) { return std::string(" +\r") + bar + "\n"; }

TEST(ProgressBar, ExactBytesOfEachStep) {
  ProgressBar bar;
  Capture out;
  show_progress(bar, 0, out.file());
  EXPECT_EQ(out.take(), line("  0% |                    |"));
  show_progress(bar, 1, out.file());
  EXPECT_EQ(out.take(), line("  5% |=                   |"));
  show_progress(bar, 5, out.file());
  EXPECT_EQ(out.take(), line(" 25% |=====               |"));
  // A lower step never clears cells.
  show_progress(bar, 3, out.file());
  EXPECT_EQ(out.take(), line(" 15% |=====               |"));
  show_progress(bar, 20, out.file());
  const std::string full = out.take();
  EXPECT_EQ(full, line("100% |====================|"));
  EXPECT_EQ(full.size(), 31u);
  EXPECT_EQ(full[2], '\x0d');
  EXPECT_EQ(full.substr(0, 2), " +");
  EXPECT_EQ(bar.bar_step, 0);  // show_progress leaves the counter alone
}

// Runs the calling rule for iterations 1..last with the error sums S(iter) and
// returns the iterations at which something was printed and the steps shown.
struct Shown {
  std::vector<long> iters;
  std::vector<std::string> lines;
};
template <class F>
Shown run_rule(ProgressBar& bar, long last, double tol, int cap, F S) {
  Capture out;
  Shown shown;
  double e0 = -1;
  for (long iter = 1; iter <= last; ++iter) {
    progress_at_iteration(bar, iter, S(iter), tol, e0, cap, out.file());
    const std::string s = out.take();
    if (iter <= 2) {
      EXPECT_EQ(s, "") << iter;
    }
    if (iter == 2) {
      EXPECT_EQ(e0, S(2));
    }
    if (!s.empty()) {
      shown.iters.push_back(iter);
      shown.lines.push_back(s);
    }
  }
  return shown;
}

TEST(ProgressBar, CallingRuleFollowsTheEstimatedTotal) {
  // e0 = 1 and S(iter) = exp(-(iter - 2)) after the first iteration, so that the
  // estimated total X1/X2 is 36.5 * (iter - 1)/(iter - 2): close to 36.5 late on.
  // With a constant estimate E, step n (n >= 3) is due once iter > (n - 2)/18 * E.
  const double tol = std::exp(-36.5);
  auto S = [](long iter) { return iter == 1 ? 1e9 : std::exp(-static_cast<double>(iter - 2)); };
  ProgressBar bar;
  Shown shown = run_rule(bar, 60, tol, 20, S);
  // Independent check: replay the rule by hand from the definitions.
  std::vector<long> expect;
  int step = 0;
  for (long iter = 3; iter <= 60; ++iter) {
    const double estimate = 36.5 * static_cast<double>(iter - 1) / static_cast<double>(iter - 2);
    if (iter > (step - 2) / 18.0 * estimate) {
      expect.push_back(iter);
      step = std::min(step + 1, 20);
    }
  }
  EXPECT_EQ(shown.iters, expect);
  // Steps 0, 1, 2 appear in the first three iterations that reach the test.
  ASSERT_GE(shown.lines.size(), 3u);
  EXPECT_EQ(shown.iters[0], 3);
  EXPECT_EQ(shown.iters[2], 5);
  EXPECT_EQ(shown.lines[0], line("  0% |                    |"));
  EXPECT_EQ(shown.lines[2], line(" 10% |==                  |"));
  // The run ends at the cap; step 20 is shown again in every later iteration.
  EXPECT_EQ(bar.bar_step, 20);
  EXPECT_EQ(shown.lines.back(), line("100% |====================|"));
  EXPECT_EQ(shown.iters.back(), 60);
  EXPECT_EQ(shown.iters[shown.iters.size() - 2], 59);

  // A second transition with cap 19 starts from the counter and cells left behind:
  // it shows 100 % once, then 95 % with all cells still filled.
  Shown second = run_rule(bar, 60, tol, 19, S);
  ASSERT_GE(second.lines.size(), 2u);
  EXPECT_GT(second.iters[0], 36);
  EXPECT_EQ(second.lines[0], line("100% |====================|"));
  EXPECT_EQ(second.lines[1], line(" 95% |====================|"));
  EXPECT_EQ(bar.bar_step, 19);
}

TEST(ProgressBar, NoProgressSinceTheFirstIteration) {
  // S == e0 makes X2 zero: the threshold is -inf below step 2 (printed), NaN at
  // step 2 and +inf above (nothing printed, counter unchanged).
  const struct {
    int step;
    bool prints;
  } cases[] = {{0, true}, {1, true}, {2, false}, {3, false}, {20, false}};
  for (const auto& c : cases) {
    ProgressBar bar;
    bar.bar_step = c.step;
    Capture out;
    double e0 = 0.7;
    progress_at_iteration(bar, 3, 0.7, 0.05, e0, 20, out.file());
    EXPECT_EQ(!out.take().empty(), c.prints) << c.step;
    EXPECT_EQ(bar.bar_step, c.prints ? c.step + 1 : c.step) << c.step;
  }
}

}  // namespace
}  // namespace olg
