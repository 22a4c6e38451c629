#include "study/ministry_figures.hpp"
#include "model/calendar.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "model/error.hpp"

namespace olg {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Age indices of the dependency ratio: ages 20..64 are j = 1..45, ages 65..99 are j = 46..80.
constexpr int kLastWorkingAgeIndex = 45;

// A zero denominator gives NaN rather than infinity, and a NaN denominator passes through as NaN,
// so nested ratios stay undefined once one part is.
double ratio_or_nan(double num, double den) { return den != 0.0 ? num / den : kNaN; }

// Where a cohort's life reaches the last period: beyond it the values of period T stand.
int clamp_period(int t) { return std::min(t, T); }

}  // namespace

// Each row ties a column name to the CohortRow member that fills it. The order here is the order
// of header and cells alike, so moving a row moves both together.
constexpr CohortColumn kCohortColumnRows[]{
    {"retirement_year", &CohortRow::retirement_year},
    {"retirement_age", &CohortRow::retirement_age},
    {"first_pension_pillar1", &CohortRow::first_pension_pillar1},
    {"first_pension_pillar2", &CohortRow::first_pension_pillar2},
    {"replacement_pillar1", &CohortRow::replacement_pillar1},
    {"replacement_pillar2", &CohortRow::replacement_pillar2},
    {"lifetime_contributions_pillar1", &CohortRow::lifetime_contributions_pillar1},
    {"lifetime_contributions_pillar2", &CohortRow::lifetime_contributions_pillar2},
    {"lifetime_benefits_pillar1", &CohortRow::lifetime_benefits_pillar1},
    {"lifetime_benefits_pillar2", &CohortRow::lifetime_benefits_pillar2},
    {"irr_pillar1", &CohortRow::irr_pillar1},
    {"irr_pillar2", &CohortRow::irr_pillar2},
};
const std::span<const CohortColumn> kCohortColumns{kCohortColumnRows};

// The reform branch needs one rate per year, so it compares every age with age index 1. The
// comparison is exact: even a rounding difference between ages throws.
void contribution_rates(const Model& m, ContributionRates& out) {
  if (m.scenario.kind == TransitionKind::Baseline) {
    out.pillar1.fill(m.par.contrib_rate);
    out.funds.fill(0.0);
    return;
  }
  const ContributionSplit& s = m.split;
  for (int t = 1; t <= T; ++t) {
    const double f = s.ofe_factor(t);
    for (int j = 2; j <= J; ++j)
      if (s.tau_I(j, t) != s.tau_I(1, t) || s.tau_Ia(j, t) != s.tau_Ia(1, t) || s.tau_II(j, t) != s.tau_II(1, t))
        throw RunError(fmt::format("{}: the contribution rates of {} differ between ages; the pillar split of "
                                   "the contributions needs one rate per year",
                                   m.scenario.name, year_of_period(t)));
    // The two shares add up to the full contribution whatever f is. With f = 0.6 and a tau_II of
    // 0.07, the funds get 0.042 and the other 0.028 stays in pillar I.
    out.pillar1(t) = s.tau_I(1, t) + s.tau_Ia(1, t) + (1.0 - f) * s.tau_II(1, t);
    out.funds(t) = f * s.tau_II(1, t);
  }
}

// The columns of aggregates.csv the figures fill (after the solver's paths), in order:
// each figure's row beside the formulas below.
constexpr FigureColumn kFigureColumnRows[]{
    {"pillar1_spending_to_output", &YearFigures::pillar1_spending_to_output},
    {"pillar1_revenue_to_output", &YearFigures::pillar1_revenue_to_output},
    {"pillar2_contributions_to_output", &YearFigures::pillar2_contributions_to_output},
    {"pillar2_benefits_to_output", &YearFigures::pillar2_benefits_to_output},
    {"old_age_dependency", &YearFigures::old_age_dependency},
    {"system_dependency", &YearFigures::system_dependency},
    {"gdp_index", &YearFigures::gdp_index},
    {"gdp_growth", &YearFigures::gdp_growth},
    {"consumption_per_person_index", &YearFigures::consumption_per_person_index},
    {"hours_worked", &YearFigures::hours_worked},
    {"benefit_ratio", &YearFigures::benefit_ratio},
    {"benefit_ratio_pillar1", &YearFigures::benefit_ratio_pillar1},
    {"benefit_ratio_pillar2", &YearFigures::benefit_ratio_pillar2},
    {"implicit_debt_to_output", &YearFigures::implicit_debt_to_output},
    {"decomp_old_age_dependency", &YearFigures::decomp_old_age_dependency},
    {"decomp_coverage", &YearFigures::decomp_coverage},
    {"decomp_benefit_ratio", &YearFigures::decomp_benefit_ratio},
    {"decomp_inverse_employment", &YearFigures::decomp_inverse_employment},
    {"decomp_labour_share", &YearFigures::decomp_labour_share},
    {"population", &YearFigures::population},
    {"entrants", &YearFigures::entrants},
    {"deaths", &YearFigures::deaths},
    {"net_migration", &YearFigures::net_migration},
    {"life_expectancy_65", &YearFigures::life_expectancy_65},
    {"first_pension_to_average_wage", &YearFigures::first_pension_to_average_wage},
};
const std::span<const FigureColumn> kFigureColumns{kFigureColumnRows};

void year_figures(const FigureInputs& in, YearFigures& out) {
  const Demography& d = in.d;
  double level1 = 0.0, cons1 = 0.0;
  for (int t = 1; t <= T; ++t) {
    const int jb = d.jbar(t);
    double n_all = 0, n_old = 0, n_young = 0, pensioners = 0, workers = 0;
    double pay1 = 0, pay2 = 0, cons = 0, hours = 0;
    for (int j = 1; j <= J; ++j) {
      const double n = d.N(j, t);
      n_all += n;
      (j <= kLastWorkingAgeIndex ? n_young : n_old) += n;
      (j < jb ? workers : pensioners) += n;
      pay1 += n * (in.b1(j, t) + in.b1a(j, t));
      pay2 += n * in.b2(j, t);
      cons += n * in.c(j, t);
      hours += n * in.l(j, t);
    }
    const double y = in.y(t), L = in.L(t);
    const double rate = in.rates.pillar1(t) + in.rates.funds(t);
    const double share1 = rate > 0.0 ? in.rates.pillar1(t) / rate : 0.0;
    const double share2 = rate > 0.0 ? in.rates.funds(t) / rate : 0.0;
    out.pillar1_spending_to_output(t) = pay1 / L / y;
    out.pillar1_revenue_to_output(t) = in.sum_contrib(t) * share1 / y;
    out.pillar2_contributions_to_output(t) = in.sum_contrib(t) * share2 / y;
    out.pillar2_benefits_to_output(t) = pay2 / L / y;
    out.old_age_dependency(t) = ratio_or_nan(n_old, n_young);
    out.system_dependency(t) = ratio_or_nan(pensioners, workers);

    const double level = y * L * d.tech_level(t);
    const double cons_pp = d.tech_level(t) * cons / (1.0 + in.tC(t)) / n_all;
    if (t == 1) {
      level1 = level;
      cons1 = cons_pp;
    }
    out.gdp_index(t) = 100.0 * level / level1;
    out.gdp_growth(t) = t == 1 ? 0.0 : level / (in.y(t - 1) * in.L(t - 1) * d.tech_level(t - 1)) - 1.0;
    out.consumption_per_person_index(t) = 100.0 * cons_pp / cons1;
    out.hours_worked(t) = hours;

    // Average pension per pensioner over the average gross wage per worker, w·L/workers.
    const double wage = ratio_or_nan(in.w(t) * L, workers);
    out.benefit_ratio(t) = ratio_or_nan((pay1 + pay2) / pensioners, wage);
    out.benefit_ratio_pillar1(t) = ratio_or_nan(pay1 / pensioners, wage);
    out.benefit_ratio_pillar2(t) = ratio_or_nan(pay2 / pensioners, wage);

    // The spending ratio pay1/(y·L) as a product: (old/young)·(pensioners/old)·
    // [(pay1/pensioners)/(w·L/workers)]·(young/workers)·(w/y).
    out.decomp_old_age_dependency(t) = out.old_age_dependency(t);
    out.decomp_coverage(t) = ratio_or_nan(pensioners, n_old);
    out.decomp_benefit_ratio(t) = out.benefit_ratio_pillar1(t);
    out.decomp_inverse_employment(t) = ratio_or_nan(n_young, workers);
    out.decomp_labour_share(t) = ratio_or_nan(in.w(t), y);

    // The net first pension of those who retire in the year over the average net labour
    // income per worker of that year; in a year the retirement age rises nobody retires,
    // and the year before stands.
    const int tf = t > 1 && d.jbar(t - 1) < jb ? t - 1 : t, jf = d.jbar(tf);
    double earned = 0.0, working = 0.0;
    for (int j = 1; j < jf; ++j) {
      earned += d.N(j, tf) * in.wnet(j, tf) * in.l(j, tf);
      working += d.N(j, tf);
    }
    const double first = jf <= J ? (1.0 - in.tau_l(tf)) * (in.b1(jf, tf) + in.b1a(jf, tf) + in.b2(jf, tf)) : kNaN;
    out.first_pension_to_average_wage(t) = ratio_or_nan(first, ratio_or_nan(earned, working));

    out.population(t) = d.population(t);
    out.entrants(t) = d.entrants(t);
    out.deaths(t) = d.deaths_total(t);
    out.net_migration(t) = d.net_migration(t);
    out.life_expectancy_65(t) = d.life_expectancy_65(t);
  }
  implicit_pension_debt(in, out.implicit_debt_to_output);
  for (int t = 1; t <= T; ++t) out.implicit_debt_to_output(t) /= in.y(t);
}

void implicit_pension_debt(const FigureInputs& in, Path& debt) {
  const Demography& d = in.d;
  // pv(j, t): the present value in year t of the pillar-I pension of age j from t on,
  // Σ_m π(j+m, t+m)/π(j, t)·b(j+m, t+m), b = b1 + b1a, discounted at the growth of
  // technology (no factor in detrended units); beyond T the values of T.
  auto pv_owner = std::make_unique<Table>();
  Table& pv = *pv_owner;
  // Both loops run backwards because pv(j, t) needs pv(j + 1, t + 1). In the last period the next
  // period is clamped to T itself, so the older age must already be filled within the same year.
  for (int t = T; t >= 1; --t) {
    const int tn = clamp_period(t + 1);
    for (int j = J; j >= 1; --j) {
      double v = in.b1(j, t) + in.b1a(j, t);
      // The ratio of pi values is the chance of living one more year. With a pension of 1 and a
      // ratio of 0.9, the last three ages get 1, 1.9 and 2.71, counting back from J.
      if (j < J) v += d.pi(j + 1, tn) / d.pi(j, t) * pv(j + 1, tn);
      pv(j, t) = v;
    }
  }
  for (int t = 1; t <= T; ++t) {
    const int jb = d.jbar(t);
    double sum = 0.0;
    for (int j = 1; j <= J; ++j) {
      double v;
      // The period in which this cohort had age index 1; it is zero or negative for those who
      // reached that age before the model starts. Age index 30 in period 1 gives -28.
      const int t0 = t - j + 1;
      // Three cases: pensioners count the present value of their remaining pension, workers on
      // notional accounts their balances, and other workers an accrued part of the future pension.
      // The order matters, since someone already retired must not be valued by balances.
      if (j >= jb) {
        v = pv(j, t);
      } else if (in.notional_accounts && year_of_period(t0) - age_of_index(1) > kLastOldSystemBirthYear) {
        v = in.notional(j, t) + in.subaccount(j, t);
      } else {
        // The worker retires at the first age jr > j that reaches its year's retirement age.
        int jr = j + 1;
        while (jr < J && jr < d.jbar(clamp_period(t0 + jr - 1))) ++jr;
        const int tr = clamp_period(t0 + jr - 1);
        // The present value at retirement is brought back to today by survival alone, then scaled
        // by the years worked: age index 20 with retirement at 46 has earned 20/45. jr starts at j
        // + 1, so the divisor is at least 1.
        v = static_cast<double>(j) / (jr - 1) * (d.pi(jr, tr) / d.pi(j, t)) * pv(jr, tr);
      }
      sum += d.N(j, t) * v;
    }
    debt(t) = sum / in.L(t);
  }
}

std::optional<double> internal_rate_of_return(const double* x, int n) {
  auto npv = [&](double rho) {
    double v = 0.0, f = 1.0;
    const double step = 1.0 / (1.0 + rho);
    for (int i = 0; i < n; ++i, f *= step) v += x[i] * f;
    return v;
  };
  double lo = -0.9, hi = 1.0;
  double f_lo = npv(lo), f_hi = npv(hi);
  if (!(std::isfinite(f_lo) && std::isfinite(f_hi)) || f_lo == 0.0 || f_hi == 0.0 || (f_lo > 0) == (f_hi > 0))
    return f_lo == 0.0 ? std::optional<double>(lo) : f_hi == 0.0 ? std::optional<double>(hi) : std::nullopt;
  // Brent's method over the bracket [lo, hi] of a sign change (inverse quadratic and
  // secant steps, a bisection where they would not shrink the bracket enough): the root
  // the bisection over the same bracket finds (to 1e-15) in 7 to 20 evaluations instead
  // of fifty (MinistryFigures.InternalRateOfReturnIsTheBisectionsRoot holds the two to 1e-14).
  double a = lo, b = hi, fa = f_lo, fb = f_hi, c = a, fc = fa, d = b - a, e = d;
  for (int it = 0; it < 200; ++it) {
    if ((fb > 0) == (fc > 0)) {
      c = a;
      fc = fa;
      d = e = b - a;
    }
    if (std::fabs(fc) < std::fabs(fb)) {
      a = b;
      b = c;
      c = a;
      fa = fb;
      fb = fc;
      fc = fa;
    }
    const double tol = 4.4e-16 * std::fabs(b) + 0.5e-15, m = 0.5 * (c - b);
    if (std::fabs(m) <= tol || fb == 0.0) return b;
    if (std::fabs(e) >= tol && std::fabs(fa) > std::fabs(fb)) {
      const double s = fb / fa;
      double p, q;
      if (a == c) {
        p = 2.0 * m * s;
        q = 1.0 - s;
      } else {
        const double qa = fa / fc, r = fb / fc;
        p = s * (2.0 * m * qa * (qa - r) - (b - a) * (r - 1.0));
        q = (qa - 1.0) * (r - 1.0) * (s - 1.0);
      }
      if (p > 0) q = -q;
      else p = -p;
      if (2.0 * p < std::min(3.0 * m * q - std::fabs(tol * q), std::fabs(e * q))) {
        e = d;
        d = p / q;
      } else {
        d = e = m;
      }
    } else {
      d = e = m;
    }
    a = b;
    fa = fb;
    b += std::fabs(d) > tol ? d : (m > 0 ? tol : -tol);
    fb = npv(b);
    if (!std::isfinite(fb)) return std::nullopt;
  }
  return b;
}

void cohort_figures(const FigureInputs& in, CohortRows& out) {
  const Demography& d = in.d;
  for (int i = 0; i < kCohorts; ++i) {
    CohortRow row;
    row.birth_year = kFirstBirthYear + i;
    const CohortSpan span = cohort_span(row.birth_year);
    const int t0 = span.t0;

    // Retirement: the first year of the cohort in the model in which its age reaches
    // that year's retirement age; none when it was retired before 1999.
    int tr = 0, jr = 0;
    for (int t = span.t1; t <= std::min(T, t0 + J - 1); ++t) {
      const int j = t - t0 + 1;
      if (j < d.jbar(t)) continue;
      if (t > 1 || j == d.jbar(1)) {
        tr = t;
        jr = j;
      }
      break;
    }
    if (tr > 0) {
      row.retirement_year = year_of_period(tr);
      row.retirement_age = age_of_index(jr);
      const double p1 = in.b1(jr, tr) + in.b1a(jr, tr), p2 = in.b2(jr, tr);
      row.first_pension_pillar1 = p1;
      row.first_pension_pillar2 = p2;
      // Net first pension over the cohort's own net labour income of the year before, in
      // levels (the pension is worth γ(tr) times more of the detrended unit of that year);
      // where the cohort chose to work no hours that year at a positive wage, of its last
      // year of work before it.
      // Before 1999 the cohort's years are those of the steady state of 1999 (its younger
      // ages in 1999, one year of growth γ(1) apart).  (Retiring in 1999 reads its own year,
      // with the factor of one year, as it always has.)
      int tp = std::max(1, tr - 1), jp = jr - 1;
      double growth = d.gamma(tr);
      while (jp > 1 && in.wnet(jp, tp) > 0.0 && !(in.l(jp, tp) > 0.0)) {
        growth *= d.gamma(tp);
        --jp;
        tp = std::max(1, tp - 1);
      }
      const double last = in.wnet(jp, tp) * in.l(jp, tp);
      const double net = (1.0 - in.tau_l(tr)) * growth;
      row.replacement_pillar1 = ratio_or_nan(net * p1, last);
      row.replacement_pillar2 = ratio_or_nan(net * p2, last);
    }

    // Lifetime values: cohorts whose whole life from age 20 is in the model.
    if (t0 >= 1 && t0 + J - 1 <= T) {
      double flow1[J], flow2[J];
      double c1 = 0, c2 = 0, pb1 = 0, pb2 = 0;
      double disc = 1.0, level = 1.0;  // Π γ/(1 + r) and Π γ from t0
      const double pi1 = d.pi(1, t0);
      for (int j = 1; j <= J; ++j) {
        const int t = t0 + j - 1;
        if (j > 1) {
          disc *= d.gamma(t) / (1.0 + in.r(t));
          level *= d.gamma(t);
        }
        const double s = d.pi(j, t) / pi1;
        const double earn = d.omega_path(j, t) * in.w(t) * in.l(j, t);
        const double k1 = in.rates.pillar1(t) * earn, k2 = in.rates.funds(t) * earn;
        const double e1 = in.b1(j, t) + in.b1a(j, t), e2 = in.b2(j, t);
        c1 += s * disc * k1;
        c2 += s * disc * k2;
        pb1 += s * disc * e1;
        pb2 += s * disc * e2;
        flow1[j - 1] = s * level * (e1 - k1);
        flow2[j - 1] = s * level * (e2 - k2);
      }
      row.lifetime_contributions_pillar1 = c1;
      row.lifetime_contributions_pillar2 = c2;
      row.lifetime_benefits_pillar1 = pb1;
      row.lifetime_benefits_pillar2 = pb2;
      if (c1 > 0.0 && pb1 > 0.0) row.irr_pillar1 = internal_rate_of_return(flow1, J);
      if (c2 > 0.0 && pb2 > 0.0) row.irr_pillar2 = internal_rate_of_return(flow2, J);
    }
    out[static_cast<std::size_t>(i)] = row;
  }
}

}  // namespace olg
