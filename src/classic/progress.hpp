// Console progress bar of the reformed transitions: a 20-cell bar with a
// percentage, shown while the iteration runs.  Its text and step counter belong to
// the run (RunProgress) and are never reset, so a later transition starts from what
// an earlier one left.
#pragma once

#include <array>
#include <cstdio>

#include "model/choices.hpp"

namespace olg {

// The bar's text and step counter: live for the whole run, never reset.
struct ProgressBar {
  std::array<char, 27> bar_text{'?', '?', '?', '%', ' ', '|', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', '|'};
  int bar_step = 0;
};

// Shows step n (0..20): writes 5n into the percentage field, fills cells 1..n
// (cells already filled stay filled) and prints "+", a carriage return and the
// 27 characters of the bar as one line.
void show_progress(ProgressBar& bar, int n, std::FILE* out = stdout);

// The step cap of the bar in a transition of this kind: 20 in the 1999 transition, 19 in
// the switches; 0 in the baseline transition, which shows no bar.
int progress_cap(TransitionKind kind);

// The calling rule, applied at the head of iteration `iter` of a transition.
// S is the error sum left by the previous iteration; e0 (kept by the caller for
// one transition) receives S in iteration 2.  From iteration 3 on the bar shows
// its current step once iter > ((bar_step - 2)/18) * ln(e0/tol) / (ln(e0/S)/(iter - 1)),
// and the step counter then moves up by one, up to `cap`.
void progress_at_iteration(ProgressBar& bar, long iter, double S, double tol, double& e0, int cap,
                           std::FILE* out = stdout);

}  // namespace olg
