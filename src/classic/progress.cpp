#include "classic/progress.hpp"

#include <cmath>

namespace olg {

void show_progress(ProgressBar& bar, int n, std::FILE* out) {
  // Percentage 5n, right-aligned in characters 1..3.
  const int pct = 5 * n;
  char field[4];
  std::snprintf(field, sizeof field, "%3d", pct);
  bar.bar_text[0] = field[0];
  bar.bar_text[1] = field[1];
  bar.bar_text[2] = field[2];
  // Cells 1..n are characters 7..6+n; no cell is ever cleared.
  for (int i = 1; i <= n && i <= 20; ++i) bar.bar_text[static_cast<std::size_t>(5 + i)] = '=';

  // A console line like every other: one leading blank, then "+", a carriage return
  // (on a terminal the bar overwrites the "+") and the 27 characters of the bar.
  char line[31];
  line[0] = ' ';
  line[1] = '+';
  line[2] = '\r';
  for (std::size_t k = 0; k < bar.bar_text.size(); ++k) line[3 + k] = bar.bar_text[k];
  line[30] = '\n';
  std::fwrite(line, 1, sizeof line, out);
  std::fflush(out);
}

int progress_cap(TransitionKind kind) {
  switch (kind) {
    case TransitionKind::Baseline: return 0;
    case TransitionKind::Funded: return 20;
    case TransitionKind::Switch: return 19;
  }
  return 0;
}

void progress_at_iteration(ProgressBar& bar, long iter, double S, double tol, double& e0, int cap, std::FILE* out) {
  if (iter <= 1) return;
  if (iter == 2) {
    e0 = S;
    return;
  }
  // X1/X2 estimates the total number of iterations from the mean log-decrease so far.
  const double X1 = std::log(e0 / tol);
  const double X2 = std::log(e0 / S) / static_cast<double>(iter - 1);
  // IEEE arithmetic on purpose: no progress (X2 = 0) gives +inf, -inf or NaN, and
  // only -inf lets the comparison pass.
  const double threshold = (static_cast<double>(bar.bar_step - 2) / 18.0) * X1 / X2;
  if (static_cast<double>(iter) > threshold) {
    show_progress(bar, bar.bar_step, out);
    bar.bar_step = bar.bar_step + 1 < cap ? bar.bar_step + 1 : cap;
  }
}

}  // namespace olg
