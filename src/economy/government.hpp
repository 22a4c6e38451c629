// The government of one period: what it spends on its debt and what each tax brings,
// per effective labour unit, and the debt rule's ratio after the freeze.  The budget
// closures add these terms up in their own order (the steady states in
// src/steady/*_steady_state.cpp, the transitions in transition/government.cpp); each term
// is the formula on paper, the same for a steady state (its scalars) and a transition
// (its period's values).  Growth G is γ in a steady state, γ(t)·Lg(t) on a path.
#pragma once

#include <cmath>

namespace olg::economy {

// (1 + r_b)·D/G: the debt of the period before, with its interest, per effective labour unit now
inline double debt_service(double r_b, double D_before, double G) { return (1.0 + r_b) * D_before / G; }

// υ = share·y·L/pop: a lump-sum tax per person that raises `share` of output
inline double lump_sum_tax(double share, double y, double L, double pop) { return share * y * L / pop; }

// υ·pop/L: the lump-sum tax's revenue per effective labour unit
inline double lump_sum_revenue(double upsilon, double pop, double L) { return upsilon * pop / L; }

// τ_k·r·A/G: the capital-income tax on the assets A held at the start of the period
inline double capital_tax_revenue(double tau_k, double r, double assets, double G) { return tau_k * r * assets / G; }

// τ_l·(w_net + b): the labour-income tax on the wage net of contributions and on the pensions paid
inline double labour_tax_revenue(double tau_l, double wage_net_of_contributions, double benefits) {
  return tau_l * (wage_net_of_contributions + benefits);
}

// The debt ratio `years` after the freeze ends: λ·ratio_end + (1 − λ)·debt_y with
// λ = exp(−years/decay), the exponential in single precision (as the debt rule has it).
inline double debt_ratio_after_freeze(int years, float decay, double ratio_end, double debt_y) {
  const double lambda = static_cast<double>(std::exp(static_cast<float>(-years) / decay));
  return lambda * ratio_end + (1.0 - lambda) * debt_y;
}

// The same, with the weight's remainder at `years_to_end` (the first year of the final
// steady state) taken out in proportion to the years, λ − (years/years_to_end)·λ_end: the
// ratio is debt_y in that year, where the final steady state holds it, instead of stepping
// to it (by 1.1e-4 of output in 2300 with the default 30 years from 2092).
inline double debt_ratio_settling(int years, int years_to_end, float decay, double ratio_end, double debt_y) {
  const double lambda = static_cast<double>(std::exp(static_cast<float>(-years) / decay));
  const double lambda_end = static_cast<double>(std::exp(static_cast<float>(-years_to_end) / decay));
  const double w = lambda - lambda_end * static_cast<double>(years) / static_cast<double>(years_to_end);
  return w * ratio_end + (1.0 - w) * debt_y;
}

}  // namespace olg::economy
