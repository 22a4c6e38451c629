/*
 * Turns two solved scenarios into one percentage per birth cohort, then into a line of text.
 * consumption_equivalents walks each cohort along its diagonal of the age-by-period tables, adding
 * weighted log differences, and stores NaN where the data cannot be used. summarize_welfare scans
 * those values in birth order for extremes, sign changes and the last cohort's value, and
 * summary_text words the result. Both classify values against a tolerance, so they need the same
 * one.
 */
#include "study/welfare.hpp"
#include "model/calendar.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "model/error.hpp"

namespace olg {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Age j is 19 + j years old.

// Net consumption and leisure of one cell; the text of the fault when either is
// not finite and positive (empty when the cell is usable).
// (cell_usable is the test alone, for the loop over every cell; the text is formed only
// for the cell that fails it.)
bool cell_usable(const WelfareTables& s, int j, int t, double& net_c, double& leisure) {
  net_c = s.c(j, t) / (1.0 + s.tC(t));
  leisure = 1.0 - s.l(j, t);
  return std::isfinite(net_c) && net_c > 0.0 && std::isfinite(leisure) && leisure > 0.0;
}

// Repeats the test of cell_usable and must keep the same conditions: the caller leaves its loop on
// a failed cell and relies on a non-empty text to mark the cohort undefined. With an empty text, a
// partial sum would become the result.
std::string cell_fault(const WelfareTables& s, int j, int t, double& net_c, double& leisure) {
  const double c = s.c(j, t), tax = 1.0 + s.tC(t), l = s.l(j, t);
  net_c = c / tax;
  leisure = 1.0 - l;
  if (!(std::isfinite(net_c) && net_c > 0.0))
    return fmt::format("{}: consumption {} with consumption-tax rate {} at age {} in {}: net consumption not positive",
                       s.name, c, s.tC(t), age_of_index(j), year_of_period(t));
  if (!(std::isfinite(leisure) && leisure > 0.0))
    return fmt::format("{}: hours {} at age {} in {}: leisure not positive", s.name, l, age_of_index(j),
                       year_of_period(t));
  return {};
}

}  // namespace

CohortSpan cohort_span(int birth_year) {
  CohortSpan s;
  s.t0 = entry_period(birth_year);  // age 20 in the year b + 20
  // Born in 1970: t0 = −8, so t1 = 1 and j1 = 10, age 29 in 1999. Born in 1990: t0 = t1 = 12 and
  // j1 = 1.
  s.t1 = std::max(1, s.t0);
  s.j1 = s.t1 - s.t0 + 1;
  return s;
}

CohortWelfare consumption_equivalents(const WelfareTables& reference, const WelfareTables& reform,
                                      const WelfareSettings& s) {
  // The negated range refuses NaN too. Zero is excluded because phi divides the utility change
  // below.
  if (!(s.phi > 0.0 && s.phi <= 1.0))
    throw RunError(fmt::format("welfare: the consumption weight phi must lie in (0, 1], not {}", s.phi));
  if (!(s.delta > 0.0 && std::isfinite(s.delta)))
    throw RunError(fmt::format("welfare: the discount factor delta must be positive, not {}", s.delta));

  CohortWelfare out;
  const double phi = s.phi, psi = 1.0 - s.phi;
  for (int i = 0; i < kCohorts; ++i) {
    const int b = kFirstBirthYear + i;
    const CohortSpan span = cohort_span(b);
    std::string fault;
    const double pi1 = s.pi(span.j1, span.t1);
    if (!(std::isfinite(pi1) && pi1 > 0.0))
      fault = fmt::format("survival {} at age {} in {}: no one of the cohort to judge", pi1, age_of_index(span.j1),
                          year_of_period(span.t1));
    // ΔU = U_S − U_R summed term by term: a scenario against itself gives exactly 0,
    // and a small change keeps its relative precision.
    double dU = 0.0, wsum = 0.0, disc = 1.0;
    // disc advances in the loop header, so the continue for a zero weight still moves the discount
    // power along with the age.
    for (int j = span.j1; j <= J && fault.empty(); ++j, disc *= s.delta) {
      const int t = span.t0 + j - 1;
      const double w = disc * (s.pi(j, t) / pi1);
      if (!(std::isfinite(w) && w >= 0.0)) {
        fault = fmt::format("survival {} at age {} in {} is not a finite share", s.pi(j, t), age_of_index(j),
                            year_of_period(t));
        break;
      }
      if (w == 0.0) continue;  // no survivors: the cell is not read
      double cR, lR, cS, lS;
      if (!cell_usable(reference, j, t, cR, lR)) {
        fault = cell_fault(reference, j, t, cR, lR);
        break;
      }
      if (!cell_usable(reform, j, t, cS, lS)) {
        fault = cell_fault(reform, j, t, cS, lS);
        break;
      }
      dU += w * (phi * std::log(cS / cR) + psi * std::log(lS / lR));
      wsum += w;
    }
    // The first weight is exactly 1, so wsum is at least 1 when no fault was found; after a fault
    // this value is discarded. Example: consumption 1 % higher at every age with unchanged hours
    // gives dU = phi·ln(1.01)·wsum, hence a CEV of 1. expm1 keeps the digits that exp(x) − 1 would
    // lose for a tiny change.
    double cev = 100.0 * std::expm1(dU / (phi * wsum));
    if (fault.empty() && !std::isfinite(cev))
      fault = fmt::format("the welfare change {} is not a finite number", cev);
    if (!fault.empty()) {
      cev = kNaN;
      if (out.undefined++ == 0) out.first_fault = fmt::format("cohort born {}: {}", b, fault);
    }
    out.cev[static_cast<std::size_t>(i)] = cev;
  }
  return out;
}

WelfareSummary summarize_welfare(const CohortValues& cev, double tol) {
  WelfareSummary s;
  for (int i = 0; i < kCohorts; ++i) {
    const int b = kFirstBirthYear + i;
    const double v = cev[static_cast<std::size_t>(i)];
    if (!std::isfinite(v)) {
      if (s.undefined++ == 0) s.first_undefined = b;
      continue;
    }
    // Taken before the birth-year cut-off below, which the last cohort would not pass.
    if (i == kCohorts - 1) s.long_run = v;
    if (b > kSummaryLastBirthYear) continue;
    if (v > tol && (!s.top_gainer || v > s.top_gain)) {
      s.top_gainer = b;
      s.top_gain = v;
    }
    if (v < -tol && (!s.top_loser || v < s.top_loss)) {
      s.top_loser = b;
      s.top_loss = v;
    }
    if (i == 0) continue;
    const double prev = cev[static_cast<std::size_t>(i - 1)];  // a NaN neighbour compares false both ways
    // Only the first turn of each kind is kept. Values of 0.3 and then −0.2 end the gains at the
    // second cohort, with −0.2 stored. An undefined cohort between them hides the turn: it is
    // skipped itself and then fails the comparison as predecessor.
    if (!s.gains_end && prev > tol && v <= tol) s.gains_end = WelfareSummary::Turn{b, v};
    if (!s.losses_end && prev < -tol && v >= -tol) s.losses_end = WelfareSummary::Turn{b, v};
  }
  return s;
}

namespace {

std::string turn_text(const WelfareSummary::Turn& turn, bool from_gains, double tol) {
  // The stored value tells a crossing from a stop inside the tolerance band: after gains, −0.2
  // reads as turning into losses, 0 as gains ending.
  const bool flips = from_gains ? turn.cev < -tol : turn.cev > tol;
  const char* what = from_gains ? (flips ? "gains turn into losses" : "gains end")
                                : (flips ? "losses turn into gains" : "losses end");
  return fmt::format("{} with the cohort born {}", what, turn.birth_year);
}

}  // namespace

std::string summary_text(std::string_view comparison, const WelfareSummary& s, double tol) {
  std::string text = fmt::format("{}: ", comparison);
  text += s.top_gainer ? fmt::format("largest gain {:+.2f} % (born {})", s.top_gain, *s.top_gainer)
                       : std::string("no cohort gains");
  text += s.top_loser ? fmt::format(", largest loss {:+.2f} % (born {})", s.top_loss, *s.top_loser)
                      : std::string(", no cohort loses");
  // The turns in the order they happen along the birth years.
  const WelfareSummary::Turn* turns[2] = {s.gains_end ? &*s.gains_end : nullptr,
                                          s.losses_end ? &*s.losses_end : nullptr};
  const bool swap = turns[0] && turns[1] && turns[1]->birth_year < turns[0]->birth_year;
  const char* sep = "; ";
  for (int k = 0; k < 2; ++k) {
    // which is the kind of turn, not its printing position, so 0 still means gains after a swap.
    const int which = swap ? 1 - k : k;
    if (!turns[which]) continue;
    text += sep;
    text += turn_text(*turns[which], which == 0, tol);
    sep = ", ";
  }
  if (s.long_run)  // within the tolerance: no change
    text += fmt::format("; long run {:+.2f} % (born {})", std::fabs(*s.long_run) <= tol ? 0.0 : *s.long_run,
                        kFirstBirthYear + kCohorts - 1);
  if (s.undefined > 0)
    text += fmt::format("; {} cohort{} undefined (first born {})", s.undefined, s.undefined == 1 ? "" : "s",
                        s.first_undefined);
  return text;
}

}  // namespace olg
